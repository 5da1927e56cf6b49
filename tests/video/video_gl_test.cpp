// XFB presentation through SDL's "opengl" renderer (an X display is needed:
// run under xvfb-run; without a display or OpenGL the test is skipped): the
// YUY2 streaming texture drawn into the window, checked by pixel read-back.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "devices/video.h"

namespace {

// Builds a hidden window with an accelerated renderer, puts a solid red picture in guest RAM,
// latches its address through a VI register write and a retrace, and presents it in widescreen.
// One pixel inside the picture and one in the bar above it are then read back. Whatever has been
// created by the time of a skip is torn down first.
TEST(VideoGl, PresentsThroughTheOpenGlRenderer) {
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_AUDIO) != 0) GTEST_SKIP() << "no video: " << SDL_GetError();
  SDL_SetHint(SDL_HINT_RENDER_DRIVER, "opengl");
  SDL_Window* window = SDL_CreateWindow("video_gl_test", 0, 0, 640, 480, SDL_WINDOW_HIDDEN | SDL_WINDOW_OPENGL);
  SDL_Renderer* renderer =
      window ? SDL_CreateRenderer(window, -1, SDL_RENDERER_ACCELERATED | SDL_RENDERER_TARGETTEXTURE) : nullptr;
  SDL_RendererInfo info{};
  // The driver hint is only a request, so the name of the renderer actually obtained decides
  // whether the test goes on.
  if (!renderer || SDL_GetRendererInfo(renderer, &info) != 0 || std::strcmp(info.name, "opengl") != 0) {
    if (renderer) SDL_DestroyRenderer(renderer);
    if (window) SDL_DestroyWindow(window);
    SDL_Quit();
    GTEST_SKIP() << "no opengl renderer";
  }
  CpuState cpu;
  ASSERT_TRUE(cpu_init(&cpu));
  video_test_reset();
  testing::internal::CaptureStdout();
  ASSERT_TRUE(video_audio_init(renderer, nullptr));
  testing::internal::GetCapturedStdout();
  const u8 red[4] = {81, 90, 81, 240};
  for (u32 i = 0; i < 640 * 480 * 2; i += 4) std::memcpy(cpu.ram + 0x500000 + i, red, 4);
  testing::internal::CaptureStdout();
  video_write_vi(&cpu, 0x1C, 0x500000, 4);
  video_vi_retrace(&cpu);
  testing::internal::GetCapturedStdout();
  SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
  SDL_RenderClear(renderer);
  video_set_widescreen(1);
  EXPECT_TRUE(present_current_xfb(renderer, &cpu, 640, 480));
  u8 rgba[4];
  // Widescreen in 640x480 gives a 360-line picture starting at y = (480 - 360) / 2 = 60, so y =
  // 150 lies inside it and y = 20 in the upper bar.
  const SDL_Rect in{200, 150, 1, 1}, bar{200, 20, 1, 1};
  ASSERT_EQ(SDL_RenderReadPixels(renderer, &in, SDL_PIXELFORMAT_RGBA32, rgba, 4), 0);
  EXPECT_TRUE(rgba[0] > 220 && rgba[1] < 40 && rgba[2] < 40) << int(rgba[0]) << "," << int(rgba[1]) << ","
                                                               << int(rgba[2]);
  ASSERT_EQ(SDL_RenderReadPixels(renderer, &bar, SDL_PIXELFORMAT_RGBA32, rgba, 4), 0);
  EXPECT_EQ(rgba[0] | rgba[1] | rgba[2], 0);
  video_audio_shutdown();
  cpu_release(&cpu);
  SDL_DestroyRenderer(renderer);
  SDL_DestroyWindow(window);
  SDL_Quit();
}

}  // namespace
