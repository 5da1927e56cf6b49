// DOL loader: validates a DOL header against guest RAM, clears the BSS,
// copies the sections to their guest addresses, writes the boot block the
// console's boot program leaves in low memory and sets the entry registers.
#pragma once

#include <cstddef>
#include <cstdio>

#include "cpu/cpu_state.h"
#include "shared/types.h"

// Source of a DOL: an open file (all reads go to it when non-null) or an
// in-memory image.
struct DolReader {
  FILE* file;
  const u8* buffer;
  u64 size;      // bytes in buffer
  u64 position;  // next byte to read from buffer
};
static_assert(sizeof(DolReader) == 32);
static_assert(offsetof(DolReader, buffer) == 8);
static_assert(offsetof(DolReader, size) == 16);
static_assert(offsetof(DolReader, position) == 24);

// Boot block values.
constexpr u32 kDolBootMagic = 0x0D15EA5Eu;
constexpr u32 kDolBootVersion = 1;
constexpr u32 kDolConsoleType = 2;
constexpr u32 kDolArenaLoMin = 0x80400000u;
constexpr u32 kDolArenaHi = 0x817FEC60u;
constexpr u32 kDolBusClock = 162000000u;
constexpr u32 kDolCpuClock = 486000000u;
constexpr u32 kDolInitialStack = 0x817FFF00u;
constexpr u32 kDolData3Probe = 0x803BF258u;

// Reads up to length bytes. File: fread's count. Memory: 0 when length
// exceeds the bytes left, else copies them, advances and returns length.
u64 dol_reader_read(void* destination, u64 length, DolReader* reader);

// Parses, validates, clears the BSS, loads the sections, writes the boot
// block and sets pc, r1, r2 and r13. True on success; after a failure past
// validation guest RAM may be partly written.
bool dol_parse_and_load(DolReader* reader, CpuState* cpu);

// Opens the UTF-8 path ("rb") and loads it with a file reader.
bool dol_load(const char* path, CpuState* cpu);
