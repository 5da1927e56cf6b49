// Start-up and teardown of the launcher window, its fonts and artwork, the
// host seam (message boxes, file chooser, minimise/restore), event routing to
// the overlays and controls, the 400 ms timer and the program loop.
#include "launcher/window/launcher_window.h"

#include <SDL_image.h>
#include <SDL_ttf.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "launcher/launcher_keys.h"
#include "launcher/launcher_text.h"
#include "launcher/window/launcher_art.h"
#include "platform/platform_fonts.h"

namespace {

// Fonts 1-7 of the layout: pixel size and weight.
struct FontRow {
  int size;
  PlatformFontWeight weight;
};
// Indexed by the font number stored in a widget. Row 0 is a placeholder, as numbering starts at 1.
constexpr FontRow kFontRows[kLauncherFontCount + 1] = {
    {0, kFontRegular},  {14, kFontRegular}, {15, kFontBold},     {24, kFontBold},
    {14, kFontBold},    {30, kFontBold},    {14, kFontSemibold}, {12, kFontRegular},
};
// The sans faces standing in for the layout's face, in order of preference,
// and the character the fallback face must have (the globe of text 0).
constexpr const char* kFaceFamilies[] = {"Noto Sans", "DejaVu Sans"};
constexpr char32_t kFallbackProbe = 0x1F310;

// Needs w->dpi set and SDL_ttf initialised. On failure the fonts opened so far stay in w->fonts,
// and launcher_window_destroy closes them. A missing fallback face is only reported and does not
// stop the launcher.
bool open_fonts(LauncherWindow* w, std::string* error) {
  PlatformFontFile fallback;
  const bool have_fallback = platform_font_find_for_char(kFallbackProbe, &fallback);
  if (!have_fallback) std::fprintf(stderr, "[Launcher] no installed font has U+1F310; the globe is not drawn\n");
  for (int i = 1; i <= kLauncherFontCount; ++i) {
    PlatformFontFile file;
    bool found = false;
    // The search is made for each weight on its own, so one weight may come from the second family
    // while the others use the first.
    for (const char* family : kFaceFamilies) {
      if (platform_font_find(family, kFontRows[i].weight, &file)) {
        found = true;
        break;
      }
    }
    if (!found) {
      *error = "no Noto Sans or DejaVu Sans font is installed";
      return false;
    }
    // A small DPI could round the size down to zero, hence the floor of one pixel.
    const int px = std::max(1, w->s(kFontRows[i].size));
    w->fonts[i].main = TTF_OpenFontIndex(file.path.c_str(), px, file.index);
    if (!w->fonts[i].main) {
      *error = std::string("cannot open ") + file.path + ": " + TTF_GetError();
      return false;
    }
    if (have_fallback) w->fonts[i].fallback = TTF_OpenFontIndex(fallback.path.c_str(), px, fallback.index);
  }
  return true;
}

SDL_Surface* load_png(const unsigned char* data, size_t size) {
  // Reads the bytes in place, so the data must stay valid until decoding ends. The 1 passed to
  // IMG_Load_RW makes it close rw, also on failure. The caller owns the returned surface; null
  // means that some step failed.
  SDL_RWops* rw = SDL_RWFromConstMem(data, static_cast<int>(size));
  if (!rw) return nullptr;
  SDL_Surface* img = IMG_Load_RW(rw, 1);
  if (!img) return nullptr;
  SDL_Surface* argb = SDL_ConvertSurfaceFormat(img, SDL_PIXELFORMAT_ARGB8888, 0);
  SDL_FreeSurface(img);
  return argb;
}

int display_dpi(SDL_Window* window) {
  float hdpi = 0.0f;
  const int display = window ? SDL_GetWindowDisplayIndex(window) : 0;
  // The negated comparison also rejects a NaN, which would pass a plain test for zero or less.
  if (SDL_GetDisplayDPI(display < 0 ? 0 : display, nullptr, &hdpi, nullptr) != 0 || !(hdpi > 0.0f)) return 96;
  return static_cast<int>(std::lround(hdpi));
}

bool focusable(const LauncherWindow* w, const Widget& c) {
  if (c.kind == kWidgetLabel || !launcher_widget_visible(w, c)) return false;
  return !c.enabled || *c.enabled;
}

bool inside(const SDL_Rect& r, int x, int y) { return x >= r.x && y >= r.y && x < r.x + r.w && y < r.y + r.h; }

// Returns the index of the current page's tab, the fallback place for the focus, or -1 if no such
// button exists.
int tab_of_page(LauncherWindow* w) {
  for (size_t i = 0; i < w->widgets.size(); ++i) {
    if (w->widgets[i].id == kIdTab0 + w->st.current_page) return static_cast<int>(i);
  }
  return -1;
}

void move_focus(LauncherWindow* w, bool backwards) {
  const int n = static_cast<int>(w->widgets.size());
  int i = w->focus;
  // At most n steps, so the search ends even if nothing can take the focus, and an empty list
  // never reaches the modulo. From a focus of -1, forward starts at control 0 and backwards at the
  // last one.
  for (int step = 0; step < n; ++step) {
    i = backwards ? (i <= 0 ? n - 1 : i - 1) : (i + 1) % n;
    if (focusable(w, w->widgets[i])) {
      w->focus = i;
      return;
    }
  }
}

// The window title of the active language (text 1).
void set_title(LauncherWindow* w) { SDL_SetWindowTitle(w->window, ui_string(w->st.settings.language, kUiWindowTitle)); }

// Runs a command of the core and keeps the window consistent with the view.
void run_command(LauncherWindow* w, int id, bool list_changed) {
  // The core receives the host, and a call to its choose_disc_image runs a nested event loop.
  // Window state read before this line may be out of date after it.
  launcher_command(&w->st, &w->view, w->host.get(), id, list_changed);
  if (id == kIdLanguage) set_title(w);
  if (id >= kIdTab0 && id < kIdTab0 + kLauncherPageCount) w->focus = tab_of_page(w);
  // The command may have hidden or disabled the focused control. Keys would then go to something
  // the user cannot use, so the focus falls back to the page's tab.
  if (w->focus >= 0 && !focusable(w, w->widgets[w->focus])) w->focus = tab_of_page(w);
  w->dirty = true;
}

// ---- the edit field ----

size_t prev_char(const std::string& s, size_t i) {
  // Caret and anchor are byte offsets into UTF-8 text. Stepping back over bytes of the form
  // 10xxxxxx keeps them on character starts: after a two-byte character ending at offset 2, the
  // result is 0.
  if (i == 0) return 0;
  --i;
  while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
  return i;
}
size_t next_char(const std::string& s, size_t i) {
  // At the end it stays there; otherwise it steps over the lead byte and the continuation bytes
  // after it.
  if (i >= s.size()) return s.size();
  ++i;
  while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
  return i;
}

}  // namespace

