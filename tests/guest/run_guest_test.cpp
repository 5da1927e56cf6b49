// The built-in guest program end to end: DOL loader, dispatcher, translated
// code, and the result words that the host build of the same work predicts.
#include <gtest/gtest.h>

#include <cstdio>

#include "cpu/mem.h"
#include "guest/builtin/work.h"
#include "guest/guest_addresses.h"
#include "shell/dol_loader.h"
#include "shell/run_guest/run_guest.h"

namespace {

struct Guest {
  CpuState cpu;
  bool loaded = false;
  Guest() {
    EXPECT_TRUE(run_guest_init(&cpu));
    testing::internal::CaptureStdout();
    loaded = dol_load(KORVANE_TEST_GUEST_DOL, &cpu);
    testing::internal::GetCapturedStdout();
  }
  ~Guest() { cpu_release(&cpu); }
  u32 word(u32 address) { return mem_read32(&cpu, address); }
};

TEST(RunGuest, BuiltinProgramReachesItsExitWithTheHostResults) {
  Guest g;
  ASSERT_TRUE(g.loaded);
  const RunGuestResult r = run_guest_until(&g.cpu, GUEST_EXIT, 1000000);
  ASSERT_EQ(r.stop, RunGuestStop::kExit) << run_guest_stop_name(r.stop) << " at 0x" << std::hex << g.cpu.pc;
  EXPECT_EQ(g.cpu.pc, u32{GUEST_EXIT});

  u32 expected[BUILTIN_WORK_WORDS] = {};
  const u32 check = builtin_work(expected);
  EXPECT_EQ(g.word(GUEST_RESULTS), u32{GUEST_RESULTS_DONE});
  for (u32 i = 0; i < BUILTIN_WORK_WORDS; ++i) EXPECT_EQ(g.word(GUEST_RESULTS + 8 + 4 * i), expected[i]) << "word " << i;
  // main's result travels in r3 to the exit routine.
  EXPECT_EQ(g.cpu.gpr[3], check);
  // The start-up code switched floating point on and set its own stack.
  EXPECT_NE(g.cpu.msr & MSR_FP, 0u);
  EXPECT_NE(g.cpu.gpr[1], 0x817FFF00u);
  EXPECT_GT(r.cycles, 0u);
}

// The floating-point and paired-single work of fp.S, one word per result
// (exact values only; the estimates are checked by the core's own tests).
TEST(RunGuest, BuiltinFloatingPointResults) {
  Guest g;
  ASSERT_TRUE(g.loaded);
  ASSERT_EQ(run_guest_until(&g.cpu, GUEST_EXIT, 1000000).stop, RunGuestStop::kExit);
  struct Row {
    u32 word, value;
  } rows[] = {
      {0, 0xBF800000},  {1, 0xC0700000},  {2, 0xBF19999A},  {3, 0xBF000000},  {4, 0x40E00000},
      {5, 0x40030000},  {6, 0x00000000},  {7, 0x40500000},  {9, 3},           {14, 0x40500000},
      {15, 0xBFC00000}, {16, 0x40200000}, {20, 0},          {21, 0x40000000}, {22, 0x40400000},
      {23, 0xC0000000}, {24, 0xC1000000}, {25, 0x41000000}, {26, 0xC0A00000}, {27, 0x40A00000},
      {28, 0xBF800000}, {29, 0x40C00000}, {30, 0x41C00000}, {33, 0x40800000},
  };
  const u32 base = GUEST_RESULTS + 4 * GUEST_RESULTS_FP_WORD;
  for (const Row& r : rows) EXPECT_EQ(g.word(base + 4 * r.word), r.value) << "fp word " << r.word;
  EXPECT_EQ((g.word(base + 4 * 13) >> 24) & 0xFu, 4u);  // cr1: 1.5 > -2.5
  EXPECT_NE(g.word(base + 4 * 18) & 0x08u, 0u);          // XE was set by mtfsb1 28
}

TEST(RunGuest, StopsAtTheDispatchLimit) {
  Guest g;
  ASSERT_TRUE(g.loaded);
  const RunGuestResult r = run_guest_until(&g.cpu, GUEST_EXIT, 1);
  EXPECT_EQ(r.stop, RunGuestStop::kLimit);
  EXPECT_EQ(r.dispatches, 1u);
}

TEST(RunGuest, StopsWhereNoCodeExists) {
  Guest g;
  ASSERT_TRUE(g.loaded);
  g.cpu.pc = 0x80000100;  // below the start-up code: nothing is translated there
  const RunGuestResult r = run_guest_until(&g.cpu, GUEST_EXIT, 10);
  EXPECT_EQ(r.stop, RunGuestStop::kNoCode);
  EXPECT_EQ(r.dispatches, 1u);
}

TEST(RunGuest, ExitAddressBeforeAnyDispatch) {
  Guest g;
  ASSERT_TRUE(g.loaded);
  g.cpu.pc = GUEST_EXIT;
  const RunGuestResult r = run_guest_until(&g.cpu, GUEST_EXIT, 10);
  EXPECT_EQ(r.stop, RunGuestStop::kExit);
  EXPECT_EQ(r.dispatches, 0u);
}

}  // namespace
