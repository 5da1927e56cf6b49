// The DOL loader on hand-made images and on the built-in guest program.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <cstdlib>

#include "cpu/cpu_state.h"
#include "shared/boot_dol.h"
#include "shared/bytes.h"
#include "shared/disc_image.h"
#include "shared/disc_rvz.h"
#include "shared/dol_format.h"
#include "shell/dol_loader.h"
#include "tools/discimage/discimage.h"
#include "tools/dolwrite/dolwrite.h"
#include "tools/rvzwrite/rvz_writer.h"

namespace {

// Builds DOL images in memory: sections get their bytes appended at 32-byte
// aligned file offsets; raw() sets header fields without any bytes.
class DolBuilder {
 public:
  // Starts from an image that loads: entry 0x80003100 and 32 bytes of text 0 at that address. A
  // test case then has to change only the field it is about, and the image is 0x100 + 0x20 = 0x120
  // bytes long.
  DolBuilder() {
    for (int i = 0; i < kDolSections; ++i) h_.sections[i].text = i < kDolTextSections;
    h_.entry = 0x80003100;
    text(0, 0x80003100, std::vector<u8>(0x20, 0x60));
  }
  DolBuilder& text(int index, u32 address, std::vector<u8> bytes) { return add(index, address, std::move(bytes)); }
  DolBuilder& data(int index, u32 address, std::vector<u8> bytes) {
    return add(kDolTextSections + index, address, std::move(bytes));
  }
  DolBuilder& raw(int slot, u32 file_offset, u32 address, u32 size) {
    h_.sections[slot] = DolSection{file_offset, address, size, slot < kDolTextSections};
    return *this;
  }
  DolBuilder& entry(u32 e) {
    h_.entry = e;
    return *this;
  }
  DolBuilder& bss(u32 address, u32 size) {
    h_.bss_address = address;
    h_.bss_size = size;
    return *this;
  }
  // The body has to follow the header directly, because add counted each file offset as
  // kDolHeaderSize plus the position in the body.
  std::vector<u8> build() const {
    std::vector<u8> out(kDolHeaderSize, 0);
    dol_write_header(h_, out.data());
    out.insert(out.end(), body_.begin(), body_.end());
    return out;
  }

