#include <gtest/gtest.h>

#include <cstring>

#include "cpu/chain_credit.h"
#include "cpu/dispatch.h"
#include "cpu/host_features.h"
#include "cpu/runtime_switches.h"
#include "native/native_kernels.h"
#include "tools/translate/hook_sites.h"

namespace {

struct NativeFramework : ::testing::Test {
  CpuState cpu;
  void SetUp() override {
    ASSERT_TRUE(cpu_init(&cpu));
    native_kernels_test_reset();
    runtime_switches_test_reset();
    dispatch_continue = 0;
  }
  void TearDown() override {
    host_fma_test_force_absent(false);
    cpu_release(&cpu);
  }
};

u8 g_locked[64];
u8* map_locked(CpuState*, u32 address, u32 length) {
  if (address >= 0xE0000000u && static_cast<u64>(address - 0xE0000000u) + length <= sizeof g_locked)
    return g_locked + (address - 0xE0000000u);
  return nullptr;
}

TEST_F(NativeFramework, SpanPointerRamViewsAndEnd) {
  EXPECT_EQ(native_span_pointer(&cpu, 0x80000010u, 4), cpu.ram + 0x10);
  EXPECT_EQ(native_span_pointer(&cpu, 0xC0000010u, 4), cpu.ram + 0x10);
  // A span ending exactly at the end of RAM is RAM; one byte more is not.
  EXPECT_EQ(native_span_pointer(&cpu, 0x817FFFF0u, 16), cpu.ram + 0x17FFFF0);
  EXPECT_EQ(native_span_pointer(&cpu, 0x817FFFF0u, 17), nullptr);
  EXPECT_EQ(native_span_pointer(&cpu, 0x81800000u, 0), cpu.ram + GC_RAM_SIZE);
  EXPECT_EQ(native_span_pointer(&cpu, 0x80000000u, 0xFFFFFFFFu), nullptr);
  // Bit 31 clear is never RAM.
  EXPECT_EQ(native_span_pointer(&cpu, 0x00001000u, 4), nullptr);
  // The translate hook gets everything RAM does not take.
  cpu.translate_fn = map_locked;
  EXPECT_EQ(native_span_pointer(&cpu, 0xE0000008u, 8), g_locked + 8);
  EXPECT_EQ(native_span_pointer(&cpu, 0x00001000u, 4), nullptr);
  EXPECT_EQ(native_span_pointer(&cpu, 0x817FFFF0u, 17), nullptr);
}

TEST_F(NativeFramework, OverlapUsesHostPointers) {
  // 0x80001000 and 0xC0001000 are one host span.
  const u8* a = native_span_pointer(&cpu, 0x80001000u, 24);
  const u8* b = native_span_pointer(&cpu, 0xC0001010u, 24);
  EXPECT_TRUE(native_spans_overlap(a, 24, b, 24));
  EXPECT_FALSE(native_spans_overlap(a, 16, b, 24));
  EXPECT_FALSE(native_spans_overlap(b, 24, a, 16));
}

TEST_F(NativeFramework, BlockEntryDeclinesWithoutChange) {
  cpu.pc = 0x802B4D08u;
  cpu.budget = 100;
  CpuState before;
  std::memcpy(&before, &cpu, sizeof cpu);
  // pc other than cpu.pc.
  EXPECT_FALSE(native_block_entry(&cpu, 0x8024C014u, 20));
  // Not a block-entry site.
  cpu.pc = 0x8029D88Cu;
  before.pc = cpu.pc;
  EXPECT_FALSE(native_block_entry(&cpu, 0x8029D88Cu, 11));
  // A site whose kernel declines (m44 off, or a kernel not built): the
  // refund is undone.
  runtime_switches.m44.store(0);
  for (const hook_sites::Site& s : hook_sites::kSites) {
    if (s.pattern != hook_sites::Pattern::BlockEntry) continue;
    cpu.pc = s.address;
    before.pc = s.address;
    EXPECT_FALSE(native_block_entry(&cpu, s.address, s.cost)) << std::hex << s.address;
    EXPECT_EQ(std::memcmp(&before, &cpu, sizeof cpu), 0) << std::hex << s.address;
  }
  EXPECT_EQ(platform_native_block_entries(), 0u);
  EXPECT_EQ(dispatch_continue, 0);
}

TEST_F(NativeFramework, FamilyCachesFollowForcedAbsentTest) {
  const bool real = host_fma_available();
  EXPECT_EQ(sdk_mtx44_available(), real);
  EXPECT_EQ(paired_skinning_accumulate_available(), real);
  host_fma_test_force_absent(true);
  for (int f = 0; f < kNativeFamilies; ++f) EXPECT_FALSE(native_family_usable(static_cast<NativeFamily>(f)));
  EXPECT_FALSE(sdk_mtx44_available());
  EXPECT_FALSE(paired_skinning_accumulate_available());
  host_fma_test_force_absent(false);
  EXPECT_EQ(sdk_mtx44_available(), real);
}

TEST_F(NativeFramework, HookSiteCostsAreTheBlocksCharges) {
  // The charge each block-entry site refunds, and the direct-call charges.
  struct Expect {
    u32 address;
    u32 cost;
  };
  const Expect block[] = {{0x8024BC48, 41}, {0x8024C014, 20}, {0x8024C244, 33}, {0x8024C500, 2},
                          {0x8024C508, 54}, {0x8024C518, 0},  {0x802B4D08, 65}};
  for (const Expect& e : block) {
    const hook_sites::Site* s = hook_sites::find_site(e.address);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->pattern, hook_sites::Pattern::BlockEntry);
    EXPECT_EQ(s->cost, e.cost);
  }
  EXPECT_EQ(hook_sites::find_site(0x8029D88C)->leader_cost, 11u);
  EXPECT_EQ(hook_sites::find_site(0x8028BEDC)->leader_cost, 31u);
  EXPECT_EQ(hook_sites::find_copy_site(0x8024D960)->src, 6);
  EXPECT_EQ(hook_sites::find_site(0x8024C510), nullptr);
}

