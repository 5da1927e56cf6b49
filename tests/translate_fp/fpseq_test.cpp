// Floating-point sequences (guest/fpseq.S) translated with the FPRs and the
// FPSCR in locals and with the routine-only emitter stop at the same places
// with the same registers, FPSCR, ps1 slots and memory, from the start and
// from every entry slot; and the key points the fixture logs hold the FPSCR
// words and results the runtime's rules give.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "shared/types.h"
#include "tests/support/run_command.h"
#include "tests/translate/manifest_options.h"

namespace {

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> v;
  std::istringstream s(text);
  std::string l;
  while (std::getline(s, l)) v.push_back(l);
  return v;
}

// The first field (space-separated) in which two lines differ.
std::string first_field_difference(const std::string& a, const std::string& b) {
  std::istringstream sa(a), sb(b);
  std::string fa, fb;
  for (int i = 0;; ++i) {
    const bool ha = static_cast<bool>(sa >> fa), hb = static_cast<bool>(sb >> fb);
    if (!ha && !hb) return "(none)";
    if (!ha || !hb || fa != fb)
      return "field " + std::to_string(i) + ": " + (ha ? fa : "<end>") + " vs " + (hb ? fb : "<end>");
  }
}

// The traces are the same line by line; else the first difference with the
// line before it (the last stop both agree on) and the line after it.
void expect_same_trace(const std::string& ref_text, const std::string& other_text, const char* what) {
  if (ref_text == other_text) return;
  const std::vector<std::string> a = lines_of(ref_text), b = lines_of(other_text);
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    if (a[i] == b[i]) continue;
    ADD_FAILURE() << what << ": first difference at line " << i + 1 << ", "
                  << first_field_difference(a[i], b[i]) << "\n  before: " << (i ? a[i - 1] : "(start)")
                  << "\n  ref:    " << a[i] << "\n  other:  " << b[i]
                  << "\n  after (ref):   " << (i + 1 < a.size() ? a[i + 1] : "(end)")
                  << "\n  after (other): " << (i + 1 < b.size() ? b[i + 1] : "(end)");
    return;
  }
  ADD_FAILURE() << what << ": traces differ in length (" << a.size() << " and " << b.size() << " lines)";
}

// The log words printed at the end of the main trace, by guest address.
bool log_double(const std::string& trace, u32 addr, u64* out) {
  u32 w[2];
  for (int i = 0; i < 2; ++i) {
    char key[32];
    std::snprintf(key, sizeof key, "log %08X ", addr + 4 * i);
    const size_t at = trace.find(key);
    if (at == std::string::npos) return false;
    w[i] = static_cast<u32>(std::stoul(trace.substr(at + 13, 8), nullptr, 16));
  }
  *out = (static_cast<u64>(w[0]) << 32) | w[1];
  return true;
}

