/*
 * Moves the settings from the controls to the disk and guards a settings file that could not be
 * read. A save runs from read_controls_into_config through launcher_write_settings_file and
 * launcher_config_save to an atomic write of the JSON text. When loading fails, the old file is
 * renamed to a kept name; if that fails too, st->settings_unmoved stays set and the writer retries
 * the rename before it writes. The message builders read the same flag and its errno, so these
 * must be updated before a text is built.
 */
#include "launcher/launcher_settings.h"

#include <picojson.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "launcher/launcher_text.h"
#include "platform/platform_fs.h"
#include "shared/file_utf8.h"

namespace {

// strnlen stops at the array's size, so a field filled to its last byte without a terminator is
// not read past its end.
std::string bounded(const char* s, size_t size) { return std::string(s, strnlen(s, size)); }

void set_error(char* err, size_t err_size, const char* msg) {
  if (!err || err_size == 0) return;
  std::snprintf(err, err_size, "%s", msg);
}

// Cuts by bytes and always terminates: with size 4, "abcdef" becomes "abc". size must be at least
// 1, and a cut may fall inside a UTF-8 character unless the caller has shortened the text first.
void copy_field(char* dst, size_t size, const std::string& s) {
  const size_t n = s.size() < size ? s.size() : size - 1;
  std::memcpy(dst, s.data(), n);
  dst[n] = '\0';
}

// A list selection, or the previous value when the list has no such item.
s32 selection_or(int sel, int items, s32 previous) { return sel >= 0 && sel < items ? sel : previous; }

}  // namespace

bool launcher_config_to_json(const LauncherConfig& cfg, std::string* out) {
  if (!out) return false;
  try {
    // picojson::object is a std::map, so the members come out sorted by name whatever the order of
    // these assignments.
    picojson::object o;
    o["version"] = picojson::value(1.0);
    o["image_path"] = picojson::value(bounded(cfg.image_path, sizeof cfg.image_path));
    o["keyboard_enabled"] = picojson::value(cfg.keyboard_enabled != 0);
    o["keyboard_port"] = picojson::value(static_cast<double>(cfg.keyboard_port));
    o["vsync"] = picojson::value(cfg.vsync != 0);
    o["window_mode"] = picojson::value(static_cast<double>(cfg.window_mode));
    o["window_resolution"] = picojson::value(static_cast<double>(cfg.window_resolution));
    o["internal_resolution"] = picojson::value(static_cast<double>(cfg.internal_resolution));
    o["aspect_ratio"] = picojson::value(static_cast<double>(cfg.aspect_ratio));
    o["unlock_all"] = picojson::value(cfg.unlock_all != 0);
    const std::string language = bounded(cfg.language, sizeof cfg.language);
    // A record without a language is written as pt-BR, which ui_text also resolves to the
    // Portuguese table.
    o["language"] = picojson::value(language.empty() ? std::string("pt-BR") : language);
    picojson::array ports;
    for (int i = 0; i < kLauncherPorts; ++i) ports.emplace_back(bounded(cfg.ports[i], sizeof cfg.ports[i]));
    o["ports"] = picojson::value(ports);
    picojson::array keys;
    // JSON numbers are doubles in picojson; a 32-bit scancode converts to one without loss.
    for (int i = 0; i < kLauncherKeys; ++i) keys.emplace_back(static_cast<double>(cfg.keys[i]));
    o["keys"] = picojson::value(keys);
    *out = picojson::value(o).serialize(true);
  } catch (...) {
    return false;
  }
  return true;
}

bool launcher_config_save(const char* path_utf8, const LauncherConfig& cfg, char* err, size_t err_size) {
  if (err && err_size > 0) err[0] = '\0';
  std::string text;
  // The tests run in order and stop at the first failure, so nothing is written without a path or
  // a complete text. The three causes give the same sentence.
  if (!path_utf8 || !launcher_config_to_json(cfg, &text) || !write_file_atomic(path_utf8, text.data(), text.size())) {
    set_error(err, err_size, kSaveFailedSentence);
    return false;
  }
  return true;
}

