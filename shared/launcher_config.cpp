#include "shared/launcher_config.h"

#include <picojson.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/platform_locale.h"
#include "shared/error_text.h"
#include "shared/file_utf8.h"

namespace {

constexpr s32 kDefaultKeys[kLauncherKeys] = {
    29, 27, 6, 25, 43, 40, 20, 8,  // A B X Y Z Start L R   (Z X C V Tab Return Q E)
    26, 22, 4, 7,                  // stick                 (W S A D)
    82, 81, 80, 79,                // D-pad                 (arrows)
    12, 14, 13, 15,                // C-stick               (I K J L)
};

void copy_string(char* dst, const std::string& s) {
  std::memcpy(dst, s.data(), s.size());
  dst[s.size()] = '\0';
}

// A JSON string fits a field of `size` bytes when it is shorter than the
// field and holds no NUL ("\u0000" would otherwise cut it short unnoticed).
bool fits_field(const picojson::value& v, size_t size) {
  if (!v.is<std::string>()) return false;
  const std::string& s = v.get<std::string>();
  return s.size() < size && s.find('\0') == std::string::npos;
}

bool integral_in(const picojson::value& v, double lo, double hi, s32* out) {
  if (!v.is<double>()) return false;
  const double d = v.get<double>();
  if (!(d == std::floor(d)) || d < lo || d > hi) return false;
  *out = static_cast<s32>(d);
  return true;
}

// Optional integral setting: absent keeps the default.
bool optional_int(const picojson::object& o, const char* key, double lo, double hi, s32* field) {
  const auto it = o.find(key);
  if (it == o.end()) return true;
  return integral_in(it->second, lo, hi, field);
}

bool optional_bool(const picojson::object& o, const char* key, u8* field) {
  const auto it = o.find(key);
  if (it == o.end()) return true;
  if (!it->second.is<bool>()) return false;
  *field = it->second.get<bool>() ? 1 : 0;
  return true;
}

// Validates the parsed object into cfg (which starts at the defaults);
// returns null on success, else the sentence of the first failure.
const char* apply_settings(const picojson::object& o, LauncherConfig* cfg) {
  if (!optional_bool(o, "vsync", &cfg->vsync)) return "Invalid VSync setting.";
  if (!optional_int(o, "window_mode", 0, 2, &cfg->window_mode)) return "Invalid window mode.";
  if (!optional_int(o, "window_resolution", 0, 6, &cfg->window_resolution)) return "Invalid window resolution.";
  if (!optional_int(o, "internal_resolution", 0, 4, &cfg->internal_resolution)) {
    return "Invalid internal resolution.";
  }
  if (!optional_int(o, "aspect_ratio", 0, 1, &cfg->aspect_ratio)) return "Invalid aspect ratio.";
  if (!optional_bool(o, "unlock_all", &cfg->unlock_all)) return "Invalid unlock_all setting.";
  const auto lang = o.find("language");
  if (lang != o.end() && fits_field(lang->second, kLauncherLanguageSize)) {
    copy_string(cfg->language, lang->second.get<std::string>());
  }

  const auto path = o.find("image_path");
  if (path == o.end() || !fits_field(path->second, kLauncherImagePathSize)) return "Invalid image_path.";
  copy_string(cfg->image_path, path->second.get<std::string>());

  const auto kb = o.find("keyboard_enabled");
  const auto kp = o.find("keyboard_port");
  if (kb == o.end() || !kb->second.is<bool>() || kp == o.end() || !kp->second.is<double>()) {
    return "Invalid keyboard settings.";
  }
  cfg->keyboard_enabled = kb->second.get<bool>() ? 1 : 0;
  if (!integral_in(kp->second, 0, 3, &cfg->keyboard_port)) return "Invalid keyboard port.";

  const auto ports = o.find("ports");
  if (ports == o.end() || !ports->second.is<picojson::array>() ||
      ports->second.get<picojson::array>().size() != kLauncherPorts) {
    return "Expected four controller ports.";
  }
  const picojson::array& pa = ports->second.get<picojson::array>();
  for (int i = 0; i < kLauncherPorts; ++i) {
    if (!fits_field(pa[i], kLauncherPortIdSize)) return "Invalid controller identifier.";
    copy_string(cfg->ports[i], pa[i].get<std::string>());
  }

  const auto keys = o.find("keys");
  if (keys == o.end() || !keys->second.is<picojson::array>() ||
      keys->second.get<picojson::array>().size() != kLauncherKeys) {
    return "Invalid keyboard bindings.";
  }
  const picojson::array& ka = keys->second.get<picojson::array>();
  for (int i = 0; i < kLauncherKeys; ++i) {
    // Scancodes are below 512; 511.5 fails the integral test.
    if (!integral_in(ka[i], 0, 511, &cfg->keys[i])) return "Invalid scancode.";
  }
  return nullptr;
}

}  // namespace

void launcher_config_set_defaults(LauncherConfig* cfg) {
  if (!cfg) return;
  std::memset(cfg, 0, sizeof *cfg);
  cfg->keyboard_enabled = 1;
  cfg->keyboard_port = 0;
  std::snprintf(cfg->ports[0], kLauncherPortIdSize, "%s", "keyboard");
  for (int i = 1; i < kLauncherPorts; ++i) std::snprintf(cfg->ports[i], kLauncherPortIdSize, "%s", "none");
  std::memcpy(cfg->keys, kDefaultKeys, sizeof kDefaultKeys);
  cfg->window_resolution = 1;
  std::snprintf(cfg->language, kLauncherLanguageSize, "%s", platform_locale_is_portuguese() ? "pt-BR" : "en");
}

bool launcher_config_load(const char* path_utf8, LauncherConfig* cfg, char* err, size_t err_size) {
  error_clear(err, err_size);
  if (!cfg) return false;
  launcher_config_set_defaults(cfg);

  FILE* f = fopen_utf8(path_utf8, "rb");
  if (!f) {
    if (file_is_regular(path_utf8)) {
      error_set(err, err_size, "Cannot open configuration.");
      return false;
    }
    return true;  // no file (or not a file): the defaults stand
  }

  // Everything below may allocate, and picojson throws on some input (a
  // number that overflows a double, for one); nothing may escape.
  const char* failure = nullptr;
  std::vector<u8> text;
  const FileReadResult r = read_stream_bounded(f, kLauncherConfigMaxBytes, &text);
  if (r == kFileReadTooLarge) failure = "Configuration exceeds 64 KiB.";
  if (r == kFileReadError) failure = "Cannot read configuration.";
  std::fclose(f);

  if (!failure) {
    try {
      picojson::value root;
      std::string parse_error;
      const char* begin = reinterpret_cast<const char*>(text.data());
      picojson::parse(root, begin, begin + text.size(), &parse_error);
      if (!parse_error.empty() || !root.is<picojson::object>()) {
        failure = "Invalid launcher JSON.";
      } else {
        LauncherConfig work = *cfg;
        failure = apply_settings(root.get<picojson::object>(), &work);
        if (!failure) *cfg = work;
      }
    } catch (...) {
      failure = "Invalid launcher JSON.";
    }
  }
  if (failure) {
    launcher_config_set_defaults(cfg);
    error_set(err, err_size, "%s", failure);
    return false;
  }
  return true;
}
