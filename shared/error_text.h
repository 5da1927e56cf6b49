// The one setter of caller-supplied error buffers: every reader that reports
// failures as "one sentence into err, cut to err_size" writes through it.
#pragma once

#include <cstddef>

// Formats into err with snprintf semantics (cut to err_size, always
// NUL-terminated). Nothing is written when err is null or err_size is 0; a
// null format writes the empty string.
void error_set(char* err, size_t err_size, const char* fmt, ...) __attribute__((format(printf, 3, 4)));

// Sets err to the empty string (same rules for a null or empty buffer).
void error_clear(char* err, size_t err_size);
