/*
 * Approximates 1/x and 1/sqrt(x) by integer work on the bits of a double: leading fraction bits
 * choose a table row, the next bits interpolate linearly inside it, and the exponent is computed
 * apart. The two estimate functions also settle zeros, infinities and NaNs, and touch no CPU
 * state. The wrappers around them record exceptions first, stop before writing when an enabled one
 * suppresses the result, then store the estimate and set FPRF. In fast-float mode they store the
 * estimate alone.
 */
#include "cpu/fp_estimate.h"

#include "cpu/fpscr.h"

namespace {

// One straight segment: base is the result fraction at its start, dec the slope. fres subtracts
// dec in half units; frsqrte adds it whole, so its rows hold negative values.
struct EstimateEntry {
  s32 base;
  s32 dec;
};

constexpr EstimateEntry kFresTable[32] = {
    {0x7FF800, 993}, {0x783800, 935}, {0x70EA00, 881}, {0x6A0800, 832}, {0x638800, 787}, {0x5D6200, 746},
    {0x579000, 708}, {0x520800, 672}, {0x4CC800, 639}, {0x47CA00, 609}, {0x430800, 581}, {0x3E8000, 554},
    {0x3A2C00, 530}, {0x360800, 507}, {0x321400, 485}, {0x2E4A00, 465}, {0x2AA800, 446}, {0x272C00, 428},
    {0x23D600, 411}, {0x209E00, 395}, {0x1D8800, 380}, {0x1A9000, 366}, {0x17AE00, 347}, {0x14F800, 347},
    {0x124400, 323}, {0x0FBE00, 323}, {0x0D3800, 301}, {0x0ADE00, 301}, {0x088400, 282}, {0x065000, 282},
    {0x041C00, 264}, {0x020C00, 262},
};

constexpr EstimateEntry kFrsqrteTable[32] = {
    {0x1A7E800, -1384}, {0x17CB800, -1267}, {0x1552800, -1165}, {0x130C000, -1077}, {0x10F2000, -999},
    {0x0EFF000, -930},  {0x0D2E000, -869},  {0x0B7C000, -814},  {0x09E5000, -764},  {0x0867000, -720},
    {0x06FF000, -680},  {0x05AB800, -643},  {0x046A000, -609},  {0x0339800, -579},  {0x0218800, -550},
    {0x0105800, -523},  {0x3FFA000, -1956}, {0x3C29000, -1792}, {0x38AA000, -1648}, {0x3572000, -1522},
    {0x3279000, -1412}, {0x2FB7000, -1316}, {0x2D26000, -1228}, {0x2AC0000, -1150}, {0x2881000, -1082},
    {0x2665000, -1018}, {0x2468000, -962},  {0x2287000, -910},  {0x20C1000, -862},  {0x1F12000, -818},
    {0x1D79000, -778},  {0x1BF4000, -742},
};

constexpr u64 kSign = 0x8000000000000000ull;

}  // namespace

f64 ppc_fres_estimate(f64 x) {
  const u64 b = f64_bits(x);
  const u64 s = b & kSign;
  const s64 e = static_cast<s64>((b >> 52) & 0x7FF);
  const u64 m = b & 0xFFFFFFFFFFFFFull;
  if (ppc_is_zero(x)) return bits_f64(s | 0x7FF0000000000000ull);
  if (e == 0x7FF) return m ? ppc_quiet(x) : bits_f64(s);
  // Below 2^-128 the reciprocal would leave the single range, so the largest finite single stands
  // in; from 2^126 up the result is a signed zero. What remains gives exponent fields 0x381 to
  // 0x47E, all normal singles.
  if (e < 0x37F) return bits_f64(s | 0x47EFFFFFE0000000ull);
  if (e >= 0x47D) return bits_f64(s);
  const u64 i = m >> 37;
  const EstimateEntry& entry = kFresTable[i >> 10];
  const s64 k = static_cast<s64>(i & 0x3FF);
  // v is a 23-bit single fraction, hence the shift by 29 below. For x = 1.0, k is 0, v is 0x7FF800
  // and the exponent field 0x3FE: the estimate is 1 - 2^-13.
  const s64 v = entry.base - (entry.dec * k + 1) / 2;
  return bits_f64(s | (static_cast<u64>(0x7FD - e) << 52) | (static_cast<u64>(v) << 29));
}

