/*
 * Loads a DOL into guest RAM from a file or a memory buffer, both read through DolReader. dol_load
 * opens the file and hands it to dol_parse_and_load, which checks the entry point, the BSS and the
 * sections against RAM before it writes anything to the guest. Zeroing, section copies, boot block
 * and registers follow in that order, and the highest end address met on the way decides the low
 * arena bound.
 */
#include "shell/dol_loader.h"

#include <sys/types.h>

#include <cstring>

#include "cpu/mem.h"
#include "shared/bytes.h"
#include "shared/dol_format.h"
#include "shared/file_utf8.h"

namespace {

// Positions the reader at an absolute offset of the DOL.
bool reader_seek(DolReader* reader, u64 offset) {
  if (reader->file) {
    // Seeking past the end of a file can succeed, so a section that lies there shows up as a short
    // read in the caller.
    if (offset > static_cast<u64>(INT64_MAX)) return false;
    return fseeko(reader->file, static_cast<off_t>(offset), SEEK_SET) == 0;
  }
  if (offset > reader->size) return false;
  reader->position = offset;
  return true;
}

// A range [address, address + size) that lies inside guest RAM, compared in
// 64-bit arithmetic.
bool in_ram(u32 address, u32 size, u32 ram_size) {
  if (address < GC_RAM_BASE) return false;
  const u64 offset = u64{address} - GC_RAM_BASE;
  // The first test keeps the subtraction from wrapping. With 0x1800000 bytes of RAM, address
  // 0x817FFF00 has offset 0x17FFF00, which leaves room for at most 0x100 bytes.
  return offset <= ram_size && u64{size} <= u64{ram_size} - offset;
}

}  // namespace

u64 dol_reader_read(void* destination, u64 length, DolReader* reader) {
  if (!reader || (!destination && length)) return 0;
  if (reader->file) return std::fread(destination, 1, static_cast<size_t>(length), reader->file);
  // A request for more than is left copies nothing and keeps position where it was, whereas fread
  // would deliver the part that exists.
  if (!reader->buffer || reader->position > reader->size || length > reader->size - reader->position) return 0;
  if (length) std::memcpy(destination, reader->buffer + reader->position, static_cast<size_t>(length));
  reader->position += length;
  return length;
}

bool dol_parse_and_load(DolReader* reader, CpuState* cpu) {
  if (!reader || !cpu) return false;

  // 1. Header.
  u8 raw[kDolHeaderSize];
  // The header comes from the reader's current position but section offsets are absolute, so the
  // reader has to arrive at the start of the DOL.
  if (dol_reader_read(raw, kDolHeaderSize, reader) != kDolHeaderSize) {
    std::fprintf(stderr, "ERRO: Cabecalho do DOL corrompido ou truncado!\n");
    return false;
  }

  // 2. Decode.
  DolHeader h;
  dol_parse_header(raw, kDolHeaderSize, &h);
  std::printf("[DOL Loader] Loading verified boot image\n");
  std::printf("[DOL Loader] Entry point: 0x%08X\n", h.entry);
  std::printf("[DOL Loader] BSS: 0x%08X (tamanho: %u bytes)\n", h.bss_address, h.bss_size);

  // 3. Validate against guest RAM. A record without RAM has nowhere to load.
  const u32 ram_size = cpu->ram_size;
  if (!cpu->ram) return false;
  if (h.entry < GC_RAM_BASE || u64{h.entry} - GC_RAM_BASE >= ram_size) return false;
  if (h.bss_size != 0 && !in_ram(h.bss_address, h.bss_size, ram_size)) return false;
  for (const DolSection& s : h.sections) {
    // Sections of size 0 are skipped here and in the load loop, so their addresses may hold
    // anything.
    if (s.size != 0 && !in_ram(s.address, s.size, ram_size)) return false;
  }

  // 4. BSS first, so that sections inside it keep their contents.
  u32 end = 0;
  if (h.bss_size != 0) {
    std::memset(cpu->ram + (h.bss_address - GC_RAM_BASE), 0, h.bss_size);
    std::printf("  -> BSS zerada: 0x%08X - 0x%08X (%u bytes)\n", h.bss_address, h.bss_address + h.bss_size,
                h.bss_size);
    end = h.bss_address + h.bss_size;
  }

  // 5. Text sections 0-6, then data sections 0-10.
  for (int i = 0; i < kDolSections; ++i) {
    const DolSection& s = h.sections[i];
    if (s.size == 0) continue;
    if (!reader_seek(reader, s.file_offset)) return false;
    if (dol_reader_read(cpu->ram + (s.address - GC_RAM_BASE), s.size, reader) != s.size) return false;
    const bool text = i < kDolTextSections;
    std::printf("  -> Carregada %s%d: 0x%08X - 0x%08X (%u bytes)\n", text ? ".text" : ".data",
                text ? i : i - kDolTextSections, s.address, s.address + s.size, s.size);
    // Sections need not be in address order, so end keeps the maximum, not the last value.
    if (s.address + s.size > end) end = s.address + s.size;
  }

  // 6. The game's .data3 marker word, through the normal read path.
  std::printf("  -> Verificacao .data3 (0x%08X): 0x%08X\n", kDolData3Probe, mem_read32(cpu, kDolData3Probe));

  // 7. Boot block.
  u32 arena_lo = (end + 31u) & ~31u;
  if (arena_lo < kDolArenaLoMin) arena_lo = kDolArenaLoMin;
  mem_write32(cpu, 0x80000020u, kDolBootMagic);
  mem_write32(cpu, 0x80000024u, kDolBootVersion);
  mem_write32(cpu, 0x80000028u, ram_size);
  mem_write32(cpu, 0x8000002Cu, kDolConsoleType);
  mem_write32(cpu, 0x80000030u, arena_lo);
  mem_write32(cpu, 0x80000034u, kDolArenaHi);
  mem_write32(cpu, 0x800000F8u, kDolBusClock);
  mem_write32(cpu, 0x800000FCu, kDolCpuClock);

  // 8. Entry registers: stack, small-data anchors (data sections 3 and 4).
  cpu->pc = h.entry;
  cpu->gpr[1] = kDolInitialStack;
  cpu->gpr[13] = h.sections[kDolTextSections + 3].address;
  cpu->gpr[2] = h.sections[kDolTextSections + 4].address;

  std::printf("[DOL Loader] Inicializacao concluida. Stack = 0x%08X, Arena = 0x%08X - 0x%08X\n", kDolInitialStack,
              arena_lo, kDolArenaHi);
  std::fflush(stdout);
  return true;
}

bool dol_load(const char* path, CpuState* cpu) {
  if (!path) return false;
  FILE* f = fopen_utf8(path, "rb");
  if (!f) return false;
  DolReader reader{f, nullptr, 0, 0};
  const bool ok = dol_parse_and_load(&reader, cpu);
  std::fclose(f);
  return ok;
}
