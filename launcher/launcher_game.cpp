/*
 * Takes the launcher from a press of PLAY to a running game and back, and keeps the memory card
 * line up to date. launch_game saves the settings, checks the image, the ports and the program,
 * prepares the log and starts the process. The process is then held in LauncherState::game, whose
 * pid is the shared sign of a running game: non-zero blocks another start and makes
 * launcher_watch_game poll. When the game ends, the watch clears the pid and gives PLAY back. The
 * card status is independent of this and caches its last check in the state.
 */
#include "launcher/launcher_game.h"

#include <cstdio>
#include <cstring>

#include "launcher/launcher_ports.h"
#include "launcher/launcher_settings.h"
#include "launcher/launcher_text.h"
#include "platform/platform_fs.h"
#include "shared/boot_dol.h"
#include "shared/card_file.h"
#include "shared/disc_image.h"
#include "shared/file_utf8.h"

// Backslashes are counted and held back until the next character shows how many to write. For a\"b
// the one held backslash becomes 2 * 1 + 1 = 3 before the mark, while in a\b it stays single.
std::string quote_argument(const std::string& arg) {
  std::string out = "\"";
  size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      out.append(2 * backslashes + 1, '\\');
    } else {
      out.append(backslashes, '\\');
    }
    out.push_back(c);
    backslashes = 0;
  }
  out.append(2 * backslashes, '\\');
  out.push_back('"');
  return out;
}

// An empty image path yields the folder with a trailing slash, for example "/opt/k/"; launch_game
// counts on that failing the image check.
std::string launcher_absolute_image_path(const std::string& folder, const std::string& image_path) {
  if (!image_path.empty() && image_path[0] == '/') return image_path;
  if (!folder.empty() && folder.back() == '/') return folder + image_path;
  return folder + "/" + image_path;
}

std::vector<std::string> launcher_game_arguments(const std::string& program, const std::string& image,
                                                 bool unlock_all) {
  return {program, "--portable", "--disc", image, unlock_all ? "--unlock-all" : "--no-unlock-all"};
}

std::string launcher_game_command_line(const std::string& program, const std::string& image, bool unlock_all) {
  return quote_argument(program) + " --portable --disc " + quote_argument(image) +
         (unlock_all ? " --unlock-all" : " --no-unlock-all");
}

bool launcher_check_disc_image(const std::string& path, std::string* sentence) {
  char err[256] = "";
  DiscImage* img = disc_image_open(path.c_str(), err, sizeof err);
  bool ok = img != nullptr;
  if (ok) ok = disc_image_verify_dol(img, err, sizeof err);
  std::string text = err;
  // The reader's text is compared to recognise an unusable DOL. The detail must be fetched while
  // the image is still open, so this comes before disc_image_close.
  if (!ok && std::strcmp(err, kBootDolInvalidImage) == 0) {
    if (const char* problem = disc_image_dol_problem(img)) text += "\n" + path + ": " + problem;
  }
  disc_image_close(img);
  // On success the caller's sentence is left untouched.
  if (!ok && sentence) *sentence = text;
  return ok;
}

namespace {

bool all_ports_none(const LauncherConfig& c) {
  for (int k = 0; k < kLauncherPorts; ++k) {
    if (std::strcmp(c.ports[k], kPortNone) != 0) return false;
  }
  return true;
}

// Keeps the previous run's log: runtime.log becomes runtime.previous.log.
// Failures are ignored; the new log is truncated anyway.
void rotate_logs(const LauncherState& st) {
  const std::string log = launcher_path(st, kLauncherLogFile);
  // Without a current log the older one is kept rather than removed with nothing to replace it.
  if (platform_fs_path_kind(log.c_str()) == kPathMissing) return;
  const std::string previous = launcher_path(st, kLauncherPreviousLogFile);
  platform_fs_remove(previous.c_str());
  platform_fs_rename(log.c_str(), previous.c_str());
}

}  // namespace

