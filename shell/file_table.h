// Placement of the disc's file table (FST) in guest RAM at 0x80400000, where
// the boot program leaves it, with the boot block words that point at it and
// ArenaLo moved past it.
#pragma once

#include <cstddef>

#include "cpu/cpu_state.h"
#include "shared/dol_format.h"

constexpr u32 kFileTableAddress = 0x80400000u;
constexpr u32 kFileTableRamOffset = 0x400000u;
constexpr u32 kBootArenaLo = 0x80000030u;
constexpr u32 kBootFileTableStart = 0x80000038u;
constexpr u32 kBootFileTableSize = 0x8000003Cu;

enum class FileTablePlacement {
  kPlaced,
  kTooBig,       // RAM below 4 MiB or the table larger than RAM - 4 MiB
  kReadFailed,   // the disc read failed
  kOverlapsDol,  // the table would overwrite a loaded DOL section or the BSS
};

// Reads size bytes at the disc offset into dst; false on failure.
using FileTableReadFn = bool (*)(void* user, u64 disc_offset, u8* dst, u64 size);

// Copies the table to 0x80400000 and on success writes the boot block words
// (start, size, ArenaLo := (0x80400000 + size + 31) rounded down to 32).
// dol (may be null) names the loaded DOL whose sections and BSS the table must
// not overwrite. *arena_lo receives the new ArenaLo on success.
FileTablePlacement file_table_place(CpuState* cpu, u64 disc_offset, u64 size, const DolHeader* dol,
                                    FileTableReadFn read, void* user, u32* arena_lo);

// The message of a placement result (standard error for failures, standard
// output for success), printed with its newline.
void file_table_report(FileTablePlacement result, u64 size, u32 arena_lo);