// Notices a text set by the core (browse, language) and keeps the caret
// inside it and visible.
void launcher_edit_sync(LauncherWindow* w, Widget& c) {
  // seen is the text as this field last knew it. A difference means someone else wrote the string,
  // so the old caret and selection mean nothing; both go to the end.
  if (*c.text != c.seen) {
    c.seen = *c.text;
    c.caret = c.anchor = c.text->size();
  }
  c.caret = std::min(c.caret, c.text->size());
  c.anchor = std::min(c.anchor, c.text->size());
  const SDL_Rect r = launcher_widget_rect(w, c);
  // Uses the same padding of four units on each side as draw_edit; the two must agree for the
  // caret to stay in view.
  const int inner = r.w - 2 * w->s(4);
  int cx = 0, th = 0;
  canvas_text_size(w->fonts[c.font], c.text->substr(0, c.caret), &cx, &th);
  // Scrolls just far enough. With 712 pixels inside and the caret at 800, scroll becomes 89 and
  // the caret falls on 711, the last visible pixel.
  if (cx - c.scroll > inner - 1) c.scroll = cx - inner + 1;
  if (cx < c.scroll) c.scroll = cx;
  if (c.scroll < 0) c.scroll = 0;
}

namespace {

void edit_sync(LauncherWindow* w, Widget& c) { launcher_edit_sync(w, c); }

void edit_replace(Widget& c, const std::string& with) {
  // With caret and anchor equal the range is empty and this is a plain insertion; an empty
  // replacement deletes the selection.
  const size_t lo = std::min(c.caret, c.anchor), hi = std::max(c.caret, c.anchor);
  c.edit_text->replace(lo, hi - lo, with);
  c.caret = c.anchor = lo + with.size();
  // Records the field's own edit as known. Without this the next launcher_edit_sync would take it
  // for a change by the core and throw the caret to the end.
  c.seen = *c.text;
}

std::string edit_selection(const Widget& c) {
  const size_t lo = std::min(c.caret, c.anchor), hi = std::max(c.caret, c.anchor);
  return c.text->substr(lo, hi - lo);
}

void edit_key(LauncherWindow* w, Widget& c, const SDL_Keysym& k) {
  // The first sync makes the offsets valid before they are used, and the one at the end scrolls to
  // the new caret.
  edit_sync(w, c);
  const bool shift = (k.mod & KMOD_SHIFT) != 0;
  const bool ctrl = (k.mod & KMOD_CTRL) != 0;
  // The anchor follows the caret unless Shift is held, so plain movement drops the selection and
  // Shift extends it.
  auto move = [&](size_t to) {
    c.caret = to;
    if (!shift) c.anchor = to;
  };
  switch (k.sym) {
    case SDLK_LEFT:
      // Without Shift, an existing selection collapses to its left end instead of moving by a
      // character; the right arrow mirrors this.
      move(!shift && c.caret != c.anchor ? std::min(c.caret, c.anchor) : prev_char(*c.text, c.caret));
      break;
    case SDLK_RIGHT:
      move(!shift && c.caret != c.anchor ? std::max(c.caret, c.anchor) : next_char(*c.text, c.caret));
      break;
    case SDLK_HOME:
      move(0);
      break;
    case SDLK_END:
      move(c.text->size());
      break;
    case SDLK_BACKSPACE:
      // With no selection, one character is selected first and then removed like any other. At the
      // start of the text the range stays empty and nothing goes.
      if (c.caret == c.anchor) c.anchor = prev_char(*c.text, c.caret);
      edit_replace(c, "");
      break;
    case SDLK_DELETE:
      if (c.caret == c.anchor) c.anchor = next_char(*c.text, c.caret);
      edit_replace(c, "");
      break;
    case SDLK_a:
      // A letter without Ctrl does nothing here. Its character arrives separately as SDL_TEXTINPUT
      // and is inserted by text_input.
      if (ctrl) {
        c.anchor = 0;
        c.caret = c.text->size();
      }
      break;
    case SDLK_c:
    case SDLK_x:
      if (ctrl && c.caret != c.anchor) {
        SDL_SetClipboardText(edit_selection(c).c_str());
        if (k.sym == SDLK_x) edit_replace(c, "");
      }
      break;
    case SDLK_v:
      if (ctrl && SDL_HasClipboardText()) {
        char* clip = SDL_GetClipboardText();
        std::string text = clip ? clip : "";
        // SDL allocates the clipboard copy, and it must be released with SDL_free once the string
        // holds its own.
        SDL_free(clip);
        // A single-line field takes the first line.
        const size_t nl = text.find_first_of("\r\n");
        if (nl != std::string::npos) text.resize(nl);
        edit_replace(c, text);
      }
      break;
    default:
      break;
  }
  edit_sync(w, c);
}

void edit_click(LauncherWindow* w, Widget& c, int x, bool extend) {
  edit_sync(w, c);
  const SDL_Rect r = launcher_widget_rect(w, c);
  // Undoes the drawing offset: removes the field's left edge and padding, then adds the scroll, to
  // get a position measured from the start of the text.
  c.caret = canvas_text_hit(w->fonts[c.font], *c.text, x - (r.x + w->s(4)) + c.scroll);
  if (!extend) c.anchor = c.caret;
  edit_sync(w, c);
}

// ---- drop-down lists ----

int popup_rows(const LauncherWindow* w, const Widget& c) {
  int item_h = 0, closed_h = 0;
  const SDL_Rect p = launcher_popup_rect(w, c, &item_h, &closed_h);
  // Never below one, so a page step always moves and the scroll arithmetic has a row to work with.
  return item_h > 0 ? std::max(1, (p.h - 2) / item_h) : 1;
}

void popup_show_hot(LauncherWindow* w) {
  const Widget& c = w->widgets[w->dropped];
  const int rows = popup_rows(w, c);
  const int n = launcher_list_count(c);
  // Moves the view only as far as needed: with 8 rows, drop_top 0 and item 10 hot, drop_top
  // becomes 3. The last clamp keeps the final page full and gives 0 when the items are fewer than
  // the rows.
  if (w->drop_hot < w->drop_top) w->drop_top = w->drop_hot;
  if (w->drop_hot >= w->drop_top + rows) w->drop_top = w->drop_hot - rows + 1;
  w->drop_top = std::max(0, std::min(w->drop_top, n - rows));
}

void open_popup(LauncherWindow* w, int index) {
  const Widget& c = w->widgets[index];
  // An empty list never opens, so item 0 exists as the starting point when nothing is selected.
  if (launcher_list_count(c) == 0) return;
  w->dropped = index;
  w->drop_hot = c.sel && *c.sel >= 0 ? *c.sel : 0;
  w->drop_top = 0;
  popup_show_hot(w);
}

// Selects item i of a list as the user's choice; a changed selection is
// reported to the core.
void list_choose(LauncherWindow* w, int index, int item) {
  Widget& c = w->widgets[index];
  const int n = launcher_list_count(c);
  if (!c.sel || item < 0 || item >= n) return;
  // The comparison has to precede the write, and the write has to precede the command, so that the
  // core finds the new selection in the view. Choosing the current item again reports nothing.
  const bool changed = *c.sel != item;
  *c.sel = item;
  if (changed) run_command(w, c.id, true);
  w->dirty = true;
}

void close_popup(LauncherWindow* w, bool commit) {
  // Copied before the popup is marked closed, and closed before the choice is reported: the
  // command may open a message or the chooser, and the popup must be gone by then.
  const int index = w->dropped, item = w->drop_hot;
  w->dropped = -1;
  w->dirty = true;
  if (commit && index >= 0) list_choose(w, index, item);
}

// Steps stop at the ends and do not wrap. -1 means the key does not move the selection; an empty
// list can give it as well, since n - 1 is then -1.
int list_step(int key, int sel, int n, int page) {
  switch (key) {
    case SDLK_UP:
    case SDLK_LEFT:
      return std::max(0, sel - 1);
    case SDLK_DOWN:
    case SDLK_RIGHT:
      return std::min(n - 1, sel + 1);
    case SDLK_HOME:
      return 0;
    case SDLK_END:
      return n - 1;
    case SDLK_PAGEUP:
      return std::max(0, sel - page);
    case SDLK_PAGEDOWN:
      return std::min(n - 1, sel + page);
    default:
      return -1;
  }
}

void popup_key(LauncherWindow* w, const SDL_Keysym& k) {
  const Widget& c = w->widgets[w->dropped];
  const int n = launcher_list_count(c);
  if (k.sym == SDLK_ESCAPE) return close_popup(w, false);
  // Alt with an arrow commits and has to be tested before list_step, which would take the arrow as
  // a plain move. Tab commits too but leaves the focus on the list.
  if (k.sym == SDLK_RETURN || k.sym == SDLK_KP_ENTER || k.sym == SDLK_F4 || k.sym == SDLK_TAB ||
      ((k.mod & KMOD_ALT) && (k.sym == SDLK_UP || k.sym == SDLK_DOWN))) {
    return close_popup(w, true);
  }
  const int to = list_step(k.sym, w->drop_hot, n, popup_rows(w, c));
  if (to >= 0) {
    w->drop_hot = to;
    popup_show_hot(w);
    w->dirty = true;
  }
}

void popup_mouse(LauncherWindow* w, const SDL_Event& e) {
  const Widget& c = w->widgets[w->dropped];
  int item_h = 0, closed_h = 0;
  const SDL_Rect p = launcher_popup_rect(w, c, &item_h, &closed_h);
  const int n = launcher_list_count(c);
  if (e.type == SDL_MOUSEWHEEL) {
    // One wheel notch scrolls three rows; the hot item stays where it is, even if it scrolls out
    // of view.
    w->drop_top = std::max(0, std::min(w->drop_top - e.wheel.y * 3, n - popup_rows(w, c)));
    w->dirty = true;
    return;
  }
  const int mx = e.type == SDL_MOUSEMOTION ? e.motion.x : e.button.x;
  const int my = e.type == SDL_MOUSEMOTION ? e.motion.y : e.button.y;
  // The extra 1 is the frame. With the popup at y = 242 and rows of 20, a pointer at 285 gives 42
  // / 20 = 2, the third visible row.
  const int item = inside(p, mx, my) && item_h > 0 ? w->drop_top + (my - p.y - 1) / item_h : -1;
  if (e.type == SDL_MOUSEMOTION) {
    // Leaving the popup keeps the last hot item, so Return still commits it.
    if (item >= 0 && item < n && item != w->drop_hot) {
      w->drop_hot = item;
      w->dirty = true;
    }
    return;
  }
  if (e.type != SDL_MOUSEBUTTONDOWN || e.button.button != SDL_BUTTON_LEFT) return;
  if (item >= 0 && item < n) {
    w->drop_hot = item;
    close_popup(w, true);
    return;
  }
  // A click on the list's own field closes the popup; anywhere else too.
  close_popup(w, false);
}

// ---- controls ----

int widget_at(LauncherWindow* w, int x, int y) {
  // Walks backwards so that, where controls overlap, the one drawn later and thus on top is hit
  // first.
  for (int i = static_cast<int>(w->widgets.size()) - 1; i >= 0; --i) {
    const Widget& c = w->widgets[i];
    if (c.kind == kWidgetLabel || !launcher_widget_visible(w, c)) continue;
    SDL_Rect r = launcher_widget_rect(w, c);
    if (c.kind == kWidgetList) {
      int item_h = 0, closed_h = 0;
      launcher_popup_rect(w, c, &item_h, &closed_h);
      // Only the closed field takes clicks; the rest of the rectangle is room for the popup and
      // covers other controls.
      r.h = closed_h;
    }
    if (inside(r, x, y)) return i;
  }
  return -1;
}

void activate(LauncherWindow* w, int index) {
  Widget& c = w->widgets[index];
  // Checked again although mouse_down did so, because the timer may have disabled the control
  // between press and release.
  if (c.enabled && !*c.enabled) return;
  if (c.kind == kWidgetButton) {
    run_command(w, c.id, false);
  } else if (c.kind == kWidgetCheckbox && c.checked) {
    *c.checked = !*c.checked;
    run_command(w, c.id, false);
  }
}

void mouse_down(LauncherWindow* w, const SDL_MouseButtonEvent& b) {
  if (b.button != SDL_BUTTON_LEFT) return;
  const int i = widget_at(w, b.x, b.y);
  if (i < 0) return;
  Widget& c = w->widgets[i];
  // A press on a disabled control is swallowed and does not move the focus.
  if (c.enabled && !*c.enabled) return;
  w->focus = i;
  w->dirty = true;
  switch (c.kind) {
    case kWidgetButton:
    case kWidgetCheckbox:
      // Buttons and checkboxes only arm here and act in mouse_up, while a list opens on the press
      // itself.
      w->pressed = i;
      w->pressed_inside = true;
      break;
    case kWidgetList:
      open_popup(w, i);
      break;
    case kWidgetEdit:
      edit_click(w, c, b.x, (SDL_GetModState() & KMOD_SHIFT) != 0);
      w->edit_dragging = true;
      break;
    default:
      break;
  }
}

void mouse_up(LauncherWindow* w, const SDL_MouseButtonEvent& b) {
  if (b.button != SDL_BUTTON_LEFT) return;
  w->edit_dragging = false;
  const int i = w->pressed;
  // Cleared before activate, since the command may run the chooser's event loop, where a leftover
  // pressed index would be taken for a button still held.
  w->pressed = -1;
  if (i < 0) return;
  w->dirty = true;
  // Releasing outside the control cancels the click.
  if (inside(launcher_widget_rect(w, w->widgets[i]), b.x, b.y)) activate(w, i);
}

void mouse_motion(LauncherWindow* w, const SDL_MouseMotionEvent& m) {
  if (w->pressed >= 0) {
    const bool in = inside(launcher_widget_rect(w, w->widgets[w->pressed]), m.x, m.y);
    if (in != w->pressed_inside) {
      w->pressed_inside = in;
      w->dirty = true;
    }
  }
  if (w->edit_dragging && w->focus >= 0 && w->widgets[w->focus].kind == kWidgetEdit) {
    // Extending keeps the anchor where the press put it, so dragging selects from there. Only x
    // matters; the pointer may leave the field vertically.
    edit_click(w, w->widgets[w->focus], m.x, true);
    w->dirty = true;
  }
}

void key_down(LauncherWindow* w, const SDL_KeyboardEvent& k) {
  // A waiting key capture takes every key, Tab and Return included.
  if (w->st.capture_index >= 0) {
    // If the capture does not take the key, it goes on to the normal handling below.
    if (launcher_key_pressed(&w->st, &w->view, k.keysym.sym, k.keysym.scancode)) {
      w->dirty = true;
      return;
    }
  }
  // Comes before the Tab test, so Tab commits an open list rather than moving the focus.
  if (w->dropped >= 0) return popup_key(w, k.keysym);
  w->dirty = true;
  if (k.keysym.sym == SDLK_TAB) return move_focus(w, (k.keysym.mod & KMOD_SHIFT) != 0);
  if (w->focus < 0) return;
  Widget& c = w->widgets[w->focus];
  const bool enter = k.keysym.sym == SDLK_RETURN || k.keysym.sym == SDLK_KP_ENTER;
  switch (c.kind) {
    case kWidgetButton:
      // Ignores auto-repeat; holding the key down would otherwise run the command again and again.
      if ((k.keysym.sym == SDLK_SPACE || enter) && !k.repeat) activate(w, w->focus);
      break;
    case kWidgetCheckbox:
      if (k.keysym.sym == SDLK_SPACE && !k.repeat) activate(w, w->focus);
      break;
    case kWidgetList: {
      if (k.keysym.sym == SDLK_F4 || ((k.keysym.mod & KMOD_ALT) && k.keysym.sym == SDLK_DOWN)) {
        open_popup(w, w->focus);
        break;
      }
      const int n = launcher_list_count(c);
      const int sel = c.sel && *c.sel >= 0 ? *c.sel : -1;
      const int to = list_step(k.keysym.sym, sel < 0 ? 0 : sel, n, popup_rows(w, c));
      // On a closed list the keys change the selection at once, and each change is reported. With
      // nothing selected, a movement key picks item 0 whatever its direction.
      if (to >= 0 && n > 0) list_choose(w, w->focus, sel < 0 ? 0 : to);
      break;
    }
    case kWidgetEdit:
      edit_key(w, c, k.keysym);
      break;
    default:
      break;
  }
}

void text_input(LauncherWindow* w, const char* text) {
  // SDL sends text separately from the key press. Without this test, a key meant for a capture or
  // an open popup would also be typed into the focused field.
  if (w->st.capture_index >= 0 || w->dropped >= 0 || w->focus < 0) return;
  Widget& c = w->widgets[w->focus];
  if (c.kind != kWidgetEdit) return;
  edit_sync(w, c);
  edit_replace(c, text);
  edit_sync(w, c);
  w->dirty = true;
}

void message_event(LauncherWindow* w, const SDL_Event& e) {
  bool dismiss = false;
  if (e.type == SDL_KEYDOWN) {
    const SDL_Keycode k = e.key.keysym.sym;
    dismiss = k == SDLK_RETURN || k == SDLK_KP_ENTER || k == SDLK_SPACE || k == SDLK_ESCAPE;
  } else if (e.type == SDL_MOUSEBUTTONUP && e.button.button == SDL_BUTTON_LEFT) {
    // Acts on the release, not the press, and ignores where the press began. Other input is
    // dropped while a message is up.
    dismiss = inside(launcher_message_ok_rect(w), e.button.x, e.button.y);
  }
  if (dismiss) {
    w->messages.pop_front();
    w->dirty = true;
  }
}

// A close or end request is answered at once, whatever is open: the message
// boxes go, an open popup closes, and the chooser's loop returns as cancelled
// (the request is served here, before that loop has seen it end).
void dismiss_overlays(LauncherWindow* w) {
  w->messages.clear();
  w->dropped = -1;
  w->pressed = -1;
  w->edit_dragging = false;
  // Only marks the chooser as cancelled. choose_disc_image may still be looping on it further up
  // the stack and frees it once the loop ends.
  if (w->chooser) chooser_cancel(w->chooser);
  w->dirty = true;
}

void request_close(LauncherWindow* w) {
  // Must come before the core is asked: if it refuses and queues a message saying why, clearing
  // afterwards would wipe that message out.
  dismiss_overlays(w);
  if (launcher_close_requested(&w->st, &w->view, w->host.get())) w->closed = true;
  w->dirty = true;
}

void request_end(LauncherWindow* w) {
  dismiss_overlays(w);
  // Unlike a close request, this cannot be refused.
  launcher_end_requested(&w->st, &w->view);
  w->closed = true;
}

}  // namespace

