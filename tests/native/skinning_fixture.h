// Fixture of the skinning kernel comparisons: one prepared guest call run
// through the comparison harness by each route to the kernels on its own:
//   route A, the replacement table's entries (modelled by the CPU record's
//     host replacement hook with the table's skinning rows; the test
//     programs link a declining stand-in for the table itself), with the
//     block-entry hook sites switched off;
//   route B, the block-entry hook sites of the generated code (only in the
//     translation with hooks);
//   and both together, as the runtime has them.
// Each route must leave exactly the translated code's state and must have
// done kernel work (the given counter moved), so a kernel that declines
// everything cannot pass. The locked cache is mapped through the translate
// hook, as the runtime does.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "cpu/fpscr.h"
#include "cpu/locked_cache.h"
#include "guest/guest_addresses.h"
#include "native/native_kernels.h"
#include "shared/bytes.h"
#include "tests/native/kernel_harness.h"

#ifndef KORVANE_NATIVE_HOOKS
#define KORVANE_NATIVE_HOOKS 0
#endif

// Where the skinning tests place their data, and the end of guest RAM.
constexpr u32 kStack = 0x80180000u;
constexpr u32 kRamEnd = 0x81800000u;

// A matrix element of the random cases: zero, a tiny exact value, or a
// multiple of 1/256 within +-4.
inline f32 matrix_value(std::mt19937& rng) {
  const u32 k = rng() % 16;
  if (k == 0) return 0.0f;
  if (k == 1) return 0x1p-40f * static_cast<f32>(rng() % 7 + 1);
  return static_cast<f32>(static_cast<int>(rng() % 2001) - 1000) / 256.0f;
}

// The replacement table's rows for the skinning kernels.
inline bool skin_route_a(CpuState* cpu, u32 pc) {
  switch (pc) {
    case 0x8024BB18u: return paired_skinning_blend_loop(cpu);
    case 0x8024BC48u: return paired_skinning_step(cpu);
    case 0x8024BF84u: return paired_skinning_transform_loop(cpu);
    case 0x8024C014u: return paired_skinning_transform_step(cpu);
    case 0x8024C244u:
    case 0x8024C2CCu: return paired_skinning_accumulate_step(cpu);
    case 0x8024C500u:
    case 0x8024C508u:
    case 0x8024C518u: return paired_skinning_environment_step(cpu);
    default: return false;
  }
}

struct SkinFixture : ::testing::Test {
  static constexpr u32 kReturn = 0x80003100u;
  KernelHarness h;
  CpuState base{};   // the record as SetUp leaves it
  CpuState start{};
  std::vector<u8> ram0;
  std::string lc0;

  void SetUp() override {
    ASSERT_TRUE(h.init());
    kernel_test_reset();
    CpuState& c = h.ref;
    c.msr = MSR_FP;
    c.hid2 = HID2_PSE | HID2_LSQE;
    c.gqr[7] = 0x0A070A07u;  // s16 both ways, scale 10
    c.gqr[6] = 0x08040000u;  // unsigned bytes, scale 8
    c.lr = kReturn;
    c.budget = 1024;
    c.translate_fn = locked_cache_translate;
    std::memcpy(&base, &c, sizeof base);
  }
  // The record back to SetUp's (RAM and the locked cache keep their bytes).
  void fresh() {
    u8* ram = h.ref.ram;
    std::memcpy(&h.ref, &base, sizeof base);
    h.ref.ram = ram;
  }
  void TearDown() override {
    ppc_host_set_rounding(0);
    ppc_host_set_flush(false);
    runtime_switches_test_reset();
    fpscr_test_reset();
    h.release();
  }

  // Host bytes of guest RAM (either view) or the locked cache.
  u8* at(u32 a) {
    if ((a & 0xF0000000u) == kLockedCacheBase) return locked_cache_pointer(a, 1);
    return h.ref.ram + (a & 0x3FFFFFFFu);
  }
  void put16(u32 a, u16 v) { store_be16(at(a), v); }
  void put32f(u32 a, f32 v) { store_be32(at(a), f32_bits(v)); }

  void save() {
    std::memcpy(&start, &h.ref, sizeof start);
    ram0.assign(h.ref.ram, h.ref.ram + h.ref.ram_size);
    lc0.assign(reinterpret_cast<const char*>(locked_cache_bytes()), kLockedCacheSize);
  }
  void restore() {
    u8* ram = h.ref.ram;
    std::memcpy(&h.ref, &start, sizeof start);
    h.ref.ram = ram;
    std::memcpy(ram, ram0.data(), ram0.size());
    std::memcpy(locked_cache_bytes(), lc0.data(), kLockedCacheSize);
  }

  // The prepared state (h.ref) through route A, route B, and both together
  // (as the runtime runs), each compared with the translated run; the state
  // the translated run ends in stays in h.ref. The rounding mode and NI of
  // the FPSCR apply to the host thread.
  // expect_work: the runs (kRouteA, kRouteB, kRouteAB) that must do kernel work.
  static constexpr int kRouteA = 1, kRouteB = 2, kRouteAB = 4, kAllRoutes = 7;
  ::testing::AssertionResult routes(const std::atomic<u64>& work, u32 stop = kReturn, int expect_work = kAllRoutes) {
    save();
    static const char* const names[] = {"A", "B", "A+B"};
    for (int route = 0; route < 3; ++route) {
      if (route > 0 && !KORVANE_NATIVE_HOOKS) break;
      restore();
      ppc_fpscr_apply(&h.ref);
      h.ref.replacement_fn = route != 1 ? skin_route_a : nullptr;
      runtime_switches.blocks.store(route == 0 ? 0 : 1);
      const u64 before = work.load();
      ::testing::AssertionResult r = h.compare(stop);
      runtime_switches.blocks.store(1);
      h.ref.replacement_fn = nullptr;
      if (!r) return r << " (route " << names[route] << ")";
      if ((expect_work & (1 << route)) && work.load() == before)
        return ::testing::AssertionFailure() << "no kernel work (route " << names[route] << ")";
    }
    return ::testing::AssertionSuccess();
  }
};