 private:
  // The body is padded up to a multiple of 32 before the new section, not after it, so the image
  // ends at the last byte of the last section added. With the 0x20 bytes of text 0 already there,
  // the next section needs no padding and gets offset 0x120. The size in the header is that of the
  // bytes alone, without padding.
  DolBuilder& add(int slot, u32 address, std::vector<u8> bytes) {
    while (body_.size() % 32) body_.push_back(0);
    const u32 offset = kDolHeaderSize + static_cast<u32>(body_.size());
    h_.sections[slot] = DolSection{offset, address, static_cast<u32>(bytes.size()), slot < kDolTextSections};
    body_.insert(body_.end(), bytes.begin(), bytes.end());
    return *this;
  }
  DolHeader h_{};
  std::vector<u8> body_;
};

// Byte i is seed + 7 * i modulo 256, so seed 9 gives 9, 16, 23. Neighbouring bytes differ and the
// sequence repeats only after 256 bytes, which makes bytes copied to a slightly shifted address
// show up in a comparison.
std::vector<u8> pattern(u32 size, u8 seed) {
  std::vector<u8> v(size);
  for (u32 i = 0; i < size; ++i) v[i] = static_cast<u8>(seed + i * 7);
  return v;
}

// Owns one guest machine for the length of a scope; the destructor releases it even when a fatal
// assertion leaves the test early. The accessors take guest addresses, which must lie in RAM,
// since they are turned into plain offsets from GC_RAM_BASE.
struct Cpu {
  CpuState s;
  Cpu() { EXPECT_TRUE(cpu_init(&s)); }
  ~Cpu() { cpu_release(&s); }
  u32 word(u32 address) const { return load_be32(s.ram + (address - GC_RAM_BASE)); }
  u8 byte(u32 address) const { return s.ram[address - GC_RAM_BASE]; }
};

struct LoadResult {
  bool ok;
  std::string out;
  std::string err;
};

// Loads through a reader whose file is null, which makes it read from the dol buffer. Both streams
// are captured around the load and read back before returning, since gtest allows one capture per
// stream at a time.
LoadResult load_memory(const std::vector<u8>& dol, CpuState* cpu) {
  DolReader r{nullptr, dol.data(), dol.size(), 0};
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  const bool ok = dol_parse_and_load(&r, cpu);
  std::fflush(stdout);
  std::string err = testing::internal::GetCapturedStderr();
  std::string out = testing::internal::GetCapturedStdout();
  return {ok, out, err};
}

std::string temp_path(const char* name) { return testing::TempDir() + name; }

bool write_file(const std::string& path, const std::vector<u8>& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // fclose comes first in the condition, so the file is closed even after a short write; its
  // result matters too, as buffered bytes may fail to be written only then.
  return std::fclose(f) == 0 && ok;
}

LoadResult load_file(const std::vector<u8>& dol, CpuState* cpu, const char* name) {
  const std::string path = temp_path(name);
  EXPECT_TRUE(write_file(path, dol));
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  const bool ok = dol_load(path.c_str(), cpu);
  std::fflush(stdout);
  std::string err = testing::internal::GetCapturedStderr();
  std::string out = testing::internal::GetCapturedStdout();
  std::remove(path.c_str());
  return {ok, out, err};
}

TEST(DolLoader, HeaderValidationTable) {
  struct Case {
    const char* name;
    std::function<void(DolBuilder&)> edit;
    bool ok;
  };
  // Guest RAM runs from 0x80000000 up to, but not including, 0x81800000. A range may end exactly
  // there: 0x817FFFF0 + 0x10 passes and + 0x11 fails. In the wrap case 0x80001000 + 0xFFFFF100 is
  // 0x180000100, whose low 32 bits, 0x80000100, would look like a valid end. The BSS that begins
  // at 0x7FFFFF00 also ends inside RAM, so checking the end alone would accept it.
  const std::vector<Case> cases = {
      {"plain", [](DolBuilder&) {}, true},
      {"entry at end of RAM", [](DolBuilder& b) { b.entry(0x81800000); }, false},
      {"entry at last byte of RAM", [](DolBuilder& b) { b.entry(0x817FFFFF); }, true},
      {"entry below RAM", [](DolBuilder& b) { b.entry(0x7FFFFFFC); }, false},
      {"section ends at end of RAM", [](DolBuilder& b) { b.data(0, 0x817FFFF0, pattern(0x10, 1)); }, true},
      {"section one byte past RAM", [](DolBuilder& b) { b.data(0, 0x817FFFF0, pattern(0x11, 1)); }, false},
      {"section below RAM", [](DolBuilder& b) { b.text(1, 0x7FFFFFF0, pattern(0x10, 1)); }, false},
      {"section size wraps 32 bits", [](DolBuilder& b) { b.raw(kDolTextSections + 2, 0x100, 0x80001000, 0xFFFFF100); },
       false},
      {"section address far above RAM", [](DolBuilder& b) { b.raw(kDolTextSections + 2, 0x100, 0xC0000000, 4); },
       false},
      {"bss ends at end of RAM", [](DolBuilder& b) { b.bss(0x81700000, 0x00100000); }, true},
      {"bss one byte past RAM", [](DolBuilder& b) { b.bss(0x81700000, 0x00100001); }, false},
      {"bss below RAM", [](DolBuilder& b) { b.bss(0x7FFFFF00, 0x200); }, false},
      {"bss size 0 anywhere", [](DolBuilder& b) { b.bss(0x00000010, 0); }, true},
      {"size-0 sections ignored",
       [](DolBuilder& b) {
         // Offset and address are out of range in both slots, yet a size of 0 means that neither
         // is checked.
         b.raw(3, 0xFFFFFFFF, 0x00000000, 0);
         b.raw(kDolTextSections + 10, 0x7FFFFFFF, 0xFFFFFFFF, 0);
       },
       true},
  };
  for (const Case& c : cases) {
    DolBuilder b;
    c.edit(b);
    Cpu cpu;
    const LoadResult r = load_memory(b.build(), &cpu.s);
    EXPECT_EQ(r.ok, c.ok) << c.name << "\n" << r.out;
    EXPECT_EQ(r.err, "") << c.name;
    if (!c.ok) {
      // Validation failures happen before anything is written.
      EXPECT_EQ(cpu.word(0x80000020), 0u) << c.name;
      EXPECT_EQ(cpu.s.pc, 0u) << c.name;
    }
  }
}

TEST(DolLoader, DataInsideTheBssKeepsItsBytes) {
  Cpu cpu;
  std::memset(cpu.s.ram + 0x300000, 0xAA, 0x2000);  // stale bytes in and after the BSS range
  const std::vector<u8> bytes = pattern(0x40, 9);
  DolBuilder b;
  // The data section lies wholly inside the BSS, at 0x800 to 0x840 of its 0x1000 bytes, so it
  // survives only if the BSS is cleared before sections are copied.
  b.bss(0x80300000, 0x1000).data(6, 0x80300800, bytes);
  const LoadResult r = load_memory(b.build(), &cpu.s);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(std::memcmp(cpu.s.ram + 0x300800, bytes.data(), bytes.size()), 0);
  EXPECT_EQ(cpu.byte(0x80300000), 0);
  EXPECT_EQ(cpu.byte(0x803007FF), 0);
  EXPECT_EQ(cpu.byte(0x80300840), 0);
  EXPECT_EQ(cpu.byte(0x80300FFF), 0);
  EXPECT_EQ(cpu.byte(0x80301000), 0xAA);  // just past the BSS: untouched
  EXPECT_NE(r.out.find("  -> BSS zerada: 0x80300000 - 0x80301000 (4096 bytes)\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  -> Carregada .data6: 0x80300800 - 0x80300840 (64 bytes)\n"), std::string::npos) << r.out;
}

TEST(DolLoader, ArenaLoIsTheRoundedEndAtLeast0x80400000) {
  struct Case {
    const char* name;
    std::function<void(DolBuilder&)> edit;
    u32 arena_lo;
  };
  // The expected value is the highest end of any section or the BSS, rounded up to 32 bytes, but
  // at least 0x80400000. 0x80412345 becomes 0x80412360, an end already at 0x80412360 stays, and
  // 0x80600021 becomes 0x80600040 although the BSS ends lower.
  const std::vector<Case> cases = {
      {"small program", [](DolBuilder&) {}, 0x80400000},
      {"ends at 0x80400000", [](DolBuilder& b) { b.data(0, 0x803FFFF0, pattern(0x10, 2)); }, 0x80400000},
      {"ends at 0x80412345", [](DolBuilder& b) { b.data(0, 0x80412300, pattern(0x45, 2)); }, 0x80412360},
      {"ends aligned at 0x80412360", [](DolBuilder& b) { b.data(0, 0x80412300, pattern(0x60, 2)); }, 0x80412360},
      {"bss ends at 0x80412345", [](DolBuilder& b) { b.bss(0x80410000, 0x2345); }, 0x80412360},
      {"bss end below a section end",
       [](DolBuilder& b) { b.bss(0x80500000, 0x10).data(1, 0x80600000, pattern(0x21, 2)); }, 0x80600040},
  };
  for (const Case& c : cases) {
    DolBuilder b;
    c.edit(b);
    Cpu cpu;
    const LoadResult r = load_memory(b.build(), &cpu.s);
    ASSERT_TRUE(r.ok) << c.name;
    EXPECT_EQ(cpu.word(0x80000030), c.arena_lo) << c.name;
    char line[128];
    std::snprintf(line, sizeof line,
                  "[DOL Loader] Inicializacao concluida. Stack = 0x817FFF00, Arena = 0x%08X - 0x817FEC60\n", c.arena_lo);
    EXPECT_NE(r.out.find(line), std::string::npos) << c.name << "\n" << r.out;
  }
}

TEST(DolLoader, BootBlockRegistersAndLog) {
  Cpu cpu;
  cpu.s.gpr[3] = 0x12345678;
  cpu.s.gpr[0] = 0xCAFEBABE;
  cpu.s.lr = 0x80001234;
  cpu.s.msr = 0x2000;
  store_be32(cpu.s.ram + 0x3BF258, 0);  // the probe word comes from the loaded data
  std::vector<u8> probe(8, 0);
  store_be32(probe.data() + 0, 0xA5A5A5A5);
  // This word lands at 0x803BF254 + 4 = 0x803BF258, the address the loader reads back for its
  // check line. The different word before it would show up in the log if the read were 4 bytes
  // off.
  store_be32(probe.data() + 4, 0xDEADBEEF);
  DolBuilder b;
  b.entry(0x80003104)
      .text(1, 0x800034C0, pattern(0x100, 3))
      .data(3, 0x803BF254, probe)
      .data(4, 0x803C0000, pattern(0x20, 4))
      .bss(0x803D0000, 0x100);
  const LoadResult r = load_memory(b.build(), &cpu.s);
  ASSERT_TRUE(r.ok);

  const std::pair<u32, u32> words[] = {
      {0x80000020, 0x0D15EA5E}, {0x80000024, 1},          {0x80000028, 0x01800000}, {0x8000002C, 2},
      {0x80000030, 0x80400000}, {0x80000034, 0x817FEC60}, {0x800000F8, 0x09A7EC80}, {0x800000FC, 0x1CF7C580},
  };
  for (const auto& [address, value] : words) EXPECT_EQ(cpu.word(address), value) << std::hex << address;

  EXPECT_EQ(cpu.s.pc, 0x80003104u);
  EXPECT_EQ(cpu.s.gpr[1], 0x817FFF00u);
  EXPECT_EQ(cpu.s.gpr[13], 0x803BF254u);  // data section 3
  EXPECT_EQ(cpu.s.gpr[2], 0x803C0000u);   // data section 4
  EXPECT_EQ(cpu.s.gpr[3], 0x12345678u);
  EXPECT_EQ(cpu.s.gpr[0], 0xCAFEBABEu);
  EXPECT_EQ(cpu.s.lr, 0x80001234u);
  EXPECT_EQ(cpu.s.msr, 0x2000u);

  const std::string expected =
      "[DOL Loader] Loading verified boot image\n"
      "[DOL Loader] Entry point: 0x80003104\n"
      "[DOL Loader] BSS: 0x803D0000 (tamanho: 256 bytes)\n"
      "  -> BSS zerada: 0x803D0000 - 0x803D0100 (256 bytes)\n"
      "  -> Carregada .text0: 0x80003100 - 0x80003120 (32 bytes)\n"
      "  -> Carregada .text1: 0x800034C0 - 0x800035C0 (256 bytes)\n"
      "  -> Carregada .data3: 0x803BF254 - 0x803BF25C (8 bytes)\n"
      "  -> Carregada .data4: 0x803C0000 - 0x803C0020 (32 bytes)\n"
      "  -> Verificacao .data3 (0x803BF258): 0xDEADBEEF\n"
      "[DOL Loader] Inicializacao concluida. Stack = 0x817FFF00, Arena = 0x80400000 - 0x817FEC60\n";
  // The whole log is compared, so order counts too: the BSS line comes first, then the sections by
  // slot, then the check line. Unused slots print nothing.
  EXPECT_EQ(r.out, expected);
}

TEST(DolLoader, ShortReadsAndOffsetsPastTheImageFail) {
  struct Case {
    const char* name;
    std::function<void(DolBuilder&)> edit;
  };
  // The addresses are all inside RAM, so the failure comes from reading the image. With a length
  // of 0x120 bytes, 0x110 + 0x20 = 0x130 runs past the end, and 0xFFFFFFF0 + 0x10 wraps to 0 in 32
  // bits, which must not count as inside the image.
  const std::vector<Case> cases = {
      {"section runs past the end", [](DolBuilder& b) { b.raw(kDolTextSections, 0x110, 0x80300000, 0x20); }},
      {"offset past the end", [](DolBuilder& b) { b.raw(kDolTextSections, 0x10000, 0x80300000, 4); }},
      {"offset at the end", [](DolBuilder& b) { b.raw(kDolTextSections, 0x120, 0x80300000, 1); }},
      {"offset far past the end", [](DolBuilder& b) { b.raw(kDolTextSections, 0xFFFFFFF0, 0x80300000, 0x10); }},
  };
  for (const Case& c : cases) {
    DolBuilder b;  // header 0x100 + text0 0x20 bytes: the image is 0x120 bytes long
    c.edit(b);
    const std::vector<u8> dol = b.build();
    ASSERT_EQ(dol.size(), 0x120u);
    Cpu mem_cpu, file_cpu;
    const LoadResult m = load_memory(dol, &mem_cpu.s);
    const LoadResult f = load_file(dol, &file_cpu.s, "short.dol");
    EXPECT_FALSE(m.ok) << c.name;
    EXPECT_FALSE(f.ok) << c.name;
    EXPECT_EQ(m.err, "") << c.name;
    EXPECT_EQ(f.err, "") << c.name;
  }
}

TEST(DolLoader, TruncatedHeaderIsReported) {
  const char* message = "ERRO: Cabecalho do DOL corrompido ou truncado!\n";
  {
    Cpu cpu;
    const LoadResult r = load_file({'D', 'O', 'L'}, &cpu.s, "platform_truncated.dol");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.err, message);
    EXPECT_EQ(r.out, "");
  }
  {
    Cpu cpu;
    const std::vector<u8> full = DolBuilder().build();
    // One byte short of the 256-byte header, the longest input that still counts as truncated.
    const LoadResult r = load_memory(std::vector<u8>(full.begin(), full.begin() + 255), &cpu.s);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.err, message);
  }
  {
    Cpu cpu;
    EXPECT_FALSE(dol_load(temp_path("no_such_file.dol").c_str(), &cpu.s));
  }
}

