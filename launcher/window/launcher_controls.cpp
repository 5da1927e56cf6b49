// The window's controls: the layout table (96-DPI units), in creation order,
// which is also the Tab order. Each control is bound to its field of the
// view.
#include "launcher/launcher_text.h"
#include "launcher/window/launcher_window.h"

namespace {

// A negative page makes launcher_widget_visible return true whatever page is current.
constexpr int kAlways = -1;
// These numbers are compared with st.current_page and must agree with the page column of kPanels
// and with the tab order, since tab k has the id kIdTab0 + k.
constexpr int kPlay = 0, kControls = 1, kOptions = 2, kCredits = 3;
constexpr int kSmall = 7;

// Each helper returns the new control for its fields to be set at once; the
// reference is not kept across the next addition.
struct Builder {
  LauncherWindow* w;
  // Stamped on each control as it is added, so a control belongs to the page set last before its
  // line. Moving a line across an assignment to page moves the control to another page.
  int page = kAlways;

  Widget& add(WidgetKind kind, int id, int x, int y, int width, int height) {
    Widget c;
    c.kind = kind;
    c.id = id;
    c.page = page;
    c.x = x;
    c.y = y;
    c.w = width;
    c.h = height;
    // push_back may reallocate the vector, which leaves references from earlier additions
    // dangling. The window therefore refers to controls by index.
    w->widgets.push_back(c);
    return w->widgets.back();
  }
  Widget& button(int id, int text_id, int x, int y, int width, int height) {
    Widget& c = add(kWidgetButton, id, x, y, width, height);
    c.text_id = text_id;
    return c;
  }
  Widget& label(int text_id, int x, int y, int width, int height, int font = 1) {
    Widget& c = add(kWidgetLabel, 0, x, y, width, height);
    c.text_id = text_id;
    c.font = font;
    return c;
  }
  Widget& check(int id, int text_id, bool* state, int x, int y, int width, int height) {
    Widget& c = add(kWidgetCheckbox, id, x, y, width, height);
    c.text_id = text_id;
    c.checked = state;
    return c;
  }
  // N is deduced from the array, so item_count cannot drift from the number of strings. Only a
  // pointer to the array is stored; it must live as long as the widget.
  template <int N>
  Widget& list(int id, std::string (&items)[N], int* sel, int x, int y, int width, int height) {
    Widget& c = add(kWidgetList, id, x, y, width, height);
    c.items = items;
    c.item_count = N;
    c.sel = sel;
    return c;
  }
};

}  // namespace

