// Launcher start-up helpers, page and language switching, the command table,
// the timer tick and closing, plus the real-world defaults of LauncherHost.
#include <SDL.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "launcher/launcher_core.h"
#include "launcher/launcher_game.h"
#include "launcher/launcher_keys.h"
#include "launcher/launcher_ports.h"
#include "launcher/launcher_settings.h"
#include "launcher/launcher_text.h"
#include "shared/file_utf8.h"

// The default forwards to the platform layer. The opener it yields is what opener_status later
// takes, so a caller that wants to learn how the opening went has to keep it.
bool LauncherHost::open_external(const std::string& target, int* error, s32* opener) {
  return platform_open_with_desktop(target.c_str(), error, opener);
}

PlatformOpenerStatus LauncherHost::opener_status(s32 opener, int* exit_code) {
  return platform_opener_status(opener, exit_code);
}

int LauncherHost::list_controllers(ControllerDevice* out, int max) { return controller_enumerate(out, max); }

void LauncherHost::restart_controller_subsystems() {
  // Both subsystems are shut down before either is started again, so the restart covers joystick
  // and game-controller state together. A failure is only logged, and the caller goes on to list
  // whatever controllers are then reported.
  SDL_QuitSubSystem(SDL_INIT_JOYSTICK | SDL_INIT_GAMECONTROLLER);
  if (SDL_InitSubSystem(SDL_INIT_JOYSTICK | SDL_INIT_GAMECONTROLLER) != 0) {
    std::fprintf(stderr, "[Launcher] cannot restart the controller subsystems: %s\n", SDL_GetError());
  }
}

bool LauncherHost::check_disc_image(const std::string& path, std::string* sentence) {
  return launcher_check_disc_image(path, sentence);
}

bool LauncherHost::start_process(const std::vector<std::string>& argv, const std::string& working_dir, int stdin_fd,
                                 int output_fd, PlatformProcess* out, int* error) {
  // An empty vector has no program path to offer as args[0], so it is refused with EINVAL before
  // the platform layer is called.
  if (argv.empty()) {
    if (error) *error = EINVAL;
    return false;
  }
  // These pointers borrow the characters of the strings in argv, so they hold only while argv is
  // alive and unchanged. The closing nullptr marks the end of the vector: five arguments make six
  // entries.
  std::vector<const char*> args;
  for (const std::string& a : argv) args.push_back(a.c_str());
  args.push_back(nullptr);
  // output_fd is passed twice, once for standard output and once for standard error, so both
  // streams end up in the same log in the order they are written.
  return platform_process_start(args[0], args.data(), working_dir.c_str(), stdin_fd, output_fd, output_fd, out,
                                error);
}

PlatformProcessStatus LauncherHost::poll_process(PlatformProcess* proc, int* exit_code) {
  return platform_process_poll(proc, exit_code);
}

// A folder that already ends in a slash gets no second one: "/" with "saves" gives "/saves", and
// "/opt/k" gives "/opt/k/saves".
std::string launcher_path(const LauncherState& st, const char* relative) {
  if (!st.folder.empty() && st.folder.back() == '/') return st.folder + relative;
  return st.folder + "/" + relative;
}

// The whole state is replaced first, which also clears the folder, so the folder and the default
// settings have to be filled in after that assignment.
void launcher_state_init(LauncherState* st, const std::string& folder) {
  *st = LauncherState{};
  st->folder = folder;
  launcher_config_set_defaults(&st->settings);
}

