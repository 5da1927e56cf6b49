// The GX contract routines that need SDL's "opengl" renderer (label gl).
#include <string>

#include "tests/gx_contracts/platform_fixture.h"

namespace {

using GlContracts = GxContractPlatform<true>;

TEST_F(GlContracts, NativeGlDraw) { EXPECT_EQ(native_gl_contracts(renderer_), 0); }

// The contract draws into a target of its own and puts the renderer's
// current target back afterwards.
TEST_F(GlContracts, NativeGlDrawLeavesTheRenderTargetAsItFoundIt) {
  ASSERT_EQ(SDL_SetRenderTarget(renderer_, gx_efb_target()), 0) << SDL_GetError();
  ASSERT_EQ(SDL_GetRenderTarget(renderer_), gx_efb_target());
  EXPECT_EQ(native_gl_contracts(renderer_), 0);
  EXPECT_EQ(SDL_GetRenderTarget(renderer_), gx_efb_target());
}

}  // namespace

namespace {

using GlFrontEnd = GxContractPlatform<true>;

// With GL the copies run too: an I4 copy through the GPU and a GPU-only one.
TEST_F(GlFrontEnd, TextureCacheAndCopies) {
  testing::internal::CaptureStdout();
  const int result = gx_pipe_texture_contracts(cpu(), renderer_);
  const std::string line = testing::internal::GetCapturedStdout();
  EXPECT_EQ(result, 0) << line;
  EXPECT_NE(line.find("[GX VRAM-only] I4 64x64: no readback/RAM write, GPU sample, reference-mode materialization "
                      "result=0"),
            std::string::npos)
      << line;
}

}  // namespace