void read_controls_into_config(LauncherState* st, const LauncherView& view) {
  LauncherConfig& c = st->settings;
  // The unit limit is applied first, then the byte limit. A path of 5,000 "é" is cut to 4,095
  // characters (8,190 bytes), then to 2,047 characters (4,094 bytes), because one more would need
  // 4,096.
  const std::string path = utf8_prefix_bytes(utf8_prefix_utf16_units(view.path_text, kPathFieldMaxUnits),
                                             kLauncherImagePathSize - 1);
  copy_field(c.image_path, sizeof c.image_path, path);
  c.window_mode = selection_or(view.window_mode_sel, kWindowModeItems, c.window_mode);
  c.window_resolution = selection_or(view.window_res_sel, kWindowResItems, c.window_resolution);
  c.internal_resolution = selection_or(view.internal_res_sel, kInternalResItems, c.internal_resolution);
  c.aspect_ratio = selection_or(view.aspect_sel, kAspectItems, c.aspect_ratio);
  c.vsync = view.vsync_checked ? 1 : 0;
  c.unlock_all = view.unlock_checked ? 1 : 0;
  c.keyboard_enabled = view.keyboard_checked ? 1 : 0;
  c.keyboard_port = selection_or(view.keyboard_port_sel, kLauncherPorts, c.keyboard_port);
  for (int k = 0; k < kLauncherPorts; ++k) {
    const int s = view.port_sel[k];
    // The index is looked up in the choices the lists were built from. While choices is empty,
    // before the first refresh, the saved identifiers stay as they are.
    if (s >= 0 && static_cast<size_t>(s) < st->choices.size()) {
      copy_field(c.ports[k], sizeof c.ports[k], st->choices[s]);
    }
  }
}

namespace {

// Moves the settings file that did not load to its kept name (an older kept
// file is replaced); false with the system's reason in *reason.
bool move_settings_aside(const std::string& path, const std::string& kept, int* reason) {
  // Cleared first so that a stale error is not reported as the reason; if the rename fails without
  // setting errno, EIO stands in.
  errno = 0;
  if (platform_fs_rename(path.c_str(), kept.c_str())) return true;
  *reason = errno != 0 ? errno : EIO;
  return false;
}

std::string kept_settings_path(const LauncherState& st) {
  return launcher_path(st, kLauncherSettingsFile) + kLauncherSettingsKeptSuffix;
}

// "Settings file: <path>" and what became of it, one line each.
std::string settings_file_lines(const LauncherState& st) {
  // The flag picks the second line: the reason the file is still in place, or the name it was kept
  // under. Callers must have set it already.
  const char* lang = st.settings.language;
  std::string text = ui_string(lang, kUiSettingsFile) + launcher_path(st, kLauncherSettingsFile) + "\n";
  if (st.settings_unmoved) return text + ui_string(lang, kUiSettingsNotMoved) + std::strerror(st.settings_unmoved_errno);
  return text + ui_string(lang, kUiSettingsKeptAs) + kept_settings_path(st);
}

}  // namespace

