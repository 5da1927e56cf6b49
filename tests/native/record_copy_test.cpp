// The record-copy loops of the native guest program, run translated only and
// through the runtime's dispatch with the record-copy hook; built twice, with
// a translation that has the hook sites and with one that has none, so both
// must give the translated results.
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>

#include "guest/guest_addresses.h"
#include "native/native_kernels.h"
#include "shared/bytes.h"
#include "tests/native/kernel_harness.h"
#include "tools/translate/hook_sites.h"

namespace {

constexpr u32 kReturn = 0x80003100u;  // the program's _start: translated code exists there
constexpr u32 kSrc = 0x80100000u;
constexpr u32 kDst = 0x80200000u;

struct RecordCopy : ::testing::Test {
  KernelHarness h;
  void SetUp() override {
    ASSERT_TRUE(h.init());
    runtime_switches_test_reset();
    native_kernels_test_reset();
    dispatch_test_reset();
  }
  void TearDown() override { h.release(); }

  void prepare(const hook_sites::CopyLoop& l, u32 src, u32 dst, u32 cnt, s64 budget, u32 seed) {
    std::mt19937 rng(seed);
    for (u32 i = 0; i < 4200; ++i) h.ref.ram[(src & 0x01FFFFFFu) + i] = static_cast<u8>(rng());
    h.ref.gpr[l.src] = src;
    h.ref.gpr[l.dst] = dst;
    h.ref.gpr[l.cnt] = cnt;
    h.ref.pc = l.head;
    h.ref.lr = kReturn;
    h.ref.budget = budget;
    h.ref.msr = MSR_FP;
  }
};

// Every loop, a table of counts and budgets: the records, registers, flags
// and budget at the return are the translated loop's.
TEST_F(RecordCopy, EveryLoopMatchesTranslatedCode) {
  struct Case {
    u32 cnt;
    s64 budget;
    u32 dst_offset;  // destination relative to the source, 0: far away
    u32 xer;
  };
  const Case cases[] = {
      {24, 0, 0, 0},          {240, 1000, 0, 0},  {4080, 4096, 0, 0}, {4080, 300, 0, XER_SO},
      {4104, 4096, 0, 0},     {48, -200, 0, 0},   {4080, 4097, 0, 0}, {480, 1000, 8, 0},
      {480, 1000, 0x10000, 0}};
  u32 seed = 1;
  u64 copied = 0;
  for (const hook_sites::CopyLoop& l : hook_sites::kCopyLoops) {
    for (const Case& c : cases) {
      const u32 dst = c.dst_offset ? kSrc + c.dst_offset : kDst;
      prepare(l, kSrc, dst, c.cnt, c.budget, seed++);
      h.ref.xer = c.xer;
      ASSERT_TRUE(h.compare(kReturn)) << std::hex << l.head << std::dec << " cnt " << c.cnt << " budget " << c.budget;
      ASSERT_EQ(h.run.gpr[l.cnt], 0u);
      copied += native_matrix_copy_bytes();
    }
  }
  // With hooks the kernel did (some of) the copying; without, never.
  if (KORVANE_NATIVE_HOOKS)
    EXPECT_GT(native_matrix_copy_bytes(), 0u);
  else
    EXPECT_EQ(native_matrix_copy_bytes(), 0u);
}

TEST_F(RecordCopy, BlocksOffLeavesCountersAtZero) {
  runtime_switches.blocks.store(0);
  const hook_sites::CopyLoop& l = hook_sites::kCopyLoops[0];
  prepare(l, kSrc, kDst, 2400, 1000, 5);
  ASSERT_TRUE(h.compare(kReturn));
  EXPECT_EQ(native_matrix_copy_bytes(), 0u);
  EXPECT_EQ(platform_native_block_entries(), 0u);
}

// The kernel at its hook point, from the states the translated loop has
// there (source advanced, destination not yet, count already reduced).
TEST_F(RecordCopy, KernelAtTheHookPoint) {
  runtime_switches.blocks.store(1);
  struct Case {
    u32 cnt;
    s64 budget;
    bool copies;
    s64 budget_after;
    u32 cr0;
  };
  const Case cases[] = {
      {24, 0, true, -16, 0x2},       {4080, 4096, true, 1376, 0x2}, {48, -255, true, -271, 0x4},
      {4104, 100, false, 100, 0},    {25, 100, false, 100, 0},      {0, 100, false, 100, 0},
      {24, 4097, false, 4097, 0},    {24, -256, false, -256, 0},
  };
  CpuState& cpu = h.ref;
  for (const Case& c : cases) {
    std::memset(cpu.gpr, 0, sizeof cpu.gpr);
    cpu.gpr[11] = kSrc + 24;
    cpu.gpr[9] = kDst;
    cpu.gpr[10] = c.cnt;
    cpu.budget = c.budget;
    cpu.cr = 0x12345678u;
    cpu.xer = XER_SO;
    store_be32(cpu.ram + (kSrc & 0x01FFFFFFu) + 24 + c.cnt - 4, 0xCAFEF00Du);
    CpuState before;
    std::memcpy(&before, &cpu, sizeof cpu);
    native_record_copy(&cpu, 11, 9, 10);
    if (!c.copies) {
      EXPECT_EQ(std::memcmp(&before, &cpu, sizeof cpu), 0) << c.cnt << " " << c.budget;
      continue;
    }
    EXPECT_EQ(cpu.budget, c.budget_after) << c.cnt;
    EXPECT_EQ(cpu.cr >> 28, c.cr0 | 1u) << c.cnt;  // SO copied from XER
    EXPECT_EQ(cpu.cr & 0x0FFFFFFFu, 0x02345678u);
    EXPECT_NE(cpu.xer & XER_CA, 0u);
    if (c.cnt == 4080) {
      EXPECT_EQ(cpu.gpr[0], 0xCAFEF00Du);  // the last word copied, read from the source
      EXPECT_EQ(cpu.gpr[10], 0u);
      EXPECT_EQ(cpu.gpr[9], kDst + 4080);
    }
  }
}

// Spans: RAM through the 0xC mirror overlapping the 0x8 view, and an address
// past the end of RAM, both leave everything unchanged.
TEST_F(RecordCopy, KernelDeclinesOnOverlapAndUnreachableSpans) {
  CpuState& cpu = h.ref;
  cpu.budget = 1000;
  cpu.gpr[10] = 240;
  const u32 cases[][2] = {{kSrc + 24, (kSrc | 0x40000000u) + 16}, {0x817FFF80u, kDst}, {kSrc, 0x817FFFF0u}};
  for (const auto& c : cases) {
    cpu.gpr[11] = c[0];
    cpu.gpr[9] = c[1];
    CpuState before;
    std::memcpy(&before, &cpu, sizeof cpu);
    native_record_copy(&cpu, 11, 9, 10);
    EXPECT_EQ(std::memcmp(&before, &cpu, sizeof cpu), 0) << std::hex << c[0] << " " << c[1];
  }
}

std::string read_all_generated() {
  std::string all;
  for (int k = -1; k < 184; ++k) {
    char name[32];
    if (k < 0)
      std::snprintf(name, sizeof name, "/chunk_init.cpp");
    else
      std::snprintf(name, sizeof name, "/chunk_%03d.cpp", k);
    std::ifstream in(std::string(KORVANE_NATIVE_GEN) + name);
    std::ostringstream ss;
    ss << in.rdbuf();
    all += ss.str();
  }
  return all;
}

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Each record-copy site appears twice (loop function and block function of
// its window), right after the store at the site.
TEST(RecordCopySites, GoldenCallsInGeneratedCode) {
  const std::string all = read_all_generated();
  ASSERT_FALSE(all.empty());
  for (const hook_sites::CopyLoop& l : hook_sites::kCopyLoops) {
    char call[160];
    // The store's slow path (the whole store in the block function); the
    // loop function writes its registers back (GUEST_WB) before the call.
    std::snprintf(call, sizeof call, "guest_st32_l(cpu, ram, ram_size, st_ok, ea, v, 0x%08Xu);", l.site);
    char hook[80];
    std::snprintf(hook, sizeof hook, "native_record_copy(cpu, %u, %u, %u);", l.src, l.dst, l.cnt);
    const size_t expected = KORVANE_NATIVE_HOOKS ? 2 : 0;
    size_t found = 0;
    for (size_t at = all.find(call); at != std::string::npos; at = all.find(call, at + 1)) {
      const size_t brace = all.find('\n', at) + 1;  // the line that closes the store's template
      size_t next = all.find_first_not_of(' ', all.find('\n', brace) + 1);
      if (all.compare(next, 9, "GUEST_WB;") == 0) next = all.find_first_not_of(' ', all.find('\n', next) + 1);
      if (all.compare(next, std::strlen(hook), hook) == 0) ++found;
    }
    EXPECT_EQ(found, expected) << std::hex << l.site;
  }
  EXPECT_EQ(count(all, "native_record_copy("), KORVANE_NATIVE_HOOKS ? 20u : 0u);
}

}  // namespace
