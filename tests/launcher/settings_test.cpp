/*
 * Checks how settings travel between the controls in the view, the record in the launcher state
 * and the JSON file on disk, including saves that fail and files that do not load. The usual path
 * is to set up the state for a scratch folder, fill the view from the settings, edit the view,
 * save, and load the file back. Failures are forced by injected file system faults, which have to
 * be reset after use, or by folders placed at the names the launcher needs. The fake host collects
 * the messages a user would see, so tests check both the file and what was said about it.
 */
#include "launcher/launcher_settings.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "launcher/launcher_text.h"
#include "platform/platform_fs.h"
#include "shared/file_utf8.h"
#include "shared/launcher_config.h"
#include "tests/launcher/fake_host.h"
#include "tests/shared/test_util.h"

namespace {

// An unreadable file gives a marker and not an empty text, so a comparison with expected contents
// fails visibly, and a missing file differs from an empty one.
std::string read_text(const std::string& path) {
  std::vector<u8> bytes;
  if (!test_read_file(path, &bytes)) return "<unreadable>";
  return std::string(bytes.begin(), bytes.end());
}

// The default language depends on the locale of the machine, so it is pinned here to keep expected
// files the same everywhere.
LauncherConfig english_defaults() {
  LauncherConfig c;
  launcher_config_set_defaults(&c);
  std::snprintf(c.language, sizeof c.language, "en");
  return c;
}

// Compares member by member, because the bytes after the terminator in the text arrays may differ
// between equal records. A new settings field needs a line here, or the round-trip tests will not
// notice when it is lost.
void expect_same_settings(const LauncherConfig& a, const LauncherConfig& b) {
  EXPECT_STREQ(a.image_path, b.image_path);
  EXPECT_EQ(a.keyboard_enabled, b.keyboard_enabled);
  EXPECT_EQ(a.keyboard_port, b.keyboard_port);
  for (int i = 0; i < kLauncherPorts; ++i) EXPECT_STREQ(a.ports[i], b.ports[i]) << i;
  for (int i = 0; i < kLauncherKeys; ++i) EXPECT_EQ(a.keys[i], b.keys[i]) << i;
  EXPECT_EQ(a.vsync, b.vsync);
  EXPECT_EQ(a.window_mode, b.window_mode);
  EXPECT_EQ(a.window_resolution, b.window_resolution);
  EXPECT_EQ(a.internal_resolution, b.internal_resolution);
  EXPECT_EQ(a.aspect_ratio, b.aspect_ratio);
  EXPECT_EQ(a.unlock_all, b.unlock_all);
  EXPECT_STREQ(a.language, b.language);
}

LauncherConfig save_and_load(const ScratchDir& dir, const LauncherConfig& c) {
  const std::string path = dir.file("config/launcher_config.json");
  // The buffer starts non-empty so that the check after the save proves that success clears it.
  char err[256] = "x";
  EXPECT_TRUE(launcher_config_save(path.c_str(), c, err, sizeof err));
  EXPECT_STREQ(err, "");
  // The checks are EXPECT and not ASSERT because ASSERT can only be used in functions that return
  // void. After a failed load the record is therefore still returned and compared.
  LauncherConfig back;
  EXPECT_TRUE(launcher_config_load(path.c_str(), &back, err, sizeof err)) << err;
  return back;
}

TEST(SettingsWriter, GoldenDefaults) {
  ScratchDir dir;
  const std::string path = dir.file("config/launcher_config.json");
  ASSERT_TRUE(launcher_config_save(path.c_str(), english_defaults(), nullptr, 0));
  std::string keys;
  // The twenty default scancodes in the order of the key array. Position gives a code its meaning,
  // so this list must not be sorted.
  for (int k : {29, 27, 6, 25, 43, 40, 20, 8, 26, 22, 4, 7, 82, 81, 80, 79, 12, 14, 13, 15}) {
    keys += (keys.empty() ? "    " : ",\n    ") + std::to_string(k);
  }
  // Pins the exact bytes: names in alphabetical order, two spaces for each level, one array
  // element per line and a final newline. The on/off fields are integers in the record but true or
  // false in the file.
  const std::string golden =
      "{\n"
      "  \"aspect_ratio\": 0,\n"
      "  \"image_path\": \"\",\n"
      "  \"internal_resolution\": 0,\n"
      "  \"keyboard_enabled\": true,\n"
      "  \"keyboard_port\": 0,\n"
      "  \"keys\": [\n" + keys + "\n  ],\n"
      "  \"language\": \"en\",\n"
      "  \"ports\": [\n"
      "    \"keyboard\",\n"
      "    \"none\",\n"
      "    \"none\",\n"
      "    \"none\"\n"
      "  ],\n"
      "  \"unlock_all\": false,\n"
      "  \"version\": 1,\n"
      "  \"vsync\": false,\n"
      "  \"window_mode\": 0,\n"
      "  \"window_resolution\": 1\n"
      "}\n";
  EXPECT_EQ(read_text(path), golden);
  // No temporary file may be left beside the settings once the save has returned.
  EXPECT_FALSE(test_exists(path + ".tmp"));
}

TEST(SettingsWriter, EmptyLanguageIsWrittenAsPortuguese) {
  LauncherConfig c = english_defaults();
  c.language[0] = '\0';
  std::string text;
  ASSERT_TRUE(launcher_config_to_json(c, &text));
  EXPECT_NE(text.find("\"language\": \"pt-BR\""), std::string::npos);
}

// The fields get values other than their defaults wherever possible, so one that the writer or the
// loader skips comes back different and is caught.
TEST(SettingsWriter, RoundTripOfEveryField) {
  ScratchDir dir;
  LauncherConfig c = english_defaults();
  std::snprintf(c.image_path, sizeof c.image_path, "/m\u00EddIa/Korvane (USA).rvz");
  c.keyboard_enabled = 0;
  c.keyboard_port = 3;
  std::snprintf(c.ports[0], sizeof c.ports[0], "auto");
  std::snprintf(c.ports[1], sizeof c.ports[1], "03000000de280000ff11000001000000:1");
  std::snprintf(c.ports[2], sizeof c.ports[2], "none");
  std::snprintf(c.ports[3], sizeof c.ports[3], "keyboard");
  for (int i = 0; i < kLauncherKeys; ++i) c.keys[i] = i * 25 + 11;  // up to 486
  // Replaces two of the computed codes with the ends of the range: 511 and 0 must load, while the
  // startup test below shows that 512 is refused.
  c.keys[19] = 511;
  c.keys[18] = 0;
  c.vsync = 1;
  c.window_mode = 2;
  c.window_resolution = 6;
  c.internal_resolution = 4;
  c.aspect_ratio = 1;
  c.unlock_all = 1;
  std::snprintf(c.language, sizeof c.language, "pt-BR");
  expect_same_settings(save_and_load(dir, c), c);
}

TEST(SettingsWriter, EscapesAndTheirRoundTrip) {
  ScratchDir dir;
  LauncherConfig c = english_defaults();
  std::snprintf(c.image_path, sizeof c.image_path, "%s", "C:\\Games\\a \"b\"/c\t\n\r\b\f\x01\x7f\u00E9");
  std::string text;
  ASSERT_TRUE(launcher_config_to_json(c, &text));
  // The slash is escaped too, and control characters without a short form become four-digit
  // escapes, as does 0x7f. The accented letter stays as plain UTF-8.
  EXPECT_NE(text.find("\"image_path\": \"C:\\\\Games\\\\a \\\"b\\\"\\/c\\t\\n\\r\\b\\f\\u0001\\u007f\u00E9\""),
            std::string::npos)
      << text;
  expect_same_settings(save_and_load(dir, c), c);
}

TEST(SettingsWriter, TwoSavesAreIdentical) {
  ScratchDir dir;
  LauncherState st;
  launcher_state_init(&st, dir.path());
  LauncherView view;
  launcher_view_from_settings(st, &view);
  view.path_text = "disc.rvz";
  FakeHost host;
  ASSERT_TRUE(save_launcher_settings(&st, view, &host));
  const std::string first = read_text(dir.file("config/launcher_config.json"));
  // The second save starts from the state the first one left, so this also catches a save that
  // alters the settings it has just written.
  ASSERT_TRUE(save_launcher_settings(&st, view, &host));
  EXPECT_EQ(read_text(dir.file("config/launcher_config.json")), first);
  EXPECT_TRUE(host.messages.empty());
}

TEST(SettingsWriter, LongPathIsCutBetweenCharacters) {
  struct Case {
    std::string field;
    std::string expected;
  };
  // Every field in the table is 5,000 UTF-16 units long, for example 4,094 + 1 + 905. Two limits
  // then apply in turn: 4,095 units, and 4,095 bytes of UTF-8 so that the terminator still fits.
  const std::string a4094(4094, 'a');
  std::string e4095;
  for (int i = 0; i < 4095; ++i) e4095 += "\u00E9";
  // 2,047 two-byte characters take 4,094 bytes; one more would end at 4,096, past the byte limit.
  std::string e2047;
  for (int i = 0; i < 2047; ++i) e2047 += "\u00E9";
  const Case cases[] = {
      // 5,000 characters: cut to 4,095 units, then a two-byte character
      // would end at byte 4,096 and is dropped whole.
      {a4094 + "\u00E9" + std::string(905, 'b'), a4094},
      // A surrogate pair across the 4,095-unit limit is dropped whole.
      {a4094 + "\U0001F310" + std::string(904, 'b'), a4094},
      // 4,095 two-byte characters fit the unit limit; the byte limit keeps 2,047.
      {e4095 + std::string(905, 'c'), e2047},
      {std::string(5000, 'p'), std::string(4095, 'p')},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    LauncherState st;
    launcher_state_init(&st, dir.path());
    LauncherView view;
    launcher_view_from_settings(st, &view);
    view.path_text = c.field;
    read_controls_into_config(&st, view);
    // The comparison goes through std::string, so a cut that left half a character at the end
    // would show up as an extra byte.
    EXPECT_EQ(std::string(st.settings.image_path), c.expected);
    // What was written loads back as the same path, not as an error.
    FakeHost host;
    ASSERT_TRUE(save_launcher_settings(&st, view, &host));
    LauncherConfig back;
    char err[256];
    ASSERT_TRUE(launcher_config_load(dir.file("config/launcher_config.json").c_str(), &back, err, sizeof err)) << err;
    EXPECT_EQ(std::string(back.image_path), c.expected);
  }
}

TEST(SettingsWriter, ControlsWithoutSelectionKeepThePreviousValues) {
  ScratchDir dir;
  LauncherState st;
  launcher_state_init(&st, dir.path());
  st.settings.window_mode = 2;
  st.settings.window_resolution = 4;
  st.settings.internal_resolution = 3;
  st.settings.aspect_ratio = 1;
  st.settings.keyboard_port = 2;
  // The choices are filled by hand because no device probe runs here; a port's selection is an
  // index into this list.
  st.choices = {"none", "keyboard", "auto"};
  std::snprintf(st.settings.ports[3], sizeof st.settings.ports[3], "auto");
  LauncherView view;  // every list without a selection
  // Index 7 is past the three choices, so it has to count as no selection and must not be used to
  // read the list.
  view.port_sel[1] = 7;  // an index the list does not have
  read_controls_into_config(&st, view);
  EXPECT_EQ(st.settings.window_mode, 2);
  EXPECT_EQ(st.settings.window_resolution, 4);
  EXPECT_EQ(st.settings.internal_resolution, 3);
  EXPECT_EQ(st.settings.aspect_ratio, 1);
  EXPECT_EQ(st.settings.keyboard_port, 2);
  EXPECT_STREQ(st.settings.ports[1], "none");
  EXPECT_STREQ(st.settings.ports[3], "auto");
  // The checkboxes are read as they are.
  EXPECT_EQ(st.settings.keyboard_enabled, 0);

  FakeHost host;
  ASSERT_TRUE(save_launcher_settings(&st, view, &host));
  LauncherConfig back;
  char err[256];
  ASSERT_TRUE(launcher_config_load(dir.file("config/launcher_config.json").c_str(), &back, err, sizeof err)) << err;
  // Saving with the same view must not change the kept values either, so file and record agree.
  expect_same_settings(back, st.settings);

  view.window_mode_sel = 1;
  // Index 0 is a real selection: it replaces the earlier 2 and must not be mistaken for an empty
  // list, while port item 2 now maps to the third choice.
  view.keyboard_port_sel = 0;
  view.port_sel[1] = 2;
  read_controls_into_config(&st, view);
  EXPECT_EQ(st.settings.window_mode, 1);
  EXPECT_EQ(st.settings.keyboard_port, 0);
  EXPECT_STREQ(st.settings.ports[1], "auto");
}

TEST(SettingsWriter, FailedWriteKeepsTheOldFileAndShowsTheSentence) {
  ScratchDir dir;
  LauncherState st;
  launcher_state_init(&st, dir.path());
  LauncherView view;
  launcher_view_from_settings(st, &view);
  FakeHost host;
  ASSERT_TRUE(save_launcher_settings(&st, view, &host));
  const std::string before = read_text(dir.file("config/launcher_config.json"));

  // The path changes so that a write that did get through would leave different contents and fail
  // the comparison below.
  view.path_text = "other.iso";
  // The number is how many operations of this kind fail. The reset afterwards keeps a leftover
  // fault from reaching later saves.
  platform_fs_inject_fault_for_test(kFaultRename, 1);
  EXPECT_FALSE(save_launcher_settings(&st, view, &host));
  platform_fs_reset_for_test();
  ASSERT_EQ(host.messages.size(), 1u);
  EXPECT_EQ(host.messages[0], "Cannot save configuration (check folder permissions).");
  EXPECT_EQ(read_text(dir.file("config/launcher_config.json")), before);

  // Seven bytes hold six characters and the terminator, so the sentence must be cut to fit and
  // still be terminated.
  char small[7];
  platform_fs_inject_fault_for_test(kFaultWrite, 1);
  EXPECT_FALSE(launcher_config_save(dir.file("config/launcher_config.json").c_str(), st.settings, small, sizeof small));
  platform_fs_reset_for_test();
  EXPECT_STREQ(small, "Cannot");
}

TEST(SettingsWriter, CloseAfterAFailedSaveOffersAWayOut) {
  ScratchDir dir;
  LauncherState st;
  launcher_state_init(&st, dir.path());
  std::snprintf(st.settings.language, sizeof st.settings.language, "en");
  LauncherView view;
  launcher_view_from_settings(st, &view);
  FakeHost host;

  // Two failures are armed, one for each close request below.
  platform_fs_inject_fault_for_test(kFaultRename, 2);
  EXPECT_FALSE(launcher_close_requested(&st, &view, &host));
  ASSERT_EQ(host.messages.size(), 1u);
  EXPECT_EQ(host.messages[0],
            "Cannot save configuration (check folder permissions).\n\n"
            "Close the window again to quit without saving.");
  // The second close goes through even though the save fails again.
  EXPECT_TRUE(launcher_close_requested(&st, &view, &host));
  // The count is unchanged because the second close does not show the message again.
  EXPECT_EQ(host.messages.size(), 1u);
  platform_fs_reset_for_test();

  // A later successful save clears the refusal: closing saves again and a
  // new failure refuses again.
  LauncherState st2;
  launcher_state_init(&st2, dir.path());
  // Stands for an earlier refused close. If a successful save left this flag set, the next failing
  // close would quit at once, without its warning.
  st2.close_save_failed = true;
  ASSERT_TRUE(save_launcher_settings(&st2, view, &host));
  EXPECT_FALSE(st2.close_save_failed);
  EXPECT_TRUE(launcher_close_requested(&st2, &view, &host));
}

TEST(LauncherStartup, SettingsFileAndInitialControls) {
  ScratchDir dir;
  LauncherState st;
  launcher_state_init(&st, dir.path());
  std::string sentence;
  // A missing file counts as a successful load, unlike one that exists but cannot be parsed.
  EXPECT_TRUE(launcher_load_settings(&st, &sentence));  // no file: the defaults
  LauncherView view;
  launcher_view_from_settings(st, &view);
  EXPECT_EQ(view.path_text, "");
  EXPECT_TRUE(view.keyboard_checked);
  EXPECT_EQ(view.keyboard_port_sel, 0);
  EXPECT_EQ(view.window_res_sel, 1);
  EXPECT_EQ(view.internal_res_sel, 0);

  LauncherConfig c = english_defaults();
  c.window_resolution = 6;
  c.aspect_ratio = 1;
  std::snprintf(c.image_path, sizeof c.image_path, "a.iso");
  ASSERT_TRUE(launcher_config_save(dir.file("config/launcher_config.json").c_str(), c, nullptr, 0));
  // The same state is loaded again, so values from the file have to replace those of the first
  // load.
  ASSERT_TRUE(launcher_load_settings(&st, &sentence));
  launcher_view_from_settings(st, &view);
  EXPECT_EQ(view.path_text, "a.iso");
  EXPECT_EQ(view.window_res_sel, 6);
  EXPECT_EQ(view.aspect_sel, 1);

  // An invalid file: the defaults, and the loader's sentence first.
  std::string text;
  ASSERT_TRUE(launcher_config_to_json(c, &text));
  // The first "29" in the text is the first key code; 512 is one above the highest code that
  // loads.
  text.replace(text.find("29"), 2, "512");
  ASSERT_TRUE(test_write_file(dir.file("config/launcher_config.json"), text));
  EXPECT_FALSE(launcher_load_settings(&st, &sentence));
  // Searching backwards from position 0 can only match at the start, so this tests for a prefix.
  EXPECT_EQ(sentence.rfind("Invalid scancode.\n\n", 0), 0u) << sentence;
  // The earlier load had put "a.iso" here; a failed load must go back to the defaults and not keep
  // old values.
  EXPECT_STREQ(st.settings.image_path, "");
}

// The defaults' language follows the locale; each case sets it and puts it
// back.
class LocaleScope {
 public:
  explicit LocaleScope(const char* lc_all) {
    const char* old = std::getenv("LC_ALL");
    // Unset and empty are different states for a variable, so the flag is kept apart from the
    // text. The old value is copied before setenv, which may invalidate the pointer from getenv.
    had_ = old != nullptr;
    if (had_) old_ = old;
    setenv("LC_ALL", lc_all, 1);
  }
  ~LocaleScope() {
    if (had_) {
      setenv("LC_ALL", old_.c_str(), 1);
    } else {
      unsetenv("LC_ALL");
    }
  }