// Returns the loader's result, while *message tells whether the user needs to be told something:
// it is empty after a normal load. A folder at the file's name gives true together with a message.
bool launcher_load_settings(LauncherState* st, std::string* message) {
  char err[256];
  const std::string path = launcher_path(*st, kLauncherSettingsFile);
  std::string text;
  const bool loaded = launcher_config_load(path.c_str(), &st->settings, err, sizeof err);
  const char* lang = st->settings.language;  // the defaults' language when the file did not load
  if (!loaded) {
    // Kept before anything can write over it: every way out of the launcher
    // saves the settings.
    const std::string kept = kept_settings_path(*st);
    int reason = 0;
    // Remembered for the whole session: launcher_write_settings_file and
    // launcher_save_failure_text both act on it.
    st->settings_unmoved = !move_settings_aside(path, kept, &reason);
    st->settings_unmoved_errno = reason;
    if (st->settings_unmoved) {
      std::fprintf(stderr,
                   "[Launcher] The settings file %s did not load (%s) and cannot be moved aside to %s: %s. The "
                   "launcher starts with the default settings and saves none over it.\n",
                   path.c_str(), err, kept.c_str(), std::strerror(reason));
    } else {
      std::fprintf(stderr,
                   "[Launcher] The settings file %s did not load (%s); it was kept as %s and the launcher starts "
                   "with the default settings.\n",
                   path.c_str(), err, kept.c_str());
    }
    text = std::string(err) + "\n\n" + settings_file_lines(*st) + "\n" + ui_string(lang, kUiSettingsDefaults);
  } else if (platform_fs_path_kind(path.c_str()) == kPathDirectory) {
    std::fprintf(stderr,
                 "[Launcher] %s is a folder, not a settings file: the launcher starts with the default settings "
                 "and cannot save them until the folder is moved or removed.\n",
                 path.c_str());
    text = ui_string(lang, kUiSettingsFolder) + path + "\n" + ui_string(lang, kUiSettingsDefaults);
  }
  std::fflush(stderr);
  if (message) *message = text;
  return loaded;
}

bool launcher_write_settings_file(LauncherState* st, char* err, size_t err_size, std::string* notice) {
  if (notice) notice->clear();
  const std::string path = launcher_path(*st, kLauncherSettingsFile);
  // The user may have fixed the folder's permissions or removed the file since the start, so the
  // move is tried again at each save until it succeeds or the file is gone.
  if (st->settings_unmoved) {
    const std::string kept = kept_settings_path(*st);
    int reason = 0;
    if (move_settings_aside(path, kept, &reason)) {
      // Cleared before settings_file_lines below, which would otherwise report the file as not
      // moved.
      st->settings_unmoved = false;
      std::fprintf(stderr, "[Launcher] The settings file %s that did not load was kept as %s.\n", path.c_str(),
                   kept.c_str());
      std::fflush(stderr);
      if (notice) *notice = settings_file_lines(*st);
    } else if (platform_fs_path_kind(path.c_str()) == kPathMissing) {
      st->settings_unmoved = false;  // removed meanwhile: nothing is left to write over
    } else {
      // The newest reason replaces the one from the start, so the failure text shows why this
      // attempt failed.
      st->settings_unmoved_errno = reason;
      set_error(err, err_size, kSaveFailedSentence);
      return false;
    }
  }
  return launcher_config_save(path.c_str(), st->settings, err, err_size);
}

std::string launcher_save_failure_text(const LauncherState& st, const char* sentence) {
  std::string text = sentence;
  const std::string path = launcher_path(st, kLauncherSettingsFile);
  // The flag is tested first because it carries a specific reason; a plain write failure adds
  // nothing to the sentence.
  if (st.settings_unmoved) {
    text += "\n\n" + settings_file_lines(st);
  } else if (platform_fs_path_kind(path.c_str()) == kPathDirectory) {
    text += "\n\n" + std::string(ui_string(st.settings.language, kUiSettingsFolder)) + path;
  }
  return text;
}

bool save_launcher_settings(LauncherState* st, const LauncherView& view, LauncherHost* host) {
  read_controls_into_config(st, view);
  char err[256];
  std::string notice;
  const bool saved = launcher_write_settings_file(st, err, sizeof err, &notice);
  // Shown before the result is examined, because the old file may have been moved even when the
  // write after it failed.
  if (host && !notice.empty()) host->show_message(notice);
  if (saved) {
    st->close_save_failed = false;
    return true;
  }
  if (host) host->show_message(launcher_save_failure_text(*st, err));
  return false;
}
