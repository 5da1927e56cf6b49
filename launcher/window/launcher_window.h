// The launcher's main window on SDL2: one fixed-size window whose client area
// is composed by our own widget kit into an SDL_Surface and copied to the
// window surface in one step. The controls are bound to the core's
// LauncherView (what a control shows is the view's field, what the user does
// is written straight into it), so a command is: event -> launcher_command ->
// repaint. Messages and the open-file dialog are in-window modal overlays.
//
// Everything runs on one thread: the program's loop (launcher_window_run) or
// a test that pushes SDL events and calls launcher_window_pump.
#pragma once

#include <SDL.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "launcher/launcher_core.h"
#include "launcher/window/launcher_canvas.h"

constexpr int kLauncherTimerMs = 400;
constexpr int kLauncherFontCount = 7;  // fonts 1..7
constexpr const char kLauncherWindowClass[] = "KorvaneQV2Launcher";

enum WidgetKind : int {
  kWidgetButton = 0,  // drawn by the launcher's own button painter
  kWidgetCheckbox,
  kWidgetList,        // drop-down list
  kWidgetEdit,        // single-line edit field
  kWidgetLabel,       // static text
};

struct Widget {
  WidgetKind kind = kWidgetLabel;
  int id = 0;          // command id, 0 for labels
  int page = -1;       // -1 always visible
  int x = 0, y = 0, w = 0, h = 0;  // 96-DPI units
  int font = 1;        // 1..7
  bool centred = false;
  bool is_card_line = false;
  // What the control shows: a fixed text id, else a live text of the view.
  int text_id = -1;
  const std::string* text = nullptr;
  std::string* edit_text = nullptr;  // the edit field's text (also in text)
  const char* fixed = nullptr;
  // Bound state.
  bool* checked = nullptr;
  int* sel = nullptr;
  const std::string* items = nullptr;           // fixed-size item arrays
  int item_count = 0;
  const std::vector<std::string>* item_vec = nullptr;  // the port lists
  const bool* enabled = nullptr;
  int dropped_width = 0;  // 96-DPI width of the popup, 0 = the control's
  // Edit field state (byte offsets into the text).
  size_t caret = 0, anchor = 0;
  int scroll = 0;        // pixels scrolled to the left
  std::string seen;      // the text at the last look, to notice outside changes
};

class LauncherWindow;

// LauncherHost of the window: the in-window message box and file chooser,
// minimise/restore of the SDL window; the rest keeps the core's defaults.
class WindowHost : public LauncherHost {
 public:
  explicit WindowHost(LauncherWindow* w) : win_(w) {}
  void show_message(const std::string& text) override;
  bool choose_disc_image(const std::string& initial, const std::string& title, const std::string& filter_description,
                         const char* patterns, std::string* chosen) override;
  void minimise_window() override;
  void restore_window() override;
  void focus_main_window() override;

 private:
  LauncherWindow* win_;
};

struct FileChooser;

struct LauncherWindowOptions {
  std::string folder;   // the launcher folder (UTF-8, no trailing separator)
  int dpi = 0;          // 0: the display's (96 when unknown)
  bool hidden = false;  // create the window hidden (tests)
};

class LauncherWindow {
 public:
  LauncherState st;
  LauncherView view;
  std::unique_ptr<LauncherHost> host;
  SDL_Window* window = nullptr;
  SDL_Surface* canvas = nullptr;  // the composed client area
  SDL_Surface* picture = nullptr; // the Credits picture (null when absent)
  SDL_Surface* icon = nullptr;
  int dpi = 96;
  int width = 0, height = 0;
  LauncherFont fonts[kLauncherFontCount + 1];  // index 1..7
  std::vector<Widget> widgets;
  int focus = -1;      // widget with the keyboard focus, -1 the window
  int pressed = -1;    // widget under a held mouse button
  bool pressed_inside = false;
  int dropped = -1;    // list whose popup is open
  int drop_hot = -1;   // highlighted item of the popup
  int drop_top = 0;    // first item shown in the popup
  bool edit_dragging = false;
  std::deque<std::string> messages;  // modal message boxes, front shown
  FileChooser* chooser = nullptr;     // modal file chooser while open
  bool device_event = false;          // a joystick came or went since the tick
  Uint64 next_tick = 0;
  bool closed = false;                // the close was accepted
  unsigned painted_redraw = ~0u;
  bool dirty = true;

  int s(int v) const;  // scale a 96-DPI value
};

// Start-up: settings, fonts, window, controls, picture, page 0, language,
// show, timer; a settings file that failed to load shows its sentence as a
// message. Null with *error on failure (no usable font, no window).
LauncherWindow* launcher_window_create(const LauncherWindowOptions& options, std::string* error);
void launcher_window_destroy(LauncherWindow* w);

// One SDL event. The window's close request (SDL_WINDOWEVENT_CLOSE) and the
// request to end the program (SDL_QUIT: SIGTERM, Ctrl+C) are served also
// while a message box or the file chooser is open: those are dismissed (the
// chooser as cancelled) first. A close saves the settings and may be refused
// by a failed save (the next close then ends); SDL_QUIT always ends.
void launcher_window_handle_event(LauncherWindow* w, const SDL_Event& e);
// Handles every queued event, runs the timer when due and repaints when
// needed. False once the window has been closed.
bool launcher_window_pump(LauncherWindow* w);
// The 400 ms timer tick, now.
void launcher_window_tick(LauncherWindow* w);
// Composes the client area into the canvas and presents it.
void launcher_window_paint(LauncherWindow* w);
// The program's loop: until the window closes.
void launcher_window_run(LauncherWindow* w);

// The widget with that id (the n-th of them: id 102 exists twice), or null.
Widget* launcher_window_find(LauncherWindow* w, int id, int n = 0);
// A widget's rectangle in client pixels.
SDL_Rect launcher_widget_rect(const LauncherWindow* w, const Widget& c);
bool launcher_widget_visible(const LauncherWindow* w, const Widget& c);

// Builds the controls (the table of the window's layout).
void launcher_build_controls(LauncherWindow* w);
// Painting (launcher_draw.cpp).
void launcher_compose(LauncherWindow* w);
// Keeps an edit field's caret, selection and scroll valid for its text
// (which the core may have replaced).
void launcher_edit_sync(LauncherWindow* w, Widget& c);
// The live text of a control.
std::string launcher_widget_text(const LauncherWindow* w, const Widget& c);
// Popup rectangle of an open list (kept inside the client area) and its
// item height.
SDL_Rect launcher_popup_rect(const LauncherWindow* w, const Widget& c, int* item_h, int* closed_h);
int launcher_list_count(const Widget& c);
// The OK button of the message box in client pixels.
SDL_Rect launcher_message_ok_rect(const LauncherWindow* w);
const std::string& launcher_list_item(const Widget& c, int i);

// The file chooser (launcher_chooser.cpp).
FileChooser* chooser_open(LauncherWindow* w, const std::string& initial, const std::string& title,
                          const std::string& filter, const char* patterns);
void chooser_close(FileChooser* c);
// Ends the chooser as if Cancel had been pressed (its loop then returns).
void chooser_cancel(FileChooser* c);
// True while the chooser is still open after the event.
void chooser_event(LauncherWindow* w, FileChooser* c, const SDL_Event& e);
bool chooser_done(const FileChooser* c, bool* accepted, std::string* chosen);
void chooser_draw(LauncherWindow* w, FileChooser* c);
// A file name matches one of the ';'-separated "*.ext" patterns, ignoring case.
bool chooser_matches(const std::string& name, const char* patterns);
