// The launcher window driven in-process: SDL events are pushed into SDL's
// queue and handled by launcher_window_pump, and the composed surface is
// probed at a few known places (backdrop, panel edge, button faces; never
// glyph shapes, so the test does not depend on which font file was found).
#include <SDL.h>
#include <SDL_image.h>
#include <SDL_ttf.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "launcher/launcher_settings.h"
#include "launcher/launcher_text.h"
#include "launcher/window/launcher_window.h"
#include "platform/platform_fs.h"
#include "shared/card_file.h"
#include "shared/file_utf8.h"
#include "tests/shared/disc_fixtures.h"
#include "tests/shared/test_util.h"

namespace {

class SdlEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER | SDL_INIT_EVENTS) != 0) {
      setenv("SDL_VIDEODRIVER", "dummy", 1);
      ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER | SDL_INIT_EVENTS), 0) << SDL_GetError();
    }
    ASSERT_EQ(TTF_Init(), 0) << TTF_GetError();
    IMG_Init(IMG_INIT_PNG);
  }
  void TearDown() override {
    IMG_Quit();
    TTF_Quit();
    SDL_Quit();
  }
};
const auto* const kSdl = ::testing::AddGlobalTestEnvironment(new SdlEnvironment);

// The window's host with the disc check answered by the test (nobody has
// the game's disc; the real reader is covered by the reader tests and the
// real-program run).
class TestHost : public WindowHost {
 public:
  using WindowHost::WindowHost;
  bool disc_ok = true;
  std::vector<std::string> checked;
  bool check_disc_image(const std::string& path, std::string* sentence) override {
    checked.push_back(path);
    if (!disc_ok) *sentence = "Invalid GameCube image / DOL.";
    return disc_ok;
  }
  std::vector<std::string> opened;
  bool open_external(const std::string& target, int*, s32*) override {
    opened.push_back(target);
    return true;
  }
};

std::string read_text(const std::string& path) {
  std::vector<u8> bytes;
  if (!test_read_file(path, &bytes)) return "<missing>";
  return std::string(bytes.begin(), bytes.end());
}

