// The program image: the DOL's sections laid over the translated code
// ranges, decoded slot by slot, and the layout of units and windows.
#include <algorithm>

#include "shared/bytes.h"
#include "tools/translate/image/dol_input.h"
#include "tools/translate/ir/program.h"

namespace kt {

// The shift by 14 makes 16 KiB units, so it agrees with unit_start and unit_end only while
// kChunkBytes is 0x4000; kInitEnd + 0x4000 is then the first address of unit 2.
u32 unit_of(u32 addr) {
  if (addr < kInitEnd) return 0;
  return 1 + ((addr - kInitEnd) >> 14);
}

u32 unit_start(u32 unit) { return unit == 0 ? kCodeBase : kInitEnd + (unit - 1) * kChunkBytes; }

u32 unit_end(u32 unit) {
  if (unit == 0) return kInitEnd;
  const u32 e = kInitEnd + unit * kChunkBytes;
  return e > kCodeEnd ? kCodeEnd : e;
}

u32 table_index_of(u32 addr) { return guest_block_table_index(addr); }

std::vector<Window> layout_windows() {
  std::vector<Window> out;
  out.reserve(kWindowCount);
  for (u32 u = 0; u < kUnits; ++u) {
    const u32 s = unit_start(u), e = unit_end(u);
    for (u32 a = s; a < e;) {
      // Steps to the next 128-byte boundary but never past the unit's end: 0x80003150 would give
      // 0x80003180. A unit that starts or ends off a boundary gets a shorter window there.
      const u32 next = std::min((a & ~127u) + 128, e);
      out.push_back({a, next, u, table_index_of(a), false});
      a = next;
    }
  }
  return out;
}

bool program_load_dol(const u8* data, u64 size, Program* prog, std::string* error) {
  char reason[512];
  // Runs before anything is written to prog, so a refused image leaves it unchanged.
  if (!dol_check_translatable(data, size, kTranslatedDolLimits, reason, sizeof reason)) {
    *error = reason;
    return false;
  }
  DolHeader h;
  dol_parse_header(data, size, &h);
  prog->words.assign(kSlots, 0);
  prog->code.assign(kSlots, 0);
  prog->illegal.assign(kSlots, 0);
  prog->insns.assign(kSlots, Insn{});
  prog->entry = h.entry;
  prog->text_words_outside = 0;
  prog->sections.clear();
  for (int i = 0; i < kDolSections; ++i) {
    const DolSection& s = h.sections[i];
    if (s.size == 0) continue;
    const u64 off = s.file_offset, len = s.size;
    if (len > size || off > size - len) continue;  // dol_check_translatable refused these already
    // Data sections are kept too, as copies, so program_read_word does not depend on the caller's
    // buffer.
    prog->sections.push_back({s.address, std::vector<u8>(data + off, data + off + len)});
  }
  for (int i = 0; i < kDolTextSections; ++i) {
    const DolSection& s = h.sections[i];
    for (u64 o = 0; o < s.size; o += 4) {
      const u64 a = s.address + o;
      if (a < kCodeBase || a >= kCodeEnd) {
        ++prog->text_words_outside;
        continue;
      }
      const u32 slot = slot_of(static_cast<u32>(a));
      // Where text sections overlap, the later one wins.
      prog->words[slot] = load_be32(data + s.file_offset + o);
      prog->code[slot] = 1;
    }
  }
  for (u32 slot = 0; slot < kSlots; ++slot) {
    if (!prog->code[slot]) continue;
    prog->insns[slot] = decode_insn(prog->words[slot], addr_of(slot));
    if (!prog->insns[slot].valid()) {
      // An undecodable word moves from code to illegal, so no slot has both flags set; its raw
      // value stays in words.
      prog->code[slot] = 0;
      prog->illegal[slot] = 1;
    }
  }
  return true;
}

bool program_read_word(const Program& p, u32 addr, u32* out) {
  for (const DolBytes& s : p.sections) {
    const u64 off = u64{addr} - s.address, n = s.bytes.size();
    // Testing n < 4 first keeps n - 4 from wrapping. With 8 bytes, offset 4 is the last accepted,
    // and a word straddling two sections is not found.
    if (addr < s.address || n < 4 || off > n - 4) continue;
    *out = load_be32(s.bytes.data() + off);
    return true;
  }
  return false;
}

}  // namespace kt