int LauncherWindow::s(int v) const { return launcher_scale(v, dpi); }

// ---- host ----

void WindowHost::show_message(const std::string& text) {
  std::printf("[Launcher] message: %s\n", text.c_str());
  std::fflush(stdout);
  // Queues the text and returns at once; the caller does not wait for the user. Dropping the
  // pressed control and popup keeps a click begun earlier from completing behind the box.
  win_->messages.push_back(text);
  win_->pressed = -1;
  win_->dropped = -1;
  win_->dirty = true;
}

bool WindowHost::choose_disc_image(const std::string& initial, const std::string& title,
                                   const std::string& filter_description, const char* patterns,
                                   std::string* chosen) {
  LauncherWindow* w = win_;
  // One chooser at a time: a second request, made while the first still loops, is turned down and
  // leaves chosen untouched.
  if (w->chooser) return false;
  w->chooser = chooser_open(w, initial, title, filter_description, patterns);
  w->pressed = -1;
  w->dropped = -1;
  w->dirty = true;
  // The chooser is modal: events go to it (and to message boxes above it)
  // while the timer keeps running.
  bool accepted = false;
  std::string path;
  while (!chooser_done(w->chooser, &accepted, &path)) {
    const Uint64 now = SDL_GetTicks64();
    // Sleeps until the next tick at most; an overdue tick gives 0, so the wait returns at once and
    // the tick runs.
    const int wait = w->next_tick > now ? static_cast<int>(w->next_tick - now) : 0;
    SDL_Event e;
    if (SDL_WaitEventTimeout(&e, wait)) launcher_window_handle_event(w, e);
    // The outer program loop is blocked inside this call, so ticking and painting have to happen
    // here too.
    if (SDL_GetTicks64() >= w->next_tick) launcher_window_tick(w);
    if (w->dirty) launcher_window_paint(w);
  }
  chooser_close(w->chooser);
  w->chooser = nullptr;
  w->dirty = true;
  // The caller's string is written only on acceptance; a cancel leaves it as it was.
  if (accepted) *chosen = path;
  return accepted;
}

