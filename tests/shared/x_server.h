// An X server of a test's own (Xvfb on a free display number), for tests
// that press keys or click into a window: on a display shared with other
// tests another window could sit under the pointer or hold the keyboard.
#pragma once

#include <sys/types.h>

#include <string>

class PrivateXServer {
 public:
  // screen is Xvfb's "-screen 0" geometry (e.g. "1280x1024x24"); a non-empty
  // fbdir keeps the screen in <fbdir>/Xvfb_screen0 (Xvfb -fbdir). Waits up
  // to 10 s for the server to report its display number.
  explicit PrivateXServer(const char* screen, const std::string& fbdir = std::string());
  ~PrivateXServer();
  PrivateXServer(const PrivateXServer&) = delete;
  PrivateXServer& operator=(const PrivateXServer&) = delete;

  // The display number, -1 when the server did not start.
  int display() const { return display_; }
  // ":<number>", for DISPLAY and XOpenDisplay; empty when not started.
  std::string name() const { return display_ < 0 ? std::string() : ":" + std::to_string(display_); }

 private:
  pid_t pid_ = -1;
  int display_ = -1;
};
