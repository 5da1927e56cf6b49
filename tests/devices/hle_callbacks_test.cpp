// The guest callback ring: enqueue limits, the frame a callback starts in,
// each dispatch precondition, the exact restore at the sentinel, and the OS
// floating-point context routines.
#include <cfenv>

#include "cpu/exceptions.h"
#include "cpu/fpscr.h"
#include "tests/devices/devices_fixture.h"

namespace {

// No code is needed at this address: the tests inspect the registers after dispatch and then play
// the callback's part by hand.
constexpr u32 kCallback = 0x80200000;

class Callbacks : public DevicesTest {
 protected:
  // Puts the CPU where a queued callback may start: interrupts enabled, no exception pending, r1
  // inside the accepted stack range. The pc value is a marker that shows whether a dispatch moved
  // it.
  void ready() {
    cpu.exception = 0;
    cpu.msr = MSR_EE | MSR_FP;
    cpu.gpr[1] = 0x80001000;
    cpu.pc = 0x80100000;
    cpu.lr = 0x80100100;
  }
};

TEST_F(Callbacks, EnqueueLimits) {
  // A null function reports success but takes no slot, so it also succeeds once the 128 slots are
  // full.
  EXPECT_TRUE(hle_callbacks_enqueue(0, 1, 2));
  EXPECT_EQ(hle_callbacks_queued(), 0u);
  for (u32 i = 0; i < 128; ++i) ASSERT_TRUE(hle_callbacks_enqueue(kCallback, i, 0));
  EXPECT_FALSE(hle_callbacks_enqueue(kCallback, 128, 0));
  EXPECT_EQ(hle_callbacks_queued(), 128u);
  EXPECT_TRUE(hle_callbacks_enqueue(0, 1, 2));  // a zero function still succeeds
}

TEST_F(Callbacks, StartsOnTheGuestStackInAFreshContext) {
  ready();
  // Has to come before the three words below, which lie inside the filled range; the pattern then
  // exposes which bytes the dispatch cleared.
  std::memset(cpu.ram, 0xAA, 0x2000);
  wr(0x800000D4, 0x80700000);
  wr(0x800000C0, 0x00700000);
  wr(0x800000D8, 0x80700000);
  ASSERT_TRUE(hle_callbacks_enqueue(kCallback, 0x11, 0x22));
  hle_callbacks_dispatch(&cpu);

  ASSERT_TRUE(hle_callback_in_progress());
  EXPECT_EQ(hle_callbacks_queued(), 0u);
  for (u32 a = 0x80000D00; a < 0x80000D00 + 712; ++a) ASSERT_EQ(cpu.ram[a - GC_RAM_BASE], 0) << std::hex << a;
  EXPECT_EQ(cpu.ram[0xD00 + 712], 0xAA);
  EXPECT_EQ(cpu.ram[0xCFF], 0xAA);
  // The 712-byte context starts at 0x80000D00, 0x300 below the old r1 of 0x80001000, and the new
  // frame sits 0x20 below that at 0x80000CE0. Its first word links back to the old stack pointer.
  EXPECT_EQ(cpu.gpr[1], 0x80000CE0u);
  EXPECT_EQ(rd(0x80000CE0), 0x80001000u);
  EXPECT_EQ(rd(0x800000D4), 0x80000D00u);
  EXPECT_EQ(rd(0x800000C0), 0x00000D00u);
  EXPECT_EQ(rd(0x800000D8), 0x80700000u);  // the owner stays until the callback uses the unit
  EXPECT_EQ(cpu.msr & (MSR_EE | MSR_FP), 0u);
  EXPECT_EQ(cpu.pc, kCallback);
  EXPECT_EQ(cpu.gpr[3], 0x11u);
  EXPECT_EQ(cpu.gpr[4], 0x22u);
  EXPECT_EQ(cpu.lr, kHleCallbackSentinel);

  // One at a time: a second entry waits while the first runs.
  ASSERT_TRUE(hle_callbacks_enqueue(kCallback, 0x33, 0));
  // The dispatch cleared MSR_EE; with it set again, the callback in progress is the one thing left
  // to hold back the second entry.
  cpu.msr |= MSR_EE;
  hle_callbacks_dispatch(&cpu);
  EXPECT_EQ(hle_callbacks_queued(), 1u);
  EXPECT_EQ(cpu.gpr[3], 0x11u);
}

TEST_F(Callbacks, EachPreconditionAloneBlocksTheDispatch) {
  struct Case {
    const char* what;
    void (*spoil)(CpuState*);
    bool starts;
  };
  const Case cases[] = {
      {"all met", [](CpuState*) {}, true},
      {"interrupts disabled", [](CpuState* c) { c->msr &= ~MSR_EE; }, false},
      {"exception pending", [](CpuState* c) { c->exception = EXC_FP_UNAVAILABLE; }, false},
      {"stack below 0x80000400", [](CpuState* c) { c->gpr[1] = 0x800003FC; }, false},
      {"stack at 0x80000400", [](CpuState* c) { c->gpr[1] = 0x80000400; }, true},
      {"stack at the end of RAM", [](CpuState* c) { c->gpr[1] = kRamEnd; }, true},
      {"stack past the end of RAM", [](CpuState* c) { c->gpr[1] = kRamEnd + 4; }, false},
      {"stack in the uncached view", [](CpuState* c) { c->gpr[1] = 0xC0001000; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A row that starts leaves a callback in progress, which would block the rows after it.
    hle_callbacks_test_reset();
    ready();
    c.spoil(&cpu);
    const u32 r1 = cpu.gpr[1];
    ASSERT_TRUE(hle_callbacks_enqueue(kCallback, 1, 2));
    hle_callbacks_dispatch(&cpu);
    EXPECT_EQ(hle_callback_in_progress(), c.starts);
    EXPECT_EQ(hle_callbacks_queued(), c.starts ? 0u : 1u);
    if (!c.starts) {
      EXPECT_EQ(cpu.pc, 0x80100000u);
      EXPECT_EQ(cpu.gpr[1], r1);
    }
  }
  // An empty ring and a callback in progress block too.
  hle_callbacks_test_reset();
  ready();
  hle_callbacks_dispatch(&cpu);
  EXPECT_FALSE(hle_callback_in_progress());
  EXPECT_EQ(cpu.pc, 0x80100000u);
  // Set by hand, so that no dispatch has moved the pc and its marker value still proves that
  // nothing started.
  hle_callback_state.in_progress = 1;
  ASSERT_TRUE(hle_callbacks_enqueue(kCallback, 1, 2));
  hle_callbacks_dispatch(&cpu);
  EXPECT_EQ(hle_callbacks_queued(), 1u);
  EXPECT_EQ(cpu.pc, 0x80100000u);
}

TEST_F(Callbacks, ReturnRestoresTheRecordExceptTheTimeBase) {
  ready();
  cpu.gpr[5] = 0x55;
  cpu.fpr[1] = 1.5;
  cpu.ps1[3] = -2.0;
  cpu.gqr[2] = 0x00040004;
  cpu.timebase = 1000;
  cpu.fpscr = 0x00000001;  // round toward zero
  cpu.reserve_address = 0x80300000;
  cpu.reserve_valid = 1;
  wr(0x800000D4, 0x80700000);
  wr(0x800000C0, 0x00700000);
  wr(0x800000D8, 0x80700000);
  CpuState before;
  // Copied with memcpy to take the padding too, since the end of the test compares whole records
  // bytewise.
  std::memcpy(&before, &cpu, sizeof cpu);

  ASSERT_TRUE(hle_callbacks_enqueue(kCallback, 1, 2));
  hle_callbacks_dispatch(&cpu);
  // What the callback does.
  cpu.gpr[5] = 0x66;
  cpu.fpr[1] = 9.0;
  cpu.ps1[3] = 4.0;
  cpu.gqr[2] = 0x07070707;
  cpu.timebase = 5000;
  cpu.fpscr = 0x00000002;
  cpu.pc = kHleCallbackSentinel;
  EXPECT_TRUE(hle_replacement_call(&cpu, kHleCallbackSentinel));

  EXPECT_FALSE(hle_callback_in_progress());
  EXPECT_EQ(cpu.timebase, 5000u);
  EXPECT_EQ(cpu.reserve_valid, 0);  // a reservation does not survive a callback
  CpuState expect = before;
  expect.timebase = 5000;
  expect.reserve_valid = 0;
  EXPECT_EQ(std::memcmp(&cpu, &expect, sizeof cpu), 0);
  EXPECT_EQ(rd(0x800000D4), 0x80700000u);
  EXPECT_EQ(rd(0x800000C0), 0x00700000u);
  EXPECT_EQ(rd(0x800000D8), 0x80700000u);
  EXPECT_EQ(fegetround(), FE_TOWARDZERO);  // the restored FPSCR reached the host
  // The rounding mode belongs to the host thread, not to the record, so it is put back to nearest
  // for later code.
  ppc_host_set_rounding(0);
}

TEST_F(Callbacks, FloatingPointUsedByTheCallbackGoesToTheOwnerOfTheUnit) {
  ready();
  wr(0x800000D8, 0x80700000);
  ASSERT_TRUE(hle_callbacks_enqueue(kCallback, 1, 2));
  hle_callbacks_dispatch(&cpu);
  // The lazy switch made the callback's context the owner.
  const u32 ctx = rd(0x800000D4);
  wr(0x800000D8, ctx);
  cpu.fpr[7] = 3.25;
  EXPECT_TRUE(hle_callbacks_return(&cpu));
  // Slot 7 of the doubles at 0x90 is 0x90 + 56 = 0xC8 into the context. The callback's value goes
  // there because its context owned the unit, while the register returns to the 0.0 it held
  // before.
  EXPECT_EQ(bits_f64(load_be64(cpu.ram + (ctx - GC_RAM_BASE) + 0x90 + 8 * 7)), 3.25);
  EXPECT_EQ(rd(0x800000D8), 0x80700000u);
  EXPECT_EQ(cpu.fpr[7], 0.0);
}

TEST_F(Callbacks, FpuContextSaveLayoutAndLoadRoundTrip) {
  const u32 ctx = 0x80500000;
  for (int i = 0; i < 32; ++i) {
    cpu.fpr[i] = 1.0 + i * 0.5;
    cpu.ps1[i] = -1.0 - i;
  }
  cpu.fpr[3] = 0.1;  // not a single: slot 0's single is rounded, the double kept
  cpu.fpscr = 0x00000004;
  wr(ctx + 0x1A0, 0x00000100);  // state word 0x0100 plus its neighbour half-word
  os_fpu_context_save(&cpu, ctx);
  EXPECT_EQ(load_be64(cpu.ram + (ctx - GC_RAM_BASE) + 0x90 + 8 * 3), f64_bits(0.1));
  EXPECT_EQ(rd(ctx + 0x1C8 + 8 * 3), f32_bits(0.1f));
  EXPECT_EQ(rd(ctx + 0x1CC + 8 * 3), f32_bits(-4.0f));
  EXPECT_EQ(rd(ctx + 0x194), 0x00000004u);
  // The save sets bit 0 of the half-word at 0x1A2 and keeps the rest: 0x0100 becomes 0x0101.
  EXPECT_EQ(rd(ctx + 0x1A0), 0x00000101u);

  CpuState saved = cpu;
  for (int i = 0; i < 32; ++i) cpu.fpr[i] = cpu.ps1[i] = 0;
  cpu.fpscr = 0;
  os_fpu_context_load(&cpu, ctx);
  for (int i = 0; i < 32; ++i) {
    // f3 must return as the full double 0.1, so the load takes it from the area at 0x90 and not
    // from the rounded single.
    EXPECT_EQ(cpu.fpr[i], saved.fpr[i]) << i;
    EXPECT_EQ(cpu.ps1[i], saved.ps1[i]) << i;
  }
  EXPECT_EQ(cpu.fpscr, 0x00000004u);
  ppc_host_set_flush(false);
}

TEST_F(Callbacks, FpuContextLoadNeedsTheSavedBitAndBothNeedTheWholeRecord) {
  const u32 ctx = 0x80500000;
  store_be64(cpu.ram + (ctx - GC_RAM_BASE) + 0x90, f64_bits(2.0));
  cpu.fpr[0] = 5.0;
  os_fpu_context_load(&cpu, ctx);  // state bit 0 clear
  EXPECT_EQ(cpu.fpr[0], 5.0);

  // The last context that fits ends exactly at the end of RAM.
  os_fpu_context_save(&cpu, kRamEnd - 712);
  // 712 is the end of the layout: the pairs start at 0x1C8 (456) and take 32 * 8 = 256 bytes.
  EXPECT_EQ(guest_peek16(&cpu, kRamEnd - 712 + 0x1A2), 1u);
  os_fpu_context_save(&cpu, kRamEnd - 708);  // 4 bytes past: nothing written
  // This word is the low half of the 5.0 saved just before, which is zero; a save at the shifted
  // address would put the high half, 0x40140000, here.
  EXPECT_EQ(rd(kRamEnd - 708 + 0x90), 0u);
  os_fpu_context_save(&cpu, 0x00001000);
  os_fpu_context_load(&cpu, 0xC0500000);
  EXPECT_EQ(cpu.fpr[0], 5.0);
}

}  // namespace
