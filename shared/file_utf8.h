// File helpers shared by both programs. Every path is UTF-8; invalid UTF-8
// makes a helper fail (false or null). They never log and hold no state. A
// failed fopen_utf8, ensure_directory or write_file_atomic leaves the reason
// in errno (the failing system call's, EILSEQ for invalid UTF-8, EISDIR or
// EINVAL for a name that is not a regular file, ENOTDIR for a folder name
// taken by something else), so that callers can tell the user why.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

#include "shared/types.h"

// Strict UTF-8 test: no overlong forms, no surrogates, nothing above U+10FFFF.
bool utf8_is_valid(const char* s, size_t len);

// Folder of the running executable (no trailing separator, the root kept)
// with its NUL. False when it does not fit into size bytes; out untouched then.
bool exe_directory_utf8(char* out, size_t size);

// True when the path exists (links followed) and is a regular file.
bool file_is_regular(const char* path);

// fopen with a UTF-8 path. Refuses invalid UTF-8 and anything that exists but
// is not a regular file (folders, devices, FIFOs).
FILE* fopen_utf8(const char* path, const char* mode);

// Folder part of a path: everything before its last "/", trailing
// separators dropped, the root kept; empty when the path has none (the
// current folder). The folder that write_file_atomic creates for a target.
std::string path_folder_part(const std::string& path);

// Creates the folder and every missing parent; true when the path names a
// folder afterwards (an existing folder is no error, a regular file is).
bool ensure_directory(const char* path);

// Replaces the file at path with exactly size bytes of data: writes
// "<path>.tmp" (creating missing parent folders first), flushes it to disk,
// renames it over the target and flushes the folder. On any failure the
// temporary file is removed and the target keeps its previous content.
bool write_file_atomic(const char* path, const void* data, size_t size);

// Outcome of reading a whole stream.
enum FileReadResult : int {
  kFileReadOk = 0,
  kFileReadTooLarge,  // more than the allowed bytes arrived
  kFileReadError,     // the stream reported a read error (or memory ran out)
};

// Reads f from its position to its end into *out (replaced), in pieces, and
// stops as soon as more than max_size bytes have arrived, so a file that
// grows or lies about its size costs at most max_size plus one piece.
FileReadResult read_stream_bounded(FILE* f, u64 max_size, std::vector<u8>* out);

// The whole-file reader: opens path with fopen_utf8 ("rb", so only regular
// files) and reads it with read_stream_bounded. False when the file cannot be
// opened or read or holds more than max_size bytes; *out is then empty.
bool read_file_bounded(const char* path, u64 max_size, std::vector<u8>* out);
