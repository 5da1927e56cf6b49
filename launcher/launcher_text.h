// Every text the launcher shows, in English and Brazilian Portuguese, keyed by
// text id; the language setting picks the table. Texts are UTF-8. Messages
// from the shared readers and the settings writer stay English in both
// languages. Also the UTF-8/UTF-16 conversions the controls need and the
// texts of the key-binding buttons.
#pragma once

#include <string>

#include "shared/launcher_config.h"

// Ids 0-88 are the launcher's fixed texts (the numbering the controls table
// uses); 89 is the hint shown after a save failed on closing the window, 90
// the card status of a card file that cannot be mounted, 91 the message when
// no program can open the saves folder, 92 the line under the reader's
// sentence when PLAY finds the path field empty, 93-97 the lines about a
// settings file that did not load (or a folder at its name).
constexpr int kUiTextCount = 98;

enum UiTextId : int {
  kUiLanguageButton = 0,
  kUiWindowTitle = 1,
  kUiHeaderSubtitle = 2,
  kUiTabPlay = 3,
  kUiPanelDisc = 7,
  kUiPanelCard = 8,
  kUiPanelStart = 9,
  kUiCardPresent = 22,
  kUiCardAbsent = 23,
  kUiPlayIdle = 24,
  kUiPlayRunning = 25,
  kUiFooter = 26,
  kUiPortLabel = 29,        // "%d" twice: the port number
  kUiPortNone = 30,
  kUiPortKeyboard = 31,
  kUiPortAuto = 32,
  kUiPortAbsent = 33,
  kUiKeyboardPortItem = 36,  // "%d": the port number
  kUiCapturing = 38,
  kUiWindowResFirst = 41,    // 41-47
  kUiInternalResFirst = 49,  // 49-53
  kUiAspectFirst = 55,       // 55-56
  kUiWindowModeFirst = 58,   // 58-60
  kUiNoController = 82,
  kUiGameMissing = 83,
  kUiLogFailed = 84,
  kUiStartFailed = 85,       // followed by the system error number
  kUiGameExitCode = 86,      // "%d": the exit code
  kUiDialogTitle = 87,
  kUiDialogFilter = 88,
  kUiCloseAgainHint = 89,
  kUiCardDamaged = 90,
  kUiNoFolderOpener = 91,    // followed by the folder's path
  kUiNoDiscChosen = 92,
  kUiSettingsFile = 93,      // followed by the settings file's path
  kUiSettingsKeptAs = 94,    // followed by the path it was kept under
  kUiSettingsNotMoved = 95,  // followed by the system's reason
  kUiSettingsFolder = 96,    // followed by the folder's path
  kUiSettingsDefaults = 97,
};

struct UiText {
  const char* text[kUiTextCount];
};

// Caption of every launcher message and the title drawn in the header.
constexpr const char kLauncherCaption[] = "Korvane Quintel Vireo 2";
constexpr const char kLauncherHeaderTitle[] = "KORVANE QUINTEL VIREO 2";

// Separators of the binding texts: name + separator + key name, or the empty
// form when the binding is cleared.
constexpr const char kBindingSeparator[] = "   \u00B7   ";
constexpr const char kBindingEmpty[] = "   \u00B7   \u2014";

// Action name of key binding i (order of LauncherKey); null outside 0..19.
const char* ui_action_name(int i);

// English for "en" and "en-US" in any case; every other value (an empty one
// included) is Portuguese.
bool ui_is_english(const char* language);

const UiText& ui_text_english();
const UiText& ui_text_portuguese();
// The table the language setting selects.
const UiText& ui_text(const char* language);
// One text of that table; "" for an id outside the table.
const char* ui_string(const char* language, int id);

// Texts with numbers: 29 (port labels, number twice), 36 (keyboard port
// items), 86 (exit code). Ids without a number come back unchanged.
std::string ui_format(const char* language, int id, int number);

// Text of key-binding button i: action name, separator and SDL's name of the
// scancode; the em-dash form for scancode 0; text 38 while i is being
// captured.
std::string ui_binding_text(const char* language, int i, s32 scancode, int capture_index);

// Strict conversions: an empty result when the input is not valid UTF-8
// (or, the other way, holds an unpaired surrogate).
std::u16string utf8_to_wide(const std::string& s);
std::string wide_to_utf8(const std::u16string& s);

// Longest prefix of s with at most max_units UTF-16 units (respectively
// max_bytes bytes) that ends on a character boundary; a character is never
// cut in two. Bytes that are not valid UTF-8 count as one character each.
std::string utf8_prefix_utf16_units(const std::string& s, size_t max_units);
std::string utf8_prefix_bytes(const std::string& s, size_t max_bytes);
