/*
 * Writes a message to standard error and, unless the video driver is headless, starts this
 * executable again as a helper that draws the box. show_message_box polls its helper until it
 * ends, while notices are left running in the slots of g_open, so ended ones are reaped before a
 * free slot is sought. Kind, title and text travel as arguments, which message_box_helper_main
 * reads back in the same order.
 */
#include "shell/message_box.h"

#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/platform_process.h"
#include "shared/screen_notice.h"

namespace {

// Names the helper's parent in its environment; its presence makes a start
// of the program a box helper.
constexpr char kHelperEnv[] = "KORVANE_MESSAGE_BOX_PARENT";
// Index 0 must stay the error name: the helper compares its first argument with it and takes
// anything else as a warning.
constexpr const char* kKindNames[] = {"error", "warning"};
constexpr int kMaxOpenNotices = 4;

// Notice boxes still on screen.
struct OpenNotices {
  // A slot is taken while its pid is above 0.
  PlatformProcess box[kMaxOpenNotices];
};
OpenNotices g_open;

Uint32 sdl_flags(MessageKind kind) { return kind == kMessageError ? SDL_MESSAGEBOX_ERROR : SDL_MESSAGEBOX_WARNING; }

void echo(const char* title, const char* text) {
  // Flushed first so that earlier normal output comes before the message when both streams share a
  // terminal.
  std::fflush(stdout);
  std::fprintf(stderr, "[Message] %s: %s\n", title, text);
}

bool start_helper(MessageKind kind, const char* title, const char* text, PlatformProcess* box) {
  const char* argv[] = {"korvane_test", kKindNames[kind == kMessageError ? 0 : 1], title, text, nullptr};
  int error = 0;
  return platform_process_start_self(argv, kHelperEnv, box, &error);
}

// A quit request queued by SDL (its signal handlers turn SIGTERM and SIGINT
// into one); only while SDL's events run, and on the main thread.
bool quit_requested() {
  if (SDL_WasInit(SDL_INIT_EVENTS) == 0) return false;
  SDL_PumpEvents();
  SDL_Event e;
  // Peeking leaves the event queued; an error (-1) counts as no quit.
  return SDL_PeepEvents(&e, 1, SDL_PEEKEVENT, SDL_QUIT, SDL_QUIT) > 0;
}

void reap_closed_notices() {
  for (PlatformProcess& p : g_open.box) {
    int code = 0;
    if (p.pid > 0) platform_process_poll(&p, &code);
  }
}

}  // namespace

bool video_driver_is_headless() {
  const char* driver = SDL_GetCurrentVideoDriver();
  // SDL names no driver until its video part is started, so the requested one decides.
  if (!driver) driver = std::getenv("SDL_VIDEODRIVER");
  if (!driver) return false;
  return SDL_strcasecmp(driver, "dummy") == 0 || SDL_strcasecmp(driver, "offscreen") == 0;
}

void show_message_box(MessageKind kind, const char* title, const char* text, SDL_Window* parent) {
  echo(title, text);
  if (video_driver_is_headless()) return;
  PlatformProcess box;
  if (!start_helper(kind, title, text, &box)) {
    SDL_ShowSimpleMessageBox(sdl_flags(kind), title, text, parent);
    return;
  }
  // The exit code is not looked at: a helper that could not show its box ends the wait like a
  // closed one.
  int code = 0;
  while (platform_process_poll(&box, &code) == kProcessRunning) {
    if (quit_requested()) {
      platform_process_end_group(&box);
      return;
    }
    SDL_Delay(20);
  }
}

void message_box_show_notices() {
  char title[kScreenNoticeTitleMax], text[kScreenNoticeTextMax];
  bool reaped = false;
  while (screen_notice_take(title, sizeof title, text, sizeof text)) {
    echo(title, text);
    if (video_driver_is_headless()) continue;
    // Reaped at most once a call, and only when a notice needs a slot.
    if (!reaped) reap_closed_notices();
    reaped = true;
    // Takes the first free slot; with all four taken, the notice appears on standard error only.
    for (PlatformProcess& p : g_open.box) {
      if (p.pid > 0) continue;
      start_helper(kMessageWarning, title, text, &p);
      break;
    }
  }
}

void message_box_close_notices() {
  for (PlatformProcess& p : g_open.box) platform_process_end_group(&p);
}

int message_box_helper_main(int argc, char** argv) {
  // Tested before argc, so an ordinary start gets -1 whatever its arguments.
  if (!std::getenv(kHelperEnv)) return -1;
  if (argc != 4) return 1;
  // Must come before the box, because the SDL call blocks until the user closes it.
  if (!platform_process_end_with_parent(kHelperEnv)) return 1;
  const MessageKind kind = std::strcmp(argv[1], kKindNames[0]) == 0 ? kMessageError : kMessageWarning;
  if (SDL_ShowSimpleMessageBox(sdl_flags(kind), argv[2], argv[3], nullptr) == 0) return 0;
  std::fprintf(stderr,
               "[Message] The box could not be shown on screen (%s); SDL's boxes on X11 need the X core fonts "
               "(Debian package xfonts-base).\n",
               SDL_GetError());
  return 1;
}
