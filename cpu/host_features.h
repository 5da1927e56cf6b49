// Host processor features the exact floating point and the translated code
// depend on.
#pragma once

#include <atomic>

#include "shared/types.h"

// -1 until the first query, then 1 when the processor has FMA and AVX and the
// operating system saves AVX state, else 0. Read on every thread (relaxed).
extern std::atomic<int> ppc_host_fma_state;

// The one feature test behind every use of the host fused multiply-add:
// CPUID leaf 1 (ECX FMA, OSXSAVE and AVX bits) and, only when those pass,
// XGETBV register 0 bits 1 and 2. Computed once and cached.
bool host_fma_available();

// Test-only: force the feature test to report "absent" (true) or let it
// query the processor again (false). Resets the cached state either way and
// bumps host_fma_generation, so that every cache derived from the test (the
// native kernel families) tests again.
void host_fma_test_force_absent(bool absent);
extern std::atomic<u32> host_fma_generation;

// The feature test behind the start-up check of translated code compiled to
// use MOVBE (recompiled/host_check.cpp): CPUID leaf 1, ECX bit 22. Computed
// once and cached.
bool host_movbe_available();

// Test-only: force the MOVBE test to report "absent" (true) or let it query
// the processor again (false); resets the cached state either way.
void host_movbe_test_force_absent(bool absent);

// Correctly rounded fused multiply-adds in the current host rounding mode:
// the processor instruction when host_fma_available(), else the runtime
// library's software routine.
f64 host_fma(f64 a, f64 b, f64 c);
f32 host_fmaf(f32 a, f32 b, f32 c);

// The processor instruction itself; callers must have seen
// host_fma_available() return true.
__attribute__((target("fma"))) f64 host_fma_hw(f64 a, f64 b, f64 c);
__attribute__((target("fma"))) f32 host_fmaf_hw(f32 a, f32 b, f32 c);
