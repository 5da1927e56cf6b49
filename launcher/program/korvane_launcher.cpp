// korvane_launcher: the settings editor and starter of the game program. No
// command-line options but "--help" and "--version"; everything happens in
// one window on this thread.
#include <SDL.h>
#include <SDL_image.h>
#include <SDL_ttf.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "launcher/launcher_args.h"
#include "launcher/window/launcher_window.h"
#include "shared/file_utf8.h"

int main(int argc, char** argv) {
  const LauncherArgs args = launcher_parse_args(argc, argv);
  if (args.action != LauncherArgsAction::kRun) {
    const std::string text = args.action == LauncherArgsAction::kHelp ? launcher_usage_text() : launcher_version_text();
    std::fputs(text.c_str(), stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
  }
  std::fputs(args.warnings.c_str(), stderr);
  SDL_SetMainReady();
  // The window's class on X11 (read by SDL when video starts); a value the
  // user set stays.
  setenv("SDL_VIDEO_X11_WMCLASS", kLauncherWindowClass, 0);
  if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER | SDL_INIT_EVENTS) != 0) {
    std::fprintf(stderr, "[Launcher] SDL: %s\n", SDL_GetError());
    SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, "SDL", SDL_GetError(), nullptr);
    return 1;
  }
  char folder[4096];
  if (!exe_directory_utf8(folder, sizeof folder)) {
    SDL_Quit();
    return 1;
  }
  if (TTF_Init() != 0) {
    std::fprintf(stderr, "[Launcher] SDL_ttf: %s\n", TTF_GetError());
    SDL_Quit();
    return 1;
  }
  IMG_Init(IMG_INIT_PNG);

  LauncherWindowOptions options;
  options.folder = folder;
  std::string error;
  LauncherWindow* w = launcher_window_create(options, &error);
  if (!w) {
    std::fprintf(stderr, "[Launcher] %s\n", error.c_str());
    SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, "Korvane Quintel Vireo 2", error.c_str(), nullptr);
    IMG_Quit();
    TTF_Quit();
    SDL_Quit();
    return 1;
  }
  std::printf("[Launcher] window open (%dx%d at %d DPI)\n", w->width, w->height, w->dpi);
  std::fflush(stdout);
  launcher_window_run(w);
  if (w->st.game.pid != 0) std::printf("[Launcher] closing; the game keeps running\n");
  std::printf("[Launcher] closed\n");
  std::fflush(stdout);
  launcher_window_destroy(w);
  IMG_Quit();
  TTF_Quit();
  SDL_Quit();
  return 0;
}
