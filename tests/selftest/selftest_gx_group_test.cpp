// Group 9 of the self-test (GX through the write-gather pipe) on its own, on
// the platform the self-test builds: a hidden window, the GX pipe and the
// video interface, with GX_VALIDATE_WORKERS and GX_VALIDATE_COPY set. Built
// twice: on SDL's software renderer with the dummy video driver (label sdl)
// and on the "opengl" renderer under an X display (label gl, KORVANE_GX_GL),
// so both paths must hit the same pixel windows.
#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "cpu/runtime_switches.h"
#include "devices/video.h"
#include "diagnostics/self_test.h"
#include "gx/gx.h"
#include "gx/texture/gpu_only.h"
#include "gx/render/gx_efb.h"
#include "gx/front/gx_pipe.h"
#include "gx/front/gx_validation.h"
#include "tests/support/mesa_tsan_suppressions.h"

#ifdef KORVANE_GX_GL
// The GL driver and SDL's X11 video keep allocations past exit that
// LeakSanitizer reports from unloaded driver modules; leak checking is off
// for this process only (the software build of this test is leak-checked).
extern "C" int __lsan_is_turned_off() { return 1; }
#endif

namespace {

class SelfTestGxGroup : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Read once per process by the pipe: set before anything draws.
    setenv("GX_VALIDATE_WORKERS", "1", 1);
    setenv("GX_VALIDATE_COPY", "1", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
#ifdef KORVANE_GX_GL
    if (!std::getenv("DISPLAY")) GTEST_FAIL() << "no X display: the gl tests must run under xvfb-run -a";
    SDL_SetHint(SDL_HINT_RENDER_DRIVER, "opengl");
#else
    setenv("SDL_VIDEODRIVER", "dummy", 1);
#endif
  }

  void SetUp() override {
    std::memset(static_cast<void*>(&st), 0, sizeof st);
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO | SDL_INIT_AUDIO), 0) << SDL_GetError();
    st.window = SDL_CreateWindow("Platform contracts", 0, 0, 640, 480, SDL_WINDOW_HIDDEN);
    ASSERT_NE(st.window, nullptr) << SDL_GetError();
#ifdef KORVANE_GX_GL
    st.test_opengl = true;
    st.renderer = SDL_CreateRenderer(st.window, -1, SDL_RENDERER_ACCELERATED | SDL_RENDERER_TARGETTEXTURE);
    ASSERT_NE(st.renderer, nullptr) << SDL_GetError();
    SDL_RendererInfo info;
    ASSERT_EQ(SDL_GetRendererInfo(st.renderer, &info), 0);
    ASSERT_STREQ(info.name, "opengl");
#else
    st.renderer = SDL_CreateRenderer(st.window, -1, SDL_RENDERER_SOFTWARE | SDL_RENDERER_TARGETTEXTURE);
    ASSERT_NE(st.renderer, nullptr) << SDL_GetError();
#endif
    ASSERT_TRUE(self_test_prepare_cpu(&st));
    ASSERT_TRUE(video_audio_init(st.renderer, nullptr));
    ASSERT_TRUE(gx_pipe_init(&st.cpu));
    gx_efb_target_create(st.renderer);
    ASSERT_TRUE(gx_pipe_set_vram_only(&st.cpu, false));
    self_test_catch_gx_mismatches(true);
  }

  void TearDown() override {
    self_test_catch_gx_mismatches(false);
    gx_pipe_shutdown();
    video_audio_shutdown();
    cpu_release(&st.cpu);
    if (st.renderer) SDL_DestroyRenderer(st.renderer);
    if (st.window) SDL_DestroyWindow(st.window);
    SDL_Quit();
  }

  SelfTest st;
};

// One case name per build, so the two programs' cases stay apart in ctest.
#ifdef KORVANE_GX_GL
using SelfTestGxGroupGl = SelfTestGxGroup;
#define GX_GROUP_CASE(name) TEST_F(SelfTestGxGroupGl, name)
#else
using SelfTestGxGroupSoftware = SelfTestGxGroup;
#define GX_GROUP_CASE(name) TEST_F(SelfTestGxGroupSoftware, name)
#endif

// The whole group passes, reports no validation mismatch, prints its FIFO
// packet line and leaves the XFB-in-VRAM mode as it found it.
GX_GROUP_CASE(PassesAndRestoresTheXfbMode) {
  ASSERT_TRUE(runtime_switch_on(runtime_switches.xfb_in_vram));
  testing::internal::CaptureStdout();
  const int result = self_test_group_gx(&st);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(result, 0);
  EXPECT_EQ(self_test_gx_mismatch(), nullptr);
  EXPECT_NE(out.find("[FIFO packets] "), std::string::npos);
  EXPECT_TRUE(runtime_switch_on(runtime_switches.xfb_in_vram));
  // The CP FIFO is left with reads off, as the group's last step says.
  EXPECT_EQ(gx_pipe_read_cp(&st.cpu, 0x02) & 1, 0u);
}

// A validation mismatch while the self-test runs ends it with a FAIL line
// that carries the mismatch's text, at the next check.
GX_GROUP_CASE(ValidationMismatchBecomesTheNextFailLine) {
  testing::internal::CaptureStderr();
  gx_validation_mismatch("[GX workers] serial/parallel mismatch at vertex 3");
  const bool passed = self_test_check(true, 1055, "gx_pipe_get_draw_calls() == 1");
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(passed);
  EXPECT_EQ(err,
            "[GX workers] serial/parallel mismatch at vertex 3\n"
            "FAIL line 1055: [GX workers] serial/parallel mismatch at vertex 3\n");
}

}  // namespace
