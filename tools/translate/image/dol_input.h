// The DOL a build translates, read and checked the same way by the
// translator and by the digest step: its sections inside guest RAM and some
// text inside the runtime's translated code range (dol_check_translatable).
#pragma once

#include <cstddef>
#include <vector>

#include "recompiled/recompiled.h"
#include "shared/dol_format.h"

constexpr DolLimits kTranslatedDolLimits{GC_RAM_BASE, u64{GC_RAM_BASE} + GC_RAM_SIZE, kInitRegionStart, kTextEnd};

// Largest DOL the build tools read (a whole DOL is a few MiB).
constexpr u64 kDolInputMaxBytes = u64{256} << 20;

enum class DolInput {
  kOk,          // *data holds the file, which can be translated
  kUnreadable,  // missing or unreadable (or grew past kDolInputMaxBytes while read)
  kRefused,     // not a translatable DOL, or larger than kDolInputMaxBytes: reason holds the sentence
};

// Looks at the first bytes before reading the whole file, so a disc image is
// named as one whatever its size.
DolInput dol_input_read(const char* path, std::vector<u8>* data, char* reason, size_t reason_size);