void launcher_view_from_settings(const LauncherState& st, LauncherView* view) {
  const LauncherConfig& c = st.settings;
  // The length is bounded by the array size, so a path that fills image_path without a terminating
  // zero is not read past its end.
  view->path_text = std::string(c.image_path, strnlen(c.image_path, sizeof c.image_path));
  // Values from the settings are range-checked before they become item indexes. With seven window
  // sizes, 6 is kept, while 7 or -1 selects item 1; the lists below fall back to item 0 instead.
  view->window_res_sel = c.window_resolution >= 0 && c.window_resolution < kWindowResItems ? c.window_resolution : 1;
  view->internal_res_sel =
      c.internal_resolution >= 0 && c.internal_resolution < kInternalResItems ? c.internal_resolution : 0;
  view->aspect_sel = c.aspect_ratio == 1 ? 1 : 0;
  view->window_mode_sel = c.window_mode >= 0 && c.window_mode < kWindowModeItems ? c.window_mode : 0;
  view->vsync_checked = c.vsync != 0;
  view->unlock_checked = c.unlock_all != 0;
  view->keyboard_checked = c.keyboard_enabled != 0;
  view->keyboard_port_sel = c.keyboard_port >= 0 && c.keyboard_port < kLauncherPorts ? c.keyboard_port : 0;
  view->page = st.current_page;
}

void launcher_select_page(LauncherState* st, LauncherView* view, int page) {
  // A page out of range returns before anything changes, so a key capture in progress goes on.
  if (page < 0 || page >= kLauncherPageCount) return;
  // The capture is ended before the binding buttons are updated, because their texts are made from
  // the state passed in.
  st->capture_index = -1;
  update_binding_buttons(*st, view);
  st->current_page = page;
  view->page = page;
  ++view->redraw;
}

namespace {

// Refills a list's items from consecutive text ids; a list without a
// selection takes the setting.
template <int N>
void refill(const char* lang, std::string (&items)[N], int first_id, int* sel, s32 setting) {
  for (int i = 0; i < N; ++i) items[i] = ui_string(lang, first_id + i);
  // Only a list at -1 takes the setting, so a choice the user has made but not yet saved survives
  // a change of language. A setting outside the N items selects item 0.
  if (*sel < 0) *sel = setting >= 0 && setting < N ? setting : 0;
}

}  // namespace

void launcher_apply_language(LauncherState* st, LauncherView* view, LauncherHost* host) {
  const char* lang = st->settings.language;
  // The caption follows the running game, so switching language during a game does not bring back
  // the idle text.
  view->play_text = ui_string(lang, st->game.pid != 0 ? kUiPlayRunning : kUiPlayIdle);
  update_memory_card_status(st, view);
  for (int k = 0; k < kLauncherPorts; ++k) {
    // Ports are counted from 0 in the code and from 1 in the texts: k = 0 is shown as port 1.
    view->port_labels[k] = ui_format(lang, kUiPortLabel, k + 1);
    view->keyboard_port_items[k] = ui_format(lang, kUiKeyboardPortItem, k + 1);
  }
  if (view->keyboard_port_sel < 0) view->keyboard_port_sel = st->settings.keyboard_port;
  update_binding_buttons(*st, view);
  refresh_port_lists(st, view, host, false);
  refill(lang, view->window_res_items, kUiWindowResFirst, &view->window_res_sel, st->settings.window_resolution);
  refill(lang, view->internal_res_items, kUiInternalResFirst, &view->internal_res_sel,
         st->settings.internal_resolution);
  refill(lang, view->aspect_items, kUiAspectFirst, &view->aspect_sel, st->settings.aspect_ratio);
  refill(lang, view->window_mode_items, kUiWindowModeFirst, &view->window_mode_sel, st->settings.window_mode);
  ++view->redraw;
}

