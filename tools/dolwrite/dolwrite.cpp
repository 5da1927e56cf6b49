/*
 * Converts in two steps that meet in a DolImage: one copies section contents out of the ELF bytes,
 * the other lays them out as a DOL. The ELF step checks structure only; RAM bounds, section
 * counts, overlaps and the entry point are judged by the validation that the build step runs
 * first. Offsets and lengths are widened to u64, and each bounds test compares an offset with the
 * size before subtracting it, so that neither sums nor differences wrap.
 */
#include "tools/dolwrite/dolwrite.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "shared/bytes.h"
#include "shared/dol_format.h"
#include "shared/error_text.h"

namespace {

constexpr u32 kShtNobits = 8;
constexpr u32 kShtNull = 0;
constexpr u32 kShfAlloc = 0x2;
constexpr u32 kShfExecinstr = 0x4;
constexpr u64 kElfHeaderSize = 52;
constexpr u64 kElfSectionHeaderSize = 40;

// Name of section `index` from the section-name string table, or "?".
const char* section_name(const u8* data, u64 size, u64 strtab_off, u64 strtab_size, u32 name) {
  // A table size of 0 stands for "no usable string table", and it also keeps the subtraction below
  // above zero.
  if (strtab_size == 0 || name >= strtab_size) return "?";
  const u8* p = data + strtab_off + name;
  const u64 room = strtab_size - name;
  // The name goes to a %s, so its terminator must lie inside the table; otherwise printing would
  // run on into whatever follows.
  if (!std::memchr(p, 0, room)) return "?";
  (void)size;
  return reinterpret_cast<const char*>(p);
}

const char* kind_name(bool text) { return text ? "text" : "data"; }

}  // namespace

// Sections are appended while the headers are walked, so after a false return out may hold those
// gathered before the error; use it only after true.
bool dolwrite_read_elf(const u8* data, u64 size, DolImage* out, char* err, size_t err_size) {
  error_clear(err, err_size);
  if (!out) return false;
  try {
    *out = DolImage{};
    // The size test comes first because the loads below use fixed offsets up to byte 51. The
    // literal is split because "\x7FE" would read the E as another hex digit.
    if (!data || size < kElfHeaderSize || std::memcmp(data, "\x7F" "ELF", 4) != 0) {
      error_set(err, err_size, "not an ELF file");
      return false;
    }
    // Class and byte order are settled before any multi-byte field is read, since every load below
    // assumes big-endian 32-bit fields.
    if (data[4] != 1 || data[5] != 2) {
      error_set(err, err_size, "not a 32-bit big-endian ELF file");
      return false;
    }
    if (load_be16(data + 18) != 20) {
      error_set(err, err_size, "not a PowerPC ELF file (machine %u)", load_be16(data + 18));
      return false;
    }
    const u32 entry = load_be32(data + 24);
    const u64 shoff = load_be32(data + 32);
    const u64 shentsize = load_be16(data + 46);
    const u64 shnum = load_be16(data + 48);
    const u64 shstrndx = load_be16(data + 50);
    // shentsize is the stride between headers, so entries longer than 40 bytes are accepted. With
    // size 1000 and shoff 900, three 40-byte entries need 120 bytes where 100 remain, and the file
    // is refused.
    if (shnum == 0 || shentsize < kElfSectionHeaderSize || shoff > size || shnum * shentsize > size - shoff) {
      error_set(err, err_size, "ELF section header table is missing or lies outside the file");
      return false;
    }
    u64 strtab_off = 0, strtab_size = 0;
    // A missing or out-of-range name table is no error: names serve only the messages, which then
    // show "?".
    if (shstrndx < shnum) {
      const u8* sh = data + shoff + shstrndx * shentsize;
      const u64 off = load_be32(sh + 16);
      const u64 len = load_be32(sh + 20);
      if (load_be32(sh + 4) != kShtNobits && off <= size && len <= size - off) {
        strtab_off = off;
        strtab_size = len;
      }
    }

    u64 bss_start = 0, bss_end = 0;
    bool have_bss = false;
    for (u64 i = 0; i < shnum; ++i) {
      const u8* sh = data + shoff + i * shentsize;
      const u32 type = load_be32(sh + 4);
      const u32 flags = load_be32(sh + 8);
      const u64 addr = load_be32(sh + 12);
      const u64 off = load_be32(sh + 16);
      const u64 len = load_be32(sh + 20);
      // Sections that take no memory in the running program are skipped before the bounds checks,
      // so a strange offset in an empty or unallocated section does not reject the file.
      if (type == kShtNull || !(flags & kShfAlloc) || len == 0) continue;
      const char* name = section_name(data, size, strtab_off, strtab_size, load_be32(sh + 0));
      if (type == kShtNobits) {
        // Ending exactly at 2^32 is allowed: 0xFFFFFF00 plus 0x100 passes, plus 0x101 does not.
        if (addr + len > 0xFFFFFFFFull + 1) {
          error_set(err, err_size, "section %s wraps around the 32-bit address space", name);
          return false;
        }
        // The range grows to cover all such sections, gaps included: 0x80003000 (0x100 bytes) and
        // 0x80005000 (0x20 bytes) give 0x80003000 with size 0x2020. have_bss is needed because the
        // initial start of 0 would otherwise win every comparison.
        if (!have_bss || addr < bss_start) bss_start = addr;
        if (!have_bss || addr + len > bss_end) bss_end = addr + len;
        have_bss = true;
        continue;
      }
      if (off > size || len > size - off) {
        error_set(err, err_size, "contents of section %s lie outside the file", name);
        return false;
      }
      DolImageSection s;
      s.address = static_cast<u32>(addr);
      s.text = (flags & kShfExecinstr) != 0;
      s.bytes.assign(data + off, data + off + len);
      out->sections.push_back(std::move(s));
    }
    if (have_bss) {
      // Only a span from 0 to 2^32 gets here; cast to u32 its size would become 0.
      if (bss_end - bss_start > 0xFFFFFFFFull) {
        error_set(err, err_size, "uninitialised data range is larger than 4 GiB");
        return false;
      }
      out->bss_address = static_cast<u32>(bss_start);
      out->bss_size = static_cast<u32>(bss_end - bss_start);
    }
    out->entry = entry;
    return true;
  } catch (const std::bad_alloc&) {
    error_set(err, err_size, "out of memory while reading the ELF file");
    return false;
  }
}

