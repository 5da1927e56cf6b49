// The settings writer: the controls into the working LauncherConfig, and the
// record as JSON into config/launcher_config.json, in the one byte form the
// reader (shared/launcher_config.h) loads back to the same record.
#pragma once

#include <cstddef>
#include <string>

#include "launcher/launcher_core.h"

constexpr const char kSaveFailedSentence[] = "Cannot save configuration (check folder permissions).";
constexpr size_t kPathFieldMaxUnits = 4095;  // UTF-16 units taken from the path field

// The JSON text of the settings: 13 members in key order, picojson's pretty
// form, one final line feed. False only when memory runs out.
bool launcher_config_to_json(const LauncherConfig& cfg, std::string* out);

// Writes the settings to path (UTF-8) through write_file_atomic; on failure
// err receives kSaveFailedSentence (cut to err_size; nothing when err is null
// or err_size 0) and the previous file is unchanged.
bool launcher_config_save(const char* path_utf8, const LauncherConfig& cfg, char* err, size_t err_size);

// Copies the controls into the settings: the path field (at most 4,095
// UTF-16 units, then at most 4,095 bytes, cut between characters), the list
// selections, the checkboxes and the port lists. A selection outside its
// list (none, or an index the list does not have) keeps the previous value,
// so the record always holds what the reader accepts.
void read_controls_into_config(LauncherState* st, const LauncherView& view);

// The one writer of config/launcher_config.json under the launcher folder.
// A settings file that did not load and could not be moved aside at start
// is moved first; *notice (when given) then receives the lines that tell the
// user where it went, else "". While it stays at its name nothing is written
// over it: false, with kSaveFailedSentence in err as for a failed write.
bool launcher_write_settings_file(LauncherState* st, char* err, size_t err_size, std::string* notice);

// The message of a failed save: the writer's sentence, then while a settings
// file that did not load stays at its name its path and why it was not
// moved, or that a folder has the file's name.
std::string launcher_save_failure_text(const LauncherState& st, const char* sentence);

// read_controls_into_config, then launcher_write_settings_file; shows its
// notice, and on failure the failure text, and returns false then.
bool save_launcher_settings(LauncherState* st, const LauncherView& view, LauncherHost* host);
