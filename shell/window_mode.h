// The game window: its client size, the internal EFB scale and the aspect
// ratio chosen at start-up (a pure function of the settings and the command
// line), and the display modes (windowed, desktop fullscreen, exclusive
// fullscreen) that start-up and Alt+Enter switch between.
#pragma once

#include "gx/render/gx_efb.h"  // kEfbWidth, kEfbHeight

#include <cstddef>

#include "shared/launcher_config.h"
#include "shell/game_args.h"

struct SDL_Window;

struct WindowGeometry {
  int width;               // client size
  int height;
  float requested_scale;   // the scale as asked for (logged)
  float efb_scale;         // clamped to [1, 4]
  int aspect_ratio;        // 0 4:3, 1 16:9
};

// Size, scale and aspect from the settings, then the command line.
WindowGeometry window_geometry_compute(const LauncherConfig& cfg, const GameArgs& args);

// "[Video Configuration] ..." line (with its newline) into out.
void window_geometry_format(const WindowGeometry& g, char* out, size_t size);

// Display modes.
constexpr int kDisplayWindowed = 0;
constexpr int kDisplayDesktopFullscreen = 1;
constexpr int kDisplayExclusiveFullscreen = 2;

struct WindowModeState {
  int mode;       // fullscreen mode used when leaving windowed mode: 1 or 2
  int x, y;       // position saved when fullscreen was entered from a window
  int width, height;
  bool saved;     // position and size must be restored on return to windowed
};

// Cleared, with mode 2 when the configured window_mode is 2, else 1.
WindowModeState window_mode_state_initial(int configured_mode);

// Target of Alt+Enter: windowed when fullscreen now, else the state's mode.
int window_toggle_target(bool fullscreen_now, const WindowModeState& state);

// Switches the window to mode 0..2; false with SDL's error text set.
bool window_set_display_mode(SDL_Window* window, WindowModeState* state, int mode);

// Start-up: switches to the configured mode; on failure shows the "Modo de
// tela" warning and falls back to windowed mode (restoring a saved geometry).
void window_apply_startup_mode(SDL_Window* window, WindowModeState* state, int configured_mode);
