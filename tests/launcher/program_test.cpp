// One run of the real korvane_launcher on an X server of the test's own (a
// private Xvfb, so no other test's window can sit under the pointer): a copy
// of the program with a stand-in game program next to it; the test presses
// PLAY through the X server, waits for the game to run and end, then closes
// the window the way a window manager does (WM_DELETE_WINDOW) and checks the
// settings file and both logs. Further runs end the launcher with SIGTERM and
// with the close request while its message box is up, and ask it for its
// usage and version. When no X server can be started the test fails: it must
// never pass without having run.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "launcher/launcher_settings.h"
#include "launcher/window/launcher_geometry.h"
#include "platform/platform_process.h"
#include "shared/file_utf8.h"
#include "shared/launcher_config.h"
#include "shared/version.h"
#include "tests/shared/disc_fixtures.h"
#include "tests/shared/test_util.h"
#include "tests/shared/x_server.h"

// Last: Xlib defines macros (None, True, Bool, Status) that clash with
// other headers.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

std::string read_text(const std::string& path) {
  std::vector<u8> bytes;
  if (!test_read_file(path, &bytes)) return std::string();
  return std::string(bytes.begin(), bytes.end());
}

// X errors (a window that went away under a request) are recorded, not
// fatal: the test then fails on what it checks next.
int g_x_errors = 0;
int on_x_error(Display*, XErrorEvent*) {
  ++g_x_errors;
  return 0;
}

// The process id a client put on its window (_NET_WM_PID), 0 when none.
long window_pid(Display* d, Window w) {
  const Atom pid_atom = XInternAtom(d, "_NET_WM_PID", False);
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  long pid = 0;
  if (XGetWindowProperty(d, w, pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after, &data) ==
          Success &&
      data) {
    if (count == 1 && format == 32) pid = *reinterpret_cast<long*>(data);
    XFree(data);
  }
  return pid;
}

// The mapped window of the process.
Window find_window(Display* d, Window under, long pid) {
  XWindowAttributes a;
  if (window_pid(d, under) == pid && XGetWindowAttributes(d, under, &a) && a.map_state == IsViewable) return under;
  Window root = 0, parent = 0;
  Window* children = nullptr;
  unsigned n = 0;
  if (!XQueryTree(d, under, &root, &parent, &children, &n)) return 0;
  Window found = 0;
  for (unsigned i = 0; i < n && !found; ++i) found = find_window(d, children[i], pid);
  if (children) XFree(children);
  return found;
}

