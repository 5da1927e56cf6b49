// The in-window file chooser of the Browse command: a modal overlay listing
// one folder (sub-folders first, then the files the filter admits, compared
// without regard to case), a file-name field, Open and Cancel. Only an
// existing regular file can be chosen; typing a folder's name opens it.
#include <fnmatch.h>
#include <strings.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "launcher/launcher_text.h"
#include "launcher/window/launcher_window.h"
#include "shared/file_utf8.h"

namespace fs = std::filesystem;

struct ChooserEntry {
  std::string name;
  bool folder;
};

// State of one open chooser, from chooser_open until chooser_close frees it. Events change it
// until done is set; chosen is meaningful only when accepted is set too.
struct FileChooser {
  std::string folder;
  std::string title, filter, patterns;
  bool english = true;
  std::vector<ChooserEntry> entries;
  // Index into entries, -1 while nothing is selected. The wheel moves top alone, so the selected
  // row may be scrolled out of view.
  int sel = -1;
  int top = 0;
  std::string name;  // the file-name field
  bool done = false, accepted = false;
  std::string chosen;
};

namespace {

struct ChooserLayout {
  SDL_Rect box, list, name, open, cancel;
  int row_h;
};

// Computed afresh from the window size for each event and each draw, so that hit tests and picture
// use the same rectangles.
ChooserLayout layout(const LauncherWindow* w) {
  ChooserLayout l;
  const int bw = w->s(760), bh = w->s(560);
  l.box = {(w->width - bw) / 2, (w->height - bh) / 2, bw, bh};
  l.row_h = w->s(22);
  // Sixteen rows plus 1 px of frame above and below; visible_rows() takes those 2 px off again
  // before dividing.
  l.list = {l.box.x + w->s(20), l.box.y + w->s(76), bw - w->s(40), l.row_h * 16 + 2};
  l.name = {l.box.x + w->s(20), l.list.y + l.list.h + w->s(10), bw - w->s(40), w->s(30)};
  l.cancel = {l.box.x + bw - w->s(20) - w->s(130), l.box.y + bh - w->s(16) - w->s(34), w->s(130), w->s(34)};
  l.open = {l.cancel.x - w->s(12) - w->s(130), l.cancel.y, w->s(130), w->s(34)};
  return l;
}

int visible_rows(const ChooserLayout& l) { return (l.list.h - 2) / l.row_h; }

// Order for std::sort: the parent entry, then folders, then files. Two ".." entries compare as not
// less, which the strict ordering needs.
bool less_ci(const ChooserEntry& a, const ChooserEntry& b) {
  if (a.name == "..") return b.name != "..";
  if (b.name == "..") return false;
  if (a.folder != b.folder) return a.folder;
  return strcasecmp(a.name.c_str(), b.name.c_str()) < 0;
}

// Rebuilds the rows and resets selection and scroll, but leaves the name field alone; chooser_open
// relies on that to keep a prefilled name.
void list_folder(FileChooser* c) {
  c->entries.clear();
  c->sel = -1;
  c->top = 0;
  std::error_code ec;
  // The root folder has no relative part and so gets no parent row. An unreadable folder still
  // gets one, which leaves a way out.
  if (fs::path(c->folder).has_relative_path()) c->entries.push_back({"..", true});
  for (fs::directory_iterator it(c->folder, fs::directory_options::skip_permission_denied, ec), end;
       !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.empty() || name[0] == '.') continue;
    // A separate error code, so that one entry that cannot be examined does not end the loop,
    // which stops on ec.
    std::error_code ec2;
    const bool dir = it->is_directory(ec2);
    if (dir) {
      c->entries.push_back({name, true});
    } else if (it->is_regular_file(ec2) && chooser_matches(name, c->patterns.c_str())) {
      c->entries.push_back({name, false});
    }
  }
  std::sort(c->entries.begin(), c->entries.end(), less_ci);
}