// Key k is at 0x80110000 + 8k. Derived by hand from the runtime's rules
// (cpu/fp_scalar.cpp, cpu/fma.cpp, cpu/fpscr.h, guest_fp.h); an mffs word is
// 0xFFF80000 over the FPSCR. FPSCR bits: FX 80000000, FEX 40000000,
// VX 20000000, ZX 04000000, XX 02000000, VXSNAN 01000000, VXISI 00800000,
// VXVC 00080000, FR 00040000, FI 00020000, FPRF 0001F000 (class << 12:
// +normal 04, +zero 02, -zero 12, +denormal 14, +inf 05, quiet NaN 11; FPCC unordered
// 01), VE 80, ZE 10, NI 04, RN 03.
struct Key {
  u32 k;
  u64 value;
  const char* what;
};
const Key kKeys[] = {
    // From FPSCR 0, to nearest: 1 + 1.5*2^-24 lies 0.75 of a single unit
    // above 1: rounded up (FR, FI), XX recorded for the first time (FX).
    {0, 0xFFF8000082064000ull, "fadds inexact: FX XX FR FI, +normal"},
    {1, 0x3FF0000020000000ull, "fadds inexact result 1 + 2^-23"},
    {2, 0xFFF8000082004000ull, "fadds exact: FR FI cleared, FX XX sticky"},
    {3, 0xFFF8000082002000ull, "fmuls by +0: +zero class"},
    {4, 0xFFF8000002002000ull, "mtfsb0 0 clears FX only"},
    {5, 0xFFF8000002014000ull, "fmuls 2^-70 * 2^-70: exact, +denormal"},
    {6, 0x3730000000000000ull, "2^-140"},
    // A signalling NaN operand: VXSNAN newly set (FX), VX summary, FR/FI
    // cleared, the quieted operand (payload kept) as the result.
    {7, 0xFFF80000A3011000ull, "fadds sNaN: FX VX XX VXSNAN, quiet NaN class"},
    {8, 0x7FF8000020000000ull, "quieted single sNaN 0x7F800001"},
    // 1 / +0 with ZE: ZX (FX), FEX from ZX and ZE, nothing written.
    {9, 0xFFF80000C4000010ull, "fdivs by zero with ZE: FX FEX ZX, suppressed"},
    {10, 0x3FF8000000000000ull, "frD keeps 1.5"},
    // Toward zero: 1 + 1.5*2^-24 becomes 1 (FI, no FR).
    {11, 0xFFF8000082024001ull, "fadds toward zero: FX XX FI, RN 1"},
    {12, 0x3FF0000000000000ull, "rounded down to 1"},
    {13, 0xFFF80000FFFFFFFFull, "mtfsf 0xFF of all ones"},
    // Field 0 cleared; VX is recomputed from the invalid bits still set and
    // FEX from the exception bits and their enables; FX stays clear.
    {14, 0xFFF800006FFFFFFFull, "mtfsf 0x80 of zero: VX FEX recomputed"},
    {15, 0xFFF8000000000000ull, "mtfsf 0xFF of zero"},
    {16, 0xFFF80000E0800080ull, "fsubs inf - inf with VE: FX FEX VX VXISI, suppressed"},
    {17, 0x3FF8000000000000ull, "frD keeps 1.5"},
    {18, 0xFFF80000A0081000ull, "fcmpo with a quiet NaN: FX VX VXVC, FPCC unordered"},
    // CR field 1 unordered (the rest cleared at start-up), and the bun taken.
    {19, 0x0100000000000001ull, "CR and the branch taken on unordered"},
    // fctiwz 2.5: 2, inexact toward zero (FI, no FR); FPRF is left alone.
    {20, 0xFFF8000082020000ull, "fctiwz 2.5: FX XX FI"},
    {21, 0xFFF8000000000002ull, "fctiwz result"},
    // frsp 0.1: 0x3DCCCCCD is above 0.1 (FR).
    {22, 0xFFF8000082064000ull, "frsp 0.1: FX XX FR FI, +normal"},
    {23, 0x3FB99999A0000000ull, "0.1f"},
    {24, 0xFFF8000000012003ull, "fadds +0 + -0 downward: exact, -zero class"},
    {25, 0x8000000000000000ull, "-0"},
    // The multiply-add records only the class (and clears FR/FI for
    // infinite operands): 1 + 1.5*2^-24 rounds to 1 + 2^-23 with no XX.
    {26, 0xFFF8000000004000ull, "fmadds inexact: +normal class only"},
    {27, 0x3FF0000020000000ull, "fmadds result 1 + 2^-23"},
    {28, 0x36A0000000000000ull, "lfs of the single denormal 2^-149"},
    // Beyond the single range: +inf with XX, FI and FR; OX is never recorded.
    {29, 0xFFF8000082065000ull, "fadds overflow: FX XX FR FI, +inf class, no OX"},
    {30, 0x7FF0000000000000ull, "+inf"},
};

struct Traces {
  std::string on_on, off_on, on_off;
};

