// Finds a data file (the default disc image, the extracted DOL) of a run
// without "--portable", when the program is started from a build or working
// folder instead of its install folder.
#pragma once

#include <cstddef>

constexpr size_t kDataPathSize = 4096;

// Tries, in order: name, "../../" name, "../" name, then (when SDL can report
// the executable's folder) that folder + name and that folder + "../../" name.
// The first candidate that opens for reading wins: true with its path in out
// (kDataPathSize bytes). False when none opens, with out empty. Candidates
// longer than kDataPathSize - 1 characters are not tried.
bool find_data_file(const char* name, char* out);

// The same search with the executable's folder given (with its trailing
// separator; null when unknown).
bool find_data_file_from(const char* name, const char* exe_folder, char* out);
