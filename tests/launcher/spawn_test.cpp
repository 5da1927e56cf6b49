// Starts a real child: a stand-in for the game program, copied next to the
// launcher's folder as korvane_test, whose output lands in the log.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "launcher/launcher_core.h"
#include "launcher/launcher_game.h"
#include "launcher/launcher_ports.h"
#include "platform/platform_process.h"
#include "tests/shared/test_util.h"

namespace {

// The real process start and exit watch; only the window's parts and the
// disc check are stand-ins.
class SpawnHost : public LauncherHost {
 public:
  // Message texts in the order they were shown. An empty list after a run means the launcher
  // reported nothing, as after exit code 0.
  std::vector<std::string> messages;
  void show_message(const std::string& text) override { messages.push_back(text); }
  bool choose_disc_image(const std::string&, const std::string&, const std::string&, const char*,
                         std::string*) override {
    return false;
  }
  // With no controllers listed, the port lists filled in SetUp contain no physical device,
  // whatever is plugged into the machine.
  int list_controllers(ControllerDevice*, int) override { return 0; }
  bool check_disc_image(const std::string&, std::string*) override { return true; }
};

class RealStart : public ::testing::Test {
 protected:
  // The program must be in the folder and executable before a launch, and the state must know its
  // folder before the view and port lists are filled from it.
  void SetUp() override {
    const std::string program = dir.file("korvane_test");
    std::filesystem::copy_file(KORVANE_TEST_STUB_GAME, program);
    ASSERT_EQ(::chmod(program.c_str(), 0755), 0);
    launcher_state_init(&st, dir.path());
    std::snprintf(st.settings.language, sizeof st.settings.language, "en");
    launcher_view_from_settings(st, &view);
    refresh_port_lists(&st, &view, &host, true);
    // The environment belongs to the whole test process and the child inherits it. A value left by
    // an earlier test, such as exit code 7, would otherwise make the next stub run fail too.
    unsetenv("KORVANE_STUB_EXIT");
    unsetenv("KORVANE_STUB_SIGNAL");
  }
  // Runs the timer until the game has ended (at most ten seconds).
  void wait_for_end() {
    // The tick is what notices the child's end and sets the pid back to 0. The second pid check
    // skips the sleep once that has happened.
    for (int i = 0; i < 1000 && st.game.pid != 0; ++i) {
      launcher_timer_tick(&st, &view, &host, false);
      if (st.game.pid != 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // A fatal assertion in a helper returns from the helper only, so the calling test still
    // continues after a timeout.
    ASSERT_EQ(st.game.pid, 0);
  }
  std::string log() {
    std::vector<u8> bytes;
    if (!test_read_file(dir.file("config/runtime.log"), &bytes)) return "<missing>";
    return std::string(bytes.begin(), bytes.end());
  }

  ScratchDir dir;
  LauncherState st;
  LauncherView view;
  SpawnHost host;
};

TEST_F(RealStart, ArgumentsFolderLogAndExitCode) {
  // User input with everything a shell would act on: it must arrive as one
  // argument, unchanged, and nothing may run.
  const std::string image = "my games/$(touch pwned) `touch pwned2`; 'q\" x\\.iso";
  // The path is relative, and the launcher puts its own folder in front of it, as the expected
  // argv[3] shows.
  view.path_text = image;
  setenv("KORVANE_STUB_EXIT", "7", 1);
  launch_game(&st, &view, &host);
  ASSERT_TRUE(host.messages.empty()) << host.messages[0];
  ASSERT_NE(st.game.pid, 0);
  EXPECT_FALSE(view.play_enabled);
  wait_for_end();

  // The child's getcwd resolves symbolic links, so the expected folder is made canonical, while
  // argv[0] and argv[3] keep the path as given. The stub flushes standard output before it writes
  // to standard error, which fixes the order of the lines in the shared log.
  const std::string expected = "argc=5\n"
                               "argv[0]=" + dir.path() + "/korvane_test\n"
                               "argv[1]=--portable\n"
                               "argv[2]=--disc\n"
                               "argv[3]=" + dir.path() + "/" + image + "\n"
                               "argv[4]=--no-unlock-all\n"
                               "cwd=" + std::filesystem::canonical(dir.path()).string() + "\n"
                               "stdin=eof\n"
                               "stderr line\n";
  EXPECT_EQ(log(), expected);
  EXPECT_FALSE(test_exists(dir.file("pwned")));
  EXPECT_FALSE(test_exists(dir.file("pwned2")));
  ASSERT_EQ(host.messages.size(), 1u);
  EXPECT_EQ(host.messages[0], "The game exited with code 7. See config/runtime.log.");
  EXPECT_TRUE(view.play_enabled);
}

TEST_F(RealStart, SignalExitAndRotation) {
  view.path_text = "/media/disc.iso";
  view.unlock_checked = true;
  launch_game(&st, &view, &host);
  wait_for_end();
  EXPECT_TRUE(host.messages.empty());
  // Read before the second launch, which moves this log to runtime.previous.log and begins a new
  // runtime.log.
  const std::string first = log();
  EXPECT_NE(first.find("argv[4]=--unlock-all\n"), std::string::npos);

  // A child ended by a signal is reported as 128 plus the signal number: 128 + 9 = 137.
  setenv("KORVANE_STUB_SIGNAL", "9", 1);
  launch_game(&st, &view, &host);
  wait_for_end();
  ASSERT_EQ(host.messages.size(), 1u);
  EXPECT_EQ(host.messages[0], "The game exited with code 137. See config/runtime.log.");
  std::vector<u8> previous;
  ASSERT_TRUE(test_read_file(dir.file("config/runtime.previous.log"), &previous));
  EXPECT_EQ(std::string(previous.begin(), previous.end()), first);
}

TEST_F(RealStart, ProgramThatCannotRun) {
  // Present but not executable: the start fails with the system's number.
  ASSERT_EQ(::chmod(dir.file("korvane_test").c_str(), 0644), 0);
  view.path_text = "/media/disc.iso";
  launch_game(&st, &view, &host);
  // Being root does not settle it: Linux also refuses root a file with no execute bit at all, so
  // access() asks the system at hand.
  if (::geteuid() == 0 && ::access(dir.file("korvane_test").c_str(), X_OK) == 0) {
    GTEST_SKIP() << "root may execute files without execute bits here";
  }
  ASSERT_EQ(host.messages.size(), 1u);
  EXPECT_EQ(host.messages[0], "Could not start the game. System error: " + std::to_string(EACCES));
  EXPECT_EQ(st.game.pid, 0);
}

TEST(PlatformProcess, PollWithoutChild) {
  PlatformProcess none;
  // Starts at a value other than -1, so the check below proves that the poll wrote the code.
  int code = 5;
  EXPECT_EQ(platform_process_poll(&none, &code), kProcessEnded);
  EXPECT_EQ(code, -1);
  int error = 0;
  EXPECT_FALSE(platform_process_start(nullptr, nullptr, nullptr, 0, 1, 2, &none, &error));
  EXPECT_EQ(error, EINVAL);
}

}  // namespace