void send_click(Display* d, Window w, int x, int y) {
  // The pointer really moves there (the server reports the motion and the
  // entry to SDL), then the button goes down and up.
  XWarpPointer(d, None, w, 0, 0, 0, 0, x, y);
  XSync(d, False);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  Window root = DefaultRootWindow(d), child = 0;
  int rx = 0, ry = 0;
  XTranslateCoordinates(d, w, root, x, y, &rx, &ry, &child);
  for (int type : {ButtonPress, ButtonRelease}) {
    XEvent e{};
    e.xbutton.type = type;
    e.xbutton.display = d;
    e.xbutton.window = w;
    e.xbutton.root = root;
    e.xbutton.subwindow = None;
    e.xbutton.time = CurrentTime;
    e.xbutton.x = x;
    e.xbutton.y = y;
    e.xbutton.x_root = rx;
    e.xbutton.y_root = ry;
    e.xbutton.button = Button1;
    e.xbutton.same_screen = True;
    e.xbutton.state = type == ButtonRelease ? Button1Mask : 0;
    XSendEvent(d, w, True, type == ButtonPress ? ButtonPressMask : ButtonReleaseMask, &e);
    XSync(d, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

void send_close(Display* d, Window w) {
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = w;
  e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
  e.xclient.data.l[1] = CurrentTime;
  XSendEvent(d, w, False, NoEventMask, &e);
  XSync(d, False);
}

// How long a step of the window run may take. Each wait ends as soon as its
// condition holds; the bound only matters on a machine under heavy load,
// where starting a process and painting a window can take many seconds.
constexpr double kPatience = 60.0;

TEST(LauncherProgram, RunPlayAndCloseThroughTheWindow) {
  PrivateXServer server("1280x1024x24");
  ASSERT_GE(server.display(), 0) << "Xvfb did not start (package xvfb)";
  // The launcher inherits the display from the test's environment.
  setenv("DISPLAY", server.name().c_str(), 1);
  Display* d = XOpenDisplay(server.name().c_str());
  ASSERT_NE(d, nullptr) << "cannot open the X display " << server.name();
  XSetErrorHandler(on_x_error);

  ScratchDir dir;
  const std::string launcher = dir.file("korvane_launcher");
  const std::string game = dir.file("korvane_test");
  std::filesystem::copy_file(KORVANE_TEST_LAUNCHER, launcher);
  std::filesystem::copy_file(KORVANE_TEST_STUB_GAME, game);
  ASSERT_EQ(::chmod(launcher.c_str(), 0755), 0);
  ASSERT_EQ(::chmod(game.c_str(), 0755), 0);

  // The settings: English, the keyboard on port 1, and a disc image of the
  // DOL this build translated (the only one the revision check accepts).
  bool can_play = false;
#if defined(KORVANE_TEST_TRANSLATED_DOL)
  std::vector<u8> dol;
  ASSERT_TRUE(test_read_file(KORVANE_TEST_TRANSLATED_DOL, &dol));
  const std::vector<u8> iso = make_iso(dol);
  ASSERT_TRUE(test_write_file(dir.file("disc.iso"), iso.data(), iso.size()));
  can_play = true;
#endif
  LauncherConfig c;
  launcher_config_set_defaults(&c);
  std::snprintf(c.language, sizeof c.language, "en");
  std::snprintf(c.image_path, sizeof c.image_path, "disc.iso");
  c.vsync = 1;
  ASSERT_TRUE(launcher_config_save(dir.file("config/launcher_config.json").c_str(), c, nullptr, 0));

  const int out = ::open(dir.file("launcher.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const int in = platform_process_open_null_input();
  ASSERT_GE(out, 0);
  const char* argv[] = {launcher.c_str(), nullptr};
  PlatformProcess proc;
  int error = 0;
  ASSERT_TRUE(platform_process_start(launcher.c_str(), argv, dir.path().c_str(), in, out, out, &proc, &error))
      << error;
  ::close(out);
  platform_process_close(in);
  auto ended = [&](int* code) { return platform_process_poll(&proc, code) == kProcessEnded; };
  int code = -1;

  // The start line comes once the window is up and painted.
  const bool up = wait_for(
      [&] { return proc.pid == 0 || read_text(dir.file("launcher.log")).find("DPI)") != std::string::npos; }, kPatience);
  ASSERT_TRUE(up && proc.pid != 0) << read_text(dir.file("launcher.log"));
  int width = 0, height = 0, dpi = 0;
  const std::string log0 = read_text(dir.file("launcher.log"));
  ASSERT_EQ(std::sscanf(log0.c_str() + log0.find("window open"), "window open (%dx%d at %d DPI)", &width, &height, &dpi),
            3)
      << log0;
  const long pid = proc.pid;
  Window w = 0;
  ASSERT_TRUE(wait_for([&] { return (w = find_window(d, DefaultRootWindow(d), pid)) != 0; }, kPatience))
      << "no mapped launcher window";
  int cw = 0, ch = 0;
  launcher_client_size(dpi, &cw, &ch);
  EXPECT_EQ(width, cw);
  EXPECT_EQ(height, ch);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));

  if (can_play) {
    // PLAY: a point inside its left end.
    send_click(d, w, launcher_scale(276 + 20, dpi), launcher_scale(482 + 32, dpi));
    EXPECT_TRUE(wait_for([&] { return read_text(dir.file("config/runtime.log")).find("stdin=eof") != std::string::npos; },
                         kPatience))
        << read_text(dir.file("launcher.log"));
    EXPECT_TRUE(wait_for(
        [&] { return read_text(dir.file("launcher.log")).find("the game exited with code 0") != std::string::npos; },
        kPatience))
        << read_text(dir.file("launcher.log"));
    const std::string run = read_text(dir.file("config/runtime.log"));
    EXPECT_NE(run.find("argv[0]=" + game + "\n"), std::string::npos) << run;
    EXPECT_NE(run.find("argv[3]=" + dir.path() + "/disc.iso\n"), std::string::npos) << run;
  }

  EXPECT_EQ(g_x_errors, 0) << read_text(dir.file("launcher.log"));
  send_close(d, w);
  ASSERT_TRUE(wait_for([&] { return ended(&code); }, kPatience)) << read_text(dir.file("launcher.log"));
  EXPECT_EQ(code, 0);
  XCloseDisplay(d);

  const std::string log = read_text(dir.file("launcher.log"));
  EXPECT_NE(log.find("[Launcher] closed"), std::string::npos) << log;
  if (can_play) {
    EXPECT_NE(log.find("[Launcher] starting \""), std::string::npos) << log;
  }
  // The close wrote the whole settings record.
  LauncherConfig back;
  char err[256];
  ASSERT_TRUE(launcher_config_load(dir.file("config/launcher_config.json").c_str(), &back, err, sizeof err)) << err;
  EXPECT_STREQ(back.image_path, "disc.iso");
  EXPECT_STREQ(back.language, "en");
  EXPECT_EQ(back.vsync, 1);
  EXPECT_NE(read_text(dir.file("config/launcher_config.json")).find("\"keys\""), std::string::npos);
}

// A copy of the launcher in a folder of its own, started with its output in
// launcher.log there.
struct LauncherRun {
  ScratchDir dir;
  PlatformProcess proc;
  std::string log() const { return read_text(dir.file("launcher.log")); }

  bool start(const std::vector<const char*>& args) {
    const std::string launcher = dir.file("korvane_launcher");
    std::filesystem::copy_file(KORVANE_TEST_LAUNCHER, launcher);
    if (::chmod(launcher.c_str(), 0755) != 0) return false;
    const int out = ::open(dir.file("launcher.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int in = platform_process_open_null_input();
    std::vector<const char*> argv{launcher.c_str()};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back(nullptr);
    int error = 0;
    const bool ok = out >= 0 && platform_process_start(launcher.c_str(), argv.data(), dir.path().c_str(), in, out,
                                                       out, &proc, &error);
    if (out >= 0) ::close(out);
    platform_process_close(in);
    return ok;
  }
  // Waits for the end; a launcher still running after the time is killed
  // (the test started it) and reported as -1.
  int wait_end(double seconds) {
    int code = -1;
    if (wait_for([&] { return platform_process_poll(&proc, &code) == kProcessEnded; }, seconds)) return code;
    ::kill(proc.pid, SIGKILL);
    wait_for([&] { return platform_process_poll(&proc, &code) == kProcessEnded; }, kPatience);
    return -1;
  }
};

TEST(LauncherProgram, HelpAndVersionAnswerWithoutAWindow) {
  // No display is needed: both answer before SDL starts.
  LauncherRun help;
  ASSERT_TRUE(help.start({"--help"}));
  EXPECT_EQ(help.wait_end(kPatience), 0);
  EXPECT_EQ(help.log().rfind("Usage: korvane_launcher ", 0), 0u) << help.log();
  EXPECT_NE(help.log().find(" --help "), std::string::npos) << help.log();
  EXPECT_NE(help.log().find(" --version "), std::string::npos) << help.log();
  LauncherRun version;
  ASSERT_TRUE(version.start({"--verbose", "--version"}));
  EXPECT_EQ(version.wait_end(kPatience), 0);
  EXPECT_EQ(version.log(), std::string("korvane_launcher ") + korvane_version() + "\n");
}

// The start-up message (an invalid settings file) is up when the launcher is
// asked to end: SIGTERM ends it, and so does the window manager's close
// request (which saves the settings first). An ignored argument is said.
TEST(LauncherProgram, EndsOnSigtermAndOnCloseWhileItsMessageIsUp) {
  PrivateXServer server("1280x1024x24");
  ASSERT_GE(server.display(), 0) << "Xvfb did not start (package xvfb)";
  setenv("DISPLAY", server.name().c_str(), 1);
  Display* d = XOpenDisplay(server.name().c_str());
  ASSERT_NE(d, nullptr) << "cannot open the X display " << server.name();
  XSetErrorHandler(on_x_error);
  for (const bool by_signal : {true, false}) {
    SCOPED_TRACE(by_signal ? "SIGTERM" : "close request");
    LauncherRun run;
    ASSERT_TRUE(ensure_directory(run.dir.file("config").c_str()));
    ASSERT_TRUE(test_write_file(run.dir.file("config/launcher_config.json"), "{ \"vsync\": "));
    ASSERT_TRUE(run.start({"--bogus"}));
    const long pid = run.proc.pid;
    Window w = 0;
    const bool up = wait_for(
        [&] {
          return run.log().find("DPI)") != std::string::npos && (w = find_window(d, DefaultRootWindow(d), pid)) != 0;
        },
        kPatience);
    if (!up) run.wait_end(0);
    ASSERT_TRUE(up) << run.log();
    EXPECT_NE(run.log().find("[Launcher] message: Invalid launcher JSON.\n"), std::string::npos) << run.log();
    EXPECT_NE(run.log().find("[Launcher] unknown option \"--bogus\" ignored"), std::string::npos) << run.log();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    if (by_signal) {
      ::kill(run.proc.pid, SIGTERM);
    } else {
      send_close(d, w);
    }
    // It ends within a timer period or two; the bound only guards CI.
    EXPECT_EQ(run.wait_end(10.0), 0) << run.log();
    EXPECT_NE(run.log().find("[Launcher] closed\n"), std::string::npos) << run.log();
    // Both ways saved the (default) settings, and the invalid file was kept
    // beside them.
    LauncherConfig back;
    char err[256];
    EXPECT_TRUE(launcher_config_load(run.dir.file("config/launcher_config.json").c_str(), &back, err, sizeof err))
        << err;
    EXPECT_EQ(read_text(run.dir.file("config/launcher_config.json.invalid")), "{ \"vsync\": ");
  }
  XCloseDisplay(d);
}

}  // namespace
