// Traps, eieio, the fallback instructions, the floating-point record forms,
// mtfsfi and mcrfs, lwarx and stwcx., the string loads and stores, through
// the translated fixture guest/system.S, and a null-pointer path of compiled
// C (guest/null_path.c), translated and run.
#include <cfenv>

#include "cpu/exceptions.h"
#include "cpu/fpscr.h"
#include "cpu/mem.h"
#include "shared/bytes.h"
#include "tests/translate/translate_test_util.h"
#include "tools/translate/ir/program.h"

namespace {

using System = GuestFixture;

constexpr u32 kReturn = 0x80001000u;  // outside the code: a return leaves the dispatcher there
constexpr u32 kMsr = MSR_FP | MSR_EE;

TEST_F(System, TrapsRaiseTheProgramExceptionOnlyWhenTheirConditionHolds) {
  struct Case {
    u32 addr;  // tw/twi, a blr after it
    u32 r3, r4;
    bool taken;
  };
  const Case cases[] = {
      {0x80003100u, 0xFFFFFFFFu, 0, true},  {0x80003100u, 5, 0, false},             // twi lt, 5
      {0x80003108u, 1, 0xFFFFFFFFu, true},  {0x80003108u, 0xFFFFFFFFu, 1, false},   // tw gt
      {0x80003110u, 7, 7, true},            {0x80003110u, 7, 8, false},             // tw eq
      {0x80003118u, 1, 0xFFFFFFFFu, true},  {0x80003118u, 0xFFFFFFFFu, 1, false},   // tw logical lt
      {0x80003120u, 0xFFFFFFFFu, 1, true},  {0x80003120u, 1, 0xFFFFFFFFu, false},   // tw logical gt
      {0x80003128u, 0, 0, true},                                                    // trap (tw 31,0,0)
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.addr << " r3 " << c.r3 << " r4 " << c.r4);
    cpu.exception = 0;
    cpu.program_cause = 0;
    cpu.msr = kMsr;
    cpu.srr0 = cpu.srr1 = 0;
    cpu.gpr[3] = c.r3;
    cpu.gpr[4] = c.r4;
    cpu.lr = kReturn;
    cpu.budget = 100;
    const u32 next = call_block(c.addr);
    EXPECT_EQ(cpu.budget, 98);  // the trap and the blr, taken or not
    if (c.taken) {
      EXPECT_EQ(next, 0u);
      EXPECT_EQ(cpu.exception, EXC_PROGRAM);
      EXPECT_EQ(cpu.program_cause, PROGRAM_TRAP);
      EXPECT_EQ(cpu.srr0, c.addr);
      EXPECT_EQ(cpu.srr1, (kMsr & 0x87C0FFFFu) | PROGRAM_TRAP);
      EXPECT_EQ(cpu.msr, 0u);
      EXPECT_EQ(cpu.pc, 0x700u);
    } else {
      EXPECT_EQ(next, 1u);
      EXPECT_EQ(cpu.exception, 0u);
      EXPECT_EQ(cpu.srr0, 0u);
      EXPECT_EQ(cpu.msr, kMsr);
      EXPECT_EQ(cpu.pc, kReturn);
    }
  }
}

TEST_F(System, TrapWithoutConditionsAndEieioRunOn) {
  // twi 0,r3,0; eieio; addi r3,r3,1; blr: four units in one block.
  cpu.gpr[3] = 0xFFFFFFFFu;
  cpu.lr = kReturn;
  cpu.budget = 100;
  EXPECT_EQ(call_block(0x80003130u), 1u);
  EXPECT_EQ(cpu.exception, 0u);
  EXPECT_EQ(cpu.gpr[3], 0u);
  EXPECT_EQ(cpu.budget, 96);
}