// The three translations were made with the options their names say
// (floating-point locals, then regions), so no comparison below compares a
// form with itself.
void expect_forms() {
  const struct {
    const char* manifest;
    const char* fp_locals;
    const char* regions;
  } forms[] = {{KORVANE_FPSEQ_MANIFEST_ON_ON, "on", "on"},
               {KORVANE_FPSEQ_MANIFEST_OFF_ON, "off", "on"},
               {KORVANE_FPSEQ_MANIFEST_ON_OFF, "on", "off"}};
  for (const auto& f : forms) {
    TranslationOptions o;
    ASSERT_TRUE(read_translation_options(f.manifest, &o)) << f.manifest;
    EXPECT_EQ(o.fp_locals, f.fp_locals) << f.manifest;
    EXPECT_EQ(o.regions, f.regions) << f.manifest;
    EXPECT_EQ(o.loops, "default") << f.manifest;
  }
}

TEST(FpSequences, SameStateAtEveryStopAndInTheLog) {
  expect_forms();
  ASSERT_FALSE(HasFailure());
  const Traces t{run_command(KORVANE_FPSEQ_TRACE_ON_ON), run_command(KORVANE_FPSEQ_TRACE_OFF_ON), run_command(KORVANE_FPSEQ_TRACE_ON_OFF)};
  ASSERT_FALSE(t.on_on.empty());
  // The run reached `done` without an exception and stopped many times on
  // the way, in the middle of runs as well.
  EXPECT_NE(t.on_on.find("end pc=80003104 "), std::string::npos);
  EXPECT_NE(t.on_on.find(" exc=0\nlog "), std::string::npos);
  const std::vector<std::string> lines = lines_of(t.on_on);
  size_t stops = 0;
  for (const std::string& l : lines) stops += l.find(" pc=") != std::string::npos && l.rfind("end", 0) != 0;
  EXPECT_GT(stops, 150u);
  expect_same_trace(t.on_on, t.off_on, "fp locals off, regions on");
  expect_same_trace(t.on_on, t.on_off, "fp locals on, regions off");
}

// With fast_float set every form takes the host steps (no FPSCR
// bookkeeping), the loops' second forms on locals their copy for it. The
// main run only: the flow entries give operations two NaN operands, whose
// product's payload in fast_float is the host's pick.
TEST(FpSequences, SameStateWithFastFloat) {
  expect_forms();
  ASSERT_FALSE(HasFailure());
  const std::string on = run_command(std::string(KORVANE_FPSEQ_TRACE_ON_ON) + " fast");
  EXPECT_NE(on.find("end pc=80003104 "), std::string::npos);
  expect_same_trace(on, run_command(std::string(KORVANE_FPSEQ_TRACE_OFF_ON) + " fast"), "fast float, fp locals off");
  expect_same_trace(on, run_command(std::string(KORVANE_FPSEQ_TRACE_ON_OFF) + " fast"), "fast float, regions off");
}

TEST(FpSequences, KeyPointsHoldTheDerivedValues) {
  const std::string trace = run_command(KORVANE_FPSEQ_TRACE_ON_ON);
  for (const Key& k : kKeys) {
    u64 v = 0;
    ASSERT_TRUE(log_double(trace, 0x80110000u + 8 * k.k, &v)) << "key " << k.k;
    EXPECT_EQ(v, k.value) << "key " << k.k << " (" << k.what << "): got " << std::hex << v;
  }
}

TEST(FpSequences, SameStateFromEveryEntry) {
  expect_forms();
  ASSERT_FALSE(HasFailure());
  const std::string on = run_command(std::string(KORVANE_FPSEQ_TRACE_ON_ON) + " flow");
  EXPECT_GT(std::count(on.begin(), on.end(), '\n'), 2000);
  expect_same_trace(on, run_command(std::string(KORVANE_FPSEQ_TRACE_OFF_ON) + " flow"), "flow, fp locals off");
  expect_same_trace(on, run_command(std::string(KORVANE_FPSEQ_TRACE_ON_OFF) + " flow"), "flow, regions off");
}

}  // namespace