TEST(DolLoader, ReaderBoundsInMemory) {
  const u8 bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  DolReader r{nullptr, bytes, sizeof bytes, 0};
  u8 out[8] = {};
  // A read is all or nothing: one byte too many returns 0 and leaves the position where it was, so
  // a later, shorter read still starts at the right byte.
  EXPECT_EQ(dol_reader_read(out, 9, &r), 0u);
  EXPECT_EQ(r.position, 0u);
  EXPECT_EQ(dol_reader_read(out, 5, &r), 5u);
  EXPECT_EQ(out[4], 5);
  EXPECT_EQ(dol_reader_read(out, 4, &r), 0u);  // only 3 left
  EXPECT_EQ(dol_reader_read(out, 3, &r), 3u);
  EXPECT_EQ(out[2], 8);
  EXPECT_EQ(r.position, 8u);
  // In unsigned arithmetic 8 - 100 would wrap to a huge remainder, so the position has to be
  // compared with the size first.
  r.position = 100;  // a position past the image reads nothing
  EXPECT_EQ(dol_reader_read(out, 1, &r), 0u);
}

TEST(DolLoader, RefusesARecordWithoutRam) {
  CpuState cpu;
  std::memset(&cpu, 0, sizeof cpu);
  // With a valid size and a null ram pointer, the refusal rests on the pointer. The record never
  // went through cpu_init, so it is not wrapped in Cpu, whose destructor would release it.
  cpu.ram_size = GC_RAM_SIZE;
  const LoadResult r = load_memory(DolBuilder().build(), &cpu);
  EXPECT_FALSE(r.ok);
}