void WindowHost::minimise_window() {
  if (win_->window) SDL_MinimizeWindow(win_->window);
}
void WindowHost::restore_window() {
  if (win_->window) SDL_RestoreWindow(win_->window);
}
// With no control focused, keys other than Tab do nothing, and Tab starts again from the first
// control.
void WindowHost::focus_main_window() { win_->focus = -1; }

// ---- queries ----

Widget* launcher_window_find(LauncherWindow* w, int id, int n) {
  for (Widget& c : w->widgets) {
    // n counts down on matching ids only, so 0 returns the first match and 1 the second. The
    // pointer holds until widgets is rebuilt.
    if (c.id == id && n-- == 0) return &c;
  }
  return nullptr;
}

SDL_Rect launcher_widget_rect(const LauncherWindow* w, const Widget& c) {
  return SDL_Rect{w->s(c.x), w->s(c.y), w->s(c.w), w->s(c.h)};
}

bool launcher_widget_visible(const LauncherWindow* w, const Widget& c) {
  return c.page < 0 || c.page == w->st.current_page;
}

std::string launcher_widget_text(const LauncherWindow* w, const Widget& c) {
  // Bound text wins over a fixed caption, and that over a text id. Controls with live text
  // therefore pass -1 as their id.
  if (c.text) return *c.text;
  if (c.fixed) return c.fixed;
  if (c.text_id >= 0) return ui_string(w->st.settings.language, c.text_id);
  return std::string();
}

