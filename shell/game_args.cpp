#include "shell/game_args.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

bool is(const char* a, const char* b) { return std::strcmp(a, b) == 0; }

bool parse_unsigned(const char* text, int base, u32* out) {
  if (!text || !*text || text[0] == '-' || text[0] == '+' || text[0] == ' ') return false;
  errno = 0;
  char* end = nullptr;
  const unsigned long long v = std::strtoull(text, &end, base);
  if (errno != 0 || *end != '\0' || v > 0xFFFFFFFFull) return false;
  *out = static_cast<u32>(v);
  return true;
}

// The developer mode named by the arguments, or false for a normal run.
bool parse_developer_mode(int argc, const char* const* argv, GameArgs* a) {
  if (argc < 2) return false;
  const char* opt = argv[1];
  if (argc == 2 && is(opt, "--self-test")) {
    a->mode = GameMode::kSelfTest;
    return true;
  }
  if (argc >= 3 && argc <= 5 && is(opt, "--gx-validate-decode")) {
    a->mode = GameMode::kGxValidateDecode;
    a->dev_path = argv[2];
    a->scalar = argc >= 4 && is(argv[3], "scalar");
    a->count = 0;
    if (argc == 5 && !game_parse_u32_decimal(argv[4], &a->count)) a->count = 0;
    return true;
  }
  if ((argc == 4 || argc == 5) && is(opt, "--gx-replay")) {
    a->mode = GameMode::kGxReplay;
    a->dev_path = argv[2];
    a->dev_path2 = argv[3];
    a->software = argc == 5 && is(argv[4], "software");
    return true;
  }
  if (argc == 3 && is(opt, "--lua-probe")) {
    a->mode = GameMode::kLuaProbe;
    a->dev_path = argv[2];
    return true;
  }
  if (argc == 7 && is(opt, "--guest-call")) {
    a->mode = GameMode::kGuestCall;
    a->dev_path = argv[2];
    for (int i = 0; i < 4; ++i) {
      if (!game_parse_u32_auto(argv[3 + i], &a->call[i])) a->call[i] = 0;
    }
    return true;
  }
  return false;
}

}  // namespace