class Window : public ::testing::Test {
 protected:
  void TearDown() override {
    // KORVANE_TEST_DUMP=<folder> keeps the last composed image of each test
    // for a person to look at.
    if (const char* out = std::getenv("KORVANE_TEST_DUMP"); out && w) {
      const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
      IMG_SavePNG(w->canvas, (std::string(out) + "/" + name + ".png").c_str());
    }
    launcher_window_destroy(w);
    platform_fs_reset_for_test();
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
  }
  // Settings in the file before the start (empty: no file).
  void write_settings(const std::string& language, const char* image = "") {
    LauncherConfig c;
    launcher_config_set_defaults(&c);
    std::snprintf(c.language, sizeof c.language, "%s", language.c_str());
    std::snprintf(c.image_path, sizeof c.image_path, "%s", image);
    ASSERT_TRUE(launcher_config_save(settings_path().c_str(), c, nullptr, 0));
  }
  void open(int dpi = 96) {
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    LauncherWindowOptions o;
    o.folder = dir.path();
    o.dpi = dpi;
    o.hidden = true;
    std::string error;
    w = launcher_window_create(o, &error);
    ASSERT_NE(w, nullptr) << error;
    auto h = std::make_unique<TestHost>(w);
    host = h.get();
    w->host = std::move(h);
    pump();
  }
  std::string settings_path() const { return dir.file("config/launcher_config.json"); }
  void pump() {
    launcher_window_pump(w);
    launcher_window_paint(w);
  }
  void push(const SDL_Event& e) {
    SDL_Event copy = e;
    ASSERT_EQ(SDL_PushEvent(&copy), 1) << SDL_GetError();
  }
  void push_click(int x, int y, int clicks = 1) {
    SDL_Event e{};
    e.type = SDL_MOUSEBUTTONDOWN;
    e.button.windowID = SDL_GetWindowID(w->window);
    e.button.button = SDL_BUTTON_LEFT;
    e.button.state = SDL_PRESSED;
    e.button.clicks = static_cast<Uint8>(clicks);
    e.button.x = x;
    e.button.y = y;
    push(e);
    e.type = SDL_MOUSEBUTTONUP;
    e.button.state = SDL_RELEASED;
    push(e);
  }
  SDL_Rect rect_of(int id, int n = 0) {
    Widget* c = launcher_window_find(w, id, n);
    EXPECT_NE(c, nullptr) << id;
    return c ? launcher_widget_rect(w, *c) : SDL_Rect{};
  }
  // A click a few pixels in from the control's left edge (clear of its
  // centred text).
  void click(int id, int n = 0) {
    const SDL_Rect r = rect_of(id, n);
    push_click(r.x + w->s(10), r.y + r.h / 2);
    pump();
  }
  void push_key(SDL_Keycode sym, SDL_Scancode sc, Uint16 mod = KMOD_NONE) {
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.windowID = SDL_GetWindowID(w->window);
    e.key.state = SDL_PRESSED;
    e.key.keysym.sym = sym;
    e.key.keysym.scancode = sc;
    e.key.keysym.mod = mod;
    push(e);
    e.type = SDL_KEYUP;
    e.key.state = SDL_RELEASED;
    push(e);
  }
  void key(SDL_Keycode sym, SDL_Scancode sc, Uint16 mod = KMOD_NONE) {
    push_key(sym, sc, mod);
    pump();
  }
  // The window manager's close request (WM_DELETE_WINDOW on X11).
  void push_close() {
    SDL_Event e{};
    e.type = SDL_WINDOWEVENT;
    e.window.windowID = SDL_GetWindowID(w->window);
    e.window.event = SDL_WINDOWEVENT_CLOSE;
    push(e);
  }
  void push_text(const char* text) {
    SDL_Event e{};
    e.type = SDL_TEXTINPUT;
    e.text.windowID = SDL_GetWindowID(w->window);
    std::snprintf(e.text.text, sizeof e.text.text, "%s", text);
    push(e);
  }
  LauncherRgb px(int x96, int y96) { return canvas_pixel(w->canvas, w->s(x96), w->s(y96)); }
  // A control's face: a pixel inside its left end, clear of centred text.
  LauncherRgb face(int id, int n = 0) {
    const SDL_Rect r = rect_of(id, n);
    return canvas_pixel(w->canvas, r.x + w->s(12), r.y + r.h / 2);
  }
  int count_colour(const SDL_Rect& r, LauncherRgb colour) {
    int n = 0;
    for (int y = r.y; y < r.y + r.h; ++y) {
      for (int x = r.x; x < r.x + r.w; ++x) n += canvas_pixel(w->canvas, x, y) == colour ? 1 : 0;
    }
    return n;
  }
  SDL_Rect card_line() {
    for (Widget& c : w->widgets) {
      if (c.is_card_line) return launcher_widget_rect(w, c);
    }
    return SDL_Rect{};
  }

  ScratchDir dir;
  LauncherWindow* w = nullptr;
  TestHost* host = nullptr;
};

TEST_F(Window, NoSettingsFileGivesTheDefaults) {
  open();
  EXPECT_TRUE(w->messages.empty());
  EXPECT_EQ(w->st.current_page, 0);
  EXPECT_EQ(w->view.path_text, "");
  EXPECT_TRUE(w->view.keyboard_checked);
  EXPECT_EQ(w->view.keyboard_port_sel, 0);
  const int want[kLauncherPorts] = {1, 0, 0, 0};  // keyboard on port 1, the rest "None"
  for (int k = 0; k < kLauncherPorts; ++k) EXPECT_EQ(w->view.port_sel[k], want[k]) << k;
  EXPECT_EQ(w->view.window_res_sel, 1);
  // Every list is filled and has a selection.
  for (const Widget& c : w->widgets) {
    if (c.kind != kWidgetList) continue;
    EXPECT_GT(launcher_list_count(c), 0) << c.id;
    EXPECT_GE(*c.sel, 0) << c.id;
    EXPECT_LT(*c.sel, launcher_list_count(c)) << c.id;
  }
  // The window starts with the Play tab focused.
  ASSERT_GE(w->focus, 0);
  EXPECT_EQ(w->widgets[w->focus].id, kIdTab0);
}