namespace {

struct CommandContext {
  LauncherState* st;
  LauncherView* view;
  LauncherHost* host;
};

void cmd_play(CommandContext& c, int) { launch_game(c.st, c.view, c.host); }

void cmd_browse(CommandContext& c, int) {
  const char* lang = c.st->settings.language;
  // The dialog starts from the text in the field, which may not be saved yet, cut to the length
  // the field can hold.
  const std::string initial = utf8_prefix_utf16_units(c.view->path_text, kPathFieldMaxUnits);
  std::string chosen;
  if (!c.host->choose_disc_image(initial, ui_string(lang, kUiDialogTitle), ui_string(lang, kUiDialogFilter),
                                 kLauncherDiscPatterns, &chosen)) {
    return;
  }
  std::string sentence;
  // The chosen image is checked before the view is touched, so a refused image leaves the earlier
  // path in the field and in the settings.
  if (!c.host->check_disc_image(chosen, &sentence)) {
    c.host->show_message(sentence);
    return;
  }
  // The path has to be in the view before saving, since the view is what the save is given.
  c.view->path_text = chosen;
  save_launcher_settings(c.st, *c.view, c.host);
}

void cmd_save(CommandContext& c, int) { save_launcher_settings(c.st, *c.view, c.host); }

// Without a program to open folders the user is told where the folder is:
// at once when none can be started, or when the one started reports failure
// (checked on the timer, see watch_saves_opener).
void tell_no_folder_opener(LauncherState* st, LauncherHost* host, const std::string& reason) {
  const std::string saves = launcher_path(*st, kLauncherSavesFolder);
  std::vector<std::string>& logged = st->opener_failures_logged;
  // A repeated reason skips only the log line; the message is shown on each failure.
  if (std::find(logged.begin(), logged.end(), reason) == logged.end()) {
    logged.push_back(reason);
    std::fprintf(stderr, "[Launcher] Cannot open the saves folder %s: no program to open folders (%s)\n",
                 saves.c_str(), reason.c_str());
  }
  host->show_message(ui_string(st->settings.language, kUiNoFolderOpener) + saves);
}

// The folder is created first so that the desktop has something to open. A true result means only
// that an opener was started; its number is kept for watch_saves_opener, which learns the outcome
// on a later tick. Starting another opener replaces that number, so the latest one is watched.
void cmd_open_saves(CommandContext& c, int) {
  const std::string saves = launcher_path(*c.st, kLauncherSavesFolder);
  ensure_directory(saves.c_str());
  int error = 0;
  s32 opener = 0;
  if (c.host->open_external(saves, &error, &opener)) {
    c.st->saves_opener = opener;
    return;
  }
  tell_no_folder_opener(c.st, c.host, std::string("xdg-open: ") + std::strerror(error));
}

void watch_saves_opener(LauncherState* st, LauncherHost* host) {
  if (st->saves_opener == 0) return;
  int code = 0;
  const PlatformOpenerStatus status = host->opener_status(st->saves_opener, &code);
  if (status == kOpenerRunning) return;
  // The number is cleared before the result is reported, so a finished opener is dealt with once
  // and later ticks return at the top until a new one is started.
  st->saves_opener = 0;
  if (status == kOpenerFailed) tell_no_folder_opener(st, host, "xdg-open ended with code " + std::to_string(code));
}

// The subsystems are restarted before the lists are rebuilt, so that the rebuild sees the
// controllers found by the restart.
void cmd_refresh(CommandContext& c, int) {
  c.host->restart_controller_subsystems();
  refresh_port_lists(c.st, c.view, c.host, false);
}

void cmd_port(CommandContext& c, int k) { launcher_port_selected(c.st, c.view, k); }
void cmd_keyboard_port(CommandContext& c, int) { launcher_keyboard_port_selected(c.st, c.view); }
void cmd_binding(CommandContext& c, int i) { launcher_start_capture(c.st, c.view, c.host, i); }
// No opener number is asked for, so the timer does not watch the outcome as it does for the saves
// folder.
void cmd_link(CommandContext& c, int) { c.host->open_external(kLauncherProjectUrl, nullptr, nullptr); }
void cmd_tab(CommandContext& c, int page) { launcher_select_page(c.st, c.view, page); }

// Switches between two languages: "en" becomes "pt-BR", and a language that does not count as
// English becomes "en". The setting is changed first because both the save and the new texts work
// from it. The result of the save is not consulted, so the window changes language even when
// saving fails.
void cmd_language(CommandContext& c, int) {
  LauncherConfig& s = c.st->settings;
  std::snprintf(s.language, sizeof s.language, "%s", ui_is_english(s.language) ? "pt-BR" : "en");
  save_launcher_settings(c.st, *c.view, c.host);
  launcher_apply_language(c.st, c.view, c.host);
}

// One row covers an inclusive range of control ids that share a handler. The handler gets the
// offset in the range: id 303 reaches cmd_binding as 3, and 502 reaches cmd_tab as page 2.
struct CommandRow {
  int first_id;
  int last_id;
  bool on_list_change_only;
  void (*run)(CommandContext&, int index);  // index = id - first_id
};

// The first matching row wins, so ranges must not overlap. The path field, the checkboxes and the
// option lists (110, 210 and 410 to 415) have no row: a change in them runs no command and stays
// in the view until the controls are read.
constexpr CommandRow kCommands[] = {
    {kIdPlay, kIdPlay, false, cmd_play},
    {kIdBrowse, kIdBrowse, false, cmd_browse},
    {kIdSave, kIdSave, false, cmd_save},
    {kIdOpenSaves, kIdOpenSaves, false, cmd_open_saves},
    {kIdRefreshDevices, kIdRefreshDevices, false, cmd_refresh},
    {kIdPortList0, kIdPortList0 + kLauncherPorts - 1, true, cmd_port},
    {kIdKeyboardPortList, kIdKeyboardPortList, true, cmd_keyboard_port},
    {kIdBinding0, kIdBinding0 + kLauncherKeys - 1, false, cmd_binding},
    {kIdLink, kIdLink, false, cmd_link},
    {kIdTab0, kIdTab0 + kLauncherPageCount - 1, false, cmd_tab},
    {kIdLanguage, kIdLanguage, false, cmd_language},
};

}  // namespace