bool dolwrite_validate(const DolImage& image, char* err, size_t err_size) {
  error_clear(err, err_size);
  size_t texts = 0, datas = 0;
  // Pointers into image.sections, so sorting leaves the caller's order alone and copies no
  // contents.
  std::vector<const DolImageSection*> used;
  for (const DolImageSection& s : image.sections) {
    if (s.bytes.empty()) continue;
    const u64 start = s.address;
    const u64 len = s.bytes.size();
    // A section may end exactly at the end of RAM: at 0x817FFFF0, 0x10 bytes fit and 0x11 do not.
    if (start < kDolWriteRamStart || start > kDolWriteRamEnd || len > kDolWriteRamEnd - start) {
      error_set(err, err_size, "%s section at 0x%08X (%llu bytes) lies outside guest RAM 0x80000000-0x817FFFFF",
                kind_name(s.text), s.address, static_cast<unsigned long long>(len));
      return false;
    }
    (s.text ? texts : datas) += 1;
    used.push_back(&s);
  }
  if (texts > static_cast<size_t>(kDolTextSections)) {
    error_set(err, err_size, "too many text sections (%zu, a DOL holds at most %d)", texts, kDolTextSections);
    return false;
  }
  if (datas > static_cast<size_t>(kDolDataSections)) {
    error_set(err, err_size, "too many data sections (%zu, a DOL holds at most %d)", datas, kDolDataSections);
    return false;
  }
  // Once sorted by address, comparing neighbours is enough: if no section reaches its successor,
  // it reaches no later one either.
  std::sort(used.begin(), used.end(),
            [](const DolImageSection* a, const DolImageSection* b) { return a->address < b->address; });
  for (size_t i = 1; i < used.size(); ++i) {
    const u64 prev_end = u64{used[i - 1]->address} + used[i - 1]->bytes.size();
    // Touching is fine: 0x80003100 plus 0x100 bytes ends at 0x80003200, where the next may start.
    // Equal addresses always fail, as no section in the list is empty.
    if (prev_end > used[i]->address) {
      error_set(err, err_size, "%s section at 0x%08X overlaps %s section at 0x%08X", kind_name(used[i - 1]->text),
                used[i - 1]->address, kind_name(used[i]->text), used[i]->address);
      return false;
    }
  }
  // With size 0 the address is ignored. Only the bounds are tested; the range is not compared with
  // the sections.
  if (image.bss_size != 0) {
    const u64 start = image.bss_address;
    if (start < kDolWriteRamStart || start > kDolWriteRamEnd || u64{image.bss_size} > kDolWriteRamEnd - start) {
      error_set(err, err_size, "uninitialised data 0x%08X (%u bytes) lies outside guest RAM", image.bss_address,
                image.bss_size);
      return false;
    }
  }
  bool entry_ok = false;
  for (const DolImageSection* s : used) {
    // The end is exclusive, so an entry one past the last byte fails. An image without text
    // sections can never pass.
    if (s->text && image.entry >= s->address && u64{image.entry} < u64{s->address} + s->bytes.size()) entry_ok = true;
  }
  if (!entry_ok) {
    error_set(err, err_size, "entry point 0x%08X lies in no text section", image.entry);
    return false;
  }
  return true;
}

