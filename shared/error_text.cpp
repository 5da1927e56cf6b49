/*
 * Formats failure messages into caller-owned buffers, leaving the cut and the terminator to
 * vsnprintf; clearing goes through the same setter and its buffer checks.
 */
#include "shared/error_text.h"

#include <cstdarg>
#include <cstdio>

void error_set(char* err, size_t err_size, const char* fmt, ...) {
  if (!err || err_size == 0) return;
  if (!fmt) {
    err[0] = '\0';
    return;
  }
  va_list ap;
  va_start(ap, fmt);
  const int n = std::vsnprintf(err, err_size, fmt, ap);
  va_end(ap);
  if (n < 0) err[0] = '\0';  // an encoding error leaves no partial text
}

void error_clear(char* err, size_t err_size) { error_set(err, err_size, "%s", ""); }