void launcher_command(LauncherState* st, LauncherView* view, LauncherHost* host, int id, bool list_changed) {
  CommandContext c{st, view, host};
  for (const CommandRow& row : kCommands) {
    if (id < row.first_id || id > row.last_id) continue;
    // A port list also reports events other than a new selection; those end here. Id 201 runs
    // cmd_port with 1 only when list_changed is true.
    if (row.on_list_change_only && !list_changed) return;
    row.run(c, id - row.first_id);
    return;
  }
}

// The game is watched before the card status is updated, so a card file written by a game that has
// just ended shows up in the same tick.
void launcher_timer_tick(LauncherState* st, LauncherView* view, LauncherHost* host, bool device_event) {
  if (device_event) refresh_port_lists(st, view, host, false);
  launcher_watch_game(st, view, host);
  update_memory_card_status(st, view);
  watch_saves_opener(st, host);
  platform_process_reap_openers();
}

bool launcher_drain_sdl_events() {
  bool device_event = false;
  SDL_Event e;
  // The loop goes on after a device event has been found, so the queue is left empty; several
  // additions or removals become one true, and events of other types are dropped.
  while (SDL_PollEvent(&e)) {
    if (e.type == SDL_JOYDEVICEADDED || e.type == SDL_JOYDEVICEREMOVED) device_event = true;
  }
  return device_event;
}

bool launcher_close_requested(LauncherState* st, LauncherView* view, LauncherHost* host) {
  std::string notice;
  if (st->close_save_failed) {
    // The user was told that closing again quits without saving; save once
    // more if the folder has become writable, then close either way.
    read_controls_into_config(st, *view);
    // The outcome no longer matters here, so no buffer for an error text is passed and the notice
    // is not shown.
    launcher_write_settings_file(st, nullptr, 0, &notice);
    return true;
  }
  read_controls_into_config(st, *view);
  char err[256];
  if (launcher_write_settings_file(st, err, sizeof err, &notice)) {
    // A settings file that did not load was only now moved aside: the
    // window stays so that its message can be read.
    if (notice.empty()) return true;
    // close_save_failed stays false on this path, so the next close saves normally again and
    // closes if that save brings no notice.
    host->show_message(notice);
    return false;
  }
  // This flag sends the next close request into the branch at the top, which closes whatever the
  // save does.
  st->close_save_failed = true;
  host->show_message(launcher_save_failure_text(*st, err) + "\n\n" +
                     ui_string(st->settings.language, kUiCloseAgainHint));
  return false;
}

void launcher_end_requested(LauncherState* st, LauncherView* view) {
  read_controls_into_config(st, *view);
  char err[256];
  // No notice is requested, since there is no host here to show it with.
  if (!launcher_write_settings_file(st, err, sizeof err, nullptr)) {
    std::fprintf(stderr, "[Launcher] ending without saving the settings: %s\n", err);
  }
}
