/*
 * Puts the disc's file table at its fixed place in guest RAM and reports the outcome.
 * file_table_place refuses a table that does not fit or would cover the DOL, lets the caller's
 * callback read straight into RAM, and updates the boot words only once that read succeeds.
 */
#include "shell/file_table.h"

#include <cstdio>

#include "shared/bytes.h"

namespace {

// True when the RAM ranges [a, a + an) and [b, b + bn) share a byte.
bool overlaps(u64 a, u64 an, u64 b, u64 bn) { return an && bn && a < b + bn && b < a + an; }

bool overlaps_dol(const DolHeader& h, u64 table_offset, u64 size) {
  for (const DolSection& s : h.sections) {
    // The base test must precede the subtraction, which would wrap for a lower address and give a
    // meaningless offset.
    if (s.size && s.address >= GC_RAM_BASE && overlaps(u64{s.address} - GC_RAM_BASE, s.size, table_offset, size))
      return true;
  }
  return h.bss_size && h.bss_address >= GC_RAM_BASE &&
         overlaps(u64{h.bss_address} - GC_RAM_BASE, h.bss_size, table_offset, size);
}

void store32(CpuState* cpu, u32 address, u32 value) { store_be32(cpu->ram + (address - GC_RAM_BASE), value); }

}  // namespace

FileTablePlacement file_table_place(CpuState* cpu, u64 disc_offset, u64 size, const DolHeader* dol,
                                    FileTableReadFn read, void* user, u32* arena_lo) {
  // Testing ram_size first keeps the subtraction from wrapping. With 0x1800000 bytes of RAM the
  // table may take up to 0x1400000.
  if (!cpu->ram || cpu->ram_size < kFileTableRamOffset || size > u64{cpu->ram_size} - kFileTableRamOffset)
    return FileTablePlacement::kTooBig;
  if (dol && overlaps_dol(*dol, kFileTableRamOffset, size)) return FileTablePlacement::kOverlapsDol;
  // A failed read may leave part of the table in RAM, but the boot words and *arena_lo are still
  // untouched.
  if (!read(user, disc_offset, cpu->ram + kFileTableRamOffset, size)) return FileTablePlacement::kReadFailed;
  // A size of 0x1001 gives 0x80401020, the first 32-byte boundary past the table.
  const u32 arena = static_cast<u32>((u64{kFileTableAddress} + size + 31) & ~u64{31});
  store32(cpu, kBootFileTableStart, kFileTableAddress);
  store32(cpu, kBootFileTableSize, static_cast<u32>(size));
  // Replaces the ArenaLo that dol_parse_and_load writes, so the DOL has to be loaded before the
  // table is placed.
  store32(cpu, kBootArenaLo, arena);
  *arena_lo = arena;
  return FileTablePlacement::kPlaced;
}

void file_table_report(FileTablePlacement result, u64 size, u32 arena_lo) {
  switch (result) {
    case FileTablePlacement::kPlaced:
      std::printf("[DVD VFS] FST carregada na RAM em 0x%08X (0x%08X - 0x%08X) | ArenaLo atualizado para 0x%08X\n",
                  kFileTableAddress, kFileTableAddress, static_cast<u32>(kFileTableAddress + size), arena_lo);
      std::fflush(stdout);
      break;
    case FileTablePlacement::kTooBig:
      std::fprintf(stderr, "[DVD VFS] ERRO: Memoria insuficiente para FST em 0x%08X\n", kFileTableAddress);
      break;
    case FileTablePlacement::kReadFailed:
      std::fprintf(stderr, "[DVD VFS] ERRO: Falha ao ler FST da imagem de disco!\n");
      break;
    case FileTablePlacement::kOverlapsDol:
      std::fprintf(stderr, "[DVD VFS] ERRO: FST em 0x%08X sobreporia o DOL carregado\n", kFileTableAddress);
      break;
  }
}