TEST_F(System, SegmentTlbAndExternalControlInstructionsGoToTheFallback) {
  static const u32 kWords[] = {0x7C6101A4u /* mtsr 1,r3 */, 0x7C6021E4u /* mtsrin */, 0x7C602526u /* mfsrin */,
                               0x7C002264u /* tlbie */,     0x7C00046Cu /* tlbsync */, 0x7C60226Cu /* eciwx */,
                               0x7C60236Cu /* ecowx */};
  cpu.gpr[3] = 0x12345678u;
  cpu.gpr[4] = 0x80001234u;
  cpu.lr = kReturn;
  cpu.budget = 100;
  cpu.pc = 0x80003140u;
  for (int i = 0; i < 16 && cpu.pc != kReturn; ++i) dispatch();
  ASSERT_EQ(cpu.pc, kReturn);
  ASSERT_EQ(g_fallback_log.calls.size(), std::size(kWords));
  for (size_t i = 0; i < std::size(kWords); ++i) {
    EXPECT_EQ(g_fallback_log.calls[i].first, kWords[i]) << i;
    EXPECT_EQ(g_fallback_log.calls[i].second, 0x80003140u + 4 * static_cast<u32>(i)) << i;
  }
  EXPECT_EQ(cpu.budget, 99);  // the fallbacks cost nothing, the blr 1
  for (u32 sr : cpu.sr) EXPECT_EQ(sr, 0u);
  EXPECT_EQ(cpu.exception, 0u);
}

TEST_F(System, RecordFormsCopyFpscrSummaryBitsIntoCr1) {
  constexpr u32 kFxVx = 0x0A000000u;  // CR1 = FX, FEX, VX, OX = 1010
  const f64 inf = bits_f64(0x7FF0000000000000ull);
  cpu.msr = kMsr;
  cpu.lr = kReturn;
  cpu.budget = 100;
  // fadd. f3,f4,f5 of +inf and -inf: VXISI, so FX and VX; the other CR
  // fields keep their bits.
  cpu.fpscr = 0;
  cpu.cr = 0xF0F0F0F0u;
  cpu.fpr[4] = inf;
  cpu.fpr[5] = -inf;
  EXPECT_EQ(call_block(0x80003160u), 1u);
  EXPECT_NE(cpu.fpscr & 0x20000000u, 0u);
  EXPECT_EQ(cpu.cr, (0xF0F0F0F0u & ~0x0F000000u) | kFxVx);
  // ps_add. f6,f7,f8 of plain numbers: CR1 copies the sticky FX, VX (of
  // VXSNAN) and OX it finds.
  cpu.fpscr = 0xB1000000u;
  cpu.cr = 0;
  cpu.fpr[7] = cpu.fpr[8] = cpu.ps1[7] = cpu.ps1[8] = 1.0;
  EXPECT_EQ(call_block(0x80003178u), 1u);
  EXPECT_EQ(cpu.fpr[6], 2.0);
  EXPECT_EQ(cpu.cr, 0x0B000000u);
  // fadds. f1,f1,f2 in a counted loop: the first pass runs in the body, the
  // others in the loop copy with the floating-point registers and the FPSCR
  // on locals. Only the third sum (3 x (1 + 2^-23)) is inexact, so CR1 sees
  // an FX that the inline add left pending.
  cpu.fpscr = 0;
  cpu.cr = 0;
  cpu.xer = 0;
  const f32 x = 1.0f + 0x1p-23f;
  cpu.fpr[1] = 0.0;
  cpu.fpr[2] = x;
  cpu.gpr[5] = 3;
  EXPECT_EQ(call_block(0x80003168u), 1u);
  EXPECT_EQ(cpu.gpr[5], 0u);
  volatile f32 sum = x + x;
  sum = sum + x;
  EXPECT_EQ(cpu.fpr[1], static_cast<f64>(sum));
  EXPECT_NE(cpu.fpscr & 0x82000000u, 0u);          // FX and XX recorded
  EXPECT_EQ(cpu.cr, 0x20000000u | 0x08000000u);   // CR0 eq from addic., CR1 FX
}

