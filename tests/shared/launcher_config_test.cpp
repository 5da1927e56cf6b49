/*
 * Checks how launcher_config_load turns a JSON file into a LauncherConfig, and which message each
 * bad setting gives. Most texts come from json_with, which starts from a valid object and replaces
 * or drops single keys; the fixture writes them to a scratch file and loads them into a record
 * filled with garbage beforehand. A missing file or a folder at the path is a success with the
 * defaults, while a failure gives a message and leaves the defaults too. The default language
 * depends on the locale variables, so the fixture sets LC_ALL before each test.
 */
#include "shared/launcher_config.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>

#include "platform/platform_fs.h"
#include "tests/shared/test_util.h"

namespace {

// The order is that of LauncherConfig::keys: the last entry, 15, is the one expected in
// keys[kKeyCStickRight].
const char* const kKeys20 = "[29,27,6,25,43,40,20,8,26,22,4,7,82,81,80,79,12,14,13,15]";

// A settings object built from key -> raw JSON text; an empty text drops the key.
std::string json_with(std::map<std::string, std::string> changes) {
  // Many values differ from the defaults on purpose (window_resolution 3 against 1,
  // internal_resolution 2 against 0), so a setting that was read can be told from one that was
  // left alone.
  std::map<std::string, std::string> keys = {
      {"version", "1"},
      {"image_path", "\"games/korvane.ciso\""},
      {"keyboard_enabled", "true"},
      {"keyboard_port", "1"},
      {"ports", "[\"keyboard\",\"03000000:0\",\"auto\",\"none\"]"},
      {"keys", kKeys20},
      {"vsync", "true"},
      {"window_mode", "1"},
      {"window_resolution", "3"},
      {"internal_resolution", "2"},
      {"aspect_ratio", "1"},
      {"unlock_all", "true"},
      {"language", "\"en\""},
  };
  // The values go into the text as they are, so a JSON string has to bring its own quotes: "2"
  // gives a number and "\"2\"" a string.
  for (auto& [k, v] : changes) {
    if (v.empty()) {
      keys.erase(k);
    } else {
      keys[k] = v;
    }
  }
  std::string out = "{";
  // std::map hands its keys out sorted, so the text begins with aspect_ratio and ends with
  // window_resolution, whatever the order of the list above.
  for (auto& [k, v] : keys) {
    if (out.size() > 1) out += ",";
    out += "\"" + k + "\":" + v;
  }
  return out + "}";
}

// n counts the bytes between the quotes, which is the length that the limits on strings apply to.
std::string quoted(size_t n, char c = 'p') { return "\"" + std::string(n, c) + "\""; }

// Only the first entry is free, as raw JSON: keys_list(20, "512") gives "[512" followed by
// nineteen times ",4", so the count is right and just one scancode is out of range.
std::string keys_list(int count, const char* first = "29") {
  std::string s = "[";
  s += first;
  for (int i = 1; i < count; ++i) s += ",4";
  return s + "]";
}

// Pads a valid object with spaces to exactly `size` bytes.
std::string padded(size_t size) {
  std::string j = json_with({});
  // The spaces go in right behind the opening brace, where JSON allows them, so the text stays
  // valid at any length. size must not be below the length of the plain object, or the unsigned
  // subtraction wraps around.
  j.insert(1, size - j.size(), ' ');
  return j;
}

void expect_defaults(const LauncherConfig& c) {
  // d is not initialised, so this comparison can be relied on only as long as
  // launcher_config_set_defaults writes the whole record, with the unused bytes of the strings and
  // any padding. A new field without a default would show up here as a random mismatch.
  LauncherConfig d;
  launcher_config_set_defaults(&d);
  EXPECT_EQ(std::memcmp(&c, &d, sizeof c), 0) << "record differs from the defaults";
}

class LauncherConfigTest : public testing::Test {
 protected:
  void SetUp() override {
    // Without it the default language would follow the machine that runs the test. It also undoes
    // what DefaultLanguageFollowsTheLocale leaves in the environment: LC_ALL outranks the other
    // two variables, so their old values no longer matter.
    setenv("LC_ALL", "C", 1);
    path_ = dir_.file("launcher_config.json");
  }
  void TearDown() override { platform_fs_reset_for_test(); }