f64 ppc_frsqrte_estimate(f64 x) {
  const u64 b = f64_bits(x);
  s64 e = static_cast<s64>((b >> 52) & 0x7FF);
  u64 m = b & 0xFFFFFFFFFFFFFull;
  if (ppc_is_zero(x)) return bits_f64((b & kSign) | 0x7FF0000000000000ull);
  if (e == 0x7FF) {
    if (m) return ppc_quiet(x);
    return (b & kSign) ? ppc_default_nan() : 0.0;
  }
  if (b & kSign) return ppc_default_nan();
  if (e == 0) {
    // Normalise the denormal; the exponent may end at zero or below.
    do {
      m <<= 1;
      e -= 1;
    } while ((m & (1ull << 52)) == 0);
    // Denormals have the scale of exponent 1, not 0. The smallest, m = 1, takes 52 shifts and ends
    // with e = -51.
    e += 1;
    m &= ~(1ull << 52);
  }
  // The exponent's parity selects a table half, because halving an odd power of two leaves a
  // factor sqrt(2) for the fraction. x = 1.0 has e = 0x3FF, so row 16.
  const u64 index = (static_cast<u64>(e & 1) << 4) | (m >> 48);
  const s64 k = static_cast<s64>((m >> 37) & 0x7FF);
  const EstimateEntry& entry = kFrsqrteTable[index];
  const s64 v = entry.base + entry.dec * k;
  // floor((0xBFC - e) / 2) for every e, negative ones included.
  const s64 num = 0xBFC - e;
  const s64 exp_field = num >= 0 ? num / 2 : -((-num + 1) / 2);
  return bits_f64((static_cast<u64>(exp_field) << 52) | (static_cast<u64>(v) << 26));
}

namespace {

// The rules both estimates share for a zero, a signalling NaN and the other
// infinities and NaNs: record the exception, clear FR and FI; false when the
// matching enable suppresses the result.
bool estimate_operand_checks(CpuState* cpu, f64 x) {
  if (ppc_is_zero(x)) {
    ppc_fpscr_raise(cpu, FPSCR_ZX);
    ppc_fpscr_clear_fr_fi(cpu);
    return !(cpu->fpscr & FPSCR_ZE);
  }
  if (ppc_is_snan(x)) {
    ppc_fpscr_raise(cpu, FPSCR_VXSNAN);
    ppc_fpscr_clear_fr_fi(cpu);
    return !(cpu->fpscr & FPSCR_VE);
  }
  if (ppc_is_inf_or_nan(x)) ppc_fpscr_clear_fr_fi(cpu);
  return true;
}

}  // namespace

bool ppc_fres(CpuState* cpu, f64 x, f64* out) {
  if (ppc_fast_float()) {
    *out = ppc_fres_estimate(x);
    return true;
  }
  if (!estimate_operand_checks(cpu, x)) return false;
  const f64 r = ppc_fres_estimate(x);
  *out = r;
  ppc_fpscr_set_fprf(cpu, ppc_fprf_single(r));
  return true;
}

bool ppc_frsqrte(CpuState* cpu, f64 x, f64* out) {
  if (ppc_fast_float()) {
    *out = ppc_frsqrte_estimate(x);
    return true;
  }
  // -0.0 goes to the shared checks as a zero divide; -infinity is an invalid root and is caught
  // here.
  if (ppc_is_negative(x) && !ppc_is_zero(x) && !ppc_is_nan(x)) {
    ppc_fpscr_raise(cpu, FPSCR_VXSQRT);
    ppc_fpscr_clear_fr_fi(cpu);
    if (cpu->fpscr & FPSCR_VE) return false;
  } else if (!estimate_operand_checks(cpu, x)) {
    return false;
  }
  const f64 r = ppc_frsqrte_estimate(x);
  *out = r;
  ppc_fpscr_set_fprf(cpu, ppc_fprf_double(r));
  return true;
}
