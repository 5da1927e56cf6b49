// The game program's message boxes on an X display of the test's own (Xvfb,
// with the core fonts of .ci/install-deps): a start-up refusal before SDL
// starts, a start failure after the window exists, and a failure the game
// runs on (a cut disc image). Each box is found on the display by its title
// while the program runs; the program is then ended with SIGTERM, and the box
// has to go with it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "tests/shared/x_server.h"
#include "tests/shell/cut_disc.h"
#include "tests/shell/game_process.h"

// Last: Xlib's macros (None, Bool, Status) would clash with the headers above.
#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>

namespace {

// A window can go between the query of the tree and the look at it (SDL's
// start and end make and drop windows while the test looks); Xlib's own
// handler would end the test process on that BadWindow.
int on_x_error(Display*, XErrorEvent*) { return 0; }

// The name of a mapped window under w whose name starts with prefix (no
// window manager runs, so boxes are children of the root); empty when none.
std::string find_window(Display* d, Window w, const std::string& prefix) {
  XWindowAttributes a;
  if (XGetWindowAttributes(d, w, &a) && a.map_state == IsViewable) {
    // SDL sets WM_NAME as UTF8_STRING, which XFetchName does not return;
    // the titles here are ASCII, so the property's bytes are the name.
    XTextProperty p;
    if (XGetTextProperty(d, w, &p, XA_WM_NAME) && p.value) {
      const std::string name(reinterpret_cast<const char*>(p.value), p.nitems);
      XFree(p.value);
      if (name.compare(0, prefix.size(), prefix) == 0) return name;
    }
  }
  Window root = 0, parent = 0, *children = nullptr;
  unsigned int n = 0;
  if (!XQueryTree(d, w, &root, &parent, &children, &n)) return std::string();
  std::string found;
  for (unsigned int i = 0; i < n && found.empty(); ++i) found = find_window(d, children[i], prefix);
  if (children) XFree(children);
  return found;
}

std::string window_named(const std::string& display, const std::string& prefix) {
  Display* d = XOpenDisplay(display.c_str());
  if (!d) return std::string();
  XSetErrorHandler(on_x_error);
  const std::string found = find_window(d, DefaultRootWindow(d), prefix);
  XCloseDisplay(d);
  return found;
}

bool window_shown(const std::string& display, const std::string& name) { return window_named(display, name) == name; }

// Waits up to timeout_ms for the window to be there (or gone).
bool wait_for_window(const std::string& display, const std::string& name, bool present, int timeout_ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    if (window_shown(display, name) == present) return true;
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

struct BoxCase {
  const char* what;
  const char* title;     // the box's title
  const char* err_line;  // its "[Message]" line, which starts the look
  int exit_code;         // after SIGTERM
};

TEST(MessageBoxGl, BoxesAreShownAndEndWithTheProgram) {
  PrivateXServer x("1280x1024x24");
  ASSERT_GE(x.display(), 0) << "Xvfb did not start";
  setenv("DISPLAY", x.name().c_str(), 1);
  unsetenv("SDL_VIDEODRIVER");
  setenv("SDL_AUDIODRIVER", "dummy", 1);

  const BoxCase cases[] = {
      // Before SDL starts: SIGTERM ends the program itself.
      {"settings that do not parse", "Launcher configuration", "[Message] Launcher configuration: ", 128 + SIGTERM},
      // After SDL started: SIGTERM arrives as a quit, which closes the box;
      // the start failure then ends the program as it does after the box.
      {"a DOL that is not there", "Korvane Zentro", "[Message] Korvane Zentro: ", 1},
      // The game runs on under its notice box; the quit ends it as usual.
      {"a cut disc image", "Game image", "[Message] Game image: ", 0},
  };
  for (const BoxCase& c : cases) {
    ProgramCopy game;
    std::vector<std::string> args;
    if (c.exit_code == 128 + SIGTERM) {
      ASSERT_TRUE(ensure_directory(game.dir.file("config").c_str()));
      ASSERT_TRUE(test_write_file(game.dir.file("config/launcher_config.json"), "{ \"vsync\": "));
    } else if (c.exit_code == 1) {
      args = {game.dir.file("missing.dol")};
    } else {
      u32 offset = 0;
      write_cut_builtin_disc(game.dir.file("cut.iso"), &offset);
      args = {"--portable", "--disc", game.dir.file("cut.iso")};
    }
    bool shown = false, ran_on = false;
    const GameRun r = run_game_program(args, game.dir.path(), nullptr, 0, 90, c.err_line, game.program.c_str(), [&] {
      shown = wait_for_window(x.name(), c.title, true, 10000);
      if (!shown || c.exit_code != 0) return;
      // The game's title line (counters included, set once a second) changes
      // while the box stays up: the game runs on.
      const std::string prefix = "Korvane Quintel Vireo 2 - PC Port | ";
      const std::string before = window_named(x.name(), prefix);
      const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (!ran_on && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const std::string now = window_named(x.name(), prefix);
        ran_on = !now.empty() && now != before && window_shown(x.name(), c.title);
      }
    });
    ASSERT_FALSE(r.timed_out) << c.what << r.out << r.err;
    EXPECT_TRUE(r.saw_line) << c.what << r.err;
    EXPECT_TRUE(shown) << c.what << ": no window \"" << c.title << "\" appeared\n" << r.err;
    EXPECT_EQ(r.exit_code, c.exit_code) << c.what << r.err;
    if (c.exit_code == 0) {
      EXPECT_TRUE(ran_on) << c.what << ": the game did not run on under its box\n" << r.out;
    }
    EXPECT_TRUE(wait_for_window(x.name(), c.title, false, 5000)) << c.what << ": the box outlived the program";
    EXPECT_EQ(r.err.find("could not be shown"), std::string::npos) << c.what << r.err;
  }
}

}  // namespace
