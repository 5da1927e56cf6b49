// The guest address ranges that the translated code covers: the start-up
// code, then the text range right after it. The runtime's tables
// (recompiled/recompiled.h), the translator and the link blocks
// (shared/link_blocks.h) are all laid over exactly these.
#pragma once

#include "shared/types.h"

constexpr u32 kInitRegionStart = 0x80003100u;  // first instruction of the start-up code
constexpr u32 kInitRegionEnd = 0x800034C0u;    // one past its last instruction
constexpr u32 kTextStart = 0x800034C0u;
constexpr u32 kTextEnd = 0x802E1340u;  // one past the last instruction
