// Font lookup through fontconfig: the file of an installed face by family
// and weight, or of any face that has a given character.
#pragma once

#include <string>

enum PlatformFontWeight : int {
  kFontRegular = 0,
  kFontSemibold,
  kFontBold,
};

struct PlatformFontFile {
  std::string path;
  int index = 0;  // face index inside the file
};

// The installed face of `family` closest to `weight`. False when fontconfig
// offers only a face of another family (its substitute is not taken).
bool platform_font_find(const char* family, PlatformFontWeight weight, PlatformFontFile* out);

// Any installed face that holds the character `codepoint`; false when none.
bool platform_font_find_for_char(char32_t codepoint, PlatformFontFile* out);