void launcher_build_controls(LauncherWindow* w) {
  // The widgets keep pointers into this view, so core changes show at the next paint without a
  // rebuild. focus, pressed and dropped are indices into widgets and would point at other controls
  // if the order changed under them.
  LauncherView& v = w->view;
  w->widgets.clear();
  Builder b{w};

  b.page = kAlways;
  b.button(kIdLanguage, kUiLanguageButton, 814, 26, 172, 34).font = 6;
  // Tabs are 228 wide at a pitch of 242: the first spans 34 to 262 and the second starts at 276.
  // Their captions rely on consecutive text ids from kUiTabPlay.
  for (int k = 0; k < kLauncherPageCount; ++k) b.button(kIdTab0 + k, kUiTabPlay + k, 34 + 242 * k, 108, 228, 38).font = 2;

  b.page = kPlay;
  b.label(16, 54, 194, 600, 20);
  {
    Widget& e = b.add(kWidgetEdit, kIdPath, 54, 218, 720, 32);
    // text is what gets drawn and measured, edit_text is what edit_replace writes. Both name the
    // same string, so typing lands directly in the view.
    e.text = &v.path_text;
    e.edit_text = &v.path_text;
  }
  b.button(kIdBrowse, 17, 788, 218, 178, 32);
  b.label(18, 54, 260, 900, 20, kSmall);
  b.label(19, 54, 344, 400, 20);
  {
    Widget& card = b.label(-1, 54, 368, 710, 24);
    card.text = &v.card_status;
    card.is_card_line = true;
  }
  b.button(kIdOpenSaves, 20, 778, 364, 188, 34);
  b.label(21, 54, 402, 900, 20, kSmall);
  {
    Widget& play = b.button(kIdPlay, -1, 276, 482, 468, 64);
    play.text = &v.play_text;
    play.enabled = &v.play_enabled;
    play.font = 3;
  }
  b.label(26, 54, 574, 912, 22, kSmall).centred = true;

  b.page = kControls;
  b.label(27, 54, 192, 720, 20, kSmall);
  b.button(kIdRefreshDevices, 28, 788, 186, 178, 30);
  for (int k = 0; k < kLauncherPorts; ++k) {
    Widget& l = b.label(-1, 54 + 232 * k, 226, 214, 20, kSmall);
    l.text = &v.port_labels[k];
  }
  for (int k = 0; k < kLauncherPorts; ++k) {
    // A list's height covers the field and its popup. Here 200 less the 26 of the closed field
    // leaves 174, room for 8 rows of 20. The rectangle overlaps the keyboard row below, so hit
    // testing uses the closed height only.
    Widget& p = b.add(kWidgetList, kIdPortList0 + k, 54 + 232 * k, 248, 214, 200);
    p.item_vec = &v.port_items;
    p.sel = &v.port_sel[k];
    p.dropped_width = 360;
  }
  b.check(kIdKeyboardCheck, 34, &v.keyboard_checked, 54, 298, 260, 26);
  b.label(35, 310, 300, 170, 20, kSmall);
  b.list(kIdKeyboardPortList, v.keyboard_port_items, &v.keyboard_port_sel, 490, 296, 160, 140);
  b.label(37, 54, 384, 900, 20, kSmall);
  for (int i = 0; i < kLauncherKeys; ++i) {
    // Fills columns of five from top to bottom: i = 7 gives column 1, row 2, so x = 286 and y =
    // 482.
    Widget& k = b.button(kIdBinding0 + i, -1, 54 + 232 * (i / 5), 414 + 34 * (i % 5), 214, 28);
    k.text = &v.binding_text[i];
    k.font = kSmall;
  }
  b.label(39, 54, 592, 900, 20, kSmall);

  b.page = kOptions;
  b.label(40, 54, 194, 420, 20, kSmall);
  b.list(kIdWindowRes, v.window_res_items, &v.window_res_sel, 54, 216, 420, 220);
  b.label(48, 54, 268, 420, 20, kSmall);
  b.list(kIdInternalRes, v.internal_res_items, &v.internal_res_sel, 54, 290, 420, 220);
  b.label(54, 54, 342, 420, 20, kSmall);
  b.list(kIdAspect, v.aspect_items, &v.aspect_sel, 54, 364, 420, 180);
  b.label(57, 518, 194, 448, 20, kSmall);
  b.list(kIdWindowMode, v.window_mode_items, &v.window_mode_sel, 518, 216, 448, 180);
  b.check(kIdVsync, 61, &v.vsync_checked, 518, 252, 448, 24);
  b.label(62, 518, 278, 448, 18, kSmall);
  b.check(kIdUnlockAll, 63, &v.unlock_checked, 518, 304, 448, 24);
  b.label(64, 518, 330, 448, 18, kSmall);
  b.label(65, 518, 360, 448, 18, kSmall);
  b.label(66, 518, 384, 448, 18, kSmall);
  b.label(67, 54, 496, 900, 20, kSmall);
  b.label(68, 54, 524, 900, 20, kSmall);
  b.label(69, 54, 552, 900, 20, kSmall);
  // Shares its id with the button added last; both run the same command. launcher_window_find
  // tells them apart by its n argument.
  b.button(kIdSave, 70, 756, 574, 210, 36);

  b.page = kCredits;
  b.label(71, 54, 200, 540, 24, 4);
  b.label(72, 54, 226, 540, 20, kSmall);
  b.label(73, 54, 258, 540, 20, kSmall);
  // The two credit lines of our own: one below the heading, one after the
  // link button.
  b.label(74, 54, 290, 540, 20, kSmall);
  b.label(75, 54, 320, 540, 20, kSmall);
  b.label(76, 54, 344, 540, 20, kSmall);
  b.label(77, 54, 368, 540, 20, kSmall);
  b.label(78, 54, 392, 540, 20, kSmall);
  // With no text bound and a text_id of -1, launcher_widget_text returns this fixed caption, which
  // is the same in each language.
  b.button(kIdLink, -1, 54, 432, 540, 38).fixed = kLauncherProjectCaption;
  b.label(79, 54, 488, 540, 20, kSmall);
  b.label(80, 54, 592, 540, 20, kSmall);

  // Added after the pages, so Tab reaches this button after the current page's own controls.
  b.page = kAlways;
  b.button(kIdSave, 81, 798, 648, 188, 36);
}
