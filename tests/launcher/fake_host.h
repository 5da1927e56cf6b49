// A LauncherHost that records what the launcher asks for: messages, dialogs,
// window changes, opened targets; lists controllers from probes; accepts or
// rejects disc images as told; and stands in for the process start, writing a
// chosen text into the log descriptor as the game's output.
#pragma once

#include <unistd.h>

#include <string>
#include <vector>

#include "launcher/launcher_core.h"
#include "shared/controller_list.h"

class FakeHost : public LauncherHost {
 public:
  std::vector<std::string> messages;
  // Dialog.
  bool dialog_accepts = true;
  std::string dialog_choice;
  std::string dialog_initial, dialog_title, dialog_filter, dialog_patterns;
  int dialogs = 0;
  // Window.
  int minimised = 0, restored = 0, focused = 0;
  std::vector<std::string> opened;
  bool open_ok = true;  // else no opener could be started, with open_error
  int open_error = 2;
  PlatformOpenerStatus opener_status_now = kOpenerSucceeded;  // of every started opener
  int opener_code = 0;
  // Controllers.
  std::vector<ControllerProbe> probes;
  int restarts = 0;
  // Disc check: the real reader when real_disc_check, else disc_ok.
  bool real_disc_check = false;
  bool disc_ok = true;
  std::string disc_sentence = "Invalid GameCube image / DOL.";
  std::vector<std::string> checked;
  // Process start.
  bool start_ok = true;
  int start_error = 2;
  std::string child_output;
  std::vector<std::vector<std::string>> starts;
  std::string start_folder;
  bool child_ended = false;
  int child_code = 0;
  int next_pid = 4242;

  void show_message(const std::string& text) override { messages.push_back(text); }
  bool choose_disc_image(const std::string& initial, const std::string& title, const std::string& filter,
                         const char* patterns, std::string* chosen) override {
    ++dialogs;
    dialog_initial = initial;
    dialog_title = title;
    dialog_filter = filter;
    dialog_patterns = patterns;
    if (dialog_accepts) *chosen = dialog_choice;
    return dialog_accepts;
  }
  void minimise_window() override { ++minimised; }
  void restore_window() override { ++restored; }
  void focus_main_window() override { ++focused; }
  bool open_external(const std::string& target, int* error, s32* opener) override {
    opened.push_back(target);
    if (!open_ok && error) *error = open_error;
    if (open_ok && opener) *opener = 77;
    return open_ok;
  }
  PlatformOpenerStatus opener_status(s32, int* code) override {
    if (opener_status_now == kOpenerFailed) *code = opener_code;
    return opener_status_now;
  }
  int list_controllers(ControllerDevice* out, int max) override {
    return controller_list_build(probes.data(), static_cast<int>(probes.size()), out, max);
  }
  void restart_controller_subsystems() override { ++restarts; }
  bool check_disc_image(const std::string& path, std::string* sentence) override {
    checked.push_back(path);
    if (real_disc_check) return LauncherHost::check_disc_image(path, sentence);
    if (!disc_ok) *sentence = disc_sentence;
    return disc_ok;
  }
  bool start_process(const std::vector<std::string>& argv, const std::string& folder, int, int output_fd,
                     PlatformProcess* out, int* error) override {
    starts.push_back(argv);
    start_folder = folder;
    if (!start_ok) {
      *error = start_error;
      return false;
    }
    if (!child_output.empty()) (void)!::write(output_fd, child_output.data(), child_output.size());
    out->pid = next_pid++;
    child_ended = false;
    return true;
  }
  PlatformProcessStatus poll_process(PlatformProcess* proc, int* code) override {
    if (!child_ended) return kProcessRunning;
    *code = child_code;
    proc->pid = 0;
    return kProcessEnded;
  }
};

// A probe with the given first GUID byte (the rest 0x22).
inline ControllerProbe pad_probe(unsigned char first, const char* name, bool game_controller) {
  ControllerProbe p{};
  for (auto& b : p.guid) b = 0x22;
  p.guid[0] = first;
  p.name = name;
  p.game_controller = game_controller;
  return p;
}
