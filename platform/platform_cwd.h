// The process's current folder.
#pragma once

#include <string>

// Makes path (UTF-8) the current folder; false when it cannot be changed.
bool platform_set_current_directory(const char* path);

// The current folder (UTF-8 as the system gives it); false when it cannot be
// determined.
bool platform_current_directory(std::string* out);
