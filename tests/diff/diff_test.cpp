// Differential test: every generated program runs under qemu-ppc and through
// the translated code; the final registers and the scratch area must agree.
//
// The comparison masks exactly these, nothing else:
//   1. GPRs the generator lists as undefined: divw/divwu with divisor 0 or
//      0x80000000 / -1 (the architecture leaves rD undefined; the console
//      gives 0 or -1 (divwu 0), qemu returns the dividend), and mfcr of a CR
//      holding undefined bits of 10. The generator never reads such a
//      register again, so nothing else depends on it.
//   2. FPRs the generator lists as estimates: fres and frsqrte results. The
//      console's results are table-driven estimates, qemu's are correctly
//      rounded quotients and roots. Never read again either.
//   3. The high word of fctiw/fctiwz results: the architecture leaves it
//      undefined; the console writes 0xFFF80000 (0xFFF80001 for -0), qemu 0.
//      Only stfiwx (which stores the low word) reads these registers.
//   4. FPSCR FX, OX, UX, XX, FR and FI (kFpscrAlways): the runtime's FPSCR
//      model records OX and UX never, and XX, FR and FI only for
//      single-precision results and conversions (double-precision results
//      leave them alone), so the sticky bits and FX differ from a reference
//      that records every status bit; qemu in turn never sets FR (1.0 +
//      1.5 * 2^-52 rounds up, yet it reports FI without FR). The remaining
//      FPSCR bits (invalid-operation and zero-divide bits, VX, FPRF, the
//      controls) are compared.
//   5. FPSCR FPRF in programs with an estimate (kFpscrEstimate): at the edges
//      of the range the console's estimate has another class than qemu's
//      rounded quotient (fres of 2^126 is +0 on the console, a denormal in
//      qemu), and FPRF keeps it when the estimate is the last arithmetic.
//   6. FPSCR FPRF bits the generator lists as undefined: fctiw and fctiwz
//      leave FPRF undefined (qemu writes the class of a NaN operand's quiet
//      form, the console keeps FPRF); after fcmpu/fcmpo the class bit C,
//      which the architecture keeps, is set by qemu for unordered results;
//      C as well when an FPSCR write replaces FPCC alone after a
//      single-precision result (whose C may differ as in 8). A later compare
//      defines FPCC again, a later arithmetic instruction all of FPRF.
//   7. FPRs the generator lists as late-sign results, and FPRF after them
//      (through 6): fnmadd, fnmsub and their single forms rounded toward
//      +infinity or -infinity. The architecture rounds a * c +/- b and then
//      negates; qemu negates first and rounds the negated value in the same
//      direction, so the results can differ by one unit (and by class at the
//      ends of the range). Programs start with a random rounding mode, so
//      this happens in CI; such a result is never read again.
//   8. FPSCR's class bit C after a single-precision result below 2^-126,
//      when the generator says the last FPRF writer may be a single-precision
//      instruction and our class is +/-denormal: the runtime classes the
//      single's bit pattern (a single denormal), qemu the double it keeps,
//      which is normal. FPCC agrees.
//   9. FPSCR ZX set by us and clear in qemu, in a program with fdiv or fdivs:
//      the runtime records ZX for every divide by zero whose result is
//      infinite, an infinite dividend included (-infinity / -0 gives +infinity
//      with ZX), as the console does; the architecture and qemu record ZX
//      only for a finite dividend. The other direction (qemu records ZX, we
//      do not) is still reported.
//  10. CR bits the generator lists as undefined: CR1's FX and OX as a
//      floating-point record form copies them from the FPSCR, where they
//      differ for the reasons of 4 (and VX after a multiply-add, for 11),
//      and the bits of 4 to 9 and 11 as mcrfs copies them into any field.
//      The generator reads none of them again until a later write defines
//      it; an mfcr while one is in CR gives a GPR of 1.
//  11. FPSCR VXIMZ set by qemu and clear in ours, in a program with a
//      multiply-add, with VX taken as the summary of qemu's other invalid
//      bits: infinity times zero plus a quiet NaN gives that NaN, and
//      whether it signals the invalid product is left to the implementation
//      (IEEE 754); the runtime records nothing (VXSNAN alone for a
//      signalling addend), qemu records VXIMZ. The other direction (we
//      record VXIMZ, qemu does not) and VXIMZ in programs without a
//      multiply-add are still reported.
// Taken traps are not run here: qemu turns them into a signal (the
// translated form raises the program exception, tests/translate checks it);
// nor are mtsr, mtsrin, mfsrin, tlbie, tlbsync, eciwx and ecowx, which the
// translated code hands to the runtime's fallback and which qemu's user mode
// refuses or carries out as a real access.
// Paired singles are not covered here (qemu has none); they stay with the
// unit tables of the arithmetic routines.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "cpu/dispatch.h"
#include "tests/diff/diff_harness.h"

