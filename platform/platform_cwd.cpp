/*
 * Wraps chdir and getcwd; both functions reject null, and the reader writes its output only after
 * getcwd succeeds.
 */
#include "platform/platform_cwd.h"

#include <unistd.h>

#include <climits>
#include <string>

bool platform_set_current_directory(const char* path) { return path && *path && chdir(path) == 0; }

bool platform_current_directory(std::string* out) {
  if (!out) return false;
  char buf[PATH_MAX];
  if (!getcwd(buf, sizeof buf)) return false;
  *out = buf;
  return true;
}
