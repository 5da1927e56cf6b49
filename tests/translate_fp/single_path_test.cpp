// The inline single-precision paths of the loop copies on floating-point
// locals (recompiled/guest_fp.h) against the exact routine, bit for bit:
// the result in both slots and the whole FPSCR (FI, FR, XX, FX, FPRF, the
// invalid bits of a fallback) over a table of edge operands, in every
// rounding mode, with NI clear and set. Where the inline path declines, the
// generated code calls ppc_fp_single_slow on the record, and so does this
// test.
#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <cfenv>
#include <cmath>
#include <cstring>
#include <vector>

#include "cpu/cpu_state.h"
#include "cpu/fp_scalar.h"
#include "cpu/fpscr.h"
#include "recompiled/guest_fp.h"
#include "shared/bytes.h"

namespace {

f64 single(u32 w) { return ppc_single_to_double(w); }

// Singles: zeros, the smallest and largest denormal, the smallest normal,
// values whose products and sums round, tie and overflow, FLT_MAX,
// infinities and NaNs (quiet and signalling).
const u32 kSingles[] = {
    0x00000000u, 0x80000000u, 0x00000001u, 0x807FFFFFu, 0x00800000u, 0x3F800000u, 0xBF800001u,
    0x3F800001u, 0x33800000u, 0x33C00000u, 0x3EAAAAABu, 0x40400000u, 0x3DCCCCCDu, 0x5F800000u,
    0x1F800000u, 0x7F7FFFFFu, 0xFF7FFFFEu, 0x7F800000u, 0xFF800000u, 0x7FC00001u, 0x7F800001u,
};

// The first operand of fmuls (and both of fadds/fsubs in the general path)
// may be any double: these are not singles.
const u64 kDoubles[] = {
    0x3FB999999999999Aull,  // 0.1
    0x3FF0000000000001ull,  // 1 + 2^-52
    0x0000000000000001ull,  // the smallest double denormal
    0x7FEFFFFFFFFFFFFFull,  // DBL_MAX
    0x47EFFFFFF0000000ull,  // the single overflow boundary
    0x36A0000000000000ull,  // 2^-149 * 2^-1
};

struct State {
  f64 fpr, ps1;
  u32 fpscr;
};

class SinglePath : public ::testing::Test {
 protected:
  void SetUp() override {
    std::fegetenv(&env_);
    csr_ = _mm_getcsr();
    fpscr_test_reset();
    for (const u32 w : kSingles) singles_.push_back(single(w));
    operands_ = singles_;
    for (const u64 b : kDoubles) operands_.push_back(bits_f64(b));
  }
  void TearDown() override {
    std::fesetenv(&env_);
    _mm_setcsr(csr_);
    fpscr_test_reset();
  }

  // The record before an operation: sticky bits and a stale FPRF set, the
  // control bits of the case, the host environment applied from it.
  static void start(CpuState* cpu, u32 control) {
    std::memset(cpu, 0, sizeof *cpu);
    cpu->fpscr = FPSCR_VXCVI | FPSCR_FR | (FPRF_NEG_INF << 12) | control;
    cpu->fpr[3] = 7.0;  // frD before: shows a suppressed result
    cpu->ps1[3] = 7.0;
    ASSERT_TRUE(ppc_fpscr_apply(cpu));
  }

  // The exact routine: fmuls rounds its multiplicand first.
  static State exact(u32 control, f64 a, f64 b, u32 op) {
    CpuState cpu;
    start(&cpu, control);
    ppc_fp_single_slow(&cpu, 3, a, op == PPC_FP_MUL ? ppc_round_multiplicand(b) : b, op);
    return {cpu.fpr[3], cpu.ps1[3], cpu.fpscr};
  }

