#include "shell/message_box.h"

#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

bool video_driver_is_headless() {
  const char* driver = SDL_GetCurrentVideoDriver();
  if (!driver) driver = std::getenv("SDL_VIDEODRIVER");
  if (!driver) return false;
  return SDL_strcasecmp(driver, "dummy") == 0 || SDL_strcasecmp(driver, "offscreen") == 0;
}

void show_message_box(MessageKind kind, const char* title, const char* text, SDL_Window* parent) {
  std::fflush(stdout);
  std::fprintf(stderr, "[Message] %s: %s\n", title, text);
  if (video_driver_is_headless()) return;
  const Uint32 flags = kind == kMessageError ? SDL_MESSAGEBOX_ERROR : SDL_MESSAGEBOX_WARNING;
  SDL_ShowSimpleMessageBox(flags, title, text, parent);
}