TEST_F(System, MtfsfiMovesAFieldAndRecomputesTheSummaries) {
  // mtfsfi 7,3 (NI cleared, RN 3); mtfsfi. 0,15: FX and OX from the
  // immediate, FEX from OX with OE, VX from the (clear) invalid bits; CR1
  // copies the result. The host rounding mode stays until the runtime
  // applies the FPSCR.
  cpu.msr = kMsr;
  cpu.lr = kReturn;
  cpu.budget = 100;
  cpu.fpscr = FPSCR_OE | FPSCR_NI;
  cpu.cr = 0;
  EXPECT_EQ(call_block(0x80003180u), 1u);
  EXPECT_EQ(cpu.fpscr, FPSCR_FX | FPSCR_FEX | FPSCR_OX | FPSCR_OE | 3u);
  EXPECT_EQ(cpu.cr, 0x0D000000u);
  EXPECT_EQ(cpu.budget, 97);
  EXPECT_EQ(std::fegetround(), FE_TONEAREST);
}

TEST_F(System, McrfsCopiesAFieldAndClearsTheExceptionBitsItCopied) {
  // mcrfs 2,1 (XX and VXSNAN: cleared, so VX and FEX drop); mcrfs 3,0 (FX,
  // cleared); mcrfs 5,4 (FPCC, no exception bits: kept).
  cpu.msr = kMsr;
  cpu.lr = kReturn;
  cpu.budget = 100;
  cpu.fpscr = FPSCR_FX | FPSCR_FEX | FPSCR_VX | FPSCR_XX | FPSCR_VXSNAN | 0x2000u | FPSCR_VE;
  cpu.cr = 0;
  EXPECT_EQ(call_block(0x8000318Cu), 1u);
  EXPECT_EQ(cpu.cr, 0x00300000u | 0x00080000u | 0x00000200u);
  EXPECT_EQ(cpu.fpscr, 0x2000u | FPSCR_VE);

  // In a loop copy on floating-point locals mcrfs sees the XX that the
  // inline fadds left pending (only the third sum is inexact) and clears it;
  // FX stays, field 0 is not copied.
  cpu.fpscr = 0;
  cpu.cr = 0;
  cpu.xer = 0;
  cpu.fpr[1] = 0.0;
  cpu.fpr[2] = 1.0f + 0x1p-23f;
  cpu.gpr[5] = 3;
  EXPECT_EQ(call_block(0x8000319Cu), 1u);
  EXPECT_EQ(cpu.gpr[5], 0u);
  EXPECT_EQ(cpu.cr, 0x20000000u | 0x00002000u);  // CR0 eq, CR4 = XX
  EXPECT_EQ(cpu.fpscr & (FPSCR_FX | FPSCR_XX), FPSCR_FX);
}

TEST_F(System, StoreConditionalStoresOnlyWhileTheReservationHoldsItsGranule) {
  // lwarx r3,0,r4; stw r6,0(r7); stwcx. r5,0,r4 (and the pair alone, and
  // stwcx. alone): CR0 = EQ when stored, plus SO; the reservation is gone
  // after every stwcx.
  struct Case {
    u32 block;
    u32 r4, r7;          // the reserved word, the store between (block 0x800031BC)
    bool preset;         // a reservation held on entry (stwcx. alone)
    u32 preset_address;
    bool stored;
  };
  const Case cases[] = {
      {0x800031B0u, 0x80100040u, 0, false, 0, true},                 // lwarx, stwcx.
      {0x800031B0u, 0xC0100040u, 0, false, 0, true},                 // through the uncached view
      {0x800031BCu, 0x80100040u, 0x80100058u, false, 0, false},      // a store in the granule breaks it
      {0x800031BCu, 0x80100040u, 0xC0100044u, false, 0, false},      // also through the other view
      {0x800031BCu, 0x80100040u, 0x80100060u, false, 0, true},       // the next granule does not
      {0x800031CCu, 0x80100040u, 0, false, 0, false},                // no reservation
      {0x800031CCu, 0x80100040u, 0, true, 0x80100020u, false},       // another granule
      {0x800031CCu, 0x80100040u, 0, true, 0x8010005Cu, true},        // another word of the same granule
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.block << " r4 " << c.r4 << " r7 " << c.r7);
    store_be32(cpu.ram + 0x100040, 0x11111111u);
    cpu.gpr[3] = 0;
    cpu.gpr[4] = c.r4;
    cpu.gpr[5] = 0x22222222u;
    cpu.gpr[6] = 0x33333333u;
    cpu.gpr[7] = c.r7;
    cpu.xer = 0x80000000u;  // SO
    cpu.cr = 0xC0000000u;
    cpu.reserve_valid = c.preset;
    cpu.reserve_address = c.preset_address;
    cpu.lr = kReturn;
    cpu.budget = 100;
    EXPECT_EQ(call_block(c.block), 1u);
    if (c.block != 0x800031CCu) {
      EXPECT_EQ(cpu.gpr[3], 0x11111111u);
    }
    EXPECT_EQ(load_be32(cpu.ram + 0x100040), c.stored ? 0x22222222u : 0x11111111u);
    EXPECT_EQ(cpu.cr, c.stored ? 0x30000000u : 0x10000000u);
    EXPECT_EQ(cpu.reserve_valid, 0);
    EXPECT_EQ(cpu.exception, 0u);
  }
}

