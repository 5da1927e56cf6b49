/*
 * Carries the guest's rounding and flush modes into the calling thread's floating-point
 * environment, and holds the fast_float switch.
 */
#include "cpu/fpscr.h"

#include <xmmintrin.h>

#include <cfenv>

std::atomic<u8> fast_float{0};

void fpscr_test_reset() { fast_float.store(0, std::memory_order_relaxed); }

// The mask keeps the index in range: 6 picks entry 2, upward.
bool ppc_host_set_rounding(u32 rn) {
  static const int modes[4] = {FE_TONEAREST, FE_TOWARDZERO, FE_UPWARD, FE_DOWNWARD};
  return std::fesetround(modes[rn & 3u]) == 0;
}

void ppc_host_set_flush(bool ni) {
  constexpr unsigned ftz = 0x8000u, daz = 0x0040u;
  unsigned csr = _mm_getcsr() & ~(ftz | daz);
  if (ni) csr |= ftz | daz;
  _mm_setcsr(csr);
}

// The flush mode is applied even when setting the rounding mode fails.
bool ppc_fpscr_apply(CpuState* cpu) {
  cpu->fpscr = ppc_fpscr_summaries(cpu->fpscr);
  const bool ok = ppc_host_set_rounding(cpu->fpscr & FPSCR_RN);
  ppc_host_set_flush((cpu->fpscr & FPSCR_NI) != 0);
  return ok;
}
