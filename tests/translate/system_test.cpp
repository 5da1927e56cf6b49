// Traps, eieio, the fallback instructions, the floating-point record forms,
// mtfsfi and mcrfs, through the translated fixture guest/system.S, and a
// null-pointer path of compiled C (guest/null_path.c), translated and run.
#include <cfenv>

#include "cpu/exceptions.h"
#include "cpu/fpscr.h"
#include "shared/bytes.h"
#include "tests/translate/translate_test_util.h"
#include "tools/translate/program.h"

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
