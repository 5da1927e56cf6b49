// The process's current folder.
#pragma once

// Makes path (UTF-8) the current folder; false when it cannot be changed.
bool platform_set_current_directory(const char* path);