using namespace difftest;

namespace {

// FX | OX | UX | XX | FR | FI
constexpr u32 kFpscrAlways = 0x80000000u | 0x10000000u | 0x08000000u | 0x02000000u | 0x00040000u | 0x00020000u;
constexpr u32 kFpscrEstimate = 0x0001F000u;  // FPRF
constexpr u32 kFpscrClass = 0x00010000u;     // FPRF's class bit C
constexpr u32 kFpscrZx = 0x04000000u;
constexpr u32 kFpscrVx = 0x20000000u;
constexpr u32 kFpscrVximz = 0x00100000u;
constexpr u32 kFpscrInvalid = 0x01F80700u;  // the nine bits VX summarises

struct Diff {
  std::string name;
  u64 ours;
  u64 reference;
};

std::vector<Diff> compare(const ProgramInfo& p, const GuestResult& ours, const GuestResult& ref) {
  std::vector<Diff> d;
  char name[32];
  for (int i = 0; i < 32; ++i) {
    if ((p.undefined_gprs >> i) & 1) continue;
    if (ours.gpr[i] != ref.gpr[i]) {
      std::snprintf(name, sizeof name, "r%d", i);
      d.push_back({name, ours.gpr[i], ref.gpr[i]});
    }
  }
  for (int i = 0; i < 32; ++i) {
    if (((p.estimate_fprs | p.late_sign_fprs) >> i) & 1) continue;
    u64 mask = ~0ull;
    if ((p.fctiw_fprs >> i) & 1) mask = 0xFFFFFFFFull;
    if ((ours.fpr[i] & mask) != (ref.fpr[i] & mask)) {
      std::snprintf(name, sizeof name, "f%d", i);
      d.push_back({name, ours.fpr[i], ref.fpr[i]});
    }
  }
  const u32 our_class = (ours.fpscr >> 12) & 0x1Fu;
  const bool single_denormal = p.single_fprf && (our_class == 0x14u || our_class == 0x18u);
  const bool infinite_dividend_zx = p.has_divide && (ours.fpscr & kFpscrZx) && !(ref.fpscr & kFpscrZx);
  const u32 fpscr_mask = ~(kFpscrAlways | (p.has_estimate ? kFpscrEstimate : 0u) | p.undefined_fpscr |
                           (single_denormal ? kFpscrClass : 0u) | (infinite_dividend_zx ? kFpscrZx : 0u));
  u32 ref_fpscr = ref.fpscr;
  if (p.has_multiply_add && (ref_fpscr & kFpscrVximz) && !(ours.fpscr & kFpscrVximz)) {
    ref_fpscr &= ~(kFpscrVximz | kFpscrVx);
    if (ref_fpscr & kFpscrInvalid) ref_fpscr |= kFpscrVx;
  }
  const struct {
    const char* name;
    u32 a, b;
  } sprs[] = {{"cr", ours.cr & ~p.undefined_cr, ref.cr & ~p.undefined_cr},
              {"xer", ours.xer, ref.xer},
              {"ctr", ours.ctr, ref.ctr},
              {"lr", ours.lr, ref.lr},
              {"fpscr", ours.fpscr & fpscr_mask, ref_fpscr & fpscr_mask}};
  for (const auto& s : sprs)
    if (s.a != s.b) d.push_back({s.name, s.a, s.b});
  for (u32 i = 0; i < kScratchSize; i += 4) {
    const u32 a = (u32{ours.scratch[i]} << 24) | (u32{ours.scratch[i + 1]} << 16) | (u32{ours.scratch[i + 2]} << 8) |
                  ours.scratch[i + 3];
    const u32 b = (u32{ref.scratch[i]} << 24) | (u32{ref.scratch[i + 1]} << 16) | (u32{ref.scratch[i + 2]} << 8) |
                  ref.scratch[i + 3];
    if (a != b) {
      std::snprintf(name, sizeof name, "mem 0x%08X", kDataBase + i);
      d.push_back({name, a, b});
    }
  }
  return d;
}

std::string describe(const ProgramInfo& p, const std::vector<Diff>& diffs) {
  std::string s;
  char line[200];
  std::snprintf(line, sizeof line, "program %u (seed %llu, %s) at 0x%08X\n", p.index,
                static_cast<unsigned long long>(p.seed), p.elf.c_str(), p.address);
  s += line;
  if (!diffs.empty()) {
    std::snprintf(line, sizeof line, "first difference: %s ours=0x%llX qemu=0x%llX\n", diffs[0].name.c_str(),
                  static_cast<unsigned long long>(diffs[0].ours), static_cast<unsigned long long>(diffs[0].reference));
    s += line;
    for (size_t i = 1; i < diffs.size(); ++i) {
      std::snprintf(line, sizeof line, "  also %s ours=0x%llX qemu=0x%llX\n", diffs[i].name.c_str(),
                    static_cast<unsigned long long>(diffs[i].ours),
                    static_cast<unsigned long long>(diffs[i].reference));
      s += line;
    }
  }
  s += "instruction sequence:\n" + read_text(p.listing);
  return s;
}

std::vector<ProgramInfo> programs() {
  static const std::vector<ProgramInfo> list = read_manifest(KORVANE_DIFF_DIR);
  return list;
}

CpuState* shared_cpu() {
  static CpuState cpu;
  static bool ready = cpu_init(&cpu);
  return ready ? &cpu : nullptr;
}

class DiffProgram : public ::testing::TestWithParam<ProgramInfo> {};

TEST_P(DiffProgram, MatchesReference) {
  const ProgramInfo& p = GetParam();
  GuestResult ref{}, ours{};
  std::string err;
  ASSERT_TRUE(run_reference(KORVANE_QEMU_PPC, p, &ref, &err)) << err;
  CpuState* cpu = shared_cpu();
  ASSERT_NE(cpu, nullptr);
  dispatch_test_reset();
  ASSERT_TRUE(run_translated(cpu, p, &ours, &err)) << err << "\n" << describe(p, {});
  const std::vector<Diff> diffs = compare(p, ours, ref);
  EXPECT_TRUE(diffs.empty()) << describe(p, diffs);
}

INSTANTIATE_TEST_SUITE_P(Generated, DiffProgram, ::testing::ValuesIn(programs()),
                         [](const ::testing::TestParamInfo<ProgramInfo>& info) {
                           char name[32];
                           std::snprintf(name, sizeof name, "p%04u_seed%llu", info.param.index,
                                         static_cast<unsigned long long>(info.param.seed));
                           return std::string(name);
                         });

// The batch must not silently come out empty (a broken generator or build
// step would otherwise pass with zero programs).
TEST(DiffBatch, ManifestListsPrograms) { EXPECT_GE(programs().size(), 1u); }

}  // namespace

