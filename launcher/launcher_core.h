// The launcher's state, the view of its controls and the seam to the window
// layer. Everything the launcher decides is here as plain data and functions:
// the window layer copies what the user did into LauncherView, calls a
// command, and shows the view again; messages, the file dialog, the window's
// minimise/restore and the system calls that start or open things go through
// LauncherHost, which tests replace.
#pragma once

#include <string>
#include <vector>

#include "platform/platform_fs.h"
#include "platform/platform_process.h"
#include "shared/controller_list.h"
#include "shared/launcher_config.h"

constexpr int kLauncherPageCount = 4;  // 0 Play, 1 Controls, 2 Options, 3 Credits
constexpr int kWindowResItems = 7;     // list 412
constexpr int kInternalResItems = 5;   // list 413
constexpr int kAspectItems = 2;        // list 414
constexpr int kWindowModeItems = 3;    // list 411

// Files under the launcher folder.
constexpr const char kLauncherSettingsFile[] = "config/launcher_config.json";
// A settings file that did not load is kept under its name with this suffix.
constexpr const char kLauncherSettingsKeptSuffix[] = ".invalid";
constexpr const char kLauncherConfigFolder[] = "config";
constexpr const char kLauncherLogFile[] = "config/runtime.log";
constexpr const char kLauncherPreviousLogFile[] = "config/runtime.previous.log";
constexpr const char kLauncherSavesFolder[] = "saves";
constexpr const char kLauncherCardFile[] = "saves/MemoryCardA.card";
constexpr const char kLauncherGameProgram[] = "korvane_test";
// Opened by the link button on the Credits page; its caption is the address
// without the scheme.
constexpr const char kLauncherProjectUrl[] = "https://korvane.example/";
constexpr const char kLauncherProjectCaption[] = "korvane.example";
// Open-file dialog patterns.
constexpr const char kLauncherDiscPatterns[] = "*.iso;*.ciso;*.nkit.iso;*.rvz";

// Control ids the commands are routed by.
enum LauncherControlId : int {
  kIdPlay = 100,
  kIdBrowse = 101,
  kIdSave = 102,
  kIdOpenSaves = 103,
  kIdRefreshDevices = 104,
  kIdPath = 110,
  kIdPortList0 = 200,  // 200-203
  kIdKeyboardCheck = 210,
  kIdKeyboardPortList = 211,
  kIdBinding0 = 300,   // 300-319
  kIdLink = 400,
  kIdVsync = 410,
  kIdWindowMode = 411,
  kIdWindowRes = 412,
  kIdInternalRes = 413,
  kIdAspect = 414,
  kIdUnlockAll = 415,
  kIdTab0 = 500,       // 500-503
  kIdLanguage = 600,
};

// What the controls show and what the user chose in them. The window layer
// writes the user's edits into the "chosen" fields before a command and shows
// every field afterwards. Selections are item indexes, -1 for none. Texts are
// UTF-8. Controls whose text is one fixed text id take it from ui_string.
struct LauncherView {
  // Chosen by the user (and set by the core).
  std::string path_text;            // edit 110
  int window_mode_sel = -1;         // list 411
  int window_res_sel = -1;          // list 412
  int internal_res_sel = -1;        // list 413
  int aspect_sel = -1;              // list 414
  bool vsync_checked = false;       // checkbox 410
  bool unlock_checked = false;      // checkbox 415
  bool keyboard_checked = false;    // checkbox 210
  int keyboard_port_sel = -1;       // list 211
  int port_sel[kLauncherPorts] = {-1, -1, -1, -1};  // lists 200-203

  // Set by the core.
  std::vector<std::string> port_items;  // the items of each of the four port lists
  std::string port_labels[kLauncherPorts];
  std::string keyboard_port_items[kLauncherPorts];
  std::string window_res_items[kWindowResItems];
  std::string internal_res_items[kInternalResItems];
  std::string aspect_items[kAspectItems];
  std::string window_mode_items[kWindowModeItems];
  std::string binding_text[kLauncherKeys];  // buttons 300-319
  std::string play_text;
  bool play_enabled = true;
  std::string card_status;   // status line of the Play page
  bool card_present = false; // its colour: a card that mounts (green), else amber
  int page = 0;              // the page shown
  unsigned redraw = 0;       // bumped whenever the whole window must be redrawn
};

// The launcher's own state (one instance, owned by the UI thread).
struct LauncherState {
  std::string folder;         // the launcher's folder, UTF-8, no trailing separator
  LauncherConfig settings;    // the working copy of the settings
  int capture_index = -1;     // key-binding slot waiting for a key, -1 none
  int current_page = 0;
  ControllerDevice devices[kControllerMaxDevices];
  int device_count = 0;
  std::vector<std::string> choices;  // identifier of each port-list item
  PlatformProcess game;              // the running game program; pid 0 none
  bool close_save_failed = false;    // the last close was refused by a failed save
  // The settings file did not load and could not be moved aside (the
  // system's reason): it is still at its name, and no save writes over it
  // until a later save manages to move it.
  bool settings_unmoved = false;
  int settings_unmoved_errno = 0;
  // The last check of the memory card file, redone only when the file
  // changes (the timer asks every 400 ms; a full card is 16 MiB).
  struct CardCheck {
    bool known = false;  // stamp and usable describe the file
    PlatformFileStamp stamp;
    bool usable = false;  // the card store would mount it
  } card_check;
  s32 saves_opener = 0;                // the opener asked to show the saves folder, until it ends
  // Why "Open saves folder" found no way to open it, each reason logged once.
  std::vector<std::string> opener_failures_logged;
};

