// The GX contract routines that run without OpenGL (label sdl: the SDL dummy
// video driver and the software renderer).
#include <string>

#include "gx/texture/texture_cache.h"
#include "tests/gx_contracts/platform_fixture.h"

namespace {

using HeadlessContracts = GxContractPlatform<false>;

// Runs a unit and returns the line it printed.
template <typename Unit>
std::string printed_by(Unit unit, int* result) {
  testing::internal::CaptureStdout();
  *result = unit();
  return testing::internal::GetCapturedStdout();
}

TEST_F(HeadlessContracts, CachedTransformAndLighting) {
  int result = -1;
  const std::string line = printed_by([] { return gx_pipe_transform_contracts(); }, &result);
  EXPECT_EQ(result, 0) << line;
  // 4 rounding modes x 2 flush settings x 64 matrices x (24 vectors + 1 after
  // invalidation) x position and normal.
  EXPECT_NE(line.find("[GX XF] 25600 transform comparisons"), std::string::npos) << line;
}

TEST_F(HeadlessContracts, AttributeSpansRunEveryListedLoop) {
  const u32 ram_size = cpu()->ram_size;
  cpu()->ram[0x1234] = 0x77;
  int result = -1;
  const std::string line = printed_by([this] { return gx_pipe_attribute_contracts(cpu()); }, &result);
  EXPECT_EQ(result, 0) << line;
  EXPECT_NE(line.find("[GX attribute spans] 24576 legacy/direct comparisons"), std::string::npos) << line;
  EXPECT_EQ(cpu()->ram_size, ram_size);
  EXPECT_EQ(cpu()->ram[0x1234], 0x77);
}

TEST_F(HeadlessContracts, WorkerDecodingMatchesSerial) {
  int result = -1;
  const std::string line = printed_by([this] { return gx_pipe_worker_contracts(cpu()); }, &result);
  EXPECT_EQ(result, 0) << line;
  // 4 rounding modes x (1,024 + 4,096 + 8,192) x 2 ring positions x 2 output
  // kinds x 2 completion settings; the same with or without helpers.
  EXPECT_NE(line.find("[GX worker completion] 425984 vertices"), std::string::npos) << line;
}

// Without GL only the cache half runs, and only its line is printed.
TEST_F(HeadlessContracts, TextureCacheWithoutGlSkipsTheCopies) {
  int result = -1;
  const std::string line = printed_by([this] { return gx_pipe_texture_contracts(cpu(), renderer_); }, &result);
  EXPECT_EQ(result, 0) << line;
  EXPECT_NE(line.find("[GX texture cache] 520 keys"), std::string::npos) << line;
  EXPECT_EQ(line.find("[GX VRAM-only]"), std::string::npos) << line;
  EXPECT_EQ(gx_texture_cache.count, 0u);
}

TEST_F(HeadlessContracts, TextureCacheNotEmptyAtEntryFailsSilently) {
  ASSERT_NE(gx_texture_get(renderer_, cpu(), 0x80010000u, 4, 4, 6), nullptr);
  int result = -1;
  const std::string line = printed_by([this] { return gx_pipe_texture_contracts(cpu(), renderer_); }, &result);
  EXPECT_EQ(result, 1);
  EXPECT_EQ(line, "");
}

}  // namespace

namespace {

// Without the OpenGL backend the XFB unit passes without testing, and says so.
TEST_F(HeadlessContracts, XfbUnitWithoutGlLogsThatItSkipped) {
  int result = -1;
  const std::string line = printed_by([this] { return gx_pipe_xfb_contracts(cpu(), renderer_); }, &result);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(line, "[XFB VRAM] skipped: the OpenGL backend is unavailable, nothing checked result=0\n");
}

}  // namespace

namespace {

// Without the OpenGL renderer the draw contract stops at its first check.
TEST_F(HeadlessContracts, GlDrawContractWithoutGlFailsItsFirstCheck) {
  testing::internal::CaptureStderr();
  EXPECT_EQ(native_gl_contracts(renderer_), 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "FAIL line 653: gx_gl_available(renderer)\n");
  EXPECT_EQ(SDL_GetRenderTarget(renderer_), nullptr);
}

}  // namespace