TEST_F(Window, InvalidSettingsFileShowsItsSentence) {
  std::string text;
  LauncherConfig c;
  launcher_config_set_defaults(&c);
  ASSERT_TRUE(launcher_config_to_json(c, &text));
  text.replace(text.find("29"), 2, "512");
  ASSERT_TRUE(ensure_directory(dir.file("config").c_str()));
  ASSERT_TRUE(test_write_file(settings_path(), text));
  open();
  ASSERT_EQ(w->messages.size(), 1u);
  // The loader's sentence first, then the file and where it was kept.
  EXPECT_EQ(w->messages.front().rfind("Invalid scancode.\n\n", 0), 0u) << w->messages.front();
  EXPECT_NE(w->messages.front().find(settings_path() + "\n"), std::string::npos) << w->messages.front();
  EXPECT_NE(w->messages.front().find(settings_path() + ".invalid\n"), std::string::npos) << w->messages.front();
  EXPECT_EQ(read_text(settings_path() + ".invalid"), text);
  EXPECT_EQ(w->view.path_text, "");
  // The message box is modal: a click on a tab does nothing until it is
  // dismissed.
  click(kIdTab0 + 2);
  EXPECT_EQ(w->st.current_page, 0);
  const SDL_Rect ok = launcher_message_ok_rect(w);
  EXPECT_EQ(canvas_pixel(w->canvas, ok.x + w->s(10), ok.y + ok.h / 2), 0x101E30u);
  key(SDLK_RETURN, SDL_SCANCODE_RETURN);
  EXPECT_TRUE(w->messages.empty());
  click(kIdTab0 + 2);
  EXPECT_EQ(w->st.current_page, 2);
}

struct PageProbe {
  int page;
  int panel_x, panel_y;  // a point on the left outline of the page's first panel
  LauncherRgb outline;
};

void check_page(Window* t, LauncherWindow* w, const PageProbe& p, const char* lang) {
  SCOPED_TRACE(std::string("page ") + std::to_string(p.page) + " " + lang);
  EXPECT_EQ(w->st.current_page, p.page);
  // The backdrop at the centre of a hexagon, clear of the header text.
  EXPECT_EQ(canvas_pixel(w->canvas, w->s(24), w->s(14)), 0x070C16u);
  EXPECT_EQ(canvas_pixel(w->canvas, w->s(p.panel_x), w->s(p.panel_y)), p.outline);
  EXPECT_EQ(canvas_pixel(w->canvas, w->s(p.panel_x + 6), w->s(p.panel_y)), 0x0D1624u);
  (void)t;
}

TEST_F(Window, EveryPageInBothLanguages) {
  write_settings("en");
  open();
  const PageProbe probes[] = {
      {0, 34, 250, 0x00A0DC}, {1, 34, 300, 0x00A0DC}, {2, 34, 300, 0x00A0DC}, {3, 634, 180, 0x00A0DC}};
  for (const char* lang : {"en", "pt-BR"}) {
    EXPECT_STREQ(w->st.settings.language, lang);
    for (const PageProbe& p : probes) {
      click(kIdTab0 + p.page);
      check_page(this, w, p, lang);
      for (int k = 0; k < kLauncherPageCount; ++k) {
        EXPECT_EQ(face(kIdTab0 + k), k == p.page ? 0xFF8C00u : 0x0E1928u) << "tab " << k;
      }
      EXPECT_EQ(face(kIdLanguage), 0x0A1828u);
      EXPECT_EQ(face(kIdSave, 1), 0x101E30u);  // the always-visible save button
    }
    click(kIdTab0);
    EXPECT_EQ(face(kIdPlay), 0xFF8C00u);
    // The third Play panel has its own outline colour.
    EXPECT_EQ(px(34, 540), 0x1A304Au);
    click(kIdLanguage);
  }
  EXPECT_STREQ(w->st.settings.language, "en");
}

TEST_F(Window, HighDpiLayout) {
  write_settings("en");
  open(144);
  EXPECT_EQ(w->canvas->w, 1530);
  EXPECT_EQ(w->canvas->h, 1065);
  int cw = 0, ch = 0;
  SDL_GetWindowSize(w->window, &cw, &ch);
  EXPECT_EQ(cw, 1530);
  EXPECT_EQ(ch, 1065);
  EXPECT_EQ(px(34, 250), 0x00A0DCu);
  EXPECT_EQ(face(kIdPlay), 0xFF8C00u);
  const SDL_Rect play = rect_of(kIdPlay);
  EXPECT_EQ(play.x, 414);
  EXPECT_EQ(play.w, 702);
}