int launcher_list_count(const Widget& c) {
  if (c.item_vec) return static_cast<int>(c.item_vec->size());
  return c.item_count;
}

const std::string& launcher_list_item(const Widget& c, int i) {
  // Gives callers a string to refer to when the index is out of range; it must be static because a
  // reference is returned.
  static const std::string kNone;
  if (i < 0 || i >= launcher_list_count(c)) return kNone;
  return c.item_vec ? (*c.item_vec)[i] : c.items[i];
}

SDL_Rect launcher_popup_rect(const LauncherWindow* w, const Widget& c, int* item_h, int* closed_h) {
  const SDL_Rect r = launcher_widget_rect(w, c);
  *item_h = w->s(20);
  *closed_h = std::min(r.h, w->s(26));
  const int n = launcher_list_count(c);
  // The control's height is the field plus the dropped list, as laid out.
  const int room = std::max(*item_h, r.h - *closed_h);
  // For a height of 200 at 96 DPI, 174 / 20 allows 8 rows; five items give 5 rows and a popup 102
  // high. An empty list still counts as one row.
  const int rows = std::max(1, std::min(n, room / *item_h));
  SDL_Rect p{r.x, r.y + *closed_h, std::max(r.w, w->s(c.dropped_width)), rows * *item_h + 2};
  // Kept inside the client area: moved left at the right edge, above the
  // field at the bottom edge.
  if (p.x + p.w > w->width) p.x = std::max(0, w->width - p.w);
  // The popup flips above the field instead of being cut short, so its row count stays the same.
  if (p.y + p.h > w->height) p.y = std::max(0, r.y - p.h);
  return p;
}

