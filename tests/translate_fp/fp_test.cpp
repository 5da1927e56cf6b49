// Scalar floating-point templates, run through the translated fixture
// guest/fp.S (routine numbers are those of the fixture).
#include <cfenv>
#include <cmath>
#include <cstring>
#include <functional>

#include "cpu/fma.h"
#include "cpu/fp_estimate.h"
#include "cpu/fp_scalar.h"
#include "cpu/host_features.h"
#include "tests/translate_fp/fp_fixture.h"
#include "tools/dolwrite/dolwrite.h"
#include "tools/translate/ir/program.h"

namespace {

using FpTemplates = FpFixture;

// The value of each name is the k that routine(k) turns into an entry address, 0x80003500 + 8 * k,
// so the order here has to follow the order of the routines in guest/fp.S. For example kFadd is 20
// and runs from 0x800035A0. A name inserted in the middle would shift the ones after it onto other
// instructions; the later additions therefore stand at the end, out of family order.
enum Routine {
  kLfs = 0, kLfsu, kLfsx, kLfsux, kLfd, kLfdu, kLfdx, kLfdux,
  kStfs, kStfsu, kStfsx, kStfsux, kStfd, kStfdu, kStfdx, kStfdux,
  // The explicit 16 equals what counting from kLfs gives (eight loads, eight stores) and pins the
  // arithmetic block to its place.
  kFadds = 16, kFsubs, kFmuls, kFdivs, kFadd, kFsub, kFmul, kFdiv, kFrsp,
  kFmadds, kFmsubs, kFnmadds, kFnmsubs, kFmadd, kFmsub, kFctiwz, kFres, kFrsqrte,
  kFcmpu, kFcmpo, kFmr, kFneg, kFabs, kFnabs, kFsel, kMffs, kMtfsfAll, kMtfsb0, kMtfsb1,
  kMtfsfField7, kFnmadd, kFnmsub, kFctiw, kMtfsb1Vxsnan, kMtfsb0Vximz, kMtfsb1Ve,
};

// The two sentinels differ, so a slot that received the other slot's value shows as clearly as one
// that was overwritten. They are passed as integers, which makes slot_value keep the bit pattern
// instead of converting a number.
constexpr u64 kSentinel = 0x7FF00000DEADBEEFull;  // a signalling NaN no template produces
constexpr u64 kSentinel1 = 0x7FF00000CAFEF00Dull;

// ------------------------------------------------------------ lfs / stfs

TEST_F(FpTemplates, LfsWidensZerosAndNormalsInlineAndTheRestExactly) {
  struct Case {
    u32 word;
    u64 bits;
    bool call;  // ppc_single_to_double needed
  };
  // The call flag follows the exponent field of the word: zeros and exponents 1 to 254 are widened
  // inline, while denormals and exponent 255 go through the routine. The double exponent is the
  // power of two plus 1023, so 2^-149 gives 874, or 0x36A, the top digits of the expected pattern.
  const Case cases[] = {
      {0x3F800000u, 0x3FF0000000000000ull, false},  // 1.0
      {0xC0200000u, 0xC004000000000000ull, false},  // -2.5
      {0x00000000u, 0x0000000000000000ull, false},
      {0x80000000u, 0x8000000000000000ull, false},  // -0 in both slots
      {0x00800000u, 0x3810000000000000ull, false},  // 2^-126, the smallest normal
      {0x7F7FFFFFu, 0x47EFFFFFE0000000ull, false},  // the largest single
      {0x00000001u, 0x36A0000000000000ull, true},   // 2^-149
      {0x80400000u, 0xB800000000000000ull, true},   // -2^-127
      {0x7F800000u, 0x7FF0000000000000ull, true},   // +infinity
      {0x7F800001u, 0x7FF0000020000000ull, true},   // signalling NaN stays signalling
      {0xFFC00000u, 0xFFF8000000000000ull, true},
  };
  for (const Case& c : cases) {
    put32(kData, c.word);
    cpu.gpr[3] = kData;
    // Both slots start with values that are not expected results, so a load that fills one slot
    // alone fails.
    set_fr(1, kSentinel, kSentinel1);
    // The counters are global and add up over runs; without this reset a call made for an earlier
    // case would be counted for this one.
    g_calls = RuntimeCalls{};
    run(kLfs);
    EXPECT_EQ(ps0_bits(1), c.bits) << std::hex << c.word;
    EXPECT_EQ(ps1_bits(1), c.bits) << std::hex << c.word;
    EXPECT_EQ(g_calls.single_to_double, c.call ? 1 : 0) << std::hex << c.word;
    EXPECT_EQ(cpu.pc, kReturn);
  }
}

TEST_F(FpTemplates, StfsSelectsBitsAndDenormalisesOnlyTheSingleDenormalRange) {
  struct Case {
    u64 bits;
    u32 word;
    bool call;  // ppc_double_to_single needed
  };
  // Outside the denormal range the word is made of bits 63, 62 and 58 to 29 of the double; bits 61
  // to 59 and the low 29 are dropped. So 0x337... gives 0x1B8..., although 2^-200 is far below any
  // single. Exponents 874 to 896 are shifted into a denormal instead: 2^-140 is 2^9 units of
  // 2^-149, hence the word 0x200.
  const Case cases[] = {
      {0x3FF0000000000000ull, 0x3F800000u, false},  // 1.0
      {0xC004000000000000ull, 0xC0200000u, false},  // -2.5
      {0x0000000000000000ull, 0x00000000u, false},
      {0x8000000000000000ull, 0x80000000u, false},
      {0x3FF0000004000000ull, 0x3F800000u, false},  // 1 + 2^-30: truncated, not rounded
      {0x3810000000000000ull, 0x00800000u, false},  // 2^-126 (exponent 897)
      {0x3370000000000000ull, 0x1B800000u, false},  // 2^-200 keeps its selected bits
      {0x7FF0000000000000ull, 0x7F800000u, false},
      {0x7FF8000000000000ull, 0x7FC00000u, false},
      {0x3730000000000000ull, 0x00000200u, true},   // 2^-140
      {0x3800000000000000ull, 0x00400000u, true},   // 2^-127 (exponent 896)
      {0x36A0000000000000ull, 0x00000001u, true},   // 2^-149 (exponent 874)
      {0xB730000000000000ull, 0x80000200u, true},   // -2^-140
  };
  for (const Case& c : cases) {
    // A nonzero filler lets the zero case prove that the store took place.
    put32(kData, 0xA5A5A5A5u);
    cpu.gpr[3] = kData;
    set_fr(1, c.bits, kSentinel1);
    g_calls = RuntimeCalls{};
    run(kStfs);
    EXPECT_EQ(get32(kData), c.word) << std::hex << c.bits;
    EXPECT_EQ(g_calls.double_to_single, c.call ? 1 : 0) << std::hex << c.bits;
  }
}

TEST_F(FpTemplates, MemoryFormsAddressUpdateAndSlots) {
  // The kind fixes the width of the access and which slots of f1 are checked; the addressing form
  // is described by ea_offset and update.
  enum Kind { LoadS, LoadD, StoreS, StoreD };
  struct Case {
    int routine;
    Kind kind;
    u32 ea_offset;
    bool update;
  };
  // Offsets 0, 4 and 8 are the displacements encoded in the fixture's instructions, while 0x10
  // comes from r4 in the indexed forms. Changing one of them here needs the same change in
  // guest/fp.S or in the value given to r4.
  const Case cases[] = {
      {kLfs, LoadS, 0, false},    {kLfsu, LoadS, 4, true},    {kLfsx, LoadS, 0x10, false},
      {kLfsux, LoadS, 0x10, true}, {kLfd, LoadD, 0, false},   {kLfdu, LoadD, 8, true},
      {kLfdx, LoadD, 0x10, false}, {kLfdux, LoadD, 0x10, true}, {kStfs, StoreS, 0, false},
      {kStfsu, StoreS, 4, true},  {kStfsx, StoreS, 0x10, false}, {kStfsux, StoreS, 0x10, true},
      {kStfd, StoreD, 0, false},  {kStfdu, StoreD, 8, true},  {kStfdx, StoreD, 0x10, false},
      {kStfdux, StoreD, 0x10, true},
  };
  // Through RAM (inline) and through the mirror (the accessors).
  for (u32 base : {kData, kData + 0x40000000u}) {
    for (const Case& c : cases) {
      // Clears what the previous case left, since several cases use the same address and an old
      // value could satisfy a store that did nothing.
      std::memset(cpu.ram + (kData - GC_RAM_BASE), 0, 64);
      const u32 ea = base + c.ea_offset;
      // The put and get helpers subtract GC_RAM_BASE from a plain RAM address, so the test looks
      // at the data through kData even when the guest goes through the mirror at 0xC0100000.
      const u32 ram_ea = kData + c.ea_offset;
      cpu.gpr[3] = base;
      cpu.gpr[4] = 0x10;
      SCOPED_TRACE(testing::Message() << "routine " << c.routine << " base " << std::hex << base);
      switch (c.kind) {
        case LoadS:
          put32(ram_ea, 0x40400000u);  // 3.0
          set_fr(1, kSentinel, kSentinel1);
          run(c.routine);
          EXPECT_EQ(cpu.fpr[1], 3.0);
          EXPECT_EQ(cpu.ps1[1], 3.0);
          break;
        case LoadD:
          put64(ram_ea, 0x7FF0000000000001ull);  // signalling NaN, loaded as it stands
          set_fr(1, kSentinel, kSentinel1);
          run(c.routine);
          EXPECT_EQ(ps0_bits(1), 0x7FF0000000000001ull);
          EXPECT_EQ(ps1_bits(1), kSentinel1);  // lfd leaves slot 1 alone
          break;
        case StoreS:
          // Slot 1 holds another number, so a store taken from the wrong slot shows.
          set_fr(1, 3.0, 5.0);
          run(c.routine);
          EXPECT_EQ(get32(ram_ea), 0x40400000u);
          break;
        case StoreD:
          // A signalling NaN would change if the store passed it through arithmetic, so this
          // checks that the 64 bits are copied as they stand.
          set_fr(1, 0x7FF0000000000001ull, kSentinel1);
          run(c.routine);
          EXPECT_EQ(get64(ram_ea), 0x7FF0000000000001ull);
          break;
      }
      // The update forms write back the address the guest used, not its RAM equivalent: lfsu
      // through the mirror leaves 0xC0100004 in r3.
      EXPECT_EQ(cpu.gpr[3], c.update ? ea : base);
      EXPECT_EQ(cpu.pc, kReturn);
      EXPECT_EQ(cpu.exception, 0u);
    }
  }
}

// ------------------------------------------------------------ the guard

TEST_F(FpTemplates, UnavailableFloatingPointStopsBeforeAnyEffect) {
  // Every routine of the fixture (loads and stores with update, arithmetic,
  // FPSCR moves, quantized loads and stores, merges): with MSR.FP clear none
  // of them may touch anything but the exception state.
  std::vector<u8> dol;
  ASSERT_TRUE(dolwrite_read_file(KORVANE_FP_DOL, &dol));
  kt::Program prog;
  std::string error;
  ASSERT_TRUE(kt::program_load_dol(dol.data(), dol.size(), &prog, &error)) << error;
  int seen = 0;
  for (int k = 0; k < 128; ++k) {
    // Slots without code are skipped, because a routine number in this range need not be in use.
    if (!prog.code[kt::slot_of(routine(k))]) continue;
    ++seen;
    // MSR_IP chooses where the exception vectors lie, so each routine is tried with the low prefix
    // and with the high one.
    for (u32 ip : {0u, MSR_IP}) {
      // The previous run left exception state behind, so each pass starts from a new CPU record
      // and RAM. The release has to come first, as SetUp initialises the same record again.
      TearDown();
      SetUp();
      // MSR_FP is left out, which is what makes the guard fire. ILE is set so that its copy into
      // the lowest MSR bit on exception entry can be seen.
      cpu.msr = MSR_EE | ip | 0x10000u /* ILE */;
      cpu.gpr[3] = kData;
      cpu.gpr[4] = 0x10;
      put32(kData + 4, 0x3F800000u);
      put64(kData + 8, 0x3FF0000000000000ull);
      for (int r = 1; r <= 4; ++r) set_fr(r, 1.0 + r, 2.0 + r);
      cpu.fpscr = 0x00000080u;
      // Taken after all setup and before the run, this copy is the reference for every field that
      // must stay as it was.
      const CpuState before = cpu;
      run(k);
      SCOPED_TRACE(testing::Message() << "routine " << k << " ip " << ip);
      EXPECT_EQ(cpu.exception, EXC_FP_UNAVAILABLE);
      // The saved address is that of the instruction itself, not the next one, so that the handler
      // can return and run it again.
      EXPECT_EQ(cpu.srr0, routine(k));
      EXPECT_EQ(cpu.srr1, before.msr & 0x87C0FFFFu);
      // With ip zero the MSR starts as 0x18000. The entry clears EE, keeps ILE and copies it to
      // the lowest bit, giving 0x10001, while SRR1 keeps 0x8000 because its mask drops ILE.
      EXPECT_EQ(cpu.msr, (before.msr & ~0x4EF37u) | 1u);
      EXPECT_EQ(cpu.pc, ip ? 0xFFF00800u : 0x800u);
      // Everything else as it was, RAM included.
      CpuState expect = before;
      // The fields the exception may change are taken from the result, so that the byte comparison
      // covers the rest of the record. All of them but the budget have been checked by value
      // above.
      expect.exception = cpu.exception;
      expect.srr0 = cpu.srr0;
      expect.srr1 = cpu.srr1;
      expect.msr = cpu.msr;
      expect.pc = cpu.pc;
      expect.budget = cpu.budget;
      EXPECT_EQ(first_difference(expect, cpu), -1);
      // RAM is checked on its own: offset 4 is where stfsu would write and offset 0x10 is where
      // the indexed stores would.
      EXPECT_EQ(get32(kData + 4), 0x3F800000u);
      EXPECT_EQ(get64(kData + 0x10), 0u);
    }
  }
  EXPECT_EQ(seen, 87);
}

// ------------------------------------------------------------ arithmetic

TEST_F(FpTemplates, SingleResultsFillBothSlotsDoubleResultsOnlySlotZero) {
  for (u8 fast : {0, 1}) {
    fast_float.store(fast);
    // The slot 1 operands are decoys: a template that used them would give 16 instead of 1.
    set_fr(2, 1.0, 7.0);
    set_fr(3, std::ldexp(1.0, -30), 9.0);
    set_fr(1, kSentinel, kSentinel1);
    cpu.fpscr = 0;
    run(kFadds);
    EXPECT_EQ(cpu.fpr[1], 1.0) << int(fast);  // 1 + 2^-30 rounded to single
    EXPECT_EQ(cpu.ps1[1], 1.0) << int(fast);
    // The exact path records that the sum was inexact and puts the class of the result at bit 12;
    // the fast path leaves FPSCR alone.
    if (fast)
      EXPECT_EQ(cpu.fpscr, 0u);  // no bookkeeping
    else
      EXPECT_EQ(cpu.fpscr, FPSCR_FX | FPSCR_XX | FPSCR_FI | (FPRF_POS_NORMAL << 12));

    set_fr(1, kSentinel, kSentinel1);
    cpu.fpscr = 0;
    run(kFadd);
    EXPECT_EQ(cpu.fpr[1], 1.0 + std::ldexp(1.0, -30)) << int(fast);
    EXPECT_EQ(ps1_bits(1), kSentinel1) << int(fast);
    // 1 + 2^-30 fits in a double, so even the exact path raises no inexact flag here and records
    // just the class.
    EXPECT_EQ(cpu.fpscr, fast ? 0u : (FPRF_POS_NORMAL << 12)) << int(fast);
  }
}

// The host steps round in whatever mode the host environment holds; the
// templates never set it.
TEST_F(FpTemplates, HostStepsRoundInTheHostMode) {
  fast_float.store(1);
  set_fr(2, 1.0, 0.0);
  set_fr(3, std::ldexp(1.0, -30), 0.0);
  // The mode is changed around the two runs alone. Results are kept in locals and nearest rounding
  // is restored before the checks, so a failing check cannot leave the mode behind for later
  // tests.
  ASSERT_EQ(std::fesetround(FE_UPWARD), 0);
  run(kFadds);
  const f64 up = cpu.fpr[1];
  run(kFadd);
  const f64 up_double = cpu.fpr[1];
  ASSERT_EQ(std::fesetround(FE_TONEAREST), 0);
  // The next single above 1 is 1 + 2^-23, so rounding upward moves the sum there; the double sum
  // is exact and does not depend on the mode.
  EXPECT_EQ(up, 1.0 + std::ldexp(1.0, -23));
  EXPECT_EQ(up_double, 1.0 + std::ldexp(1.0, -30));
  run(kFadds);
  EXPECT_EQ(cpu.fpr[1], 1.0);
}

// Every arithmetic template against the routine or host steps it stands for,
// on operands where the order, the multiplicand rounding and the single
// rounding all show, with fast_float on and off.
TEST_F(FpTemplates, ArithmeticTemplatesCallTheirRoutinesWithTheGuestOperands) {
  using Ref = std::function<void(CpuState*, bool fast)>;
  // Single-precision results go to both slots, so the references for those forms write through
  // this helper; the double forms assign slot 0 themselves.
  auto both = [](CpuState* c, f64 v) { c->fpr[1] = v; c->ps1[1] = v; };
  auto single = [](f64 v) { return static_cast<f64>(static_cast<f32>(v)); };
  struct Case {
    int routine;
    Ref ref;
  };
  // Each reference works on a copy of the CPU record with frD = f1, frA = f2, frB = f3 and frC =
  // f4; the multiplying forms therefore take their second factor from f4. With fast set it
  // performs the plain host steps, otherwise it calls the runtime routine, which also updates
  // FPSCR in the copy.
  const Case cases[] = {
      {kFadds, [&](CpuState* c, bool f) { f ? both(c, single(c->fpr[2] + c->fpr[3])) : ppc_fp_single(c, 1, c->fpr[2], c->fpr[3], 0); }},
      {kFsubs, [&](CpuState* c, bool f) { f ? both(c, single(c->fpr[2] - c->fpr[3])) : ppc_fsubs(c, 1, 2, 3); }},
      {kFmuls, [&](CpuState* c, bool f) { f ? both(c, single(c->fpr[2] * c->fpr[4])) : ppc_fmuls(c, 1, 2, 4); }},
      {kFdivs, [&](CpuState* c, bool f) { f ? both(c, single(c->fpr[2] / c->fpr[3])) : ppc_fp_single_slow(c, 1, c->fpr[2], c->fpr[3], 3); }},
      {kFadd, [&](CpuState* c, bool f) { f ? void(c->fpr[1] = c->fpr[2] + c->fpr[3]) : ppc_fp_double(c, 1, c->fpr[2], c->fpr[3], 0); }},
      {kFsub, [&](CpuState* c, bool f) { f ? void(c->fpr[1] = c->fpr[2] - c->fpr[3]) : ppc_fsub(c, 1, 2, 3); }},
      {kFmul, [&](CpuState* c, bool f) { f ? void(c->fpr[1] = c->fpr[2] * c->fpr[4]) : ppc_fmul(c, 1, 2, 4); }},
      {kFdiv, [&](CpuState* c, bool f) { f ? void(c->fpr[1] = c->fpr[2] / c->fpr[3]) : ppc_fdiv(c, 1, 2, 3); }},
      {kFrsp, [&](CpuState* c, bool f) { f ? both(c, single(c->fpr[3])) : ppc_frsp(c, 1, 3); }},
      {kFmadds, [&](CpuState* c, bool f) {
         f64 o = 0;
         // The three operands are narrowed to single before the fused step, and the product is f2
         // * f4 with f3 added. When the exact routine returns false, f1 is left as it was.
         if (f) both(c, static_cast<f64>(std::fmaf(static_cast<f32>(c->fpr[2]), static_cast<f32>(c->fpr[4]), static_cast<f32>(c->fpr[3]))));
         else if (ppc_fma(c, c->fpr[2], c->fpr[4], c->fpr[3], true, false, false, &o)) both(c, o);
       }},
      {kFmsubs, [&](CpuState* c, bool f) {
         f64 o = 0;
         // The subtracting form negates the addend, so product and subtraction are still rounded
         // once.
         if (f) both(c, static_cast<f64>(std::fmaf(static_cast<f32>(c->fpr[2]), static_cast<f32>(c->fpr[4]), -static_cast<f32>(c->fpr[3]))));
         else if (ppc_fma(c, c->fpr[2], c->fpr[4], c->fpr[3], true, true, false, &o)) both(c, o);
       }},
      {kFnmadds, [&](CpuState* c, bool f) {
         f64 o = 0;
         // The negation is applied to the rounded result. The three flags given to ppc_fma select
         // single, subtract and negate in that order, as the neighbouring rows show.
         if (f) both(c, -static_cast<f64>(std::fmaf(static_cast<f32>(c->fpr[2]), static_cast<f32>(c->fpr[4]), static_cast<f32>(c->fpr[3]))));
         else if (ppc_fma(c, c->fpr[2], c->fpr[4], c->fpr[3], true, false, true, &o)) both(c, o);
       }},
      {kFnmsubs, [&](CpuState* c, bool f) {
         f64 o = 0;
         if (f) both(c, -static_cast<f64>(std::fmaf(static_cast<f32>(c->fpr[2]), static_cast<f32>(c->fpr[4]), -static_cast<f32>(c->fpr[3]))));
         else if (ppc_fma(c, c->fpr[2], c->fpr[4], c->fpr[3], true, true, true, &o)) both(c, o);
       }},
      {kFmadd, [&](CpuState* c, bool f) {
         f64 o = 0;
         // The double forms fuse the operands unnarrowed and write slot 0, leaving the sentinel in
         // slot 1.
         if (f) c->fpr[1] = std::fma(c->fpr[2], c->fpr[4], c->fpr[3]);
         else if (ppc_fma(c, c->fpr[2], c->fpr[4], c->fpr[3], false, false, false, &o)) c->fpr[1] = o;
       }},
      {kFmsub, [&](CpuState* c, bool f) {
         f64 o = 0;
         if (f) c->fpr[1] = std::fma(c->fpr[2], c->fpr[4], -c->fpr[3]);
         else if (ppc_fma(c, c->fpr[2], c->fpr[4], c->fpr[3], false, true, false, &o)) c->fpr[1] = o;
       }},
      {kFnmadd, [&](CpuState* c, bool f) {
         f64 o = 0;
         if (f) c->fpr[1] = -std::fma(c->fpr[2], c->fpr[4], c->fpr[3]);
         else if (ppc_fma(c, c->fpr[2], c->fpr[4], c->fpr[3], false, false, true, &o)) c->fpr[1] = o;
       }},
      {kFnmsub, [&](CpuState* c, bool f) {
         f64 o = 0;
         if (f) c->fpr[1] = -std::fma(c->fpr[2], c->fpr[4], -c->fpr[3]);
         else if (ppc_fma(c, c->fpr[2], c->fpr[4], c->fpr[3], false, true, true, &o)) c->fpr[1] = o;
       }},
      {kFctiwz, [&](CpuState* c, bool) { u64 o; if (ppc_fctiw(c, c->fpr[3], true, &o)) c->fpr[1] = bits_f64(o); }},
      {kFctiw, [&](CpuState* c, bool) { u64 o; if (ppc_fctiw(c, c->fpr[3], false, &o)) c->fpr[1] = bits_f64(o); }},
      {kFres, [&](CpuState* c, bool) { f64 o; if (ppc_fres(c, c->fpr[3], &o)) both(c, o); }},
      {kFrsqrte, [&](CpuState* c, bool) { f64 o; if (ppc_frsqrte(c, c->fpr[3], &o)) c->fpr[1] = o; }},
      {kFcmpu, [&](CpuState* c, bool) { ppc_fcmp(c, 2, c->fpr[2], c->fpr[3], false); }},
      {kFcmpo, [&](CpuState* c, bool) { ppc_fcmp(c, 3, c->fpr[2], c->fpr[3], true); }},
  };
  struct Operands {
    f64 a, b, c;
  };
  // In the first row frC lies just above the midpoint between 1 and 1 + 2^-23, so narrowing it to
  // single gives 1 + 2^-23 and a template that skips that step can give another result.
  const Operands operands[] = {
      {3.3, 1.7, 1.0 + std::ldexp(1.0, -24) + std::ldexp(1.0, -25)},  // frC rounding shows in fmuls
      {-2.5, 0.0, 4.0},                                                 // a divide by zero
      {1.0e-30, 3.0e38, -7.0},                                          // out of single range
      {INFINITY, 2.0, 0.0},                                             // infinity times zero
  };
  for (const Case& c : cases) {
    for (const Operands& o : operands) {
      for (bool fast : {false, true}) {
        for (u32 fpscr : {0u, FPSCR_VE | FPSCR_ZE | 1u /* RN toward zero, not applied */}) {
          fast_float.store(fast ? 1 : 0);
          set_fr(1, kSentinel, kSentinel1);
          set_fr(2, o.a, 11.0);
          set_fr(3, o.b, 13.0);
          set_fr(4, o.c, 17.0);
          cpu.fpscr = fpscr;
          // A known pattern in CR lets the comparison show both the field a compare writes and the
          // fields it must leave.
          cpu.cr = 0x12345678u;
          // The copy is taken before either side runs, so reference and template start from the
          // same record, FPSCR and sentinels included.
          CpuState want = cpu;
          c.ref(&want, fast);
          run(c.routine);
          // The reference does not go through the dispatcher, so the program counter and budget
          // are taken from the real run.
          want.pc = cpu.pc;
          want.budget = cpu.budget;
          // Comparing bytes rather than numbers tells -0 from 0 and sees NaN payloads, which ==
          // could not do.
          EXPECT_EQ(first_difference(want, cpu), -1)
              << "routine " << c.routine << " a " << o.a << " b " << o.b << " fast " << fast << " fpscr " << fpscr
              << ": f1 " << std::hex << ps0_bits(1) << "/" << ps1_bits(1) << " want "
              << f64_bits(want.fpr[1]) << "/" << f64_bits(want.ps1[1]) << " fpscr " << cpu.fpscr << " want "
              << want.fpscr << " cr " << cpu.cr << " want " << want.cr;
        }
      }
    }
  }
}

TEST_F(FpTemplates, FnmsubsHostStepsAndSuppressedInvalidResult) {
  // Host steps: -(a * c - b) on single operands, in both slots.
  fast_float.store(1);
  // 2 * 3 - 1 is 5, negated -5; adding instead of subtracting would give -7.
  set_fr(2, 2.0, 0.0);
  set_fr(4, 3.0, 0.0);
  set_fr(3, 1.0, 0.0);
  run(kFnmsubs);
  EXPECT_EQ(cpu.fpr[1], -5.0);
  EXPECT_EQ(cpu.ps1[1], -5.0);
  EXPECT_EQ(cpu.fpscr, 0u);
  // Exact path, VE set, infinity times zero: frD keeps both slots.
  fast_float.store(0);
  set_fr(2, INFINITY, 0.0);
  set_fr(4, 0.0, 0.0);
  set_fr(1, kSentinel, kSentinel1);
  // With VE set, an invalid operation must not deliver a result, so the sentinels have to survive
  // while the status bits are still recorded.
  cpu.fpscr = FPSCR_VE;
  run(kFnmsubs);
  EXPECT_EQ(ps0_bits(1), kSentinel);
  EXPECT_EQ(ps1_bits(1), kSentinel1);
  EXPECT_EQ(cpu.fpscr, FPSCR_FX | FPSCR_FEX | FPSCR_VX | FPSCR_VXIMZ | FPSCR_VE);
  // VE clear: the default NaN in both slots.
  cpu.fpscr = 0;
  // f2 and f4 still hold infinity and zero, and f1 still holds the sentinels, so the NaN seen next
  // was written by this run.
  run(kFnmsubs);
  EXPECT_EQ(ps0_bits(1), 0x7FF8000000000000ull);
  EXPECT_EQ(ps1_bits(1), 0x7FF8000000000000ull);
}

// ------------------------------------------------------------ one-form moves

TEST_F(FpTemplates, SignMovesAndSelectCopyBitPatterns) {
  struct Case {
    int routine;
    u64 a, b;  // f2 (frA, fsel only) and f3 (frB)
    u64 want;
  };
  // Any arithmetic on this value would set the quiet bit and give 0x7FF8000000000123, so an
  // unchanged pattern proves a plain copy.
  constexpr u64 kSnan = 0x7FF0000000000123ull;
  constexpr u64 kFrC = 0x4010000000000001ull;  // f4
  // The select rows test frA >= 0: -0 and the smallest denormal pass and take frC, while a NaN
  // fails the comparison and takes frB like a negative number.
  const Case cases[] = {
      {kFmr, 0, kSnan, kSnan},
      {kFneg, 0, kSnan, kSnan | 0x8000000000000000ull},
      {kFneg, 0, 0x8000000000000000ull, 0},
      {kFabs, 0, 0xFFF0000000000123ull, kSnan},
      {kFnabs, 0, 0x3FF0000000000000ull, 0xBFF0000000000000ull},
      {kFsel, 0x7FF8000000000000ull, kSnan, kSnan},   // NaN in frA selects frB
      {kFsel, 0x8000000000000000ull, kSnan, kFrC},    // -0 selects frC
      {kFsel, 0xBFF0000000000000ull, kSnan, kSnan},   // negative selects frB
      {kFsel, 0x0000000000000001ull, kSnan, kFrC},
  };
  for (const Case& c : cases) {
    set_fr(1, kSentinel, kSentinel1);
    set_fr(2, c.a, 0ull);
    set_fr(3, c.b, 0ull);
    set_fr(4, kFrC, 0ull);
    // A nonzero FPSCR shows that the moves neither clear it nor record anything, even for a
    // signalling NaN.
    cpu.fpscr = 0x00000080u;
    run(c.routine);
    EXPECT_EQ(ps0_bits(1), c.want) << c.routine << " " << std::hex << c.a << " " << c.b;
    EXPECT_EQ(ps1_bits(1), kSentinel1) << c.routine;
    EXPECT_EQ(cpu.fpscr, 0x00000080u) << c.routine;
  }
}

TEST_F(FpTemplates, FpscrMoves) {
  cpu.fpscr = 0x00000004u;
  set_fr(1, kSentinel, kSentinel1);
  run(kMffs);
  // The FPSCR fills the low word below a fixed high word, and slot 1 is untouched.
  EXPECT_EQ(ps0_bits(1), 0xFFF8000000000004ull);
  EXPECT_EQ(ps1_bits(1), kSentinel1);

  struct Case {
    int routine;
    u32 before;
    u32 low_word;
    u32 after;
  };
  // VX and FEX are derived from the other bits instead of being copied. Writing 0x01000080 sets
  // VXSNAN and VE; VXSNAN brings VX (0x20000000), and VX with VE brings FEX (0x40000000), which
  // makes 0x61000080. Writing 0x60000000 has no cause behind the summaries, so they come out zero.
  const Case cases[] = {
      {kMtfsfAll, 0xFFFFFFFFu, 0x00000080u, 0x00000080u},
      {kMtfsfAll, 0, 0x01000080u, 0x61000080u},  // VX and FEX computed
      {kMtfsfAll, 0, 0x60000000u, 0x00000000u},  // summaries the value does not support go
      {kMtfsfField7, 0x01000000u, 0xFFFFFFF5u, 0x21000005u},  // only field 7 comes from frB
      {kMtfsfField7, 0x01000003u, 0x00000080u, 0x21000000u},
      {kMtfsb0, 0xFFFFFFFFu, 0, 0xFFFFFFFBu},  // bit 29 is NI; nothing else changes
      {kMtfsb1, 0x00000000u, 0, 0x00000004u},
      // mtfsb0 and mtfsb1 keep the VX and FEX summaries, as mtfsf does.
      {kMtfsb1Vxsnan, 0x00000000u, 0, 0x21000000u},
      {kMtfsb1Vxsnan, 0x00000080u, 0, 0x61000080u},
      // After 0 * infinity (FX, VX, VXIMZ, FPRF quiet NaN) VXIMZ goes and VX with it.
      {kMtfsb0Vximz, 0xA0111000u, 0, 0x80011000u},
      {kMtfsb0Vximz, 0xE0180080u, 0, 0xE0080080u},  // VXVC keeps VX and FEX
      {kMtfsb1Ve, 0x21000000u, 0, 0x61000080u},
      {kMtfsb1Ve, 0x04000000u, 0, 0x04000080u},  // ZX without ZE: no FEX
  };
  for (const Case& c : cases) {
    cpu.fpscr = c.before;
    // mtfsf reads the low word of frB, so the high half is filler here; the mtfsb0 and mtfsb1 rows
    // do not use the value.
    set_fr(3, 0xFFF8000000000000ull | c.low_word, 0ull);
    run(c.routine);
    EXPECT_EQ(cpu.fpscr, c.after) << c.routine << " " << std::hex << c.before << " " << c.low_word;
  }

  // The host environment is not touched: RN toward zero stays a guest value.
  ASSERT_EQ(std::fegetround(), FE_TONEAREST);
  // The low bits ask for rounding toward zero, which would show in fegetround if the template
  // passed the guest mode on to the host.
  set_fr(3, 0xFFF8000000000001ull, 0ull);
  run(kMtfsfAll);
  EXPECT_EQ(cpu.fpscr, 1u);
  EXPECT_EQ(std::fegetround(), FE_TONEAREST);
}

TEST_F(FpTemplates, ComparesConversionAndEstimatesWriteTheirTargets) {
  set_fr(2, 1.0, 0.0);
  set_fr(3, 2.0, 0.0);
  // Starting from all ones makes the cleared bits of the written field visible, and shows that the
  // other fields are kept.
  cpu.cr = 0xFFFFFFFFu;
  run(kFcmpu);
  EXPECT_EQ(cpu.cr, 0xFF8FFFFFu);  // CR2 = LT
  set_fr(3, 0x7FF8000000000000ull, 0ull);
  run(kFcmpo);
  EXPECT_EQ(cpu.cr, 0xFF81FFFFu);  // CR3 = unordered
  EXPECT_NE(cpu.fpscr & FPSCR_VXVC, 0u);

  // -1.5 tells truncation from rounding: toward zero it gives -1, while rounding to nearest would
  // give -2.
  set_fr(3, -1.5, 0.0);
  set_fr(1, kSentinel, kSentinel1);
  run(kFctiwz);
  EXPECT_EQ(ps0_bits(1), 0xFFF80000FFFFFFFFull);  // -1 toward zero
  EXPECT_EQ(ps1_bits(1), kSentinel1);

  set_fr(3, 2.0, 0.0);
  run(kFres);
  // The expected value is the estimate, a little below 0.5, and not the exact quotient
  // 0x3FE0000000000000; it fills both slots.
  EXPECT_EQ(ps0_bits(1), 0x3FDFFF0000000000ull);
  EXPECT_EQ(ps1_bits(1), 0x3FDFFF0000000000ull);
  // fres has overwritten both slots, so the sentinels are set again before checking that frsqrte
  // leaves slot 1 alone.
  set_fr(1, kSentinel, kSentinel1);
  set_fr(3, 1.0, 0.0);
  run(kFrsqrte);
  EXPECT_EQ(ps0_bits(1), 0x3FEFFE8000000000ull);
  EXPECT_EQ(ps1_bits(1), kSentinel1);
}

}  // namespace