namespace {

// The comparison itself must see a change: run the first program through
// both sides, then alter one unmasked register and one scratch byte of our
// result.
TEST(DiffHarness, ReportsAChangedRegisterAndMemory) {
  const std::vector<ProgramInfo> list = programs();
  ASSERT_FALSE(list.empty());
  ProgramInfo p = list[0];
  GuestResult ref{}, ours{};
  std::string err;
  ASSERT_TRUE(run_reference(KORVANE_QEMU_PPC, p, &ref, &err)) << err;
  CpuState* cpu = shared_cpu();
  ASSERT_NE(cpu, nullptr);
  dispatch_test_reset();
  ASSERT_TRUE(run_translated(cpu, p, &ours, &err)) << err;
  ASSERT_TRUE(compare(p, ours, ref).empty()) << describe(p, compare(p, ours, ref));
  int g = 2;
  while ((p.undefined_gprs >> g) & 1) ++g;
  ours.gpr[g] ^= 0x100;
  ours.scratch[kScratchSize - 1] ^= 1;
  const std::vector<Diff> d = compare(p, ours, ref);
  ASSERT_EQ(d.size(), 2u);
  EXPECT_EQ(d[0].name, "r" + std::to_string(g));
  EXPECT_EQ(d[1].name, "mem 0x804001FC");
  // Once masked, the register is not reported.
  p.undefined_gprs |= 1u << g;
  EXPECT_EQ(compare(p, ours, ref).size(), 1u);
}

// The infinite-dividend mask (9) covers only ZX, only in programs with a
// divide, and only when we record ZX and qemu does not.
TEST(DiffHarness, MasksOurExtraZeroDivideBitOnlyInProgramsWithADivide) {
  struct Case {
    bool has_divide;
    u32 ours, reference;
    bool reported;
  };
  const Case cases[] = {
      {true, kFpscrZx, 0, false},
      {false, kFpscrZx, 0, true},
      {true, 0, kFpscrZx, true},
      {true, kFpscrZx | 0x00800000u, 0, true},  // anything else still counts
  };
  for (const Case& c : cases) {
    ProgramInfo p;
    p.has_divide = c.has_divide;
    GuestResult ours{}, ref{};
    ours.fpscr = c.ours;
    ref.fpscr = c.reference;
    EXPECT_EQ(!compare(p, ours, ref).empty(), c.reported) << std::hex << c.ours << " " << c.reference;
  }
}

// The quiet-NaN-addend mask (11) covers qemu's extra VXIMZ only in programs
// with a multiply-add, and VX only where qemu's other invalid bits do not
// set it.
TEST(DiffHarness, MasksQemusInvalidProductBitOnlyInProgramsWithAMultiplyAdd) {
  constexpr u32 kVxsnan = 0x01000000u, kVxvc = 0x00080000u;
  struct Case {
    bool has_multiply_add;
    u32 ours, reference;
    bool reported;
  };
  const Case cases[] = {
      {true, 0, kFpscrVx | kFpscrVximz, false},
      {true, kFpscrVx | kVxvc, kFpscrVx | kFpscrVximz | kVxvc, false},
      {true, kVxvc, kFpscrVx | kFpscrVximz | kVxvc, true},  // our VX wrong for VXVC
      {true, kFpscrVx, kFpscrVx | kFpscrVximz, true},       // our VX without a cause
      {false, 0, kFpscrVx | kFpscrVximz, true},
      {true, kFpscrVx | kFpscrVximz, 0, true},              // ours extra: compared
      {true, kFpscrVx | kVxsnan, kFpscrVx | kFpscrVximz, true},
  };
  for (const Case& c : cases) {
    ProgramInfo p;
    p.has_multiply_add = c.has_multiply_add;
    GuestResult ours{}, ref{};
    ours.fpscr = c.ours;
    ref.fpscr = c.reference;
    EXPECT_EQ(!compare(p, ours, ref).empty(), c.reported) << std::hex << c.ours << " " << c.reference;
  }
}

// The single-denormal class mask (8) covers only the class bit, only when
// the last FPRF writer may be single, and only when our class is denormal.
TEST(DiffHarness, MasksTheClassBitOfASingleDenormalResultOnly) {
  struct Case {
    bool single_fprf;
    u32 ours, reference;  // FPRF classes
    bool reported;
  };
  const Case cases[] = {
      {true, 0x14, 0x04, false},  // +denormal single, qemu +normal
      {true, 0x18, 0x08, false},
      {false, 0x14, 0x04, true},  // a double result: compared
      {true, 0x04, 0x14, true},   // our class normal: compared
      {true, 0x14, 0x08, true},   // FPCC differs
  };
  for (const Case& c : cases) {
    ProgramInfo p;
    p.single_fprf = c.single_fprf;
    GuestResult ours{}, ref{};
    ours.fpscr = c.ours << 12;
    ref.fpscr = c.reference << 12;
    const std::vector<Diff> d = compare(p, ours, ref);
    EXPECT_EQ(!d.empty(), c.reported) << std::hex << c.ours << " " << c.reference;
  }
}

}  // namespace