  bool load_text(const std::string& text) {
    // EXPECT and not ASSERT, because the ASSERT macros return without a value and so cannot be
    // used in a function that returns bool.
    EXPECT_TRUE(test_write_file(path_, text));
    return load();
  }
  bool load() {
    std::memset(&cfg_, 0x5A, sizeof cfg_);  // garbage must never survive
    // A successful load has to clear this text, not just leave the buffer alone; the tests look
    // for an empty string afterwards.
    std::strcpy(err_, "stale");
    return launcher_config_load(path_.c_str(), &cfg_, err_, sizeof err_);
  }

  ScratchDir dir_;
  std::string path_;
  LauncherConfig cfg_;
  char err_[256];
};

// Writes the defaults out one by one. The other tests compare with whatever
// launcher_config_set_defaults gives, so a wrong default would go unnoticed without this one.
TEST_F(LauncherConfigTest, DefaultsMatchTheTable) {
  LauncherConfig c;
  launcher_config_set_defaults(&c);
  EXPECT_STREQ(c.image_path, "");
  EXPECT_EQ(c.keyboard_enabled, 1);
  EXPECT_EQ(c.keyboard_port, 0);
  EXPECT_STREQ(c.ports[0], "keyboard");
  EXPECT_STREQ(c.ports[1], "none");
  EXPECT_STREQ(c.ports[3], "none");
  const s32 keys[kLauncherKeys] = {29, 27, 6, 25, 43, 40, 20, 8, 26, 22, 4, 7, 82, 81, 80, 79, 12, 14, 13, 15};
  EXPECT_EQ(std::memcmp(c.keys, keys, sizeof keys), 0);
  EXPECT_EQ(c.vsync, 0);
  EXPECT_EQ(c.window_mode, 0);
  EXPECT_EQ(c.window_resolution, 1);
  EXPECT_EQ(c.internal_resolution, 0);
  EXPECT_EQ(c.aspect_ratio, 0);
  EXPECT_EQ(c.unlock_all, 0);
  EXPECT_STREQ(c.language, "en");
}

TEST_F(LauncherConfigTest, DefaultLanguageFollowsTheLocale) {
  struct Case {
    const char* lc_all;
    const char* lc_messages;
    const char* lang;
    const char* expected;
  };
  // The first variable that is not empty decides, in the order LC_ALL, LC_MESSAGES, LANG. In the
  // third row LC_ALL is empty and LC_MESSAGES says "pt", so the English LANG is not looked at; in
  // the fourth "C" wins over two Portuguese values. Only the language part counts, since pt_PT
  // gives "pt-BR" too, and a language other than Portuguese ends at "en".
  const Case cases[] = {
      {"", "", "pt_BR.UTF-8", "pt-BR"},
      {"", "", "pt_PT", "pt-BR"},
      {"", "pt", "en_US.UTF-8", "pt-BR"},
      {"C", "pt_BR", "pt_BR", "en"},
      {"", "", "de_DE", "en"},
      {"", "", "", "en"},
  };
  for (const Case& c : cases) {
    setenv("LC_ALL", c.lc_all, 1);
    setenv("LC_MESSAGES", c.lc_messages, 1);
    setenv("LANG", c.lang, 1);
    LauncherConfig cfg;
    launcher_config_set_defaults(&cfg);
    EXPECT_STREQ(cfg.language, c.expected) << c.lc_all << "/" << c.lc_messages << "/" << c.lang;
  }
}

TEST_F(LauncherConfigTest, FullFileLoads) {
  ASSERT_TRUE(load_text(json_with({}))) << err_;
  EXPECT_STREQ(err_, "");
  EXPECT_STREQ(cfg_.image_path, "games/korvane.ciso");
  EXPECT_EQ(cfg_.keyboard_port, 1);
  EXPECT_STREQ(cfg_.ports[1], "03000000:0");
  EXPECT_STREQ(cfg_.ports[2], "auto");
  EXPECT_EQ(cfg_.keys[kKeyCStickRight], 15);
  EXPECT_EQ(cfg_.vsync, 1);
  EXPECT_EQ(cfg_.window_mode, 1);
  EXPECT_EQ(cfg_.window_resolution, 3);
  EXPECT_EQ(cfg_.internal_resolution, 2);
  EXPECT_EQ(cfg_.aspect_ratio, 1);
  EXPECT_EQ(cfg_.unlock_all, 1);
}

TEST_F(LauncherConfigTest, UnopenableRegularFileFails) {
  ASSERT_TRUE(test_write_file(path_, json_with({})));
  // The file is there and valid, so this must not be taken for the missing file that loads as
  // defaults without a message.
  platform_fs_inject_fault_for_test(kFaultOpen, 1);
  EXPECT_FALSE(load());
  EXPECT_STREQ(err_, "Cannot open configuration.");
  expect_defaults(cfg_);
}

TEST_F(LauncherConfigTest, ReadFaultFails) {
  ASSERT_TRUE(test_write_file(path_, json_with({})));
  // A fault after a successful open has a message of its own, and nothing of a partly read file
  // may reach the record.
  platform_fs_inject_fault_for_test(kFaultRead, 1);
  EXPECT_FALSE(load());
  EXPECT_STREQ(err_, "Cannot read configuration.");
  expect_defaults(cfg_);
}

TEST_F(LauncherConfigTest, ValidationTable) {
  // A row without a message must load, and its check, if it has one, then looks at the record. For
  // a row with a message the loop itself checks the text and the defaults, so check stays null.
  struct Case {
    const char* what;
    std::string text;     // kMissing / kFolder: no file / a folder at the path
    const char* message;  // null: loads
    std::function<void(const LauncherConfig&)> check;
  };
  // These two markers are compared with the text of the row and never written to the file.
  const std::string kMissing = "<no file>";
  const std::string kFolder = "<folder>";
  const std::string only_required =
      std::string("{\"image_path\":\"x.iso\",\"keyboard_enabled\":false,\"keyboard_port\":2,"
                  "\"ports\":[\"none\",\"none\",\"none\",\"keyboard\"],\"keys\":") +
      kKeys20 + "}";
  // The rows also fix the order of the checks: "optional keys first" breaks both vsync and
  // image_path and expects the VSync message. String limits leave one byte for the terminator, so
  // 4095 and 79 bytes pass where 4096 and 80 fail. The language is more lenient: a wrong type, 16
  // bytes or a NUL give "en" and no error. "cut object" ends after 40 bytes, in the middle of the
  // image_path string.
  const Case cases[] = {
      {"no file", kMissing, nullptr, expect_defaults},
      {"a folder at the path", kFolder, nullptr, expect_defaults},
      {"empty file", "", "Invalid launcher JSON.", nullptr},
      {"byte-order mark", "\xEF\xBB\xBF" + json_with({}), "Invalid launcher JSON.", nullptr},
      {"top-level array", "[" + json_with({}) + "]", "Invalid launcher JSON.", nullptr},
      {"top-level string", "\"x\"", "Invalid launcher JSON.", nullptr},
      {"cut object", json_with({}).substr(0, 40), "Invalid launcher JSON.", nullptr},
      {"overflowing number", json_with({{"window_mode", "1e400"}}), "Invalid launcher JSON.", nullptr},
      {"text after the object", json_with({}) + " trailing garbage", nullptr, nullptr},
      {"exactly 64 KiB", padded(65536), nullptr, nullptr},
      {"one byte over 64 KiB", padded(65537), "Configuration exceeds 64 KiB.", nullptr},
      {"only the required keys", only_required, nullptr,
       [](const LauncherConfig& c) {
         EXPECT_STREQ(c.image_path, "x.iso");
         EXPECT_EQ(c.keyboard_enabled, 0);
         EXPECT_EQ(c.keyboard_port, 2);
         EXPECT_STREQ(c.ports[3], "keyboard");
         // From here on the keys were not in the text. The record held 0x5A in each byte before
         // the call, so these values can only come from the defaults.
         EXPECT_EQ(c.vsync, 0);
         EXPECT_EQ(c.window_mode, 0);
         EXPECT_EQ(c.window_resolution, 1);
         EXPECT_EQ(c.internal_resolution, 0);
         EXPECT_EQ(c.aspect_ratio, 0);
         EXPECT_EQ(c.unlock_all, 0);
         EXPECT_STREQ(c.language, "en");
       }},
      {"window_mode 2.0", json_with({{"window_mode", "2.0"}}), nullptr,
       [](const LauncherConfig& c) { EXPECT_EQ(c.window_mode, 2); }},
      {"window_mode 1.5", json_with({{"window_mode", "1.5"}}), "Invalid window mode.", nullptr},
      {"window_mode -1", json_with({{"window_mode", "-1"}}), "Invalid window mode.", nullptr},
      {"window_mode 3", json_with({{"window_mode", "3"}}), "Invalid window mode.", nullptr},
      {"window_mode string", json_with({{"window_mode", "\"2\""}}), "Invalid window mode.", nullptr},
      {"vsync number", json_with({{"vsync", "1"}}), "Invalid VSync setting.", nullptr},
      {"window_resolution 7", json_with({{"window_resolution", "7"}}), "Invalid window resolution.", nullptr},
      {"window_resolution 6", json_with({{"window_resolution", "6"}}), nullptr,
       [](const LauncherConfig& c) { EXPECT_EQ(c.window_resolution, 6); }},
      {"internal_resolution 5", json_with({{"internal_resolution", "5"}}), "Invalid internal resolution.", nullptr},
      {"aspect_ratio 2", json_with({{"aspect_ratio", "2"}}), "Invalid aspect ratio.", nullptr},
      {"unlock_all null", json_with({{"unlock_all", "null"}}), "Invalid unlock_all setting.", nullptr},
      {"optional keys first", json_with({{"vsync", "\"yes\""}, {"image_path", ""}}), "Invalid VSync setting.",
       nullptr},
      {"language 15 bytes", json_with({{"language", quoted(15, 'l')}}), nullptr,
       [](const LauncherConfig& c) { EXPECT_STREQ(c.language, std::string(15, 'l').c_str()); }},
      {"language 16 bytes ignored", json_with({{"language", quoted(16, 'l')}}), nullptr,
       [](const LauncherConfig& c) { EXPECT_STREQ(c.language, "en"); }},
      {"language number ignored", json_with({{"language", "7"}}), nullptr,
       [](const LauncherConfig& c) { EXPECT_STREQ(c.language, "en"); }},
      {"image_path missing", json_with({{"image_path", ""}}), "Invalid image_path.", nullptr},
      // An escaped NUL would cut a string short without a word: refused.
      {"image_path with NUL", json_with({{"image_path", "\"a\\u0000b\""}}), "Invalid image_path.", nullptr},
      {"port id with NUL", json_with({{"ports", "[\"none\",\"pad\\u0000x\",\"none\",\"none\"]"}}),
       "Invalid controller identifier.", nullptr},
      {"language with NUL ignored", json_with({{"language", "\"pt\\u0000x\""}}), nullptr,
       [](const LauncherConfig& c) { EXPECT_STREQ(c.language, "en"); }},
      {"image_path number", json_with({{"image_path", "5"}}), "Invalid image_path.", nullptr},
      {"image_path 4095 bytes", json_with({{"image_path", quoted(4095)}}), nullptr,
       [](const LauncherConfig& c) { EXPECT_EQ(std::strlen(c.image_path), 4095u); }},
      {"image_path 4096 bytes", json_with({{"image_path", quoted(4096)}}), "Invalid image_path.", nullptr},
      {"keyboard_enabled missing", json_with({{"keyboard_enabled", ""}}), "Invalid keyboard settings.", nullptr},
      {"keyboard_port missing", json_with({{"keyboard_port", ""}}), "Invalid keyboard settings.", nullptr},
      {"keyboard_port string", json_with({{"keyboard_port", "\"2\""}}), "Invalid keyboard settings.", nullptr},
      {"keyboard_port 3", json_with({{"keyboard_port", "3"}}), nullptr,
       [](const LauncherConfig& c) { EXPECT_EQ(c.keyboard_port, 3); }},
      {"keyboard_port 4", json_with({{"keyboard_port", "4"}}), "Invalid keyboard port.", nullptr},
      {"keyboard_port 0.5", json_with({{"keyboard_port", "0.5"}}), "Invalid keyboard port.", nullptr},
      {"ports missing", json_with({{"ports", ""}}), "Expected four controller ports.", nullptr},
      {"three ports", json_with({{"ports", "[\"a\",\"b\",\"c\"]"}}), "Expected four controller ports.", nullptr},
      {"ports object", json_with({{"ports", "{}"}}), "Expected four controller ports.", nullptr},
      {"port id 79 bytes", json_with({{"ports", "[" + quoted(79) + ",\"none\",\"none\",\"none\"]"}}), nullptr,
       [](const LauncherConfig& c) { EXPECT_EQ(std::strlen(c.ports[0]), 79u); }},
      {"port id 80 bytes", json_with({{"ports", "[\"none\",\"none\",\"none\"," + quoted(80) + "]"}}),
       "Invalid controller identifier.", nullptr},
      {"port id number", json_with({{"ports", "[\"none\",1,\"none\",\"none\"]"}}), "Invalid controller identifier.",
       nullptr},
      {"19 keys", json_with({{"keys", keys_list(19)}}), "Invalid keyboard bindings.", nullptr},
      {"scancodes 0 and 511", json_with({{"keys", "[0" + keys_list(19, "511").replace(0, 1, ",")}}), nullptr,
       [](const LauncherConfig& c) {
         // keys_list(19, "511") begins with "[511"; with its bracket turned into a comma and "[0"
         // put in front, the list reads "[0,511,4,...]" and has 1 + 19 = 20 entries, with both
         // ends of the valid range.
         EXPECT_EQ(c.keys[0], 0);
         EXPECT_EQ(c.keys[1], 511);
       }},
      {"scancode 512", json_with({{"keys", keys_list(20, "512")}}), "Invalid scancode.", nullptr},
      {"scancode 2.5", json_with({{"keys", keys_list(20, "2.5")}}), "Invalid scancode.", nullptr},
      {"scancode -1", json_with({{"keys", keys_list(20, "-1")}}), "Invalid scancode.", nullptr},
      {"scancode string", json_with({{"keys", keys_list(20, "\"4\"")}}), "Invalid scancode.", nullptr},
      {"21 keys", json_with({{"keys", keys_list(21)}}), "Invalid keyboard bindings.", nullptr},
      {"keys missing", json_with({{"keys", ""}}), "Invalid keyboard bindings.", nullptr},
  };
  // Two kinds of rows point path_ elsewhere, so the usual path is kept here and put back for the
  // rows that write a file.
  const std::string file_path = path_;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    bool ok;
    if (c.text == kMissing) {
      // Nothing creates this name, so load is called directly; load_text would write the file
      // first.
      path_ = dir_.file("missing.json");
      ok = load();
    } else if (c.text == kFolder) {
      path_ = dir_.path();
      ok = load();
    } else {
      path_ = file_path;
      // Each row writes the same file anew, so no row depends on the text of the one before.
      ok = load_text(c.text);
    }
    if (c.message) {
      EXPECT_FALSE(ok);
      EXPECT_STREQ(err_, c.message);
      expect_defaults(cfg_);  // nothing read before the failing key survives
    } else {
      EXPECT_TRUE(ok) << err_;
      EXPECT_STREQ(err_, "");
      // A std::function built from nullptr is empty, and calling an empty one throws.
      if (c.check) c.check(cfg_);
    }
  }
}

TEST_F(LauncherConfigTest, ErrorBufferIsCutOrSkipped) {
  // Valid JSON, but not an object, so the load fails with "Invalid launcher JSON." and there is a
  // message to cut.
  ASSERT_TRUE(test_write_file(path_, "[]"));
  char small[8];
  EXPECT_FALSE(launcher_config_load(path_.c_str(), &cfg_, small, sizeof small));
  // Seven characters and the terminator fill the eight bytes.
  EXPECT_STREQ(small, "Invalid");
  // Without a buffer the failure is still told by the return value.
  EXPECT_FALSE(launcher_config_load(path_.c_str(), &cfg_, nullptr, 0));
  char untouched[4] = "abc";
  // With size 0 not even a terminator may be written, although the pointer is valid.
  EXPECT_FALSE(launcher_config_load(path_.c_str(), &cfg_, untouched, 0));
  EXPECT_STREQ(untouched, "abc");
}

}  // namespace
