#include "shell/game_args.h"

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

  for (int i = 1; i < argc; ++i) {
    if (is(argv[i], "--portable")) a.portable = true;
  }
  // "--disc" takes the next argument when there is one; the last one wins.
  for (int i = 1; i + 1 < argc; ++i) {
    if (is(argv[i], "--disc")) {
      a.disc_path = argv[i + 1];
      ++i;
    }
  }
  for (int i = 1; i < argc; ++i) {
    if (is(argv[i], "--unlock-all")) {
      a.unlock_set = true;
      a.unlock_all = true;
    } else if (is(argv[i], "--no-unlock-all")) {
      a.unlock_set = true;
      a.unlock_all = false;
    }
  }
  // The three value options, tested one after the other on each position; a
  // malformed number keeps the configured value.
  for (int i = 1; i < argc; ++i) {
    if (is(argv[i], "--window-res") && i + 1 < argc) {
      long v = 0;
      if (game_parse_int(argv[i + 1], &v) && v >= 0 && v < kWindowSizeCount) {
        a.window_res_set = true;
        a.window_res = static_cast<int>(v);
      }
      ++i;
    }
    if (i < argc && is(argv[i], "--internal-scale") && i + 1 < argc) {
      float v = 0;
      if (game_parse_float(argv[i + 1], &v)) {
        a.internal_scale_set = true;
        a.internal_scale = v;
      }
      ++i;
    }
    if (i < argc && is(argv[i], "--aspect-ratio") && i + 1 < argc) {
      long v = 0;
      if (game_parse_int(argv[i + 1], &v)) {
        a.aspect_set = true;
        a.aspect_ratio = (v == 1) ? 1 : 0;
      }
      ++i;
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
  }
  return "";
}