void go_to(FileChooser* c, const std::string& folder) {
  std::error_code ec;
  // Resolves ".." and symbolic links, so repeated steps up do not pile up in the path, and the
  // parent of a linked folder is that of its target. If resolving fails, the path is used as
  // given.
  fs::path p = fs::weakly_canonical(fs::path(folder), ec);
  c->folder = ec ? folder : p.string();
  list_folder(c);
}

std::string joined(const FileChooser* c, const std::string& name) {
  if (!name.empty() && name[0] == '/') return name;
  return (fs::path(c->folder) / name).string();
}

// The name field or the selected entry: a folder opens, an existing file is
// the choice, anything else stays.
void confirm(FileChooser* c) {
  std::string name = c->name;
  // Typed text wins over the selected row. The filter is not applied here, so a file it hides can
  // still be chosen by typing its name.
  if (name.empty() && c->sel >= 0 && c->sel < static_cast<int>(c->entries.size())) name = c->entries[c->sel].name;
  if (name.empty()) return;
  const std::string path = joined(c, name);
  std::error_code ec;
  if (fs::is_directory(path, ec)) {
    // The typed name belonged to the folder being left; kept, it would be looked up in the new
    // one.
    c->name.clear();
    go_to(c, path);
    return;
  }
  if (file_is_regular(path.c_str())) {
    c->chosen = path;
    c->accepted = true;
    c->done = true;
  }
}

void select(FileChooser* c, int i, const ChooserLayout& l) {
  const int n = static_cast<int>(c->entries.size());
  if (n == 0) return;
  // Clamping lets callers pass any index: Up with no selection asks for -2 and lands on row 0.
  c->sel = std::max(0, std::min(i, n - 1));
  const int rows = visible_rows(l);
  if (c->sel < c->top) c->top = c->sel;
  // Scrolls just far enough: with 16 rows and top at 0, selecting row 16 sets top to 1.
  if (c->sel >= c->top + rows) c->top = c->sel - rows + 1;
  // A folder leaves the field empty, which makes confirm() fall back to the selected row.
  c->name = c->entries[c->sel].folder ? std::string() : c->entries[c->sel].name;
}

// Removes continuation bytes up to and including the lead byte, so a multi-byte character goes
// with one key press.
void pop_char(std::string* s) {
  while (!s->empty()) {
    const unsigned char b = static_cast<unsigned char>(s->back());
    s->pop_back();
    if ((b & 0xC0) != 0x80) break;
  }
}

bool inside(const SDL_Rect& r, int x, int y) { return x >= r.x && y >= r.y && x < r.x + r.w && y < r.y + r.h; }

void button(LauncherWindow* w, const SDL_Rect& r, const char* text) {
  LauncherPoint p[8];
  launcher_chamfer_points(r.x, r.y, r.w - 1, r.h - 1, w->s(5), p);
  canvas_fill_polygon(w->canvas, p, 8, 0x101E30);
  canvas_polyline(w->canvas, p, 8, true, 1, 0x00A0E0);
  canvas_text(w->canvas, w->fonts[1], text, r, 0xE1F2FF, kTextCentre | kTextMiddle | kTextEllipsis);
}

}  // namespace

// Patterns are separated by semicolons and one match is enough: "*.a;*.b" admits "X.B". Empty
// pieces are skipped, so an empty list admits no file. FNM_PERIOD keeps a wildcard from matching a
// leading dot.
bool chooser_matches(const std::string& name, const char* patterns) {
  if (!patterns) return false;
  std::string all = patterns;
  size_t start = 0;
  while (start <= all.size()) {
    size_t end = all.find(';', start);
    if (end == std::string::npos) end = all.size();
    const std::string pat = all.substr(start, end - start);
    if (!pat.empty() && fnmatch(pat.c_str(), name.c_str(), FNM_CASEFOLD | FNM_PERIOD) == 0) return true;
    start = end + 1;
  }
  return false;
}