// What the core asks of the world around it. The defaults do the real thing
// on this platform; the window layer supplies the dialogs, tests replace the
// rest.
class LauncherHost {
 public:
  virtual ~LauncherHost() = default;
  // Information message owned by the main window, captioned kLauncherCaption.
  virtual void show_message(const std::string& text) = 0;
  // Open-file dialog for an existing file; false on cancel.
  virtual bool choose_disc_image(const std::string& initial, const std::string& title,
                                 const std::string& filter_description, const char* patterns,
                                 std::string* chosen) = 0;
  virtual void minimise_window() {}
  virtual void restore_window() {}
  virtual void focus_main_window() {}

  // Opens a folder or web address with the desktop; false with the system
  // error number when no program to open it could be started, else *opener
  // (when given) names the program asked, for opener_status.
  virtual bool open_external(const std::string& target, int* error, s32* opener);
  // How that program is doing; *exit_code receives the code of a failed one.
  virtual PlatformOpenerStatus opener_status(s32 opener, int* exit_code);
  // Lists the connected controllers (SDL's joystick subsystem).
  virtual int list_controllers(ControllerDevice* out, int max);
  // Restarts SDL's joystick and game-controller subsystems.
  virtual void restart_controller_subsystems();
  // Opens the disc image and checks its boot DOL; false with the reader's
  // sentence (and the line launcher_check_disc_image adds to it).
  virtual bool check_disc_image(const std::string& path, std::string* sentence);
  // Starts the game program (argv[0] is its path) in working_dir with the
  // given standard input and output/error descriptors.
  virtual bool start_process(const std::vector<std::string>& argv, const std::string& working_dir, int stdin_fd,
                             int output_fd, PlatformProcess* out, int* error);
  virtual PlatformProcessStatus poll_process(PlatformProcess* proc, int* exit_code);
};

// folder + "/" + relative.
std::string launcher_path(const LauncherState& st, const char* relative);

// Default settings and an empty state for the given folder.
void launcher_state_init(LauncherState* st, const std::string& folder);
// Loads config/launcher_config.json under the folder. On false the settings
// hold the defaults, and the file, kept from being written over, is moved
// aside to its name with kLauncherSettingsKeptSuffix (replacing an older
// one). *message receives what the user is to be told once the window is
// visible, in the settings' language, or "" when nothing: the loader's
// sentence first, then the file's path and where it was kept (or why it
// could not be moved); for a folder at the file's name (which loads as no
// file) that settings cannot be saved there. Either is also said on
// standard error.
bool launcher_load_settings(LauncherState* st, std::string* message);
// Sets the chosen fields of the view from the settings, as the controls are
// created: the window size when below 7 else item 1, the internal scale when
// below 5 else 0, 16:9 only for 1, and so on.
void launcher_view_from_settings(const LauncherState& st, LauncherView* view);

// Page switching: ends a key capture and refreshes the binding texts; pages
// outside 0..3 are ignored.
void launcher_select_page(LauncherState* st, LauncherView* view, int page);

// Sets every text of the view for the active language (list items keep their
// selection, the port lists are rebuilt reading the controls first) and asks
// for a full redraw.
void launcher_apply_language(LauncherState* st, LauncherView* view, LauncherHost* host);

// The commands of the buttons and lists by control id. list_changed tells
// that a list reported a change of selection (the port lists react only to
// that). Unknown ids do nothing.
void launcher_command(LauncherState* st, LauncherView* view, LauncherHost* host, int id, bool list_changed);

// The 400 ms timer: device_event says that a joystick was added or removed
// since the last tick (the port lists are then rebuilt); then the game exit
// watch, the memory card status line, and whether the program asked to show
// the saves folder failed.
void launcher_timer_tick(LauncherState* st, LauncherView* view, LauncherHost* host, bool device_event);

// Drains SDL's event queue; true when any drained event was a joystick added
// or removed. For a window layer that does not read SDL's queue itself.
bool launcher_drain_sdl_events();

// Closing the window: true when it may close. The settings are saved first;
// a failed save shows its sentence and keeps the window open, and the next
// close after such a refusal closes (saving once more if it can).
bool launcher_close_requested(LauncherState* st, LauncherView* view, LauncherHost* host);

// The program is asked to end (SIGTERM, Ctrl+C): the settings are saved when
// they can be, and it ends whatever the outcome; a failed save is said on
// standard error, as nobody may be there to answer a message.
void launcher_end_requested(LauncherState* st, LauncherView* view);
