#include "cpu/host_features.h"

#include <cpuid.h>

#include <cmath>

std::atomic<int> ppc_host_fma_state{-1};
static std::atomic<bool> g_force_absent{false};
std::atomic<u32> host_fma_generation{0};

// -1 until the first query, then 1 or 0 (as ppc_host_fma_state).
static std::atomic<int> g_movbe_state{-1};
static std::atomic<bool> g_movbe_force_absent{false};

// ECX of CPUID leaf 1, 0 when the leaf is not there.
static unsigned cpuid_leaf1_ecx() {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  return __get_cpuid(1, &eax, &ebx, &ecx, &edx) ? ecx : 0u;
}

// A cached feature: the state, or the query stored into it on first use.
static bool cached_feature(std::atomic<int>& state, int (*query)()) {
  int s = state.load(std::memory_order_relaxed);
  if (s < 0) {
    s = query();
    state.store(s, std::memory_order_relaxed);
  }
  return s == 1;
}

static int query_fma() {
  if (g_force_absent.load(std::memory_order_relaxed)) return 0;
  const unsigned ecx = cpuid_leaf1_ecx();
  // FMA (bit 12), OSXSAVE (bit 27), AVX (bit 28).
  if ((ecx & 0x18001000u) != 0x18001000u) return 0;
  unsigned lo = 0, hi = 0;
  __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
  (void)hi;
  // The operating system saves SSE (bit 1) and AVX (bit 2) state.
  return (lo & 0x6u) == 0x6u ? 1 : 0;
}

static int query_movbe() {
  if (g_movbe_force_absent.load(std::memory_order_relaxed)) return 0;
  return (cpuid_leaf1_ecx() & 0x00400000u) ? 1 : 0;  // MOVBE (bit 22)
}

bool host_fma_available() { return cached_feature(ppc_host_fma_state, query_fma); }
bool host_movbe_available() { return cached_feature(g_movbe_state, query_movbe); }

void host_fma_test_force_absent(bool absent) {
  g_force_absent.store(absent, std::memory_order_relaxed);
  ppc_host_fma_state.store(-1, std::memory_order_relaxed);
  host_fma_generation.fetch_add(1, std::memory_order_relaxed);
}

void host_movbe_test_force_absent(bool absent) {
  g_movbe_force_absent.store(absent, std::memory_order_relaxed);
  g_movbe_state.store(-1, std::memory_order_relaxed);
}

__attribute__((target("fma"))) f64 host_fma_hw(f64 a, f64 b, f64 c) { return __builtin_fma(a, b, c); }
__attribute__((target("fma"))) f32 host_fmaf_hw(f32 a, f32 b, f32 c) { return __builtin_fmaf(a, b, c); }

f64 host_fma(f64 a, f64 b, f64 c) { return host_fma_available() ? host_fma_hw(a, b, c) : std::fma(a, b, c); }
f32 host_fmaf(f32 a, f32 b, f32 c) { return host_fma_available() ? host_fmaf_hw(a, b, c) : std::fmaf(a, b, c); }