std::vector<std::pair<u32, u32>> g_watched;
void record_watch(u32 off, u32 size, void*) { g_watched.push_back({off, size}); }

TEST_F(System, LoadReserveSetsTheReservationAndStoreConditionalReportsToTheWriteWatch) {
  store_be32(cpu.ram + 0x100040, 0x11111111u);
  cpu.gpr[4] = 0x80100040u;
  cpu.gpr[5] = 0x22222222u;
  cpu.lr = kReturn;
  cpu.budget = 100;
  g_watched.clear();
  mem_set_write_watch(record_watch, nullptr);
  EXPECT_EQ(call_block(0x800031B0u), 1u);
  mem_set_write_watch(nullptr, nullptr);
  EXPECT_EQ(cpu.reserve_address, 0x80100040u);
  EXPECT_EQ(load_be32(cpu.ram + 0x100040), 0x22222222u);
  ASSERT_EQ(g_watched.size(), 1u);
  EXPECT_EQ(g_watched[0], std::make_pair(0x100040u, 4u));
  EXPECT_EQ(cpu.budget, 97);  // one unit each
}

TEST_F(System, StringLoadsAndStoresMoveBytesAcrossRegistersWrappingToR0) {
  static const u8 kBytes[12] = {0x10, 0x11, 0x12, 0x13, 0x20, 0x21, 0x22, 0x23, 0x30, 0x31, 0x32, 0x33};
  auto setup = [&] {
    std::memset(cpu.ram + 0x100000, 0xEE, 64);
    std::memcpy(cpu.ram + 0x100010, kBytes, sizeof kBytes);
    for (u32& g : cpu.gpr) g = 0xAAAAAAAAu;
    cpu.lr = kReturn;
    cpu.budget = 100;
  };
  // lswi r30,r4,9: r30, r31, then r0 with one byte and zeros.
  setup();
  cpu.gpr[4] = 0x80100010u;
  EXPECT_EQ(call_block(0x800031D4u), 1u);
  EXPECT_EQ(cpu.gpr[30], 0x10111213u);
  EXPECT_EQ(cpu.gpr[31], 0x20212223u);
  EXPECT_EQ(cpu.gpr[0], 0x30000000u);
  EXPECT_EQ(cpu.gpr[1], 0xAAAAAAAAu);
  EXPECT_EQ(cpu.budget, 98);
  // lswx r5,r4,r6 with the count from XER[25:31]: 6 bytes, then 0 bytes
  // (nothing changes).
  for (u32 count : {6u, 0u}) {
    setup();
    cpu.gpr[4] = 0x80100000u;
    cpu.gpr[6] = 0x10;
    cpu.xer = 0xE0000000u | count;
    EXPECT_EQ(call_block(0x800031DCu), 1u);
    EXPECT_EQ(cpu.gpr[5], count ? 0x10111213u : 0xAAAAAAAAu) << count;
    EXPECT_EQ(cpu.gpr[6], count ? 0x20210000u : 0x10u) << count;
    EXPECT_EQ(cpu.gpr[7], 0xAAAAAAAAu) << count;
  }
  // stswi r30,r4,9 and stswx r5,r4,r6 (5 bytes): the bytes in register
  // order, nothing past the count.
  setup();
  cpu.gpr[30] = 0x01020304u;
  cpu.gpr[31] = 0x05060708u;
  cpu.gpr[0] = 0x090A0B0Cu;
  cpu.gpr[4] = 0x80100000u;
  EXPECT_EQ(call_block(0x800031E4u), 1u);
  const u8 want9[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 0xEE};
  EXPECT_EQ(std::memcmp(cpu.ram + 0x100000, want9, 10), 0);
  setup();
  cpu.gpr[5] = 0x01020304u;
  cpu.gpr[6] = 0x20;  // the index, also the second register stored
  cpu.gpr[4] = 0x80100000u;
  cpu.xer = 5;
  EXPECT_EQ(call_block(0x800031ECu), 1u);
  const u8 want5[6] = {1, 2, 3, 4, 0x00, 0xEE};
  EXPECT_EQ(std::memcmp(cpu.ram + 0x100020, want5, 6), 0);
  // A held reservation on the granule is broken by a string store.
  setup();
  cpu.gpr[4] = 0x80100000u;
  cpu.reserve_valid = 1;
  cpu.reserve_address = 0x80100004u;
  EXPECT_EQ(call_block(0x800031E4u), 1u);
  EXPECT_EQ(cpu.reserve_valid, 0);
}

