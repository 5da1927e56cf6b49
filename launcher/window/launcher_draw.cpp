// Painting the launcher: backdrop, hexagon grid, header, the panels of the
// current page, the Credits picture, every visible control, then the open
// list popup and the modal overlays. Everything is composed into the canvas;
// launcher_window_paint copies it to the window in one blit.
#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "launcher/launcher_text.h"
#include "launcher/window/launcher_window.h"

namespace {

constexpr LauncherRgb kBackground = 0x070C16;
constexpr LauncherRgb kPanel = 0x0D1624;
constexpr LauncherRgb kEdit = 0x09101A;
constexpr LauncherRgb kAccent = 0x00D8FF;

const char* lang_of(const LauncherWindow* w) { return w->st.settings.language; }

void chamfer(LauncherWindow* w, int x, int y, int width, int height, int c, LauncherRgb fill, int pen,
             LauncherRgb outline) {
  // The outline is stroked after the fill over the same eight points, so the fill cannot cover it.
  LauncherPoint p[8];
  launcher_chamfer_points(x, y, width, height, c, p);
  canvas_fill_polygon(w->canvas, p, 8, fill);
  canvas_polyline(w->canvas, p, 8, true, pen, outline);
}

void draw_hex_grid(LauncherWindow* w) {
  const LauncherHexGrid g = launcher_hex_grid(w->height, w->dpi);
  for (const LauncherHexRow& row : g.rows) {
    // Runs one step past the right edge so that cut-off hexagons still reach it. The step is
    // positive here, because launcher_hex_grid returns no rows otherwise.
    for (int x = row.first_x; x < w->width + g.column_step; x += g.column_step) {
      LauncherPoint p[7];
      launcher_hex_points(x, row.y, g.radius, p);
      canvas_polyline(w->canvas, p, 7, false, 1, 0x0B1420);
    }
  }
}

SDL_Rect box(const LauncherWindow* w, int l, int t, int r, int b) {
  // Scales the edges and subtracts, so boxes that share an edge still meet after rounding. At 120
  // DPI, 34 to 700 becomes 43 to 875, a width of 832, while scaling the width 666 by itself would
  // give 833.
  return SDL_Rect{w->s(l), w->s(t), w->s(r) - w->s(l), w->s(b) - w->s(t)};
}

void draw_header(LauncherWindow* w) {
  // A dark copy two units lower and to the right goes first and forms the shadow under the white
  // title.
  canvas_text(w->canvas, w->fonts[5], kLauncherHeaderTitle, box(w, 36, 20, 700, 58), 0x04070C, kTextMiddle);
  canvas_text(w->canvas, w->fonts[5], kLauncherHeaderTitle, box(w, 34, 18, 700, 56), 0xFFFFFF, kTextMiddle);
  canvas_text(w->canvas, w->fonts[6], ui_string(lang_of(w), kUiHeaderSubtitle), box(w, 36, 58, 700, 82), kAccent,
              kTextMiddle);
  canvas_line(w->canvas, {w->s(34), w->s(94)}, {w->s(986), w->s(94)}, 2, kAccent);
  canvas_line(w->canvas, {w->s(34), w->s(97)}, {w->s(986), w->s(97)}, 1, 0x0C263A);
}

void draw_panel(LauncherWindow* w, int x96, int y96, int w96, int h96, LauncherRgb outline, const char* title) {
  const int x = w->s(x96), y = w->s(y96), pw = w->s(w96), ph = w->s(h96), c = w->s(8), a = w->s(4);
  chamfer(w, x, y, pw, ph, c, kPanel, 1, outline);
  // Accent strokes over two opposite corners, drawn after the outline so they stay on top. At 96
  // DPI the upper one runs from x + 12 to x + 8 along the top, across the chamfer to y + 8 and
  // down to y + 12.
  const LauncherPoint top[4] = {{x + c + a, y}, {x + c, y}, {x, y + c}, {x, y + c + a}};
  const LauncherPoint bottom[4] = {
      {x + pw - c - a, y + ph}, {x + pw - c, y + ph}, {x + pw, y + ph - c}, {x + pw, y + ph - c - a}};
  canvas_polyline(w->canvas, top, 4, false, 2, kAccent);
  canvas_polyline(w->canvas, bottom, 4, false, 2, kAccent);
  if (title && *title) {
    const SDL_Rect t{x + c + w->s(8), y + w->s(8), pw - 2 * c - w->s(8), w->s(20)};
    canvas_text(w->canvas, w->fonts[4], title, t, kAccent, kTextMiddle | kTextEllipsis);
    canvas_line(w->canvas, {x + c + w->s(8), y + w->s(30)}, {x + pw - c - w->s(8), y + w->s(30)}, 1, 0x162D46);
  }
}

// One panel in 96-DPI units; page is compared with st.current_page and title is a text id for
// ui_string.
struct PanelRow {
  int page, x, y, w, h, title;
  LauncherRgb outline;
};
constexpr PanelRow kPanels[] = {
    {0, 34, 162, 952, 136, 7, 0x00A0DC},  {0, 34, 312, 952, 126, 8, 0x00A0DC},
    {0, 34, 452, 952, 174, 9, 0x1A304A},  {1, 34, 162, 952, 178, 10, 0x00A0DC},
    {1, 34, 354, 952, 272, 11, 0x00A0DC}, {2, 34, 162, 952, 280, 12, 0x00A0DC},
    {2, 34, 456, 952, 170, 13, 0x00A0DC}, {3, 34, 162, 580, 464, 14, 0x00A0DC},
    {3, 634, 162, 352, 464, 15, 0x00A0DC},
};

void draw_page_panels(LauncherWindow* w) {
  for (const PanelRow& p : kPanels) {
    if (p.page == w->st.current_page) draw_panel(w, p.x, p.y, p.w, p.h, p.outline, ui_string(lang_of(w), p.title));
  }
}

void draw_picture(LauncherWindow* w) {
  if (w->st.current_page != 3 || !w->picture) return;
  const LauncherPictureFit f =
      launcher_picture_fit(w->picture->w, w->picture->h, w->s(650), w->s(204), w->s(320), w->s(404));
  SDL_Rect dst{static_cast<int>(std::lround(f.x)), static_cast<int>(std::lround(f.y)),
               static_cast<int>(std::lround(f.w)), static_cast<int>(std::lround(f.h))};
  // A very narrow or flat picture can round to a zero side, which leaves nothing to draw.
  if (dst.w <= 0 || dst.h <= 0) return;
  // Scaled with bilinear filtering into a temporary of the drawn size, then
  // blended onto the panel.
  SDL_Surface* tmp = SDL_CreateRGBSurfaceWithFormat(0, dst.w, dst.h, 32, w->picture->format->format);
  if (!tmp) return;
  // The stretch writes colour and alpha without blending. Transparency takes effect only in the
  // blit that follows, through the blend mode set on the temporary.
  if (SDL_SoftStretchLinear(w->picture, nullptr, tmp, nullptr) == 0) {
    SDL_SetSurfaceBlendMode(tmp, SDL_BLENDMODE_BLEND);
    SDL_BlitSurface(tmp, nullptr, w->canvas, &dst);
  }
  SDL_FreeSurface(tmp);
}

struct ButtonLook {
  LauncherRgb fill;
  int pen;
  LauncherRgb outline;
  LauncherRgb text;
};

// While the button is held, moving the pointer off it restores the normal look but keeps pressed,
// so moving back shows it pressed again.
bool button_pressed(const LauncherWindow* w, int index) { return w->pressed == index && w->pressed_inside; }

// The first matching case wins, so order matters: Play, language, tabs, key bindings, then the
// common look. Inside a case the state tests are ordered too; a disabled Play button and the
// current tab ignore pressed and focused.
ButtonLook button_look(const LauncherWindow* w, const Widget& c, bool pressed, bool focused, bool enabled) {
  if (c.id == kIdPlay) {
    if (!enabled) return {0x242C38, 2, 0x374455, 0x8291A5};
    return {pressed ? 0xDC6E00u : 0xFF8C00u, 2, focused && !pressed ? 0x00D8FFu : 0xFFD700u, 0x0A0F18};
  }
  if (c.id == kIdLanguage) return {pressed ? 0x14304Cu : 0x0A1828u, 1, focused ? 0x00D8FFu : 0x00B4F0u, 0x00D8FF};
  if (c.id >= kIdTab0 && c.id < kIdTab0 + kLauncherPageCount) {
    if (c.id - kIdTab0 == w->st.current_page) return {0xFF8C00, 2, 0xFFD700, 0x0A0F18};
    return {pressed ? 0x142438u : 0x0E1928u, 1, focused ? 0x00D8FFu : 0x1C3854u, 0xAFCDEB};
  }
  if (c.id >= kIdBinding0 && c.id < kIdBinding0 + kLauncherKeys) {
    const int i = c.id - kIdBinding0;
    // A binding waiting for its key outranks the others. Next comes a key code of 0, which is
    // drawn dimmed with no pressed or focus look.
    if (i == w->st.capture_index) return {0x183450, 1, 0x00D8FF, 0x00D8FF};
    if (w->st.settings.keys[i] == 0) return {0x0C1420, 1, 0x16283C, 0x87A2C0};
    return {pressed ? 0x182E48u : 0x101C2Cu, 1, focused ? 0x00D8FFu : 0x1E3C5Cu, 0xDCEBFC};
  }
  return {pressed ? 0x182E48u : 0x101E30u, 1, focused ? 0x00D8FFu : 0x00A0E0u, enabled ? 0xE1F2FFu : 0x87A2C0u};
}

void draw_button(LauncherWindow* w, int index, const Widget& c) {
  const SDL_Rect r = launcher_widget_rect(w, c);
  // A null enabled pointer means the control has no disabled state.
  const bool enabled = !c.enabled || *c.enabled;
  const bool pressed = button_pressed(w, index);
  const bool focused = w->focus == index;
  const int ch = c.id == kIdPlay ? w->s(8) : (c.id >= kIdTab0 && c.id < kIdTab0 + kLauncherPageCount) ? w->s(6)
                                                                                                      : w->s(5);
  const ButtonLook look = button_look(w, c, pressed, focused, enabled);
  // The item rectangle's right and bottom edges are exclusive.
  chamfer(w, r.x, r.y, r.w - 1, r.h - 1, ch, look.fill, look.pen, look.outline);
  if (c.id == kIdPlay && enabled) {
    canvas_line(w->canvas, {r.x + ch + 2, r.y + 2}, {r.x + r.w - ch - 2, r.y + 2}, 1, 0xFFDC78);
  }
  std::string text = launcher_widget_text(w, c);
  text = utf8_prefix_utf16_units(text, 256);
  canvas_text(w->canvas, w->fonts[c.font], text, r, look.text, kTextCentre | kTextMiddle | kTextEllipsis);
}

void draw_focus(LauncherWindow* w, const SDL_Rect& r) { canvas_frame_rect(w->canvas, r.x, r.y, r.w, r.h, kAccent); }

void draw_label(LauncherWindow* w, const Widget& c) {
  const SDL_Rect r = launcher_widget_rect(w, c);
  // Paints its own background in the panel colour, so a label is meant to lie on a panel.
  canvas_fill_rect(w->canvas, r.x, r.y, r.w, r.h, kPanel);
  LauncherRgb colour = 0xDCEBFC;
  if (c.is_card_line) colour = w->view.card_present ? 0x00E680 : 0xFFBE1E;
  canvas_text(w->canvas, w->fonts[c.font], launcher_widget_text(w, c), r, colour,
              (c.centred ? kTextCentre : 0u) | kTextWrap);
}

void draw_checkbox(LauncherWindow* w, int index, const Widget& c) {
  const SDL_Rect r = launcher_widget_rect(w, c);
  canvas_fill_rect(w->canvas, r.x, r.y, r.w, r.h, kPanel);
  const int b = w->s(13);
  // The box sits one unit in from the left and is centred vertically; the caption rectangle starts
  // six units after it, and the focus frame goes round the caption alone.
  const int bx = r.x + w->s(1), by = r.y + (r.h - b) / 2;
  canvas_fill_rect(w->canvas, bx, by, b, b, kEdit);
  canvas_frame_rect(w->canvas, bx, by, b, b, button_pressed(w, index) ? kAccent : 0x00A0E0);
  if (c.checked && *c.checked) {
    // Integer division places the tick: with b = 13 the points are (3, 6), (5, 9) and (10, 3) from
    // the box corner.
    const LauncherPoint tick[3] = {
        {bx + b / 4, by + b / 2}, {bx + b / 2 - 1, by + b * 3 / 4}, {bx + b * 3 / 4 + 1, by + b / 4}};
    canvas_polyline(w->canvas, tick, 3, false, 2, kAccent);
  }
  SDL_Rect t{bx + b + w->s(6), r.y, r.w - b - w->s(7), r.h};
  canvas_text(w->canvas, w->fonts[c.font], launcher_widget_text(w, c), t, 0xDCEBFC, kTextMiddle | kTextEllipsis);
  if (w->focus == index) draw_focus(w, t);
}

void draw_list(LauncherWindow* w, int index, const Widget& c) {
  int item_h = 0, closed_h = 0;
  // Called only for closed_h. The widget's own height includes the dropped list, and drawing with
  // it would paint over the controls below.
  launcher_popup_rect(w, c, &item_h, &closed_h);
  const SDL_Rect r = launcher_widget_rect(w, c);
  canvas_fill_rect(w->canvas, r.x, r.y, r.w, closed_h, kPanel);
  canvas_frame_rect(w->canvas, r.x, r.y, r.w, closed_h, w->focus == index ? kAccent : 0x1E3C5C);
  const int arrow_w = w->s(18);
  // Arrow of the drop-down button.
  const int ax = r.x + r.w - arrow_w / 2 - 1, ay = r.y + closed_h / 2;
  const LauncherPoint tri[3] = {{ax - w->s(4), ay - w->s(2)}, {ax + w->s(4), ay - w->s(2)}, {ax, ay + w->s(3)}};
  canvas_fill_polygon(w->canvas, tri, 3, 0x00A0E0);
  const int sel = c.sel ? *c.sel : -1;
  // A selection outside the items, such as -1, leaves the field blank.
  if (sel >= 0 && sel < launcher_list_count(c)) {
    const SDL_Rect t{r.x + w->s(5), r.y, r.w - arrow_w - w->s(7), closed_h};
    canvas_text(w->canvas, w->fonts[c.font], launcher_list_item(c, sel), t, 0xE6F2FF, kTextMiddle | kTextEllipsis);
  }
}

void draw_popup(LauncherWindow* w) {
  if (w->dropped < 0) return;
  const Widget& c = w->widgets[w->dropped];
  int item_h = 0, closed_h = 0;
  const SDL_Rect p = launcher_popup_rect(w, c, &item_h, &closed_h);
  canvas_fill_rect(w->canvas, p.x, p.y, p.w, p.h, kPanel);
  canvas_frame_rect(w->canvas, p.x, p.y, p.w, p.h, 0x00A0E0);
  const int n = launcher_list_count(c);
  // launcher_popup_rect adds two pixels for the frame, so they come off before dividing by the row
  // height.
  const int rows = item_h > 0 ? (p.h - 2) / item_h : 0;
  for (int k = 0; k < rows && w->drop_top + k < n; ++k) {
    const int i = w->drop_top + k;
    const SDL_Rect row{p.x + 1, p.y + 1 + k * item_h, p.w - 2, item_h};
    if (i == w->drop_hot) canvas_fill_rect(w->canvas, row.x, row.y, row.w, row.h, 0x1E5A8C);
    SDL_Rect t{row.x + w->s(4), row.y, row.w - w->s(8), row.h};
    canvas_text(w->canvas, w->fonts[c.font], launcher_list_item(c, i), t, 0xE6F2FF, kTextMiddle | kTextEllipsis);
  }
  if (n > rows && rows > 0) {
    // Scroll position on the right edge.
    const int track = p.h - 2;
    // Thumb size and offset are the shown and skipped shares of the list. With a track of 160, 8
    // rows of 20 items and drop_top 12, the thumb is 64 high at 96 and ends exactly at the bottom.
    const int thumb = track * rows / n;
    const int top = track * w->drop_top / n;
    canvas_fill_rect(w->canvas, p.x + p.w - 1 - w->s(6), p.y + 1 + top, w->s(6), thumb, 0x1E3C5C);
  }
}

void draw_edit(LauncherWindow* w, int index, Widget& c) {
  // Has to come before any substr below: the core may have replaced the text since the last event,
  // and this brings caret, anchor and scroll back in line with it. It is also why the widget is
  // not const here.
  launcher_edit_sync(w, c);
  const SDL_Rect r = launcher_widget_rect(w, c);
  canvas_fill_rect(w->canvas, r.x, r.y, r.w, r.h, kEdit);
  canvas_frame_rect(w->canvas, r.x, r.y, r.w, r.h, w->focus == index ? kAccent : 0x1E3C5C);
  const std::string& text = *c.text;
  const LauncherFont& f = w->fonts[c.font];
  const int pad = w->s(4);
  const SDL_Rect inner{r.x + pad, r.y + 1, r.w - 2 * pad, r.h - 2};
  SDL_Rect old;
  SDL_GetClipRect(w->canvas, &old);
  // Keeps scrolled text inside the frame. The former clip rectangle is put back at the end, so a
  // return added in between would leave the rest of the painting clipped to this field.
  SDL_SetClipRect(w->canvas, &inner);
  int tw = 0, th = 0;
  const size_t lo = std::min(c.caret, c.anchor), hi = std::max(c.caret, c.anchor);
  // Drawn before the text so the glyphs stay readable on it. Both ends are measured from the start
  // of the string and then shifted by the scroll.
  if (w->focus == index && lo != hi) {
    int x0 = 0, x1 = 0;
    canvas_text_size(f, text.substr(0, lo), &x0, &th);
    canvas_text_size(f, text.substr(0, hi), &x1, &th);
    canvas_fill_rect(w->canvas, inner.x - c.scroll + x0, r.y + (r.h - th) / 2, x1 - x0, th, 0x1E5A8C);
  }
  canvas_text_size(f, text, &tw, &th);
  SDL_Rect t{inner.x - c.scroll, r.y, tw + 1, r.h};
  canvas_text(w->canvas, f, text, t, 0xF0F8FF, kTextMiddle);
  if (w->focus == index) {
    int cx = 0;
    canvas_text_size(f, text.substr(0, c.caret), &cx, &th);
    canvas_fill_rect(w->canvas, inner.x - c.scroll + cx, r.y + (r.h - th) / 2, 1, th, 0xF0F8FF);
  }
  SDL_SetClipRect(w->canvas, &old);
}

void draw_message(LauncherWindow* w) {
  // Only the oldest message is shown; later ones wait until it is dismissed.
  if (w->messages.empty()) return;
  const int bw = w->s(560), bh = w->s(220);
  const int x = (w->width - bw) / 2, y = (w->height - bh) / 2;
  chamfer(w, x, y, bw, bh, w->s(8), kPanel, 2, kAccent);
  canvas_text(w->canvas, w->fonts[4], kLauncherCaption, SDL_Rect{x + w->s(20), y + w->s(12), bw - w->s(40), w->s(24)},
              kAccent, kTextMiddle | kTextEllipsis);
  canvas_line(w->canvas, {x + w->s(20), y + w->s(40)}, {x + bw - w->s(20), y + w->s(40)}, 1, 0x162D46);
  canvas_text(w->canvas, w->fonts[1], w->messages.front(),
              SDL_Rect{x + w->s(20), y + w->s(52), bw - w->s(40), bh - w->s(110)}, 0xDCEBFC, kTextWrap);
  // This button is placed by the same arithmetic as launcher_message_ok_rect, which takes the
  // clicks. Change both together.
  const int ow = w->s(120), oh = w->s(34);
  const int ox = x + (bw - ow) / 2, oy = y + bh - oh - w->s(16);
  chamfer(w, ox, oy, ow - 1, oh - 1, w->s(5), 0x101E30, 1, kAccent);
  canvas_text(w->canvas, w->fonts[1], "OK", SDL_Rect{ox, oy, ow, oh}, 0xE1F2FF, kTextCentre | kTextMiddle);
}

}  // namespace