bool dolwrite_build(const DolImage& image, std::vector<u8>* out, char* err, size_t err_size) {
  // The layout below relies on this check: the section counts keep the slot indices inside the
  // header, and the RAM bounds keep the casts to u32 exact.
  if (!out || !dolwrite_validate(image, err, err_size)) return false;
  try {
    std::vector<const DolImageSection*> text, data;
    for (const DolImageSection& s : image.sections) {
      if (!s.bytes.empty()) (s.text ? text : data).push_back(&s);
    }
    // Validated sections never share a start address, so the order, and with it the output, does
    // not depend on how the caller listed them.
    auto by_address = [](const DolImageSection* a, const DolImageSection* b) { return a->address < b->address; };
    std::sort(text.begin(), text.end(), by_address);
    std::sort(data.begin(), data.end(), by_address);

    DolHeader h{};
    // The kind follows from the slot number, so unused slots are marked as well.
    for (int i = 0; i < kDolSections; ++i) h.sections[i].text = i < kDolTextSections;
    u64 offset = kDolHeaderSize;
    std::vector<std::pair<u64, const DolImageSection*>> placed;
    // Fills consecutive header slots from first_slot and advances the shared offset, so the second
    // call continues in the file where the first stopped.
    auto place = [&](const std::vector<const DolImageSection*>& list, int first_slot) {
      for (size_t i = 0; i < list.size(); ++i) {
        DolSection& slot = h.sections[first_slot + static_cast<int>(i)];
        slot.file_offset = static_cast<u32>(offset);
        slot.address = list[i]->address;
        slot.size = static_cast<u32>(list[i]->bytes.size());
        placed.emplace_back(offset, list[i]);
        // Rounds up to the next multiple of 32: 0x25 bytes at 0x100 end at 0x125, and the next
        // section starts at 0x140. The last section is padded too.
        offset = (offset + list[i]->bytes.size() + 31) & ~u64{31};
      }
    };
    place(text, 0);
    place(data, kDolTextSections);
    // Sections are bounded by guest RAM, so the file stays far below 4 GiB.
    h.bss_address = image.bss_size ? image.bss_address : 0;
    h.bss_size = image.bss_size;
    h.entry = image.entry;

    // offset is now the whole file length, at least the header size. Filling with zeros first
    // makes the padding between sections zero.
    out->assign(offset, 0);
    dol_write_header(h, out->data());
    for (const auto& [off, s] : placed) std::memcpy(out->data() + off, s->bytes.data(), s->bytes.size());
    return true;
  } catch (const std::bad_alloc&) {
    error_set(err, err_size, "out of memory while building the DOL");
    return false;
  }
}

bool dolwrite_read_file(const char* path, std::vector<u8>* out) {
  return read_file_bounded(path, kToolMaxFileBytes, out);
}