// ---- lifecycle ----

LauncherWindow* launcher_window_create(const LauncherWindowOptions& options, std::string* error) {
  // Closing the window comes as its SDL_WINDOWEVENT_CLOSE (which saves and
  // may be refused); SDL_QUIT then stands only for a request to end the
  // program (SIGTERM, Ctrl+C), which always ends it.
  SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
  auto* w = new LauncherWindow();
  w->host = std::make_unique<WindowHost>(w);
  launcher_state_init(&w->st, options.folder);
  std::string settings_message;
  // The window does not exist yet, so any message is kept and shown at the end of the start-up.
  launcher_load_settings(&w->st, &settings_message);

  // Must be settled first: client size, fonts and control positions are all scaled by it. A
  // positive option overrides the display's own value.
  w->dpi = options.dpi > 0 ? options.dpi : display_dpi(nullptr);
  launcher_client_size(w->dpi, &w->width, &w->height);
  if (!open_fonts(w, error)) {
    // launcher_window_destroy tests each pointer before releasing it, so it also takes a window
    // that is only partly built.
    launcher_window_destroy(w);
    return nullptr;
  }
  w->icon = load_png(kLauncherIconPng, kLauncherIconPngSize);
  // Created hidden, so nothing appears until the controls, language and title are in place.
  w->window = SDL_CreateWindow(ui_string(w->st.settings.language, kUiWindowTitle), SDL_WINDOWPOS_UNDEFINED,
                               SDL_WINDOWPOS_UNDEFINED, w->width, w->height, SDL_WINDOW_HIDDEN);
  w->canvas = SDL_CreateRGBSurfaceWithFormat(0, w->width, w->height, 32, SDL_PIXELFORMAT_ARGB8888);
  if (!w->window || !w->canvas) {
    *error = std::string("cannot create the window: ") + SDL_GetError();
    launcher_window_destroy(w);
    return nullptr;
  }
  if (w->icon) SDL_SetWindowIcon(w->window, w->icon);

  launcher_view_from_settings(w->st, &w->view);
  launcher_build_controls(w);
  w->picture = load_png(kLauncherMascotPng, kLauncherMascotPngSize);
  if (!w->picture) std::fprintf(stderr, "[Launcher] the Credits picture could not be decoded\n");

  launcher_select_page(&w->st, &w->view, 0);
  launcher_apply_language(&w->st, &w->view, w->host.get());
  set_title(w);
  // Looks the tab up among the widgets by current page, so it needs both the controls built and
  // the page selected.
  w->focus = tab_of_page(w);
  if (!options.hidden) SDL_ShowWindow(w->window);
  SDL_StartTextInput();
  w->next_tick = SDL_GetTicks64() + kLauncherTimerMs;
  if (!settings_message.empty()) w->host->show_message(settings_message);
  launcher_window_paint(w);
  return w;
}

