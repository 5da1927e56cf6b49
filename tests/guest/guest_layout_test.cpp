// The built-in guest program's DOL: sections where the guest layout puts
// them, the entry at the start-up code, and the DOL writer's own output
// matching what it reads from the linked ELF.
#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "guest/builtin/work.h"
#include "guest/guest_addresses.h"
#include "shared/bytes.h"
#include "shared/dol_format.h"
#include "tools/dolwrite/dolwrite.h"

namespace {

std::vector<u8> read_file(const char* path) {
  std::vector<u8> out;
  if (!dolwrite_read_file(path, &out)) out.clear();
  return out;
}

const DolSection* section_at(const DolHeader& h, u32 address) {
  for (const DolSection& s : h.sections)
    if (s.size && s.address == address) return &s;
  return nullptr;
}

const DolSection* section_holding(const DolHeader& h, u32 address) {
  for (const DolSection& s : h.sections)
    if (s.size && address >= s.address && u64{address} + 4 <= u64{s.address} + s.size) return &s;
  return nullptr;
}

// Guest word at address from the DOL file, or 0xFFFFFFFF when no section holds it.
u32 dol_word(const std::vector<u8>& dol, const DolHeader& h, u32 address) {
  for (const DolSection& s : h.sections) {
    if (s.size && address >= s.address && u64{address} + 4 <= u64{s.address} + s.size)
      return load_be32(dol.data() + s.file_offset + (address - s.address));
  }
  return 0xFFFFFFFFu;
}

TEST(GuestLayout, BuiltinDolSectionsFollowTheLayout) {
  const std::vector<u8> dol = read_file(KORVANE_TEST_GUEST_DOL);
  ASSERT_GE(dol.size(), kDolHeaderSize);
  DolHeader h;
  ASSERT_TRUE(dol_parse_header(dol.data(), dol.size(), &h));
  EXPECT_EQ(h.entry, u32{GUEST_ENTRY});
  EXPECT_EQ(h.entry, 0x80003100u);
  EXPECT_LE(dol_file_extent(h), dol.size());

  const DolSection* init = section_at(h, GUEST_INIT_START);
  ASSERT_NE(init, nullptr);
  EXPECT_TRUE(init->text);
  EXPECT_LE(init->size, 960u);
  // Every pinned routine is code in a text section at its address (several
  // share one section: a DOL has only seven).
  for (u32 pinned : {u32{GUEST_MAIN}, u32{GUEST_EXIT}, u32{GUEST_MEMFILL}, u32{GUEST_OS_INTERRUPT_HANDLER},
                     u32{GUEST_OS_IDLE_LOOP}, u32{GUEST_DVD_CALLBACK}, u32{GUEST_DVD_RECORD_HANDLER}, u32{GUEST_DVD_RECORD_HANDLER_FP},
                     u32{GUEST_TRACE_SCENE_UI}, u32{GUEST_TRACE_OS_REPORT},
                     u32{GUEST_TRACE_DISPLAY_PROBE_C}}) {
    const DolSection* s = section_holding(h, pinned);
    ASSERT_NE(s, nullptr) << std::hex << pinned;
    EXPECT_TRUE(s->text);
    EXPECT_NE(dol_word(dol, h, pinned), 0u) << std::hex << pinned;
  }

  for (const DolSection& s : h.sections) {
    if (s.size == 0) continue;
    const u64 end = u64{s.address} + s.size;
    if (s.text) {
      const bool in_init = s.address >= GUEST_INIT_START && end <= GUEST_INIT_END;
      const bool in_text = s.address >= GUEST_TEXT_START && end <= GUEST_TEXT_END;
      EXPECT_TRUE(in_init || in_text) << std::hex << s.address;
      EXPECT_EQ(s.address % 4, 0u);
      EXPECT_EQ(s.size % 4, 0u);
    } else {
      EXPECT_GE(s.address, u32{GUEST_DATA_START});
      EXPECT_LE(end, u64{GUEST_RESULTS});
    }
    EXPECT_EQ(s.file_offset % 32, 0u);
  }
  ASSERT_NE(h.bss_size, 0u);
  EXPECT_GE(h.bss_address, u32{GUEST_DATA_START});
  EXPECT_LE(u64{h.bss_address} + h.bss_size, u64{GUEST_RESULTS});

  // The start-up code ends with its branch to the exit routine inside the init region.
  bool branch_to_exit = false;
  for (u32 pc = init->address; pc < init->address + init->size; pc += 4) {
    const u32 w = dol_word(dol, h, pc);
    if ((w & 0xFC000003u) == 0x48000000u) {
      s32 disp = static_cast<s32>(w & 0x03FFFFFCu);
      if (disp & 0x02000000) disp -= 0x04000000;
      if (pc + static_cast<u32>(disp) == GUEST_EXIT) branch_to_exit = true;
    }
  }
  EXPECT_TRUE(branch_to_exit);
}

TEST(GuestLayout, DolMatchesTheLinkedElf) {
  const std::vector<u8> elf = read_file(KORVANE_TEST_GUEST_ELF);
  const std::vector<u8> dol = read_file(KORVANE_TEST_GUEST_DOL);
  DolImage image;
  char err[256];
  ASSERT_TRUE(dolwrite_read_elf(elf.data(), elf.size(), &image, err, sizeof err)) << err;
  std::vector<u8> rebuilt;
  ASSERT_TRUE(dolwrite_build(image, &rebuilt, err, sizeof err)) << err;
  EXPECT_EQ(rebuilt, dol);
}

TEST(GuestLayout, TimebaseMacrosEmitTheRealEncodings) {
  const std::vector<u8> dol = read_file(KORVANE_TEST_TIMEBASE_DOL);
  DolHeader h;
  ASSERT_TRUE(dol_parse_header(dol.data(), dol.size(), &h));
  // mftb r3 / mftbu r4 / mftb 5,268 / mftb r31,269: opcode 31, XO 371, TBR halves swapped.
  EXPECT_EQ(dol_word(dol, h, 0x80003100), 0x7C6C42E6u);
  EXPECT_EQ(dol_word(dol, h, 0x80003104), 0x7C8D42E6u);
  EXPECT_EQ(dol_word(dol, h, 0x80003108), 0x7CAC42E6u);
  EXPECT_EQ(dol_word(dol, h, 0x8000310C), 0x7FED42E6u);
}

TEST(GuestLayout, WorkIsDeterministicOnTheHost) {
  // The host build of the guest's integer work gives the words the guest must
  // leave in its result block; a few are known by hand. (One call per process:
  // the work checks that its uninitialised data starts out zero.)
  u32 results[BUILTIN_WORK_WORDS] = {};
  const u32 check = builtin_work(results);
  EXPECT_EQ(results[1], 610u);  // fib(15)
  EXPECT_EQ(results[3], 0u);    // uninitialised data read as zero
  EXPECT_EQ(results[4], 10416u);  // sum of i*i for i < 32
  EXPECT_EQ(results[5], 13u);     // strlen("korvane guest")
  EXPECT_EQ(results[7], static_cast<u32>(-1000003 / 17));
  EXPECT_EQ(results[8], static_cast<u32>(-1000003 % 17));
  EXPECT_EQ(results[9], 0xFFFFFFF0u / 7u);
  EXPECT_NE(check, 0u);
}

}  // namespace
