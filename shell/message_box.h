// The game program's message boxes. Every box is also written to standard
// error ("[Message] <title>: <text>"); with SDL's dummy or offscreen video
// driver it is only written there, so a headless run never waits on a box.
//
// A box is drawn by a helper: the game program's own executable started
// again in a process group of its own, which ends when the game program ends
// however it ends (a signal too), so no box outlives the program. SDL's X11
// boxes need the X core fonts (Debian package xfonts-base); a helper that
// cannot show its box says why on standard error.
#pragma once

struct SDL_Window;

enum MessageKind { kMessageError, kMessageWarning };

// Shows a box and waits until it is closed. While SDL's events are running,
// a quit request (the window closed, SIGTERM, SIGINT) closes the box and is
// left queued for the main loop. parent is used only when no helper can be
// started and SDL draws the box in this process.
void show_message_box(MessageKind kind, const char* title, const char* text, SDL_Window* parent);

// The main loop's side of shared/screen_notice.h, once an iteration: each
// notice posted since is written to standard error as a box would be and
// shown as a warning box that does not wait (the game runs on). Boxes closed
// meanwhile are reaped. Cheap when nothing was posted and no box is open.
void message_box_show_notices();

// Closes the boxes message_box_show_notices left open (at shutdown).
void message_box_close_notices();

// The helper's side, first thing in the program: when this process was
// started as a box helper, shows the box and returns the exit code (0 shown
// and closed, 1 not shown); otherwise -1.
int message_box_helper_main(int argc, char** argv);

// True when the video driver in use (or requested through SDL_VIDEODRIVER
// before SDL is started) is "dummy" or "offscreen".
bool video_driver_is_headless();