TEST_F(Window, PenWidthsStayAtDoubleDpi) {
  write_settings("en");
  open(192);
  // Across the left edge of PLAY at mid-height: a 2 px outline, then the
  // face; across Browse: 1 px. The chamfer is 16 px: on the top edge the
  // outline starts 16 px in from the left.
  auto run_of = [&](int id, LauncherRgb outline) {
    const SDL_Rect r = rect_of(id);
    int n = 0;
    for (int x = r.x - 3; x < r.x + 6; ++x) n += canvas_pixel(w->canvas, x, r.y + r.h / 2) == outline ? 1 : 0;
    return n;
  };
  EXPECT_EQ(run_of(kIdPlay, 0xFFD700), 2);
  EXPECT_EQ(run_of(kIdBrowse, 0x00A0E0), 1);
  const SDL_Rect play = rect_of(kIdPlay);
  EXPECT_EQ(canvas_pixel(w->canvas, play.x + 16, play.y), 0xFFD700u);
  EXPECT_NE(canvas_pixel(w->canvas, play.x + 10, play.y + 1), 0xFF8C00u);  // cut corner: not the face
  EXPECT_EQ(canvas_pixel(w->canvas, play.x + 40, play.y + 40), 0xFF8C00u);
}

TEST_F(Window, CardLineFollowsTheFileWithinOneTick) {
  write_settings("en");
  ASSERT_TRUE(ensure_directory(dir.file("saves").c_str()));
  std::vector<u8> card;
  CardFileRecord records[kCardFileCount] = {};
  card_store_serialize(records, &card);
  const std::string path = dir.file("saves/MemoryCardA.card");
  ASSERT_TRUE(test_write_file(path, card.data(), card.size()));
  open();
  launcher_window_tick(w);
  launcher_window_paint(w);
  EXPECT_GT(count_colour(card_line(), 0x00E680), 0);
  EXPECT_EQ(count_colour(card_line(), 0xFFBE1E), 0);
  EXPECT_EQ(w->view.card_status, ui_string("en", kUiCardPresent));

  ASSERT_TRUE(platform_fs_remove(path.c_str()));
  launcher_window_tick(w);
  launcher_window_paint(w);
  EXPECT_EQ(count_colour(card_line(), 0x00E680), 0);
  EXPECT_GT(count_colour(card_line(), 0xFFBE1E), 0);
  EXPECT_EQ(w->view.card_status, ui_string("en", kUiCardAbsent));

  // A file the card store would refuse is amber too, with its own text.
  ASSERT_TRUE(test_write_file(path, "card"));
  launcher_window_tick(w);
  launcher_window_paint(w);
  EXPECT_EQ(count_colour(card_line(), 0x00E680), 0);
  EXPECT_GT(count_colour(card_line(), 0xFFBE1E), 0);
  EXPECT_EQ(w->view.card_status, ui_string("en", kUiCardDamaged));

  // The timer keeps running under a modal message box.
  ASSERT_TRUE(test_write_file(path, card.data(), card.size()));
  w->host->show_message("modal");
  w->next_tick = 0;
  pump();
  EXPECT_EQ(w->messages.size(), 1u);
  EXPECT_EQ(w->view.card_status, ui_string("en", kUiCardPresent));
}

