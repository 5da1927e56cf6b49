// The user settings in config/launcher_config.json, written by the launcher
// and obeyed by the game program. The defaults and validation rules here are
// the only ones in the system.
#pragma once

#include <cstddef>

#include "shared/types.h"

constexpr int kLauncherPorts = 4;
constexpr int kLauncherKeys = 20;
constexpr size_t kLauncherImagePathSize = 4096;
constexpr size_t kLauncherPortIdSize = 80;
constexpr size_t kLauncherLanguageSize = 16;
constexpr size_t kLauncherConfigMaxBytes = 65536;

// Order of the keyboard bindings in `keys`.
enum LauncherKey : int {
  kKeyA = 0, kKeyB, kKeyX, kKeyY, kKeyZ, kKeyStart, kKeyL, kKeyR,
  kKeyStickUp, kKeyStickDown, kKeyStickLeft, kKeyStickRight,
  kKeyDpadUp, kKeyDpadDown, kKeyDpadLeft, kKeyDpadRight,
  kKeyCStickUp, kKeyCStickDown, kKeyCStickLeft, kKeyCStickRight,
};

// Plain fixed-size record; strings are UTF-8 and NUL-terminated.
struct LauncherConfig {
  char image_path[kLauncherImagePathSize];  // as the user chose it; may be relative
  u8 keyboard_enabled;                      // 0 or 1
  s32 keyboard_port;                        // 0..3
  char ports[kLauncherPorts][kLauncherPortIdSize];  // device id, "keyboard", "none" or "auto"
  s32 keys[kLauncherKeys];                  // SDL scancodes, order of LauncherKey
  u8 vsync;                                 // 0 or 1
  s32 window_mode;                          // 0 windowed, 1 desktop fullscreen, 2 exclusive
  s32 window_resolution;                    // index into the window-size table
  s32 internal_resolution;                  // index into the internal-scale table
  s32 aspect_ratio;                         // 0 4:3, 1 16:9
  u8 unlock_all;                            // 0 or 1
  char language[kLauncherLanguageSize];     // "pt-BR" or "en" by default
};

static_assert(sizeof(LauncherConfig) == 4544, "LauncherConfig layout");
static_assert(offsetof(LauncherConfig, keyboard_enabled) == 4096, "LauncherConfig layout");
static_assert(offsetof(LauncherConfig, keyboard_port) == 4100, "LauncherConfig layout");
static_assert(offsetof(LauncherConfig, ports) == 4104, "LauncherConfig layout");
static_assert(offsetof(LauncherConfig, keys) == 4424, "LauncherConfig layout");
static_assert(offsetof(LauncherConfig, vsync) == 4504, "LauncherConfig layout");
static_assert(offsetof(LauncherConfig, window_mode) == 4508, "LauncherConfig layout");
static_assert(offsetof(LauncherConfig, aspect_ratio) == 4520, "LauncherConfig layout");
static_assert(offsetof(LauncherConfig, unlock_all) == 4524, "LauncherConfig layout");
static_assert(offsetof(LauncherConfig, language) == 4525, "LauncherConfig layout");

// Clears the record and writes every default (the language from the user's
// locale: "pt-BR" for any Portuguese locale, otherwise "en").
void launcher_config_set_defaults(LauncherConfig* cfg);

// Reads the settings file at path into cfg. A missing file (or a folder at the
// path) is not a failure: cfg then holds the defaults. On failure returns false,
// cfg holds the defaults (never a partly loaded state) and err receives one
// English sentence (cut to err_size; nothing when err is null or err_size 0).
// err is cleared on entry.
bool launcher_config_load(const char* path_utf8, LauncherConfig* cfg, char* err, size_t err_size);
