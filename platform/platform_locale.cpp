#include "platform/platform_locale.h"

#include <cstdlib>
#include <cstring>

bool platform_locale_is_portuguese() {
  // POSIX precedence for message catalogues: LC_ALL, then LC_MESSAGES, then LANG.
  static const char* const kVars[] = {"LC_ALL", "LC_MESSAGES", "LANG"};
  for (const char* name : kVars) {
    const char* v = std::getenv(name);
    if (v && *v) return std::strncmp(v, "pt", 2) == 0;
  }
  return false;
}