void launcher_window_destroy(LauncherWindow* w) {
  if (!w) return;
  // A running game keeps running; only our record of it goes.
  if (w->chooser) chooser_close(w->chooser);
  // Fonts must be closed while SDL_ttf is still initialised, so the window has to go before
  // TTF_Quit.
  for (LauncherFont& f : w->fonts) {
    if (f.main) TTF_CloseFont(f.main);
    if (f.fallback) TTF_CloseFont(f.fallback);
  }
  if (w->picture) SDL_FreeSurface(w->picture);
  if (w->icon) SDL_FreeSurface(w->icon);
  if (w->canvas) SDL_FreeSurface(w->canvas);
  if (w->window) SDL_DestroyWindow(w->window);
  delete w;
}

void launcher_window_handle_event(LauncherWindow* w, const SDL_Event& e) {
  switch (e.type) {
    case SDL_JOYDEVICEADDED:
    case SDL_JOYDEVICEREMOVED:
      // Only noted here; the next timer tick passes it to the core, so a burst of device events
      // leads to one report.
      w->device_event = true;
      return;
    case SDL_WINDOWEVENT:
      // Window and quit events are handled ahead of the overlays, so an open message or chooser
      // cannot hold them back.
      if (e.window.event == SDL_WINDOWEVENT_CLOSE) return request_close(w);
      if (e.window.event == SDL_WINDOWEVENT_EXPOSED || e.window.event == SDL_WINDOWEVENT_RESTORED ||
          e.window.event == SDL_WINDOWEVENT_SHOWN) {
        w->dirty = true;
      }
      return;
    case SDL_QUIT:
      return request_end(w);
    default:
      break;
  }
  // Modal overlays take the input.
  if (!w->messages.empty()) return message_event(w, e);
  if (w->chooser) return chooser_event(w, w->chooser, e);
  // Key presses are left out because key_down must offer them to a waiting capture before the
  // popup. The release of the click that opened the list reaches mouse_up, where nothing is
  // pressed.
  if (w->dropped >= 0 && (e.type == SDL_MOUSEBUTTONDOWN || e.type == SDL_MOUSEMOTION || e.type == SDL_MOUSEWHEEL)) {
    return popup_mouse(w, e);
  }
  switch (e.type) {
    case SDL_KEYDOWN:
      key_down(w, e.key);
      break;
    case SDL_TEXTINPUT:
      text_input(w, e.text.text);
      break;
    case SDL_MOUSEBUTTONDOWN:
      mouse_down(w, e.button);
      break;
    case SDL_MOUSEBUTTONUP:
      mouse_up(w, e.button);
      break;
    case SDL_MOUSEMOTION:
      mouse_motion(w, e.motion);
      break;
    default:
      break;
  }
}