// The checks run in order, and one that fails ends the launch. st->game and the PLAY button change
// only after the process has started, so after a failure the user can press PLAY again.
void launch_game(LauncherState* st, LauncherView* view, LauncherHost* host) {
  if (st->game.pid != 0) return;
  if (!save_launcher_settings(st, *view, host)) return;
  const char* lang = st->settings.language;

  const std::string image = launcher_absolute_image_path(st->folder, st->settings.image_path);
  std::string sentence;
  if (!host->check_disc_image(image, &sentence)) {
    // An empty field names the launcher's folder, which no reader opens.
    if (st->settings.image_path[0] == '\0') sentence += std::string("\n") + ui_string(lang, kUiNoDiscChosen);
    host->show_message(sentence);
    return;
  }

  LauncherConfig& c = st->settings;
  // With the keyboard switched off, a port set to it counts as empty. If port 1 has the keyboard
  // and the others have none, all four are then none and the launch stops at the message below.
  // This changes the working settings after the save above.
  if (!c.keyboard_enabled) {
    for (int k = 0; k < kLauncherPorts; ++k) {
      if (std::strcmp(c.ports[k], kPortKeyboard) == 0) std::snprintf(c.ports[k], sizeof c.ports[k], "%s", kPortNone);
    }
  }
  if (all_ports_none(c)) {
    host->show_message(ui_string(lang, kUiNoController));
    return;
  }

  const std::string program = launcher_path(*st, kLauncherGameProgram);
  if (platform_fs_path_kind(program.c_str()) == kPathMissing) {
    host->show_message(ui_string(lang, kUiGameMissing));
    return;
  }

  ensure_directory(launcher_path(*st, kLauncherConfigFolder).c_str());
  // The old log has to be moved before the new one is opened, as opening truncates it.
  rotate_logs(*st);

  const int log_fd = platform_process_open_output(launcher_path(*st, kLauncherLogFile).c_str());
  const int null_fd = platform_process_open_null_input();
  if (log_fd < 0 || null_fd < 0) {
    platform_process_close(log_fd);
    platform_process_close(null_fd);
    host->show_message(ui_string(lang, kUiLogFailed));
    return;
  }

  const bool unlock = c.unlock_all != 0;
  std::printf("[Launcher] starting %s\n", launcher_game_command_line(program, image, unlock).c_str());
  std::fflush(stdout);
  PlatformProcess proc;
  int error = 0;
  const bool started =
      host->start_process(launcher_game_arguments(program, image, unlock), st->folder, null_fd, log_fd, &proc, &error);
  // The launcher's own descriptors are closed whether or not the start worked, so repeated
  // launches do not pile up open files.
  platform_process_close(log_fd);
  platform_process_close(null_fd);

  if (!started) {
    char code[16];
    std::snprintf(code, sizeof code, "%u", static_cast<unsigned>(error));
    host->show_message(std::string(ui_string(lang, kUiStartFailed)) + code);
    return;
  }
  st->game = proc;
  view->play_enabled = false;
  view->play_text = ui_string(lang, kUiPlayRunning);
  host->minimise_window();
}

void launcher_watch_game(LauncherState* st, LauncherView* view, LauncherHost* host) {
  if (st->game.pid == 0) return;
  int code = 0;
  if (host->poll_process(&st->game, &code) != kProcessEnded) return;
  // The pid is cleared before any message is shown, so the exit is handled once. Code 0 is only
  // logged; code 3, say, is also shown to the user.
  st->game.pid = 0;
  view->play_enabled = true;
  view->play_text = ui_string(st->settings.language, kUiPlayIdle);
  host->restore_window();
  std::printf("[Launcher] the game exited with code %d\n", code);
  std::fflush(stdout);
  if (code != 0) host->show_message(ui_format(st->settings.language, kUiGameExitCode, code));
}

void update_memory_card_status(LauncherState* st, LauncherView* view) {
  const std::string card = launcher_path(*st, kLauncherCardFile);
  LauncherState::CardCheck& check = st->card_check;
  int text = kUiCardAbsent;
  if (!file_is_regular(card.c_str())) {
    // Forgetting the stamp makes a card that comes back get a full check, even if its stamp equals
    // the old one.
    check.known = false;
  } else {
    // Stamp first: a file that changes during the check gets another stamp
    // and is checked again at the next tick.
    PlatformFileStamp stamp;
    const bool stamped = platform_fs_file_stamp(card.c_str(), &stamp);
    if (!stamped || !check.known || !(stamp == check.stamp)) {
      check.usable = card_file_load(card.c_str(), nullptr, nullptr) == kCardReady;
      // If the stamp could not be read, the result serves this tick only and the file is checked
      // again at the next.
      check.known = stamped;
      check.stamp = stamp;
    }
    text = check.usable ? kUiCardPresent : kUiCardDamaged;
  }
  view->card_present = text == kUiCardPresent;
  view->card_status = ui_string(st->settings.language, text);
}