// The OK button of the message box, in client pixels.
SDL_Rect launcher_message_ok_rect(const LauncherWindow* w) {
  // At 96 DPI the box is at 230, 245 in the 1020 x 710 client area, which puts the button at 450,
  // 415 with a size of 120 x 34.
  const int bw = w->s(560), bh = w->s(220);
  const int x = (w->width - bw) / 2, y = (w->height - bh) / 2;
  const int ow = w->s(120), oh = w->s(34);
  return SDL_Rect{x + (bw - ow) / 2, y + bh - oh - w->s(16), ow, oh};
}

void launcher_compose(LauncherWindow* w) {
  // Layers go from back to front, and labels, checkboxes and lists fill their own background, so
  // panels must come before the controls.
  canvas_fill_rect(w->canvas, 0, 0, w->width, w->height, kBackground);
  draw_hex_grid(w);
  draw_header(w);
  draw_page_panels(w);
  draw_picture(w);
  for (size_t i = 0; i < w->widgets.size(); ++i) {
    Widget& c = w->widgets[i];
    // Hidden controls are skipped but keep their place, so the loop index can be compared with
    // focus and pressed.
    if (!launcher_widget_visible(w, c)) continue;
    const int index = static_cast<int>(i);
    switch (c.kind) {
      case kWidgetButton:
        draw_button(w, index, c);
        break;
      case kWidgetLabel:
        draw_label(w, c);
        break;
      case kWidgetCheckbox:
        draw_checkbox(w, index, c);
        break;
      case kWidgetList:
        draw_list(w, index, c);
        break;
      case kWidgetEdit:
        draw_edit(w, index, c);
        break;
    }
  }
  // Popup, chooser and message stack in the reverse of the order in which
  // launcher_window_handle_event offers them input: whatever is on top gets it first.
  draw_popup(w);
  if (w->chooser) chooser_draw(w, w->chooser);
  draw_message(w);
}
