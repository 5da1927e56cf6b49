// The GX contract routines that need SDL's "opengl" renderer (label gl).
#include <functional>
#include <string>

#include "gx/vertex/gx_decode.h"
#include "gx/front/gx_state.h"
#include "shared/bytes.h"
#include "tests/gx_contracts/platform_fixture.h"
#include "tests/support/mesa_tsan_suppressions.h"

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

namespace {

using GpuXf = GxContractPlatform<true>;

TEST_F(GpuXf, TwelveTransformSetUpsMatchTheCpu) {
  testing::internal::CaptureStdout();
  const int result = gx_pipe_gpu_xf_contracts(cpu(), renderer_);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(result, 0) << out;
  EXPECT_NE(out.find("FIFO wrap result=0"), std::string::npos) << out;
}

}  // namespace

namespace {

// An OpenGL 2.1 context without GL_EXT_transform_feedback (Mesa's overrides,
// read when the context is made): the entry points may still resolve, but the
// check names the first missing one and fails.
class GpuXfWithoutFeedback : public GxContractPlatform<true> {
  void before_sdl() override {
    setenv("MESA_GL_VERSION_OVERRIDE", "2.1", 1);
    setenv("MESA_EXTENSION_OVERRIDE", "-GL_EXT_transform_feedback", 1);
  }
};

TEST_F(GpuXfWithoutFeedback, NamesTheMissingEntryPointAndFails) {
  ASSERT_TRUE(gx_gl_xf_available(renderer_));
  GxRawVertex raw{};
  GxVertex cpu_result{};
  static XfSnapshot snapshot;
  testing::internal::CaptureStderr();
  const int result = gpu_xf_feedback_validate(renderer_, &snapshot, &raw, &cpu_result, 1);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(result, 1);
  EXPECT_EQ(err, "[GPU XF validation] missing glTransformFeedbackVaryings\n");
}

// Counts outside 1-65,536 and missing inputs fail before any GL work.
TEST_F(GpuXf, RefusesCountsOutOfRange) {
  static GxRawVertex raw[1];
  static GxVertex cpu_result[1];
  static XfSnapshot snapshot;
  EXPECT_EQ(gpu_xf_feedback_validate(renderer_, &snapshot, raw, cpu_result, 0), 1);
  EXPECT_EQ(gpu_xf_feedback_validate(renderer_, &snapshot, raw, cpu_result, 65537), 1);
  EXPECT_EQ(gpu_xf_feedback_validate(renderer_, nullptr, raw, cpu_result, 1), 1);
}

}  // namespace

namespace {

using XfbAndFrame = GxContractPlatform<true>;

std::string run_printing(int* result, const std::function<int()>& unit) {
  testing::internal::CaptureStdout();
  *result = unit();
  return testing::internal::GetCapturedStdout();
}

TEST_F(XfbAndFrame, XfbSlotsKeepPicturesOutOfRamUntilMaterialised) {
  cpu()->ram[0x30000] = 0x11;
  int result = -1;
  const std::string out = run_printing(&result, [this] { return gx_pipe_xfb_contracts(cpu(), renderer_); });
  EXPECT_EQ(result, 0) << out;
  EXPECT_NE(out.find("later YUY2 materialization result=0"), std::string::npos) << out;
  EXPECT_EQ(cpu()->ram[0x30000], 0x11);  // restored
}

TEST_F(XfbAndFrame, FramePipelineRawDrawsAndAsyncCopies) {
  int result = -1;
  const std::string out = run_printing(&result, [this] { return gx_pipe_frame_contracts(cpu(), window_); });
  EXPECT_EQ(result, 0) << out;
  EXPECT_NE(out.find("[GX raw frame] 7200 raw/native-XF"), std::string::npos) << out;
  EXPECT_NE(out.find("explicit materialization result=0"), std::string::npos) << out;
  EXPECT_FALSE(gx_frame_pipeline_running());
}

}  // namespace

namespace {

// A captured draw: three vertices with an 8-bit-indexed float position (so
// the recordings carry an array range the second one reuses) and a direct
// RGBA8 colour, decoded here for the expectations.
class CapturedDraw : public GxContractPlatform<true> {
 protected:
  static constexpr u32 kCount = 3, kOffset = 0x100, kArray = 0x4000;
  void build() {
    format_ = GxVertexFormat{};
    format_.vertex_size = 5;
    format_.modes[kAttrPosition] = 2;
    format_.formats[kAttrPosition] = 4;
    format_.counts[kAttrPosition] = 3;
    format_.modes[kAttrColor0] = 1;
    format_.formats[kAttrColor0] = 5;
    format_.normal_index_count = 1;
    gx_regs.cp_regs[0xA0] = kArray;
    gx_regs.cp_regs[0xB0] = 12;
    for (u32 i = 0; i < 3 * kCount; ++i)
      store_be32(cpu()->ram + kArray + 4 * i, f32_bits(0.5f * static_cast<f32>(i) - 1.0f));
    for (u32 i = 0; i < kCount; ++i) {
      u8* v = gx_pipe_state.ring + kOffset + 5 * i;
      v[0] = static_cast<u8>(i);
      v[1] = static_cast<u8>(40 * i), v[2] = 200, v[3] = static_cast<u8>(7 * i), v[4] = 255;
    }
    std::memcpy(snapshot_.words, gx_regs.xf_mem, sizeof snapshot_.words);
    snapshot_.has_projection = gx_regs.xf_projection_written;
    snapshot_.has_lighting = gx_regs.xf_lighting_written;
    const GxVertexSource source{gx_regs.cp_regs, gx_pipe_state.ring, kGxRingSize};
    gx_xf_prepare_matrices(&format_, kOffset, kCount, &source);
    for (u32 i = 0; i < kCount; ++i) {
      gx_decode_vertex(cpu(), &format_, kOffset + 5 * i, &cpu_[i], 0, false, nullptr, &source);
      gx_decode_vertex(cpu(), &format_, kOffset + 5 * i, nullptr, 0, false, &raw_[i], &source);
    }
  }
  bool check() {
    return gx_raw_captured_check(cpu(), window_, &format_, kOffset, &snapshot_, raw_, cpu_, kCount);
  }
  GxVertexFormat format_{};
  XfSnapshot snapshot_{};
  GxVertex cpu_[kCount]{};
  GxRawVertex raw_[kCount]{};
};

// The recorded draws decode to the expectations from the packets alone, and
// the live RAM, ring and registers are put back afterwards.
TEST_F(CapturedDraw, ReproducesTheDrawAfterEverythingLiveIsOverwritten) {
  build();
  const u8 ram_byte = cpu()->ram[kArray + 1];
  testing::internal::CaptureStdout();
  EXPECT_TRUE(check());
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("[GX raw captured combat] 3 raw and CPU-XF vertices identical"), std::string::npos) << out;
  EXPECT_NE(out.find("zero PE drains result=0"), std::string::npos) << out;
  EXPECT_EQ(cpu()->ram[kArray + 1], ram_byte);
  EXPECT_EQ(gx_pipe_state.ring[kOffset + 5], 1);
  EXPECT_EQ(gx_regs.cp_regs[0xA0], kArray);
  EXPECT_FALSE(gx_frame_pipeline_running());
}

// An expectation the executor does not reproduce fails the check.
TEST_F(CapturedDraw, AWrongExpectationFails) {
  build();
  cpu_[2].lit_colour[1] ^= 1;
  testing::internal::CaptureStdout();
  EXPECT_FALSE(check());
  EXPECT_NE(testing::internal::GetCapturedStdout().find("result=1"), std::string::npos);
}

}  // namespace