bool game_parse_int(const char* text, long* out) {
  if (!text || !*text) return false;
  errno = 0;
  char* end = nullptr;
  const long v = std::strtol(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0') return false;
  // strtol skips leading white space; a number has none.
  if (text[0] == ' ' || text[0] == '\t' || text[0] == '\n') return false;
  *out = v;
  return true;
}

bool game_parse_float(const char* text, float* out) {
  if (!text || !*text || text[0] == ' ' || text[0] == '\t' || text[0] == '\n') return false;
  errno = 0;
  char* end = nullptr;
  const float v = std::strtof(text, &end);
  if (end == text || *end != '\0' || !std::isfinite(v) || errno == ERANGE) return false;
  *out = v;
  return true;
}

bool game_parse_u32_auto(const char* text, u32* out) { return parse_unsigned(text, 0, out); }
bool game_parse_u32_decimal(const char* text, u32* out) { return parse_unsigned(text, 10, out); }

GameArgs game_parse_args(int argc, const char* const* argv) {
  GameArgs a;
  if (parse_developer_mode(argc, argv, &a)) return a;

  // What each argument is to the passes below: nothing yet, an option name,
  // or a value an option took. The passes are independent, as the options
  // are: each one looks at every position.
  enum Role : u8 { kUnused, kName, kValue };
  std::vector<u8> role(argc > 0 ? static_cast<size_t>(argc) : 0, kUnused);
  auto note = [&a](ArgIssue issue, int index, const char* option, const char* text) {
    a.notes.push_back(ArgNote{issue, index, option, text ? text : ""});
  };

  for (int i = 1; i < argc; ++i) {
    if (is(argv[i], "--portable")) {
      a.portable = true;
      role[i] = kName;
    }
  }
  // "--disc" takes the next argument when there is one; the last one wins.
  for (int i = 1; i < argc; ++i) {
    if (!is(argv[i], "--disc")) continue;
    role[i] = kName;
    if (i + 1 >= argc) {
      note(ArgIssue::kMissingValue, i, "--disc", "--disc");
      break;
    }
    a.disc_path = argv[i + 1];
    if (role[i + 1] == kUnused) role[i + 1] = kValue;
    // Without "--portable" the first two arguments are the paths anyway.
    if (!a.portable && i + 1 > 2) note(ArgIssue::kNeedsPortable, i + 1, "--disc", argv[i + 1]);
    ++i;
  }
  for (int i = 1; i < argc; ++i) {
    if (is(argv[i], "--unlock-all")) {
      a.unlock_set = true;
      a.unlock_all = true;
      role[i] = kName;
    } else if (is(argv[i], "--no-unlock-all")) {
      a.unlock_set = true;
      a.unlock_all = false;
      role[i] = kName;
    }
  }
  // The three value options, tested one after the other on each position; a
  // malformed number keeps the configured value.
  auto take_value = [&](int i, const char* option) {
    role[i] = kName;
    if (i + 1 < argc) {
      if (role[i + 1] == kUnused) role[i + 1] = kValue;
      return true;
    }
    note(ArgIssue::kMissingValue, i, option, option);
    return false;
  };
  for (int i = 1; i < argc; ++i) {
    if (is(argv[i], "--window-res") && take_value(i, "--window-res")) {
      const char* text = argv[i + 1];
      long v = 0;
      if (!game_parse_int(text, &v)) {
        note(ArgIssue::kNotANumber, i + 1, "--window-res", text);
      } else if (v < 0 || v >= kWindowSizeCount) {
        note(ArgIssue::kOutOfRange, i + 1, "--window-res", text);
      } else {
        a.window_res_set = true;
        a.window_res = static_cast<int>(v);
      }
      ++i;
    }
    if (i < argc && is(argv[i], "--internal-scale") && take_value(i, "--internal-scale")) {
      const char* text = argv[i + 1];
      float v = 0;
      if (game_parse_float(text, &v)) {
        a.internal_scale_set = true;
        a.internal_scale = v;
        if (!(v >= kEfbScaleMin && v <= kEfbScaleMax)) {
          note(ArgIssue::kOutOfRange, i + 1, "--internal-scale", text);
        }
      } else {
        note(ArgIssue::kNotANumber, i + 1, "--internal-scale", text);
      }
      ++i;
    }
    if (i < argc && is(argv[i], "--aspect-ratio") && take_value(i, "--aspect-ratio")) {
      const char* text = argv[i + 1];
      long v = 0;
      if (game_parse_int(text, &v)) {
        a.aspect_set = true;
        a.aspect_ratio = (v == 1) ? 1 : 0;
        if (v != 0 && v != 1) note(ArgIssue::kOutOfRange, i + 1, "--aspect-ratio", text);
      } else {
        note(ArgIssue::kNotANumber, i + 1, "--aspect-ratio", text);
      }
      ++i;
    }
  }
  // "--help" and "--version" anywhere but as an option's value; the first
  // one answers and nothing is started.
  for (int i = 1; i < argc; ++i) {
    if (role[i] == kValue) continue;
    if (is(argv[i], "--help") || is(argv[i], "--version")) {
      a.mode = is(argv[i], "--help") ? GameMode::kHelp : GameMode::kVersion;
      a.notes.clear();
      return a;
    }
  }
  if (!a.portable) {
    if (argc > 1) {
      a.has_dol_arg = true;
      a.dol_arg = argv[1];
    }
    if (argc > 2) {
      a.has_disc_arg = true;
      a.disc_arg = argv[2];
    }
  }
  // What no pass used. Without "--portable" the first two arguments are the
  // paths whatever they are; one that looks like an option is said so.
  for (int i = 1; i < argc; ++i) {
    const bool dash = argv[i][0] == '-' && argv[i][1] != '\0';
    if (!a.portable && i <= 2) {
      if (dash) note(ArgIssue::kReadAsPath, i, "", argv[i]);
      continue;
    }
    if (role[i] != kUnused) continue;
    note(dash ? ArgIssue::kUnknownOption : ArgIssue::kStrayArgument, i, "", argv[i]);
  }
  std::stable_sort(a.notes.begin(), a.notes.end(),
                   [](const ArgNote& x, const ArgNote& y) { return x.index < y.index; });
  return a;
}

const char* game_mode_option(GameMode mode) {
  switch (mode) {
    case GameMode::kRun:
      return "";
    case GameMode::kSelfTest:
      return "--self-test";
    case GameMode::kGxValidateDecode:
      return "--gx-validate-decode";
    case GameMode::kGxReplay:
      return "--gx-replay";
    case GameMode::kLuaProbe:
      return "--lua-probe";
    case GameMode::kGuestCall:
      return "--guest-call";
    case GameMode::kHelp:
      return "--help";
    case GameMode::kVersion:
      return "--version";
  }
  return "";
}
