/*
 * Resolves settings and command-line overrides into the start-up geometry, and moves an SDL window
 * between windowed and fullscreen modes. The geometry functions only compute and format values.
 * The display functions share a WindowModeState: entering fullscreen from a window saves its
 * rectangle there, and going back to windowed uses it up. The last fullscreen mode that succeeded
 * is the one window_toggle_target picks next.
 */
#include "shell/window_mode.h"

#include <SDL.h>

#include <climits>
#include <cstdio>

#include "shell/message_box.h"

namespace {

struct WindowSize {
  int width, height;
};
// The settings and the command line both select by position, so reordering entries changes what a
// stored index means.
constexpr WindowSize kWindowSizes[kWindowSizeCount] = {
    {640, 480}, {1280, 720}, {1366, 768}, {1600, 900}, {1920, 1080}, {2560, 1440}, {3840, 2160},
};
constexpr float kInternalScales[] = {1.0f, 1.5f, 2.0f, 3.0f, 4.0f};

// (int)(scale x base + 0.5) for the log line, held to the int range: the
// requested scale is printed unclamped and may be far outside [1, 4].
int efb_size_of(float scale, int base) {
  const float v = scale * static_cast<float>(base) + 0.5f;
  // Converting a NaN or an out-of-range float to int is undefined, so these cases are handled
  // before the cast. The bound is 2^31 because a float cannot hold INT_MAX exactly.
  if (v != v) return 0;
  if (v >= 2147483648.0f) return INT_MAX;
  if (v <= -2147483648.0f) return INT_MIN;
  return static_cast<int>(v);
}

}  // namespace

WindowGeometry window_geometry_compute(const LauncherConfig& cfg, const GameArgs& args) {
  WindowGeometry g{};
  const int index = (cfg.window_resolution >= 0 && cfg.window_resolution < kWindowSizeCount) ? cfg.window_resolution : 1;
  g.width = kWindowSizes[index].width;
  g.height = kWindowSizes[index].height;
  const int scales = static_cast<int>(sizeof kInternalScales / sizeof kInternalScales[0]);
  g.requested_scale = (cfg.internal_resolution >= 0 && cfg.internal_resolution < scales)
                          ? kInternalScales[cfg.internal_resolution]
                          : 1.0f;
  g.aspect_ratio = cfg.aspect_ratio == 1 ? 1 : 0;

  // An out-of-range index is ignored and the configured size stands: setting 4 with argument 9
  // keeps 1920 x 1080, while argument 0 gives 640 x 480.
  if (args.window_res_set && args.window_res >= 0 && args.window_res < kWindowSizeCount) {
    g.width = kWindowSizes[args.window_res].width;
    g.height = kWindowSizes[args.window_res].height;
  }
  if (args.internal_scale_set) g.requested_scale = args.internal_scale;
  if (args.aspect_set) g.aspect_ratio = args.aspect_ratio == 1 ? 1 : 0;

  // Only the copy is clamped. A request of 6 is logged as 6.00x with matching pixel sizes, while
  // efb_scale becomes 4.
  float s = g.requested_scale;
  if (!(s >= kEfbScaleMin)) s = kEfbScaleMin;  // also catches a NaN that slipped through
  if (s > kEfbScaleMax) s = kEfbScaleMax;
  g.efb_scale = s;
  return g;
}

void window_geometry_format(const WindowGeometry& g, char* out, size_t size) {
  const int efb_w = efb_size_of(g.requested_scale, kEfbWidth);
  const int efb_h = efb_size_of(g.requested_scale, kEfbHeight);
  std::snprintf(out, size,
                "[Video Configuration] Window: %dx%d, Internal EFB scale: %.2fx (%dx%d), Aspect Ratio: %s\n", g.width,
                g.height, static_cast<double>(g.requested_scale), efb_w, efb_h,
                g.aspect_ratio == 1 ? "16:9 Widescreen" : "4:3 Standard");
}

// A windowed setting also yields desktop fullscreen here, so the first toggle has a fullscreen
// mode to go to.
WindowModeState window_mode_state_initial(int configured_mode) {
  WindowModeState s{};
  s.mode = configured_mode == kDisplayExclusiveFullscreen ? kDisplayExclusiveFullscreen : kDisplayDesktopFullscreen;
  return s;
}

int window_toggle_target(bool fullscreen_now, const WindowModeState& state) {
  return fullscreen_now ? kDisplayWindowed : state.mode;
}

namespace {
bool is_fullscreen(SDL_Window* window) {
  return (SDL_GetWindowFlags(window) & (SDL_WINDOW_FULLSCREEN | SDL_WINDOW_FULLSCREEN_DESKTOP)) != 0;
}
}  // namespace

bool window_set_display_mode(SDL_Window* window, WindowModeState* state, int mode) {
  if (mode < 0 || mode > kDisplayExclusiveFullscreen) {
    SDL_SetError("Invalid display mode");
    return false;
  }
  if (mode == kDisplayWindowed) {
    // Fullscreen is left first so that the size and position apply to the ordinary window.
    // Clearing saved keeps a repeated windowed request from undoing a later move or resize.
    if (SDL_SetWindowFullscreen(window, 0) != 0) return false;
    if (state->saved) {
      SDL_SetWindowSize(window, state->width, state->height);
      SDL_SetWindowPosition(window, state->x, state->y);
      state->saved = false;
    }
    return true;
  }
  // Switching between the two fullscreen modes skips this, so the saved rectangle stays that of
  // the window, not of the screen.
  if (!is_fullscreen(window)) {
    SDL_GetWindowPosition(window, &state->x, &state->y);
    SDL_GetWindowSize(window, &state->width, &state->height);
    state->saved = true;
  }
  // Exclusive mode takes the desktop mode of the display the window is on, which keeps the
  // resolution. It must be set before the switch, which uses it.
  if (mode == kDisplayExclusiveFullscreen) {
    const int display = SDL_GetWindowDisplayIndex(window);
    if (display < 0) return false;
    SDL_DisplayMode desktop;
    if (SDL_GetDesktopDisplayMode(display, &desktop) != 0) return false;
    if (SDL_SetWindowDisplayMode(window, &desktop) != 0) return false;
  }
  const Uint32 flag = mode == kDisplayExclusiveFullscreen ? SDL_WINDOW_FULLSCREEN : SDL_WINDOW_FULLSCREEN_DESKTOP;
  if (SDL_SetWindowFullscreen(window, flag) != 0) return false;
  // Reached only on success, so a failed switch leaves the toggle target as it was.
  state->mode = mode;
  return true;
}

void window_apply_startup_mode(SDL_Window* window, WindowModeState* state, int configured_mode) {
  *state = window_mode_state_initial(configured_mode);
  if (window_set_display_mode(window, state, configured_mode)) return;
  // The error text is read before the fallback's SDL calls can replace it.
  show_message_box(kMessageWarning, "Modo de tela", SDL_GetError(), window);
  // A mode rejected as invalid fails before any rectangle is saved, so then only the fullscreen
  // state is cleared.
  if (SDL_SetWindowFullscreen(window, 0) == 0 && state->saved) {
    SDL_SetWindowSize(window, state->width, state->height);
    SDL_SetWindowPosition(window, state->x, state->y);
    state->saved = false;
  }
}
