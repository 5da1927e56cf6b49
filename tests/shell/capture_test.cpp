// A RUNTIME_TRACE frame capture from a software renderer: the pixels read
// back, the non-black count in the line, and both BMP files replaced.
#include <gtest/gtest.h>

#include <SDL2/SDL.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "shared/bytes.h"
#include "shell/trace.h"
#include "tests/shell/shell_test_util.h"

namespace {

class CaptureTest : public testing::Test {
 protected:
  void SetUp() override {
    setenv("SDL_VIDEODRIVER", "dummy", 1);  // no window is made; never reach a display
    dir = std::filesystem::temp_directory_path() / ("korvane_capture_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    surface = SDL_CreateRGBSurfaceWithFormat(0, 8, 4, 32, SDL_PIXELFORMAT_RGBA32);
    ASSERT_NE(surface, nullptr) << SDL_GetError();
    renderer = SDL_CreateSoftwareRenderer(surface);
    ASSERT_NE(renderer, nullptr) << SDL_GetError();
  }
  void TearDown() override {
    if (renderer) SDL_DestroyRenderer(renderer);
    if (surface) SDL_FreeSurface(surface);
    std::filesystem::remove_all(dir);
  }
  std::filesystem::path dir;
  SDL_Surface* surface = nullptr;
  SDL_Renderer* renderer = nullptr;
};

TEST_F(CaptureTest, SavesBothFilesAndCountsNonBlackPixels) {
  WorkingFolder wf(dir.string());
  ASSERT_TRUE(wf.ok());
  SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
  SDL_RenderClear(renderer);
  SDL_SetRenderDrawColor(renderer, 0, 0, 200, 255);
  const SDL_Rect r{0, 0, 3, 2};  // six blue pixels in the top-left corner
  SDL_RenderFillRect(renderer, &r);

  StatsLoop loop{};
  loop.capture_count = 30;
  testing::internal::CaptureStdout();
  ASSERT_TRUE(trace_capture_frame(stdout, &loop, renderer, 8, 4));
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "[Capture] Frame 30 capturado (6 non-black pixels) e salvo em frame_capture_30.bmp e frame_capture.bmp!\n");
  const std::string a = read_text("frame_capture_30.bmp");
  EXPECT_EQ(a, read_text("frame_capture.bmp"));
  ASSERT_EQ(a.size(), 54u + 8 * 4 * 4);
  // The top-left pixel is the first of the last stored row (bottom-up), B G R A.
  const size_t top_left = 54 + 3 * 8 * 4;
  EXPECT_EQ(static_cast<u8>(a[top_left]), 200);
  EXPECT_EQ(static_cast<u8>(a[top_left + 2]), 0);
  EXPECT_FALSE(std::filesystem::exists("frame_capture.bmp.tmp"));

  // A later capture replaces the common file.
  SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
  SDL_RenderClear(renderer);
  loop.capture_count = 60;
  testing::internal::CaptureStdout();
  ASSERT_TRUE(trace_capture_frame(stdout, &loop, renderer, 8, 4));
  EXPECT_NE(testing::internal::GetCapturedStdout().find("(0 non-black pixels)"), std::string::npos);
  EXPECT_NE(read_text("frame_capture.bmp"), a);
  EXPECT_TRUE(std::filesystem::exists("frame_capture_30.bmp"));
}

TEST_F(CaptureTest, FailuresGoToStandardErrorOnly) {
  StatsLoop loop{};
  loop.capture_count = 100;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  EXPECT_FALSE(trace_capture_frame(stdout, &loop, nullptr, 8, 4));
  EXPECT_TRUE(testing::internal::GetCapturedStdout().empty());
  EXPECT_NE(testing::internal::GetCapturedStderr().find("[Capture] Frame 100"), std::string::npos);
}

}  // namespace