TEST_F(NativeFramework, BlockEntryAcceptanceCountsAndContinues) {
  struct Case {
    s64 budget_after_charge;  // what the block left before the call
    bool m44;
    bool accepted;
    s64 budget_after;
    bool continues;
  };
  const Case cases[] = {
      {100 - 65, true, true, 100 - 65, true},   // refund 65, kernel charges 65
      {-256, true, true, -256, false},          // exactly -256: counted, no continue
      {-255, true, true, -255, true},
      {-300, false, false, -300, false},        // m44 off: the refund is undone
  };
  // The real concatenation on three zero matrices: the routine's 65 units.
  if (!sdk_mtx44_available()) GTEST_SKIP() << "no fused multiply-add on this host";
  cpu.msr = MSR_FP;
  cpu.hid2 = HID2_PSE | HID2_LSQE;
  cpu.gpr[3] = 0x80001000u;
  cpu.gpr[4] = 0x80001040u;
  cpu.gpr[5] = 0x80001080u;
  u64 accepted = 0;
  for (const Case& c : cases) {
    runtime_switches.m44.store(c.m44 ? 1 : 0);
    dispatch_continue = 0;
    chain_links.credit = 3;
    cpu.pc = 0x802B4D08u;
    cpu.lr = 0x80004001u;
    cpu.budget = c.budget_after_charge;
    EXPECT_EQ(native_block_entry(&cpu, 0x802B4D08u, 65), c.accepted);
    EXPECT_EQ(cpu.budget, c.budget_after);
    EXPECT_EQ(dispatch_continue != 0, c.continues);
    EXPECT_EQ(chain_links.credit, c.continues ? 0u : 3u);  // a redispatch ends the links on credit
    EXPECT_EQ(cpu.pc, c.accepted ? 0x80004000u : 0x802B4D08u);
    accepted += c.accepted;
    EXPECT_EQ(platform_native_block_entries(), accepted);
  }
}

}  // namespace