// An initial folder is opened as it is. For any other path the parent folder opens with the last
// part in the name field, whether or not that file exists: "/d/x.a" opens "/d" with "x.a". If the
// parent is missing too, the launcher's folder opens. The result is freed with chooser_close.
FileChooser* chooser_open(LauncherWindow* w, const std::string& initial, const std::string& title,
                          const std::string& filter, const char* patterns) {
  auto* c = new FileChooser();
  c->title = title;
  c->filter = filter;
  c->patterns = patterns ? patterns : "";
  c->english = ui_is_english(w->st.settings.language);
  std::error_code ec;
  std::string folder = w->st.folder;
  if (!initial.empty()) {
    const std::string abs = initial[0] == '/' ? initial : (fs::path(w->st.folder) / initial).string();
    if (fs::is_directory(abs, ec)) {
      folder = abs;
    } else if (fs::is_directory(fs::path(abs).parent_path(), ec)) {
      folder = fs::path(abs).parent_path().string();
      c->name = fs::path(abs).filename().string();
    }
  }
  go_to(c, folder);
  return c;
}

void chooser_close(FileChooser* c) { delete c; }

// Only marks the chooser as finished; the object lives on until chooser_close.
void chooser_cancel(FileChooser* c) {
  c->done = true;
  c->accepted = false;
}

// Both outputs stay untouched while the chooser is still open.
bool chooser_done(const FileChooser* c, bool* accepted, std::string* chosen) {
  if (!c->done) return false;
  *accepted = c->accepted;
  *chosen = c->chosen;
  return true;
}

void chooser_event(LauncherWindow* w, FileChooser* c, const SDL_Event& e) {
  const ChooserLayout l = layout(w);
  w->dirty = true;
  switch (e.type) {
    case SDL_KEYDOWN:
      switch (e.key.keysym.sym) {
        case SDLK_ESCAPE:
          // accepted is still false here, so the caller sees a cancel.
          c->done = true;
          break;
        case SDLK_RETURN:
        case SDLK_KP_ENTER:
          confirm(c);
          break;
        case SDLK_UP:
          select(c, c->sel - 1, l);
          break;
        case SDLK_DOWN:
          select(c, c->sel + 1, l);
          break;
        case SDLK_PAGEUP:
          select(c, c->sel - visible_rows(l), l);
          break;
        case SDLK_PAGEDOWN:
          select(c, c->sel + visible_rows(l), l);
          break;
        case SDLK_BACKSPACE:
          if (!c->name.empty()) {
            pop_char(&c->name);
          } else {
            // With nothing left to delete, Backspace goes up one folder; at the root the parent is
            // the root itself and the list is just read again.
            go_to(c, fs::path(c->folder).parent_path().string());
          }
          break;
        case SDLK_v:
          if ((e.key.keysym.mod & KMOD_CTRL) && SDL_HasClipboardText()) {
            char* clip = SDL_GetClipboardText();
            std::string text = clip ? clip : "";
            SDL_free(clip);
            // The name field is a single line, so a paste ends at the first line break.
            const size_t nl = text.find_first_of("\r\n");
            if (nl != std::string::npos) text.resize(nl);
            c->name += text;
          }
          break;
        default:
          break;
      }
      break;
    case SDL_TEXTINPUT:
      c->name += e.text.text;
      break;
    case SDL_MOUSEWHEEL: {
      const int n = static_cast<int>(c->entries.size());
      // A positive wheel value scrolls up, three rows a notch. With 20 entries and 16 rows, top
      // stays within 0 to 4; a list shorter than the view gives a negative limit, which the outer
      // max turns into 0.
      c->top = std::max(0, std::min(c->top - e.wheel.y * 3, n - visible_rows(l)));
      break;
    }
    case SDL_MOUSEBUTTONDOWN:
      if (e.button.button != SDL_BUTTON_LEFT) break;
      if (inside(l.list, e.button.x, e.button.y)) {
        // The 1 px frame is taken off first: with 22 px rows, a click 45 px below the list's top
        // gives (45 - 1) / 22 = 2, the third visible row.
        const int i = c->top + (e.button.y - l.list.y - 1) / l.row_h;
        if (i >= 0 && i < static_cast<int>(c->entries.size())) {
          select(c, i, l);
          if (e.button.clicks >= 2) {
            // With the field empty, confirm() takes the row just selected, so a double click opens
            // a folder or accepts a file.
            c->name.clear();
            confirm(c);
          }
        }
      }
      break;
    case SDL_MOUSEBUTTONUP:
      if (e.button.button != SDL_BUTTON_LEFT) break;
      // The buttons act on release, wherever the press began.
      if (inside(l.open, e.button.x, e.button.y)) confirm(c);
      if (inside(l.cancel, e.button.x, e.button.y)) c->done = true;
      break;
    default:
      break;
  }
}