void launcher_window_tick(LauncherWindow* w) {
  // Taken and cleared before the core runs, so a device event that arrives during the call is kept
  // for the next tick.
  const bool device = w->device_event;
  w->device_event = false;
  launcher_timer_tick(&w->st, &w->view, w->host.get(), device);
  // Counted from the end of the tick, so a slow one delays the next instead of causing a burst to
  // catch up.
  w->next_tick = SDL_GetTicks64() + kLauncherTimerMs;
  w->dirty = true;
}

void launcher_window_paint(LauncherWindow* w) {
  launcher_compose(w);
  w->dirty = false;
  // Fetched anew for each paint because SDL may replace it when the window changes. It belongs to
  // the window and must not be freed here.
  SDL_Surface* target = SDL_GetWindowSurface(w->window);
  if (!target) return;
  SDL_BlitSurface(w->canvas, nullptr, target, nullptr);
  SDL_UpdateWindowSurface(w->window);
}

bool launcher_window_pump(LauncherWindow* w) {
  SDL_Event e;
  while (!w->closed && SDL_PollEvent(&e)) launcher_window_handle_event(w, e);
  // closed is tested again before each step, since an event or tick may have ended the window. One
  // call does at most one tick and one paint here, however many events were waiting.
  if (!w->closed && SDL_GetTicks64() >= w->next_tick) launcher_window_tick(w);
  if (!w->closed && w->dirty) launcher_window_paint(w);
  return !w->closed;
}

void launcher_window_run(LauncherWindow* w) {
  while (!w->closed) {
    const Uint64 now = SDL_GetTicks64();
    const int wait = w->next_tick > now ? static_cast<int>(w->next_tick - now) : 0;
    SDL_Event e;
    // Sleeps until an event arrives or the tick is due, which keeps an idle launcher from
    // spinning. The event returned here is already off the queue and must be handled now; the pump
    // takes the rest, then ticks and paints.
    if (SDL_WaitEventTimeout(&e, wait)) launcher_window_handle_event(w, e);
    launcher_window_pump(w);
  }
}