TEST_F(Window, KeyCaptureThroughKeyEvents) {
  write_settings("en");
  open();
  click(kIdTab0 + 1);
  struct Case {
    int slot;
    SDL_Keycode sym;
    SDL_Scancode sc;
    s32 stored;
  };
  const Case cases[] = {
      {0, SDLK_RSHIFT, SDL_SCANCODE_RSHIFT, 229},
      {1, SDLK_LSHIFT, SDL_SCANCODE_LSHIFT, 225},
      {2, SDLK_KP_ENTER, SDL_SCANCODE_KP_ENTER, 88},
      {3, SDLK_RETURN, SDL_SCANCODE_RETURN, 40},
      {4, SDLK_TAB, SDL_SCANCODE_TAB, 43},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.slot);
    click(kIdBinding0 + c.slot);
    EXPECT_EQ(w->st.capture_index, c.slot);
    EXPECT_EQ(w->view.binding_text[c.slot], ui_string("en", kUiCapturing));
    EXPECT_EQ(face(kIdBinding0 + c.slot), 0x183450u);
    EXPECT_EQ(w->focus, -1);  // the keys go to the capture, not to a control
    key(c.sym, c.sc);
    EXPECT_EQ(w->st.settings.keys[c.slot], c.stored);
    EXPECT_EQ(w->st.capture_index, -1);
    EXPECT_EQ(w->focus, -1);  // Tab was taken as the key, the focus did not move
  }
  // A media key keeps the capture waiting; Delete clears the binding and the
  // button turns dim at once.
  click(kIdBinding0 + 5);
  key(SDLK_AUDIOPLAY, SDL_SCANCODE_AUDIOPLAY);
  EXPECT_EQ(w->st.capture_index, 5);
  key(SDLK_DELETE, SDL_SCANCODE_DELETE);
  EXPECT_EQ(w->st.settings.keys[5], 0);
  EXPECT_EQ(face(kIdBinding0 + 5), 0x0C1420u);
  EXPECT_EQ(face(kIdBinding0 + 6), 0x101C2Cu);
}

TEST_F(Window, LanguageSwitchRewritesTheFileAtOnce) {
  write_settings("en");
  open();
  click(kIdTab0 + 2);
  // A list choice made before the switch survives it.
  Widget* mode = launcher_window_find(w, kIdWindowMode);
  ASSERT_NE(mode, nullptr);
  const SDL_Rect r = launcher_widget_rect(w, *mode);
  push_click(r.x + 10, r.y + 10);
  pump();
  EXPECT_EQ(w->dropped, static_cast<int>(mode - w->widgets.data()));
  key(SDLK_DOWN, SDL_SCANCODE_DOWN);
  key(SDLK_DOWN, SDL_SCANCODE_DOWN);
  key(SDLK_RETURN, SDL_SCANCODE_RETURN);
  EXPECT_EQ(w->dropped, -1);
  EXPECT_EQ(w->view.window_mode_sel, 2);

  click(kIdLanguage);
  EXPECT_NE(read_text(settings_path()).find("\"language\": \"pt-BR\""), std::string::npos);
  EXPECT_NE(read_text(settings_path()).find("\"window_mode\": 2"), std::string::npos);
  EXPECT_EQ(w->view.window_mode_sel, 2);
  EXPECT_EQ(w->view.window_mode_items[0], "Janela (padrão)");
  EXPECT_EQ(launcher_widget_text(w, *launcher_window_find(w, kIdSave, 1)), "Salvar Ajustes");
  click(kIdLanguage);
  EXPECT_NE(read_text(settings_path()).find("\"language\": \"en\""), std::string::npos);
}

TEST_F(Window, CloseIsRefusedAfterAFailedSave) {
  write_settings("en");
  open();
  platform_fs_inject_fault_for_test(kFaultRename, 1);
  push_close();
  pump();
  EXPECT_FALSE(w->closed);
  ASSERT_EQ(w->messages.size(), 1u);
  EXPECT_EQ(w->messages.front().rfind(kSaveFailedSentence, 0), 0u) << w->messages.front();
  // The next close ends, also while that message is still up.
  push_close();
  EXPECT_FALSE(launcher_window_pump(w));
  EXPECT_TRUE(w->closed);
}

