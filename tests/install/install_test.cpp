// `cmake --install <build> --prefix <scratch>` makes a folder a user can keep
// and move: the launcher and the game program side by side. The installed
// launcher starts from there and keeps its settings there; PLAY in a
// launcher window on that folder starts the installed game program on the
// built-in disc image, whose portable run keeps its log and memory card in
// the same folder. SDL's dummy drivers throughout (the game program inherits
// them from this process through the launcher).
#include <SDL.h>
#include <SDL_image.h>
#include <SDL_ttf.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "launcher/launcher_settings.h"
#include "launcher/window/launcher_window.h"
#include "platform/platform_process.h"
#include "shared/launcher_config.h"
#include "tests/shared/test_util.h"

namespace {

std::string read_text(const std::string& path) {
  std::vector<u8> bytes;
  if (!test_read_file(path, &bytes)) return std::string();
  return std::string(bytes.begin(), bytes.end());
}

bool is_executable_file(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & S_IXUSR) != 0;
}

constexpr double kPatience = 120.0;

// Installs this build tree into prefix; false with cmake's output in *log
// when cmake fails.
bool install_into(const ScratchDir& prefix, std::string* log) {
  const std::string out = prefix.file("install.log");
  const std::string command = std::string("\"") + KORVANE_TEST_CMAKE + "\" --install \"" + KORVANE_TEST_BUILD_DIR +
                              "\" --prefix \"" + prefix.path() + "\" > \"" + out + "\" 2>&1";
  const int status = std::system(command.c_str());
  *log = read_text(out);
  std::remove(out.c_str());
  return status == 0;
}

TEST(Install, ThePortableFolderRunsTheLauncherAndPlayStartsTheGame) {
  setenv("SDL_VIDEODRIVER", "dummy", 1);
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  ScratchDir prefix;
  std::string log;
  ASSERT_TRUE(install_into(prefix, &log)) << log;
  const std::string launcher = prefix.file("korvane_launcher");
  const std::string game = prefix.file("korvane_test");
  ASSERT_TRUE(is_executable_file(launcher)) << log;
  ASSERT_TRUE(is_executable_file(game)) << log;

  // The installed launcher, started from another working folder, opens its
  // window and on SIGTERM (SDL's quit) closes, writing its settings into its
  // own folder.
  {
    ScratchDir elsewhere;
    const std::string out_path = elsewhere.file("launcher.log");
    const int out = platform_process_open_output(out_path.c_str());
    const int in = platform_process_open_null_input();
    ASSERT_GE(out, 0);
    ASSERT_GE(in, 0);
    const char* argv[] = {launcher.c_str(), nullptr};
    PlatformProcess proc;
    int error = 0;
    const bool started = platform_process_start(launcher.c_str(), argv, elsewhere.path().c_str(), in, out, out, &proc,
                                                &error);
    platform_process_close(out);
    platform_process_close(in);
    ASSERT_TRUE(started) << error;
    int code = -1;
    auto ended = [&] { return platform_process_poll(&proc, &code) == kProcessEnded; };
    const bool up = wait_for([&] { return ended() || read_text(out_path).find("DPI)") != std::string::npos; },
                             kPatience);
    EXPECT_TRUE(up) << read_text(out_path);
    if (proc.pid != 0) ::kill(proc.pid, SIGTERM);
    ASSERT_TRUE(wait_for(ended, kPatience)) << read_text(out_path);
    EXPECT_EQ(code, 0) << read_text(out_path);
    EXPECT_NE(read_text(out_path).find("[Launcher] closed"), std::string::npos) << read_text(out_path);
    EXPECT_TRUE(test_exists(prefix.file("config/launcher_config.json")));
    EXPECT_FALSE(test_exists(elsewhere.file("config")));
  }

  // PLAY in a launcher window on the installed folder, with the built-in
  // disc image (absolute) and the keyboard on port 1 (the defaults).
  LauncherConfig c;
  launcher_config_set_defaults(&c);
  std::snprintf(c.language, sizeof c.language, "en");
  std::snprintf(c.image_path, sizeof c.image_path, "%s", KORVANE_TEST_DISC);
  ASSERT_TRUE(launcher_config_save(prefix.file("config/launcher_config.json").c_str(), c, nullptr, 0));

  ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS), 0) << SDL_GetError();
  ASSERT_EQ(TTF_Init(), 0) << TTF_GetError();
  LauncherWindowOptions o;
  o.folder = prefix.path();
  o.hidden = true;
  std::string error;
  LauncherWindow* w = launcher_window_create(o, &error);
  ASSERT_NE(w, nullptr) << error;
  launcher_window_pump(w);
  launcher_window_paint(w);
  Widget* play = launcher_window_find(w, kIdPlay, 0);
  ASSERT_NE(play, nullptr);
  const SDL_Rect r = launcher_widget_rect(w, *play);
  SDL_Event e{};
  e.type = SDL_MOUSEBUTTONDOWN;
  e.button.windowID = SDL_GetWindowID(w->window);
  e.button.button = SDL_BUTTON_LEFT;
  e.button.state = SDL_PRESSED;
  e.button.clicks = 1;
  e.button.x = r.x + w->s(10);
  e.button.y = r.y + r.h / 2;
  ASSERT_EQ(SDL_PushEvent(&e), 1);
  e.type = SDL_MOUSEBUTTONUP;
  e.button.state = SDL_RELEASED;
  ASSERT_EQ(SDL_PushEvent(&e), 1);
  launcher_window_pump(w);
  EXPECT_TRUE(w->messages.empty()) << w->messages.front();
  const int pid = w->st.game.pid;
  ASSERT_NE(pid, 0);

  // The game runs from the installed folder: its portable run writes the
  // memory card there and reports its first frames into config/runtime.log.
  const std::string run_log = prefix.file("config/runtime.log");
  const bool ran = wait_for(
      [&] {
        launcher_window_tick(w);
        return w->st.game.pid == 0 || read_text(run_log).find("korvane demo: 60 frames\n") != std::string::npos;
      },
      kPatience);
  EXPECT_TRUE(ran) << read_text(run_log);
  EXPECT_NE(w->st.game.pid, 0) << "the game ended by itself\n" << read_text(run_log);
  EXPECT_TRUE(test_exists(prefix.file("saves/MemoryCardA.card"))) << read_text(run_log);

  // SIGTERM ends the game with code 0; the launcher's timer sees it end and
  // shows no message.
  if (w->st.game.pid != 0) ::kill(pid, SIGTERM);
  EXPECT_TRUE(wait_for(
      [&] {
        launcher_window_tick(w);
        return w->st.game.pid == 0;
      },
      kPatience));
  EXPECT_TRUE(w->messages.empty()) << w->messages.front() << "\n" << read_text(run_log);
  EXPECT_TRUE(w->view.play_enabled);
  if (w->st.game.pid != 0) ::kill(pid, SIGKILL);  // started here, so ended here
  launcher_window_destroy(w);
  TTF_Quit();
  SDL_Quit();
}

}  // namespace