 private:
  bool had_ = false;
  std::string old_;
};

// Runs the function at once and returns what it wrote to stderr. GoogleTest allows one stderr
// capture at a time, so calls must not be nested.
std::string stderr_of(const std::function<void()>& f) {
  testing::internal::CaptureStderr();
  f();
  return testing::internal::GetCapturedStderr();
}

// The search resumes one character after each match, so overlapping matches count as well: "aa" is
// found twice in "aaa".
int count_of(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// A settings file that does not parse is moved aside before anything can be
// written over it, replacing an older kept file; the start message says so
// with both paths in the launcher's language, and the log says it once. The
// next save writes the defaults and leaves the kept file alone.
TEST(LauncherStartup, SettingsFileThatDoesNotLoadIsKeptAside) {
  const struct {
    const char* locale;
    const char* file_label;
    const char* kept_label;
    const char* defaults;
  } cases[] = {
      {"C", "Settings file: ", "The file was kept as: ", "The launcher starts with the default settings."},
      {"pt_BR.UTF-8", "Arquivo de configura\u00E7\u00F5es: ", "O arquivo foi guardado como: ",
       "O launcher come\u00E7a com as configura\u00E7\u00F5es padr\u00E3o."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.locale);
    // Has to come before the state is set up, because the locale decides the default language and
    // so the wording of the message.
    LocaleScope locale(c.locale);
    ScratchDir dir;
    const std::string path = dir.file("config/launcher_config.json");
    const std::string kept = path + ".invalid";
    const std::string broken = "{ \"vsync\": ";
    ASSERT_TRUE(ensure_directory(dir.file("config").c_str()));
    ASSERT_TRUE(test_write_file(path, broken));
    ASSERT_TRUE(test_write_file(kept, std::string("an older kept file")));
    LauncherState st;
    launcher_state_init(&st, dir.path());
    std::string message;
    // Starts as true so that the check below proves the call returned false.
    bool loaded = true;
    const std::string log = stderr_of([&] { loaded = launcher_load_settings(&st, &message); });
    EXPECT_FALSE(loaded);
    EXPECT_EQ(message, "Invalid launcher JSON.\n\n" + std::string(c.file_label) + path + "\n" + c.kept_label + kept +
                           "\n" + c.defaults);
    EXPECT_EQ(count_of(log, "[Launcher] The settings file " + path + " did not load (Invalid launcher JSON.); it "
                            "was kept as " + kept),
              1)
        << log;
    // A single newline in the capture means that nothing else was logged besides the line checked
    // above.
    EXPECT_EQ(count_of(log, "\n"), 1) << log;
    // The name is empty after the move, so the save further down creates a new file and overwrites
    // nothing.
    EXPECT_FALSE(test_exists(path));
    EXPECT_EQ(read_text(kept), broken);

    LauncherView view;
    launcher_view_from_settings(st, &view);
    FakeHost host;
    EXPECT_TRUE(save_launcher_settings(&st, view, &host));
    EXPECT_TRUE(host.messages.empty());
    LauncherConfig back;
    char err[256];
    EXPECT_TRUE(launcher_config_load(path.c_str(), &back, err, sizeof err)) << err;
    // The second look at the kept file shows that the save did not move anything over it.
    EXPECT_EQ(read_text(kept), broken);
  }
}

// When the file cannot be moved aside (its kept name is taken by a folder
// that is not empty, which stops root too), nothing is written over it:
// saves, closes and the end fail as a failed write does and say why. Once
// the name is free, the next save moves it, says so and saves; a close that
// moves it stays open so that its message can be read.
TEST(LauncherStartup, SettingsFileThatCannotBeMovedIsNeverWrittenOver) {
  LocaleScope locale("C");
  ScratchDir dir;
  const std::string path = dir.file("config/launcher_config.json");
  const std::string kept = path + ".invalid";
  // Well-formed JSON, but an array where the loader needs an object, so it is refused with the
  // same sentence as broken text.
  const std::string broken = "[1, 2, 3]";
  // A file cannot be renamed onto a folder, so this blocks the move. The call also creates the
  // config folder that the next write needs.
  ASSERT_TRUE(ensure_directory((kept + "/inside").c_str()));
  ASSERT_TRUE(test_write_file(path, broken));
  LauncherState st;
  launcher_state_init(&st, dir.path());
  std::string message;
  const std::string log = stderr_of([&] { EXPECT_FALSE(launcher_load_settings(&st, &message)); });
  // This block recurs in the start message and in each refusal, so it is built once. EISDIR is the
  // error for renaming a file onto a folder.
  const std::string not_moved = "Settings file: " + path +
                                "\nThe file could not be moved aside, so no settings are saved over it. Reason: " +
                                std::strerror(EISDIR);
  EXPECT_EQ(message, "Invalid launcher JSON.\n\n" + not_moved + "\nThe launcher starts with the default settings.");
  EXPECT_EQ(count_of(log, "[Launcher] The settings file " + path + " did not load (Invalid launcher JSON.) and "
                          "cannot be moved aside to " + kept + ": " + std::strerror(EISDIR)),
            1)
      << log;

  LauncherView view;
  launcher_view_from_settings(st, &view);
  FakeHost host;
  EXPECT_FALSE(save_launcher_settings(&st, view, &host));
  EXPECT_FALSE(launcher_close_requested(&st, &view, &host));
  // The first close was refused, so the second one goes through although the save is still
  // blocked.
  EXPECT_TRUE(launcher_close_requested(&st, &view, &host));
  // The capture only keeps the log output of the end request out of the test's own output; its
  // text is not checked.
  stderr_of([&] { launcher_end_requested(&st, &view); });
  // Four attempts give two messages: the plain save and the first close. The second close and the
  // end request add none to the host.
  const std::vector<std::string> refusals = {
      std::string(kSaveFailedSentence) + "\n\n" + not_moved,
      std::string(kSaveFailedSentence) + "\n\n" + not_moved + "\n\nClose the window again to quit without saving.",
  };
  EXPECT_EQ(host.messages, refusals);
  EXPECT_EQ(read_text(path), broken);

  ASSERT_TRUE(std::filesystem::remove_all(kept) > 0);
  host.messages.clear();
  // Without this the request below would count as the repeated close and go through at once.
  st.close_save_failed = false;
  // The save now works, yet the close still returns false because it has a message to show about
  // the moved file.
  const std::string moved_log = stderr_of([&] { EXPECT_FALSE(launcher_close_requested(&st, &view, &host)); });
  EXPECT_EQ(host.messages, std::vector<std::string>{"Settings file: " + path + "\nThe file was kept as: " + kept});
  EXPECT_EQ(count_of(moved_log, "[Launcher] The settings file " + path + " that did not load was kept as " + kept),
            1)
      << moved_log;
  EXPECT_EQ(read_text(kept), broken);
  LauncherConfig back;
  char err[256];
  // The name holds a valid file again, written by the same close that moved the broken one.
  EXPECT_TRUE(launcher_config_load(path.c_str(), &back, err, sizeof err)) << err;
  EXPECT_TRUE(launcher_close_requested(&st, &view, &host));
  // Still the one message from the close before: with nothing left to move, this close says
  // nothing.
  EXPECT_EQ(host.messages.size(), 1u);
}

// A folder at the settings file's name loads as no file, but is said at start
// and in the message of the save that it makes fail; it is left in place.
TEST(LauncherStartup, FolderAtTheSettingsNameIsSaid) {
  LocaleScope locale("pt_BR.UTF-8");
  ScratchDir dir;
  const std::string path = dir.file("config/launcher_config.json");
  ASSERT_TRUE(ensure_directory(path.c_str()));
  LauncherState st;
  launcher_state_init(&st, dir.path());
  std::string message;
  // The load returns true here but still fills the message, so the return value alone does not
  // tell whether there is something to show.
  const std::string log = stderr_of([&] { EXPECT_TRUE(launcher_load_settings(&st, &message)); });
  const std::string folder_line = "Uma pasta tem o nome do arquivo de configura\u00E7\u00F5es, ent\u00E3o as "
                                  "configura\u00E7\u00F5es n\u00E3o podem ser salvas at\u00E9 que ela seja movida "
                                  "ou removida: " + path;
  EXPECT_EQ(message, folder_line + "\nO launcher come\u00E7a com as configura\u00E7\u00F5es padr\u00E3o.");
  EXPECT_EQ(count_of(log, "[Launcher] " + path + " is a folder, not a settings file"), 1) << log;

  LauncherView view;
  launcher_view_from_settings(st, &view);
  FakeHost host;
  EXPECT_FALSE(save_launcher_settings(&st, view, &host));
  // The sentence about the failed save is the same constant as in the English case; the reason
  // under it follows the launcher's language.
  EXPECT_EQ(host.messages, std::vector<std::string>{std::string(kSaveFailedSentence) + "\n\n" + folder_line});
  // Unlike a broken file, the folder is not moved aside to make room for the save.
  EXPECT_EQ(platform_fs_path_kind(path.c_str()), kPathDirectory);
}

}  // namespace
