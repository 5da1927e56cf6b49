/*
 * Checks the launcher's English and Portuguese texts and the string helpers around them. A
 * language string selects one of two tables, an id selects a text in it, and formatting or key
 * names are then filled in. Expected strings are written out in full, so a changed wording or a
 * damaged character fails here. Most cases pass plain values; the binding test also builds a
 * launcher state and view to see the labels as the buttons get them.
 */
#include "launcher/launcher_text.h"

#include <gtest/gtest.h>

#include <string>

#include "launcher/launcher_core.h"
#include "launcher/launcher_keys.h"

namespace {

TEST(LauncherText, LanguageSelection) {
  struct Case {
    const char* language;
    bool english;
  };
  // Letter case is ignored, but the whole string has to match: "english" and "en-GB" begin with
  // "en" and still select Portuguese, as does an empty string.
  const Case cases[] = {{"en", true},     {"EN", true},     {"En-us", true}, {"en-US", true},
                        {"en-GB", false}, {"pt-PT", false}, {"pt-BR", false}, {"", false},
                        {"english", false}};
  for (const Case& c : cases) EXPECT_EQ(ui_is_english(c.language), c.english) << c.language;
  EXPECT_FALSE(ui_is_english(nullptr));
  // Comparing addresses shows that the lookup returns the shared table itself, not a copy.
  EXPECT_EQ(&ui_text("EN"), &ui_text_english());
  EXPECT_EQ(&ui_text("en-GB"), &ui_text_portuguese());
}

TEST(LauncherText, EveryTextExistsInBothLanguages) {
  for (int id = 0; id < kUiTextCount; ++id) {
    // The null checks are fatal because building a std::string from a null pointer below would be
    // undefined behaviour.
    ASSERT_NE(ui_text_english().text[id], nullptr) << id;
    ASSERT_NE(ui_text_portuguese().text[id], nullptr) << id;
    EXPECT_NE(std::string(ui_text_english().text[id]), "") << id;
    EXPECT_NE(std::string(ui_text_portuguese().text[id]), "") << id;
  }
  // The ids just outside the range, -1 and the count itself, give an empty string, not a null
  // pointer.
  EXPECT_STREQ(ui_string("en", -1), "");
  EXPECT_STREQ(ui_string("en", kUiTextCount), "");
}

TEST(LauncherText, ExactStrings) {
  // Spelled with escapes, independently of the table's literal characters.
  EXPECT_EQ(std::string(ui_string("en", 0)), "\xF0\x9F\x8C\x90 Language: EN");
  // The first three UTF-16 units are the globe, which takes a surrogate pair, and the space after
  // it.
  EXPECT_EQ(utf8_to_wide(ui_string("pt-BR", 0)).substr(0, 3), std::u16string(u"\U0001F310 "));
  EXPECT_EQ(std::string(ui_string("en", 22)),
            "\u25CF  [ACTIVE] saves/MemoryCardA.card detected (read and write ready)");
  EXPECT_EQ(std::string(ui_string("pt-BR", 23)),
            "\u25CB  [NOVO] saves/MemoryCardA.card ser\u00E1 inicializado ao iniciar o jogo");
  EXPECT_EQ(std::string(ui_string("en", 26)),
            "Hardware-accelerated OpenGL graphics  \u00B7  Frame rate locked at 60 FPS");
  EXPECT_EQ(std::string(ui_string("en", 1)), "Korvane Quintel Vireo 2 \u2022 PC Launcher");
  EXPECT_EQ(std::string(ui_string("pt-BR", 71)), "KORVANE QUINTEL VIREO 2 \u2014 PC PORT");
  EXPECT_EQ(std::string(ui_string("pt-BR", 25)), "EM EXECU\u00C7\u00C3O");
  EXPECT_EQ(std::string(ui_string("en", 82)),
            "Select at least one physical controller or enable the virtual keyboard.");
  // Same in both tables.
  for (int id : {1, 8, 71, 42, 44, 45, 46, 47, 51, 52, 53}) {
    EXPECT_STREQ(ui_text_english().text[id], ui_text_portuguese().text[id]) << id;
  }
}

TEST(LauncherText, FormattedTexts) {
  // One number fills both places in the text.
  EXPECT_EQ(ui_format("en", kUiPortLabel, 3), "PORT 3 (PLAYER 3)");
  EXPECT_EQ(ui_format("pt-BR", kUiPortLabel, 1), "PORTA 1 (JOGADOR 1)");
  EXPECT_EQ(ui_format("pt-BR", kUiKeyboardPortItem, 4), "Jogador 4");
  EXPECT_EQ(ui_format("en", kUiGameExitCode, -1073741819),
            "The game exited with code -1073741819. See config/runtime.log.");
  EXPECT_EQ(ui_format("en", kUiPlayIdle, 5), "PLAY");  // no number in it
}

TEST(LauncherText, BindingTexts) {
  EXPECT_EQ(ui_binding_text("en", kKeyA, 29, -1), "A   \u00B7   Z");
  EXPECT_EQ(ui_binding_text("en", kKeyStart, 40, -1), "Start   \u00B7   Return");
  // Scancode 0 means unbound and shows a dash, unlike the nameless scancodes below, which leave
  // nothing after the separator.
  EXPECT_EQ(ui_binding_text("en", kKeyCStickRight, 0, -1), "C-Stick Right   \u00B7   \u2014");
  // A scancode SDL has no name for: the separator only.
  EXPECT_EQ(ui_binding_text("en", kKeyB, 300, -1), "B   \u00B7   ");
  // 511 is the highest index below SDL's limit of 512 scancodes.
  EXPECT_EQ(ui_binding_text("en", kKeyB, 511, -1), "B   \u00B7   ");

  LauncherState st;
  launcher_state_init(&st, "/nowhere");
  std::snprintf(st.settings.language, sizeof st.settings.language, "pt-BR");
  // Slot 3 is unbound and slot 7 waits for a key, so one update has to produce the dash, the
  // prompt and ordinary labels side by side.
  st.settings.keys[3] = 0;
  st.capture_index = 7;
  LauncherView view;
  update_binding_buttons(st, &view);
  for (int i = 0; i < kLauncherKeys; ++i) {
    if (i == 7) {
      EXPECT_EQ(view.binding_text[i], "Pressione uma tecla...");
    } else {
      EXPECT_NE(view.binding_text[i], "Pressione uma tecla...") << i;
    }
  }
  EXPECT_EQ(view.binding_text[3], "Y   \u00B7   \u2014");
}

TEST(LauncherText, Utf8Conversions) {
  // The four characters take 1, 2, 3 and 4 bytes, 10 in all, and 1 + 1 + 1 + 2 = 5 UTF-16 units.
  const std::string s = "a\u00E9\u20AC\U0001F310";
  const std::u16string w = utf8_to_wide(s);
  EXPECT_EQ(w, std::u16string(u"a\u00E9\u20AC\U0001F310"));
  EXPECT_EQ(w.size(), 5u);
  EXPECT_EQ(wide_to_utf8(w), s);
  // One malformed sequence empties the whole result; even the valid "a" before it is dropped.
  EXPECT_EQ(utf8_to_wide("a\xC3"), u"");            // cut sequence
  EXPECT_EQ(utf8_to_wide("\xC0\xAF"), u"");         // overlong
  EXPECT_EQ(utf8_to_wide("\xED\xA0\x80"), u"");     // surrogate
  // A lone surrogate is refused in this direction too.
  EXPECT_EQ(wide_to_utf8(std::u16string(1, char16_t(0xD800))), "");

  // Prefixes never cut a character: U+1F310 is 2 units and 4 bytes.
  EXPECT_EQ(utf8_prefix_utf16_units(s, 4), "a\u00E9\u20AC");
  EXPECT_EQ(utf8_prefix_utf16_units(s, 5), s);
  // The first three characters use 6 bytes and the last needs 4 more, so a limit of 9 drops it
  // whole.
  EXPECT_EQ(utf8_prefix_bytes(s, 9), "a\u00E9\u20AC");
  EXPECT_EQ(utf8_prefix_bytes(s, 2), "a");
  EXPECT_EQ(utf8_prefix_bytes(s, 10), s);
  // The literal is split because "\xFFc" would be read as one longer hex escape. Unlike the
  // conversions, the prefix keeps malformed bytes.
  EXPECT_EQ(utf8_prefix_bytes("ab\xFF" "c", 3), "ab\xFF");  // a stray byte is one character
}

}  // namespace
