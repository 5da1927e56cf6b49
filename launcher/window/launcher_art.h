// The launcher's artwork, drawn by tools/launcher_art at build time and
// embedded as PNG files: the window icon and the Credits picture.
#pragma once

#include <cstddef>

extern const unsigned char kLauncherIconPng[];
extern const size_t kLauncherIconPngSize;
extern const unsigned char kLauncherMascotPng[];
extern const size_t kLauncherMascotPngSize;