std::vector<u8> read_file(const char* path) {
  std::vector<u8> out;
  if (!dolwrite_read_file(path, &out)) out.clear();
  return out;
}

TEST(DolLoader, FileAndMemoryReadersGiveTheSameMachine) {
  const std::vector<u8> guest = read_file(KORVANE_TEST_GUEST_DOL);
  ASSERT_FALSE(guest.empty());
  DolBuilder hand;
  hand.data(3, 0x803BF200, pattern(0x100, 5)).data(4, 0x80500000, pattern(0x33, 6)).bss(0x80400000, 0x20000);
  const std::vector<std::vector<u8>> images = {guest, hand.build()};
  for (const std::vector<u8>& dol : images) {
    Cpu mem_cpu, file_cpu;
    const LoadResult m = load_memory(dol, &mem_cpu.s);
    const LoadResult f = load_file(dol, &file_cpu.s, "same.dol");
    ASSERT_TRUE(m.ok);
    ASSERT_TRUE(f.ok);
    EXPECT_EQ(m.out, f.out);
    EXPECT_EQ(m.err, f.err);
    EXPECT_EQ(std::memcmp(mem_cpu.s.ram, file_cpu.s.ram, GC_RAM_SIZE), 0);
    EXPECT_EQ(std::memcmp(mem_cpu.s.gpr, file_cpu.s.gpr, sizeof mem_cpu.s.gpr), 0);
    EXPECT_EQ(mem_cpu.s.pc, file_cpu.s.pc);
  }
}