// Paints back to front, as each fill covers what lies under it: panel, list, rows, name field,
// then the buttons.
void chooser_draw(LauncherWindow* w, FileChooser* c) {
  const ChooserLayout l = layout(w);
  LauncherPoint p[8];
  launcher_chamfer_points(l.box.x, l.box.y, l.box.w, l.box.h, w->s(8), p);
  canvas_fill_polygon(w->canvas, p, 8, 0x0D1624);
  canvas_polyline(w->canvas, p, 8, true, 2, 0x00D8FF);
  canvas_text(w->canvas, w->fonts[4], c->title, {l.box.x + w->s(20), l.box.y + w->s(12), l.box.w - w->s(40), w->s(24)},
              0x00D8FF, kTextMiddle | kTextEllipsis);
  canvas_text(w->canvas, w->fonts[7], c->folder,
              {l.box.x + w->s(20), l.box.y + w->s(44), l.box.w - w->s(40), w->s(22)}, 0xDCEBFC,
              kTextMiddle | kTextEllipsis);
  canvas_fill_rect(w->canvas, l.list.x, l.list.y, l.list.w, l.list.h, 0x09101A);
  canvas_frame_rect(w->canvas, l.list.x, l.list.y, l.list.w, l.list.h, 0x1E3C5C);
  const int rows = visible_rows(l);
  for (int k = 0; k < rows && c->top + k < static_cast<int>(c->entries.size()); ++k) {
    const int i = c->top + k;
    const SDL_Rect row{l.list.x + 1, l.list.y + 1 + k * l.row_h, l.list.w - 2, l.row_h};
    if (i == c->sel) canvas_fill_rect(w->canvas, row.x, row.y, row.w, row.h, 0x1E5A8C);
    const ChooserEntry& e = c->entries[i];
    // The slash marks folders on screen only; the entry's name, which confirm() uses, stays
    // without it.
    canvas_text(w->canvas, w->fonts[1], e.folder ? e.name + "/" : e.name,
                {row.x + w->s(6), row.y, row.w - w->s(12), row.h}, e.folder ? 0x87A2C0u : 0xE6F2FFu,
                kTextMiddle | kTextEllipsis);
  }
  canvas_fill_rect(w->canvas, l.name.x, l.name.y, l.name.w, l.name.h, 0x09101A);
  canvas_frame_rect(w->canvas, l.name.x, l.name.y, l.name.w, l.name.h, 0x00D8FF);
  canvas_text(w->canvas, w->fonts[1], c->name + "|", {l.name.x + w->s(6), l.name.y, l.name.w - w->s(12), l.name.h},
              0xF0F8FF, kTextMiddle);
  canvas_text(w->canvas, w->fonts[7], c->filter,
              {l.box.x + w->s(20), l.open.y, l.open.x - l.box.x - w->s(32), l.open.h}, 0xDCEBFC,
              kTextMiddle | kTextEllipsis);
  // These two captions are chosen here by the flag set on opening, not taken from the text tables.
  button(w, l.open, c->english ? "Open" : "Abrir");
  button(w, l.cancel, c->english ? "Cancel" : "Cancelar");
}
