// Display-mode switches on a window of SDL's dummy video driver: the
// geometry saved when fullscreen is first entered survives a second entry
// and is restored on return to windowed mode; the fullscreen mode is kept
// for the next Alt+Enter.
#include <gtest/gtest.h>

#include <SDL.h>

#include <cstdlib>

#include "shell/window_mode.h"

namespace {

struct DummyWindow {
  SDL_Window* window = nullptr;
  DummyWindow() {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    EXPECT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
    window = SDL_CreateWindow("t", 40, 30, 800, 600, SDL_WINDOW_RESIZABLE);
    EXPECT_NE(window, nullptr) << SDL_GetError();
  }
  ~DummyWindow() {
    if (window) SDL_DestroyWindow(window);
    SDL_Quit();
  }
  bool fullscreen() const {
    return (SDL_GetWindowFlags(window) & (SDL_WINDOW_FULLSCREEN | SDL_WINDOW_FULLSCREEN_DESKTOP)) != 0;
  }
};

TEST(WindowModeSdl, FullscreenTwiceKeepsTheFirstSavedGeometry) {
  DummyWindow w;
  ASSERT_NE(w.window, nullptr);
  WindowModeState s = window_mode_state_initial(0);
  ASSERT_TRUE(window_set_display_mode(w.window, &s, kDisplayDesktopFullscreen)) << SDL_GetError();
  EXPECT_TRUE(w.fullscreen());
  ASSERT_TRUE(s.saved);
  EXPECT_EQ(s.width, 800);
  EXPECT_EQ(s.height, 600);
  SDL_SetWindowSize(w.window, 1024, 768);  // what fullscreen might leave behind
  ASSERT_TRUE(window_set_display_mode(w.window, &s, kDisplayExclusiveFullscreen)) << SDL_GetError();
  EXPECT_EQ(s.width, 800);
  EXPECT_EQ(s.mode, kDisplayExclusiveFullscreen);

  // Alt+Enter from fullscreen goes back to the window and its saved size.
  ASSERT_EQ(window_toggle_target(w.fullscreen(), s), kDisplayWindowed);
  ASSERT_TRUE(window_set_display_mode(w.window, &s, kDisplayWindowed)) << SDL_GetError();
  EXPECT_FALSE(w.fullscreen());
  EXPECT_FALSE(s.saved);
  int width = 0, height = 0;
  SDL_GetWindowSize(w.window, &width, &height);
  EXPECT_EQ(width, 800);
  EXPECT_EQ(height, 600);
  // The next Alt+Enter returns to the last fullscreen mode.
  EXPECT_EQ(window_toggle_target(w.fullscreen(), s), kDisplayExclusiveFullscreen);
}

TEST(WindowModeSdl, StartupModeAppliesTheConfiguration) {
  DummyWindow w;
  ASSERT_NE(w.window, nullptr);
  WindowModeState s{};
  window_apply_startup_mode(w.window, &s, 0);
  EXPECT_FALSE(w.fullscreen());
  EXPECT_EQ(s.mode, kDisplayDesktopFullscreen);
  window_apply_startup_mode(w.window, &s, 2);
  EXPECT_TRUE(w.fullscreen());
  EXPECT_EQ(s.mode, kDisplayExclusiveFullscreen);
}

}  // namespace
