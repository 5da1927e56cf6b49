// The game program's message boxes. Every box is also written to standard
// error ("[Message] <title>: <text>"); with SDL's dummy or offscreen video
// driver it is only written there, so a headless run never waits on a box.
#pragma once

struct SDL_Window;

enum MessageKind { kMessageError, kMessageWarning };

void show_message_box(MessageKind kind, const char* title, const char* text, SDL_Window* parent);

// True when the video driver in use (or requested through SDL_VIDEODRIVER
// before SDL is started) is "dummy" or "offscreen".
bool video_driver_is_headless();
