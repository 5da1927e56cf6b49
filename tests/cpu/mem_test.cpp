/*
 * Checks how guest loads and stores are routed: to main RAM through its cached and uncached views,
 * to the optional second region, to the MMIO hooks, or to a warning when no hook is set. The
 * fixture builds a fresh CPU record per test, and recording hooks append to g_calls, which tells
 * hook accesses from RAM accesses. Further tests cover what a store does to the reservation and
 * the write watch, and the pc kept by the _pc variants.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cpu/mem.h"
#include "shared/bytes.h"

namespace {

struct HookCall {
  bool write;
  u32 address;
  u64 value;
  u8 size;
};
std::vector<HookCall> g_calls;

// The bytes of the answer all differ, so a result shows which ones a narrow read kept: a 2-byte
// read must give 0x7788, the low end.
u64 record_read(CpuState*, u32 address, u8 size) {
  g_calls.push_back({false, address, 0, size});
  return 0x1122334455667788ull;
}
void record_write(CpuState*, u32 address, u64 value, u8 size) { g_calls.push_back({true, address, value, size}); }

class MemTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(cpu_init(&cpu));
    g_calls.clear();
  }
  // The watch is set without a CPU record, so it would outlive this test's record and fire in the
  // next test unless removed here.
  void TearDown() override {
    mem_set_write_watch(nullptr, nullptr);
    cpu_release(&cpu);
  }
  // Kept out of SetUp so that a test can run with the null hooks cpu_init leaves, as the unmapped
  // warnings need.
  void hook() {
    cpu.mmio_read_fn = record_read;
    cpu.mmio_write_fn = record_write;
  }
  CpuState cpu;
};

TEST_F(MemTest, BigEndianWidths) {
  mem_write64(&cpu, 0x80000100, 0x0102030405060708ull);
  EXPECT_EQ(mem_read32(&cpu, 0x80000104), 0x05060708u);
  EXPECT_EQ(mem_read16(&cpu, 0x80000106), 0x0708u);
  EXPECT_EQ(mem_read8(&cpu, 0x80000107), 0x08u);
  EXPECT_EQ(mem_read8(&cpu, 0x80000100), 0x01u);
  EXPECT_EQ(cpu.ram[0x100], 1);
  mem_write16(&cpu, 0x80000201, 0xFFFFABCD);  // unaligned, low half only
  // The word at 0x200 reads 00 AB CD 00: the store at offset 1 touched bytes 1 and 2 and left its
  // neighbours zero.
  EXPECT_EQ(mem_read32(&cpu, 0x80000200), 0x00ABCD00u);
  mem_write8(&cpu, 0x80000300, 0x1FF);
  EXPECT_EQ(mem_read16(&cpu, 0x80000300), 0xFF00u);
  EXPECT_EQ(mem_read64(&cpu, 0x80000100), 0x0102030405060708ull);
}

TEST_F(MemTest, RoutingTable) {
  hook();
  // One past the last RAM byte: 0x80000000 + 0x1800000 = 0x81800000.
  const u32 last = 0x80000000u + cpu.ram_size;
  struct Row {
    u32 address;
    int size;
    bool to_hook;
  } rows[] = {
      {0xC0000100, 4, false},  // uncached mirror
      {0x80000000, 8, false},
      {last - 4, 4, false},    // ends exactly at the end of RAM
      {last - 3, 4, true},     // straddles the end: whole access to the hook
      {last - 1, 2, true},
      {last - 1, 1, false},
      {last, 1, true},
      {0x00000100, 4, true},   // physical address
      {0x7FFFFFFF, 4, true},   // one byte before RAM
      {0x90000000, 4, true},   // no secondary region
      {0xCC005000, 2, true},
      {0xE0000000, 8, true},
  };
  for (const Row& r : rows) {
    g_calls.clear();
    switch (r.size) {
      case 1: mem_read8(&cpu, r.address); break;
      case 2: mem_read16(&cpu, r.address); break;
      case 4: mem_read32(&cpu, r.address); break;
      case 8: mem_read64(&cpu, r.address); break;
    }
    if (r.to_hook) {
      ASSERT_EQ(g_calls.size(), 1u) << std::hex << r.address;
      EXPECT_EQ(g_calls[0].address, r.address);  // unchanged, bit 30 kept
      EXPECT_EQ(g_calls[0].size, r.size);
    } else {
      EXPECT_TRUE(g_calls.empty()) << std::hex << r.address;
    }
  }
}

TEST_F(MemTest, HookResultsTruncatedAndWritesZeroExtended) {
  hook();
  EXPECT_EQ(mem_read8(&cpu, 0xCC000000), 0x88u);
  EXPECT_EQ(mem_read16(&cpu, 0xCC000000), 0x7788u);
  EXPECT_EQ(mem_read32(&cpu, 0xCC000000), 0x55667788u);
  EXPECT_EQ(mem_read64(&cpu, 0xCC000000), 0x1122334455667788ull);
  g_calls.clear();
  mem_write8(&cpu, 0xCC000000, 0xFFFFFF12);
  mem_write16(&cpu, 0xCC000000, 0xFFFF1234);
  mem_write32(&cpu, 0xCC000000, 0x89ABCDEF);
  ASSERT_EQ(g_calls.size(), 3u);
  EXPECT_EQ(g_calls[0].value, 0x12u);
  EXPECT_EQ(g_calls[1].value, 0x1234u);
  EXPECT_EQ(g_calls[2].value, 0x89ABCDEFu);
}

TEST_F(MemTest, SecondaryRegionViews) {
  std::vector<u8> region(0x100, 0);
  cpu.ram2 = region.data();
  cpu.ram2_size = 0x100;
  mem_write32(&cpu, 0x90000010, 0xDEADBEEF);
  EXPECT_EQ(mem_read32(&cpu, 0xD0000010), 0xDEADBEEFu);
  EXPECT_EQ(region[0x10], 0xDE);
  hook();
  // 0xFE + 4 = 0x102 passes the region size of 0x100, so the whole read goes to the hook, though
  // its first two bytes would fit.
  mem_read32(&cpu, 0x900000FE);  // runs past the region
  ASSERT_EQ(g_calls.size(), 1u);
  EXPECT_EQ(g_calls[0].address, 0x900000FEu);
  // The vector owns these bytes, so the record must drop the pointer before TearDown hands it to
  // cpu_release.
  cpu.ram2 = nullptr;
  cpu.ram2_size = 0;
}

TEST_F(MemTest, UnmappedWarningsEveryAccess) {
  struct Row {
    int op;
    const char* text;
  } rows[] = {
      {0, "warn: read8 from unmapped 0xCC005000\n"},  {1, "warn: read16 from unmapped 0xCC005000\n"},
      {2, "warn: read32 from unmapped 0xCC005000\n"}, {3, "warn: read64 from unmapped 0xCC005000\n"},
      {4, "warn: write8 to unmapped 0xCC005000\n"},   {5, "warn: write16 to unmapped 0xCC005000\n"},
      {6, "warn: write32 to unmapped 0xCC005000\n"},  {7, "warn: write64 to unmapped 0xCC005000\n"},
  };
  for (const Row& r : rows) {
    testing::internal::CaptureStderr();
    u64 got = 0;
    // Two accesses per row, and the expected text twice, prove that a repeated warning is not
    // suppressed; no hook is installed here, and reads yield 0.
    for (int rep = 0; rep < 2; ++rep) switch (r.op) {
        case 0: got |= mem_read8(&cpu, 0xCC005000); break;
        case 1: got |= mem_read16(&cpu, 0xCC005000); break;
        case 2: got |= mem_read32(&cpu, 0xCC005000); break;
        case 3: got |= mem_read64(&cpu, 0xCC005000); break;
        case 4: mem_write8(&cpu, 0xCC005000, 1); break;
        case 5: mem_write16(&cpu, 0xCC005000, 1); break;
        case 6: mem_write32(&cpu, 0xCC005000, 1); break;
        case 7: mem_write64(&cpu, 0xCC005000, 1); break;
      }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), std::string(r.text) + r.text);
    EXPECT_EQ(got, 0u);
  }
}

TEST_F(MemTest, ReservationGranules) {
  cpu.reserve_address = 0x80001000;
  cpu.reserve_valid = 1;
  mem_write32(&cpu, 0x80001020, 1);  // next granule
  EXPECT_EQ(cpu.reserve_valid, 1);
  hook();
  mem_write32(&cpu, 0x00001000, 1);  // to the hook: never clears
  EXPECT_EQ(cpu.reserve_valid, 1);
  // 0x1F is the last byte of the 32-byte granule starting at 0x1000, while 0x1020 above already
  // lies outside it.
  mem_write8(&cpu, 0xC000101F, 1);  // same granule through the other view
  EXPECT_EQ(cpu.reserve_valid, 0);
}

struct WatchEvent {
  u32 offset, size;
  u32 old_word;
};
std::vector<WatchEvent> g_watch;
CpuState* g_watch_cpu;
// Runs before the store reaches RAM, so loading the word here captures the old contents; the
// offset is rounded down to a word boundary first. The CPU comes from g_watch_cpu since the
// callback receives just an offset, a size and the user pointer.
void watch(u32 offset, u32 size, void* user) {
  EXPECT_EQ(user, &g_watch);
  g_watch.push_back({offset, size, load_be32(g_watch_cpu->ram + (offset & ~3u))});
}

TEST_F(MemTest, WriteWatchSeesOldBytes) {
  g_watch.clear();
  g_watch_cpu = &cpu;
  store_be32(cpu.ram + 0x100, 0xCAFEF00D);
  mem_set_write_watch(watch, &g_watch);
  mem_write32(&cpu, 0xC0000100, 0x11111111);
  mem_write64(&cpu, 0x80000200, 1);
  hook();
  mem_write32(&cpu, 0xCC000000, 1);  // hook stores are not reported
  ASSERT_EQ(g_watch.size(), 2u);
  EXPECT_EQ(g_watch[0].offset, 0x100u);
  EXPECT_EQ(g_watch[0].size, 4u);
  EXPECT_EQ(g_watch[0].old_word, 0xCAFEF00Du);
  EXPECT_EQ(g_watch[1].offset, 0x200u);
  EXPECT_EQ(g_watch[1].size, 8u);
  EXPECT_EQ(mem_read32(&cpu, 0x80000100), 0x11111111u);
}

TEST_F(MemTest, PcStubsRecordTheInstruction) {
  hook();
  mem_read32_pc(&cpu, 0xCC003000, 0x80004000);
  // The pc is recorded for an access that goes to the hook, and the next check shows the same for
  // one that stays in RAM.
  EXPECT_EQ(cpu.pc, 0x80004000u);
  mem_write16_pc(&cpu, 0x80000010, 0xBEEF, 0x80004004);
  EXPECT_EQ(cpu.pc, 0x80004004u);
  EXPECT_EQ(mem_read16_pc(&cpu, 0x80000010, 0x80004008), 0xBEEFu);
  mem_write64_pc(&cpu, 0x80000020, 5, 0x8000400C);
  EXPECT_EQ(mem_read64_pc(&cpu, 0x80000020, 0x80004010), 5u);
  mem_write8_pc(&cpu, 0x80000030, 9, 0x80004014);
  EXPECT_EQ(mem_read8_pc(&cpu, 0x80000030, 0x80004018), 9u);
  mem_write32_pc(&cpu, 0x80000040, 9, 0x8000401C);
  EXPECT_EQ(cpu.pc, 0x8000401Cu);
}

}  // namespace