// The portable path: the boot DOL extracted from a disc image and loaded from
// memory gives the same machine as loading the DOL file itself.
TEST(DolLoader, DolFromIsoAndRvzImagesGivesTheSameMachineAsTheFile) {
  const std::vector<u8> guest = read_file(KORVANE_TEST_GUEST_DOL);
  ASSERT_FALSE(guest.empty());
  std::vector<u8> iso;
  DiscImageLayout layout;
  std::string error;
  ASSERT_TRUE(discimage_build_iso(guest, {{"data/readme.txt", {'h', 'i'}}}, DiscImageOptions(), &iso, &layout,
                                  &error))
      << error;
  RvzWriteOptions opt;
  opt.method = kRvzMethodZstd;
  RvzLayout rvz_layout;
  std::vector<u8> rvz;
  ASSERT_TRUE(rvzw_build(iso, opt, &rvz_layout));
  ASSERT_TRUE(rvzw_serialize(rvz_layout, &rvz));

  Cpu file_cpu;
  const LoadResult f = load_file(guest, &file_cpu.s, "guest.dol");
  ASSERT_TRUE(f.ok) << f.err;
  const struct {
    const char* name;
    const std::vector<u8>* bytes;
    s32 format;
  } images[] = {{"iso", &iso, kDiscFormatIso}, {"rvz", &rvz, kDiscFormatRvz}};
  for (const auto& image : images) {
    SCOPED_TRACE(image.name);
    const std::string path = temp_path(image.name);
    ASSERT_TRUE(write_file(path, *image.bytes));
    char err[256];
    DiscImage* img = disc_image_open(path.c_str(), err, sizeof err);
    ASSERT_NE(img, nullptr) << err;
    EXPECT_EQ(img->format, image.format);
    u8* dol = nullptr;
    u64 size = 0;
    const bool extracted = disc_image_read_dol(img, &dol, &size);
    // Closed and deleted before the assertion on extracted, because a fatal assertion returns at
    // once and would leave both behind. The DOL buffer is separate from the image and is still
    // read afterwards, until std::free.
    disc_image_close(img);
    std::remove(path.c_str());
    ASSERT_TRUE(extracted);
    // The extracted DOL may be shorter than the file, so the comparison covers its own size; a
    // longer one would read past the end of guest.
    ASSERT_LE(size, guest.size());
    EXPECT_EQ(std::memcmp(dol, guest.data(), size), 0);

    Cpu disc_cpu;
    const LoadResult m = load_memory(std::vector<u8>(dol, dol + size), &disc_cpu.s);
    std::free(dol);
    ASSERT_TRUE(m.ok) << m.err;
    EXPECT_EQ(m.out, f.out);
    EXPECT_EQ(m.err, f.err);
    // RAM is compared by content, as the two machines have separate buffers. The register
    // comparison below ends at the exception field, so a field declared before it takes part as
    // well.
    EXPECT_EQ(std::memcmp(disc_cpu.s.ram, file_cpu.s.ram, GC_RAM_SIZE), 0);
    // Every register, from the GPRs to the quantisation registers.
    EXPECT_EQ(std::memcmp(&disc_cpu.s, &file_cpu.s, offsetof(CpuState, exception)), 0);
    EXPECT_EQ(disc_cpu.s.pc, 0x80003100u);
  }
}

TEST(DolLoader, BuiltinGuestProgramLoadsAtItsAddresses) {
  const std::vector<u8> dol = read_file(KORVANE_TEST_GUEST_DOL);
  DolHeader h;
  ASSERT_TRUE(dol_parse_header(dol.data(), dol.size(), &h));
  Cpu cpu;
  const LoadResult r = load_memory(dol, &cpu.s);
  ASSERT_TRUE(r.ok) << r.out;
  EXPECT_EQ(cpu.s.pc, 0x80003100u);
  for (const DolSection& s : h.sections) {
    if (s.size == 0) continue;
    // Comparing after the whole load also shows that neither the BSS clearing nor the boot words
    // overwrote a section.
    EXPECT_EQ(std::memcmp(cpu.s.ram + (s.address - GC_RAM_BASE), dol.data() + s.file_offset, s.size), 0)
        << std::hex << s.address;
  }
}

}  // namespace