TEST_F(System, StringLoadWithItsBaseInTheRangeUsesTheAddressFormedFirst) {
  // lswi r3,r3,8 (a form the architecture leaves undefined): the address is
  // r3 as it was, and r3 and r4 receive their bytes.
  store_be32(cpu.ram + 0x100010, 0x01020304u);
  store_be32(cpu.ram + 0x100014, 0x05060708u);
  cpu.gpr[3] = 0x80100010u;
  cpu.lr = kReturn;
  cpu.budget = 100;
  EXPECT_EQ(call_block(0x800031F4u), 1u);
  EXPECT_EQ(cpu.gpr[3], 0x01020304u);
  EXPECT_EQ(cpu.gpr[4], 0x05060708u);
  EXPECT_EQ(cpu.exception, 0u);
}

// int g(int *p, int n) { if (n) p = 0; return *p; } at 0x800034C0: with n = 0
// it returns *p; with n != 0 it reaches the trap GCC put on the null path.
TEST_F(System, CompiledNullPointerPathRunsAndTrapsWhereReached) {
  constexpr u32 kG = 0x800034C0u, kTrap = 0x800034D8u;
  const std::vector<u8> dol = read_file(KORVANE_SYSTEM_DOL);
  kt::Program p;
  std::string err;
  ASSERT_TRUE(kt::program_load_dol(dol.data(), dol.size(), &p, &err)) << err;
  ASSERT_EQ(p.words[kt::slot_of(kTrap)], 0x7FE00008u) << "the compiler's null path is not where the test expects it";

  store_be32(cpu.ram + 0x100000, 0x12345678u);
  cpu.msr = kMsr;
  cpu.budget = 1000;
  cpu.gpr[3] = 0x80100000u;
  cpu.gpr[4] = 0;
  cpu.lr = kReturn;
  cpu.pc = kG;
  dispatch();
  EXPECT_EQ(cpu.exception, 0u);
  EXPECT_EQ(cpu.pc, kReturn);
  EXPECT_EQ(cpu.gpr[3], 0x12345678u);

  cpu.gpr[3] = 0x80100000u;
  cpu.gpr[4] = 1;
  cpu.pc = kG;
  dispatch();
  EXPECT_EQ(cpu.exception, EXC_PROGRAM);
  EXPECT_EQ(cpu.program_cause, PROGRAM_TRAP);
  EXPECT_EQ(cpu.srr0, kTrap);
  EXPECT_EQ(cpu.pc, 0x700u);
}

}  // namespace
