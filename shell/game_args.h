// The game program's command line, read by one pure function: which
// developer mode (if any) the arguments name, "--help" and "--version", and
// the options of a normal run with the arguments it does not use as written.
// Nothing here touches the file system, SDL or global state.
#pragma once

#include <string>
#include <vector>

#include "shared/types.h"

enum class GameMode {
  kRun,               // a normal run of the game
  kSelfTest,          // "--self-test" (exactly one argument)
  kGxValidateDecode,  // "--gx-validate-decode" FILE [scalar [COUNT]]
  kGxReplay,          // "--gx-replay" CAPTURE OUT [software]
  kLuaProbe,          // "--lua-probe" DUMP
  kGuestCall,         // "--guest-call" DUMP PC R3 R4 R5
  kHelp,              // "--help": the usage text, nothing started
  kVersion,           // "--version": program name and version
};

// An argument of a normal run that is not used as written. Start-up says
// each one once on standard error.
enum class ArgIssue {
  kUnknownOption,   // begins with '-' and names no option: ignored
  kStrayArgument,   // a word that no option takes: ignored
  kReadAsPath,      // begins with '-' but, without "--portable", is the DOL (index 1) or disc (index 2) path
  kMissingValue,    // a value option in last position: ignored
  kNeedsPortable,   // "--disc" without "--portable": its path is not used
  kNotANumber,      // a value option's text is not a number of its kind: the setting stays
  kOutOfRange,      // a number outside the option's range: the setting stays, is clamped or is 0
};

struct ArgNote {
  ArgIssue issue;
  int index;            // position in argv
  std::string option;   // the option ("--window-res"), empty for a lone argument
  std::string text;     // the argument or value as given
};

// Window size table index range of "--window-res" and the settings file.
constexpr int kWindowSizeCount = 7;
// The internal EFB scale is held to [1, 4] (times the console's 640 x 528).
constexpr float kEfbScaleMin = 1.0f;
constexpr float kEfbScaleMax = 4.0f;

struct GameArgs {
  GameMode mode = GameMode::kRun;

  // ---- developer modes ----
  std::string dev_path;     // argv[2] of every developer mode
  std::string dev_path2;    // argv[3] of "--gx-replay"
  bool scalar = false;      // "--gx-validate-decode ... scalar"
  u32 count = 0;            // "--gx-validate-decode ... scalar COUNT"
  bool software = false;    // "--gx-replay ... software"
  u32 call[4] = {0, 0, 0, 0};  // "--guest-call": guest PC, r3, r4, r5

  // ---- normal run ----
  bool portable = false;         // "--portable" anywhere
  std::string disc_path;         // the last "--disc" value (used in portable mode)
  bool unlock_set = false;       // an "--unlock-all" / "--no-unlock-all" was given
  bool unlock_all = false;       // the last of them
  bool window_res_set = false;   // a valid "--window-res" (0..6) was given
  int window_res = 0;
  bool internal_scale_set = false;  // a finite "--internal-scale" number was given
  float internal_scale = 1.0f;
  bool aspect_set = false;       // a well-formed "--aspect-ratio" integer was given
  int aspect_ratio = 0;          // 0 or 1 (other integers give 0)
  std::string dol_arg;           // argv[1] when not portable (empty when absent)
  std::string disc_arg;          // argv[2] when not portable (empty when absent)
  bool has_dol_arg = false;
  bool has_disc_arg = false;

  // Arguments not used as written, in argument order.
  std::vector<ArgNote> notes;
};

// Parses argv[0..argc-1]. Developer modes are recognised by exact text and
// exact argument count, before anything else. Otherwise the first "--help" or
// "--version" that is not an option's value asks for that answer; any other
// list is a normal run.
GameArgs game_parse_args(int argc, const char* const* argv);

// Strict numbers: the whole text must be the number (no trailing bytes, no
// overflow); false leaves *out untouched.
bool game_parse_int(const char* text, long* out);
bool game_parse_float(const char* text, float* out);  // finite values only
bool game_parse_u32_auto(const char* text, u32* out);  // base 10, 0x hex, leading-0 octal
bool game_parse_u32_decimal(const char* text, u32* out);

// Name of a developer mode as its option reads ("--self-test", ...).
const char* game_mode_option(GameMode mode);