// The window's close request and the request to end the program (SDL_QUIT,
// what SDL makes of SIGTERM) are served under a message box and under the
// file chooser; only a close can be refused, by a failed save.
TEST_F(Window, CloseAndEndAreServedUnderTheMessageAndTheChooser) {
  struct Row {
    const char* name;
    bool chooser;    // else a message box is up
    bool end;        // SDL_QUIT, else the window's close request
    bool save_fails;
    bool closes;
  } rows[] = {
      {"close under a message", false, false, false, true},
      {"end under a message", false, true, false, true},
      {"end under a message, save failing", false, true, true, true},
      {"close under a message, save failing", false, false, true, false},
      {"close under the chooser", true, false, false, true},
      {"end under the chooser", true, true, false, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    write_settings("en");
    open();
    w->view.path_text = "edited.iso";
    if (r.save_fails) platform_fs_inject_fault_for_test(kFaultRename, 1);
    if (r.chooser) {
      // The click opens the chooser, whose own loop then takes the request.
      const SDL_Rect browse = rect_of(kIdBrowse);
      push_click(browse.x + 10, browse.y + 10);
    } else {
      w->host->show_message("a message nobody answers");
    }
    if (r.end) {
      SDL_Event quit{};
      quit.type = SDL_QUIT;
      push(quit);
    } else {
      push_close();
    }
    EXPECT_EQ(launcher_window_pump(w), !r.closes);
    EXPECT_EQ(w->closed, r.closes);
    EXPECT_EQ(w->chooser, nullptr);
    EXPECT_TRUE(host->checked.empty());  // the chooser ended as cancelled
    if (r.closes) {
      EXPECT_TRUE(w->messages.empty());
    } else {
      ASSERT_EQ(w->messages.size(), 1u);
      EXPECT_EQ(w->messages.front().rfind(kSaveFailedSentence, 0), 0u) << w->messages.front();
    }
    LauncherConfig saved;
    char err[256];
    ASSERT_TRUE(launcher_config_load(settings_path().c_str(), &saved, err, sizeof err)) << err;
    EXPECT_STREQ(saved.image_path, r.save_fails ? "" : "edited.iso");
    launcher_window_destroy(w);
    w = nullptr;
    platform_fs_reset_for_test();
  }
}

TEST_F(Window, ClosingSavesTheControls) {
  write_settings("en");
  open();
  Widget* edit = launcher_window_find(w, kIdPath);
  ASSERT_NE(edit, nullptr);
  const SDL_Rect r = launcher_widget_rect(w, *edit);
  push_click(r.x + 5, r.y + 5);
  push_text("disc");
  push_text(".isX");
  push_key(SDLK_BACKSPACE, SDL_SCANCODE_BACKSPACE);
  push_text("o");
  pump();
  EXPECT_EQ(w->view.path_text, "disc.iso");
  // Select all and replace; Shift+Home selection and typing.
  key(SDLK_a, SDL_SCANCODE_A, KMOD_LCTRL);
  push_text("games/");
  push_text("a.rvz");
  push_key(SDLK_HOME, SDL_SCANCODE_HOME, KMOD_LSHIFT);
  push_key(SDLK_END, SDL_SCANCODE_END);
  push_key(SDLK_LEFT, SDL_SCANCODE_LEFT, KMOD_LSHIFT);
  push_key(SDLK_LEFT, SDL_SCANCODE_LEFT, KMOD_LSHIFT);
  push_key(SDLK_LEFT, SDL_SCANCODE_LEFT, KMOD_LSHIFT);
  push_text("iso");
  pump();
  EXPECT_EQ(w->view.path_text, "games/a.iso");
  // Tab moves on to Browse; Shift+Tab comes back.
  key(SDLK_TAB, SDL_SCANCODE_TAB);
  EXPECT_EQ(w->widgets[w->focus].id, kIdBrowse);
  key(SDLK_TAB, SDL_SCANCODE_TAB, KMOD_LSHIFT);
  EXPECT_EQ(w->widgets[w->focus].id, kIdPath);
  // Space on a focused checkbox toggles it.
  click(kIdTab0 + 2);
  Widget* vsync = launcher_window_find(w, kIdVsync);
  w->focus = static_cast<int>(vsync - w->widgets.data());
  const bool before = w->view.vsync_checked;
  key(SDLK_SPACE, SDL_SCANCODE_SPACE);
  EXPECT_NE(w->view.vsync_checked, before);

  push_close();
  EXPECT_FALSE(launcher_window_pump(w));
  LauncherConfig back;
  char err[256];
  ASSERT_TRUE(launcher_config_load(settings_path().c_str(), &back, err, sizeof err)) << err;
  EXPECT_STREQ(back.image_path, "games/a.iso");
  EXPECT_EQ(back.vsync != 0, !before);
}

TEST_F(Window, PopupStaysInsideTheWindow) {
  write_settings("en");
  open();
  click(kIdTab0 + 1);
  for (int k = 0; k < kLauncherPorts; ++k) {
    Widget* list = launcher_window_find(w, kIdPortList0 + k);
    int item_h = 0, closed_h = 0;
    const SDL_Rect p = launcher_popup_rect(w, *list, &item_h, &closed_h);
    EXPECT_GE(p.x, 0) << k;
    EXPECT_LE(p.x + p.w, w->width) << k;
    EXPECT_LE(p.y + p.h, w->height) << k;
    EXPECT_EQ(p.w, 360) << k;
  }
  // Choosing the keyboard (item 1) on port 4 by mouse moves it there.
  Widget* list = launcher_window_find(w, kIdPortList0 + 3);
  const SDL_Rect r = launcher_widget_rect(w, *list);
  push_click(r.x + 10, r.y + 10);
  pump();
  ASSERT_GE(w->dropped, 0);
  int item_h = 0, closed_h = 0;
  const SDL_Rect p = launcher_popup_rect(w, *list, &item_h, &closed_h);
  EXPECT_EQ(canvas_pixel(w->canvas, p.x + p.w - 3, p.y + p.h / 2) != 0x070C16u, true);  // drawn over the page
  push_click(p.x + 20, p.y + 1 + item_h + item_h / 2);
  pump();
  EXPECT_EQ(w->dropped, -1);
  EXPECT_EQ(w->view.port_sel[3], 1);
  EXPECT_EQ(w->view.port_sel[0], 0);
  EXPECT_EQ(w->view.keyboard_port_sel, 3);
}

TEST_F(Window, BrowseThroughTheChooser) {
  write_settings("en");
  ASSERT_TRUE(ensure_directory(dir.file("discs").c_str()));
  ASSERT_TRUE(test_write_file(dir.file("discs/Game.ISO"), "x"));
  ASSERT_TRUE(test_write_file(dir.file("discs/notes.txt"), "x"));
  open();
  // The whole dialog session is queued before the click: the chooser's own
  // loop handles it.
  const SDL_Rect browse = rect_of(kIdBrowse);
  push_click(browse.x + 10, browse.y + 10);
  push_text("discs");
  push_key(SDLK_RETURN, SDL_SCANCODE_RETURN);  // a folder's name opens it
  push_key(SDLK_DOWN, SDL_SCANCODE_DOWN);      // ".."
  push_key(SDLK_DOWN, SDL_SCANCODE_DOWN);      // Game.ISO (notes.txt is filtered out)
  push_key(SDLK_RETURN, SDL_SCANCODE_RETURN);
  pump();
  EXPECT_EQ(w->chooser, nullptr);
  ASSERT_EQ(host->checked.size(), 1u);
  EXPECT_EQ(w->view.path_text, dir.path() + "/discs/Game.ISO");
  LauncherConfig saved;
  char err[256];
  ASSERT_TRUE(launcher_config_load(settings_path().c_str(), &saved, err, sizeof err)) << err;
  EXPECT_EQ(saved.image_path, dir.path() + "/discs/Game.ISO");

  // A rejected image: its sentence, and the field keeps its text.
  host->disc_ok = false;
  push_click(browse.x + 10, browse.y + 10);
  push_key(SDLK_RETURN, SDL_SCANCODE_RETURN);  // the initial name is the current file
  pump();
  ASSERT_EQ(w->messages.size(), 1u);
  EXPECT_EQ(w->messages.front(), "Invalid GameCube image / DOL.");
  EXPECT_EQ(w->view.path_text, dir.path() + "/discs/Game.ISO");
  key(SDLK_RETURN, SDL_SCANCODE_RETURN);

  // Cancel leaves everything as it was.
  push_click(browse.x + 10, browse.y + 10);
  push_key(SDLK_ESCAPE, SDL_SCANCODE_ESCAPE);
  pump();
  EXPECT_EQ(host->checked.size(), 2u);
  EXPECT_TRUE(w->messages.empty());

  // The chooser drawn over the page, the way its loop shows it.
  w->chooser = chooser_open(w, dir.file("discs/Game.ISO"), "title", "filter", kLauncherDiscPatterns);
  launcher_window_paint(w);
  EXPECT_EQ(canvas_pixel(w->canvas, w->width / 2, w->height / 2), 0x09101Au);  // its file list

  const char* patterns = kLauncherDiscPatterns;
  EXPECT_TRUE(chooser_matches("game.iso", patterns));
  EXPECT_TRUE(chooser_matches("GAME.Nkit.ISO", patterns));
  EXPECT_TRUE(chooser_matches("a.CiSo", patterns));
  EXPECT_TRUE(chooser_matches("b.rvz", patterns));
  EXPECT_FALSE(chooser_matches("b.rvz.txt", patterns));
  EXPECT_FALSE(chooser_matches("disc.gcm", patterns));
}

TEST_F(Window, PlayStartsTheGameAndTheButtonFollowsIt) {
  const std::string program = dir.file("korvane_test");
  std::filesystem::copy_file(KORVANE_TEST_STUB_GAME, program);
  ASSERT_EQ(::chmod(program.c_str(), 0755), 0);
  write_settings("en", "disc.iso");
  setenv("KORVANE_STUB_EXIT", "3", 1);
  open();
  click(kIdPlay);
  unsetenv("KORVANE_STUB_EXIT");
  ASSERT_TRUE(w->messages.empty()) << w->messages.front();
  ASSERT_EQ(host->checked.size(), 1u);
  EXPECT_EQ(host->checked[0], dir.path() + "/disc.iso");
  ASSERT_NE(w->st.game.pid, 0);
  EXPECT_FALSE(w->view.play_enabled);
  EXPECT_EQ(w->view.play_text, "RUNNING");
  EXPECT_EQ(face(kIdPlay), 0x242C38u);
  // Pressing the disabled button does nothing.
  click(kIdPlay);
  EXPECT_EQ(host->checked.size(), 1u);

  for (int i = 0; i < 1000 && w->st.game.pid != 0; ++i) {
    launcher_window_tick(w);
    if (w->st.game.pid != 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(w->st.game.pid, 0);
  launcher_window_paint(w);
  EXPECT_TRUE(w->view.play_enabled);
  EXPECT_EQ(w->view.play_text, "PLAY");
  EXPECT_EQ(face(kIdPlay), 0xFF8C00u);
  ASSERT_EQ(w->messages.size(), 1u);
  EXPECT_EQ(w->messages.front(), "The game exited with code 3. See config/runtime.log.");
  const std::string log = read_text(dir.file("config/runtime.log"));
  EXPECT_NE(log.find("argv[3]=" + dir.path() + "/disc.iso\n"), std::string::npos) << log;
  EXPECT_NE(log.find("argv[4]=--no-unlock-all\n"), std::string::npos) << log;
}

TEST_F(Window, ClosingWhileTheGameRunsLeavesItRunning) {
  const std::string program = dir.file("korvane_test");
  std::filesystem::copy_file(KORVANE_TEST_STUB_GAME, program);
  ASSERT_EQ(::chmod(program.c_str(), 0755), 0);
  write_settings("en", "disc.iso");
  setenv("KORVANE_STUB_WAIT_MS", "3000", 1);
  open();
  click(kIdPlay);
  unsetenv("KORVANE_STUB_WAIT_MS");
  const int pid = w->st.game.pid;
  ASSERT_NE(pid, 0);
  push_close();
  EXPECT_FALSE(launcher_window_pump(w));
  launcher_window_destroy(w);
  w = nullptr;
  EXPECT_EQ(::kill(pid, 0), 0);  // still there
  // The test started it, so the test ends it.
  ::kill(pid, SIGKILL);
  int status = 0;
  EXPECT_EQ(::waitpid(pid, &status, 0), pid);
}

TEST_F(Window, CreditsPictureAndLink) {
  write_settings("en");
  open();
  ASSERT_NE(w->picture, nullptr);
  click(kIdTab0 + 3);
  // The picture covers part of the box inside the second panel: some pixels
  // there are neither the panel fill nor the backdrop.
  const SDL_Rect box{w->s(650), w->s(204), w->s(320), w->s(404)};
  const int total = box.w * box.h;
  EXPECT_LT(count_colour(box, 0x0D1624), total * 9 / 10);
  click(kIdLink);
  ASSERT_EQ(host->opened.size(), 1u);
  EXPECT_EQ(host->opened[0], kLauncherProjectUrl);
  // Without the picture the page still draws both panels.
  SDL_FreeSurface(w->picture);
  w->picture = nullptr;
  launcher_window_paint(w);
  EXPECT_EQ(count_colour(box, 0x0D1624), total);
  EXPECT_EQ(px(634, 300), 0x00A0DCu);
}

}  // namespace