  // As a loop copy runs it: the inline step on the locals (fp_fast read
  // once), the FPSCR read back through guest_fpscr_value, else the routine
  // on the record. known: the multiplicand is known to be a single.
  static State inline_path(u32 control, f64 a, f64 b, u32 op, bool known) {
    CpuState cpu;
    start(&cpu, control);
    const bool fast = ppc_fast_float();
    u32 fpscr = cpu.fpscr, fpm = 0, fpv = 0;
    bool fpx = false, fpk = false;
    f64 fpa = 0.0, fpb = 0.0, v = 0.0, m = b;
    bool done;
    if (op == PPC_FP_MUL && known)
      done = guest_fmuls_single_l(fast, fpscr, fpx, fpk, fpa, fpb, a, b, &v);
    else if (op == PPC_FP_MUL)
      done = guest_fmuls_l(fast, fpscr, fpx, fpk, fpa, fpb, a, b, &m, &v);
    else
      done = guest_single_l(fast, fpscr, fpx, fpk, fpa, fpb, a, b, op, &v);
    if (done) {
      cpu.fpr[3] = v;
      cpu.ps1[3] = v;
      cpu.fpscr = guest_fpscr_value(fpscr, fpx, fpk, fpa, fpb, fpm, fpv);
    } else {
      ppc_fp_single_slow(&cpu, 3, a, m, op);
    }
    return {cpu.fpr[3], cpu.ps1[3], cpu.fpscr};
  }

  // Every control: four rounding modes, NI clear and set, invalid-operation
  // enable off and on (a suppressed result).
  template <typename F>
  void each_control(F f) {
    for (u32 rn = 0; rn < 4; ++rn)
      for (const u32 ni : {0u, FPSCR_NI})
        for (const u32 ve : {0u, FPSCR_VE}) f(rn | ni | ve);
  }

  static void expect_same(const State& want, const State& got, u32 control, f64 a, f64 b, u32 op) {
    EXPECT_EQ(f64_bits(want.fpr), f64_bits(got.fpr))
        << "op " << op << " control " << control << " a " << std::hex << f64_bits(a) << " b " << f64_bits(b);
    EXPECT_EQ(f64_bits(want.ps1), f64_bits(got.ps1)) << "op " << op << " control " << control;
    EXPECT_EQ(want.fpscr, got.fpscr)
        << "op " << op << " control " << control << " a " << std::hex << f64_bits(a) << " b " << f64_bits(b);
  }

  std::vector<f64> singles_, operands_;

 private:
  std::fenv_t env_;
  unsigned csr_ = 0;
};

// fmuls by a multiplicand known to be a single: its 25-bit rounding is the
// value itself, so the unrounded multiplicand gives the exact path's bits,
// with any first operand.
TEST_F(SinglePath, FmulsByAKnownSingleEqualsTheExactPath) {
  each_control([&](u32 control) {
    for (const f64 a : operands_)
      for (const f64 c : singles_) {
        ASSERT_EQ(f64_bits(ppc_round_multiplicand(c)), f64_bits(c));
        expect_same(exact(control, a, c, PPC_FP_MUL), inline_path(control, a, c, PPC_FP_MUL, true), control, a, c,
                    PPC_FP_MUL);
      }
  });
}

// The general inline path (its finite test and XX record): add, subtract
// and multiply by any double, the multiplicand rounded there.
TEST_F(SinglePath, GeneralInlinePathEqualsTheExactPath) {
  each_control([&](u32 control) {
    for (const u32 op : {PPC_FP_ADD, PPC_FP_SUB, PPC_FP_MUL})
      for (const f64 a : operands_)
        for (const f64 b : operands_)
          expect_same(exact(control, a, b, op), inline_path(control, a, b, op, false), control, a, b, op);
  });
}

// The lfs word tests: normal singles on the hot path, zeros beside it, the
// rest (denormals, infinities, NaNs) to the runtime's conversion.
TEST_F(SinglePath, LfsWordClasses) {
  struct Case {
    u32 w;
    bool normal, zero;
  };
  const Case cases[] = {
      {0x00000000u, false, true}, {0x80000000u, false, true},  {0x00000001u, false, false},
      {0x807FFFFFu, false, false}, {0x00800000u, true, false}, {0xFF7FFFFFu, true, false},
      {0x7F800000u, false, false}, {0xFF800001u, false, false}, {0x7FFFFFFFu, false, false},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(guest_single_is_normal(k.w), k.normal) << std::hex << k.w;
    EXPECT_EQ(guest_single_is_zero(k.w), k.zero) << std::hex << k.w;
    EXPECT_EQ(guest_single_is_plain(k.w), k.normal || k.zero) << std::hex << k.w;
  }
}

}  // namespace
