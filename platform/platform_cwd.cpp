#include "platform/platform_cwd.h"

#include <unistd.h>

bool platform_set_current_directory(const char* path) { return path && *path && chdir(path) == 0; }
