// Shared fixture of the floating-point template tests: a CPU record with
// guest RAM, floating point and paired singles enabled, and a way to run
// routine k of guest/fp.S (one instruction, then blr) through its chunk
// dispatcher. Calls from the generated code into the single conversions and
// the quantized load and store are counted (the link wraps those routines).
#pragma once

#include <gtest/gtest.h>

#include <type_traits>

#include "cpu/cpu_state.h"
#include "cpu/fpscr.h"
#include "recompiled/recompiled.h"
#include "shared/bytes.h"

struct RuntimeCalls {
  int single_to_double = 0;
  int double_to_single = 0;
  int psq_load = 0;
  int psq_store = 0;
};
extern RuntimeCalls g_calls;

class FpFixture : public ::testing::Test {
 protected:
  static constexpr u32 kReturn = 0x80001000u;  // outside the code ranges: blr leaves the dispatcher
  static constexpr u32 kData = 0x80100000u;

  void SetUp() override {
    ASSERT_TRUE(cpu_init(&cpu));
    cpu.msr = MSR_FP;
    cpu.hid2 = HID2_PSE | HID2_LSQE;
    cpu.lr = kReturn;
    fpscr_test_reset();
    g_calls = RuntimeCalls{};
  }
  void TearDown() override {
    fpscr_test_reset();
    cpu_release(&cpu);
  }

  static u32 routine(int k) { return 0x80003500u + 8u * static_cast<u32>(k); }

  // Runs routine k from its first instruction until the dispatcher returns.
  void run(int k) {
    cpu.pc = routine(k);
    cpu.lr = kReturn;
    cpu.budget = 1000;
    guest_chunk_dispatch_table[guest_chunk_index(cpu.pc)](&cpu);
  }

  void put32(u32 ea, u32 v) { store_be32(cpu.ram + (ea - GC_RAM_BASE), v); }
  void put64(u32 ea, u64 v) { store_be64(cpu.ram + (ea - GC_RAM_BASE), v); }
  u32 get32(u32 ea) const { return load_be32(cpu.ram + (ea - GC_RAM_BASE)); }
  u64 get64(u32 ea) const { return load_be64(cpu.ram + (ea - GC_RAM_BASE)); }

  // Each slot from a double value or from a 64-bit pattern (any integer).
  template <class A, class B>
  void set_fr(int r, A ps0, B ps1) {
    cpu.fpr[r] = slot_value(ps0);
    cpu.ps1[r] = slot_value(ps1);
  }
  template <class T>
  static f64 slot_value(T v) {
    if constexpr (std::is_floating_point_v<T>)
      return static_cast<f64>(v);
    else
      return bits_f64(static_cast<u64>(v));
  }
  u64 ps0_bits(int r) const { return f64_bits(cpu.fpr[r]); }
  u64 ps1_bits(int r) const { return f64_bits(cpu.ps1[r]); }

  CpuState cpu;
};

// Offset of the first byte in which two CPU records differ, or -1.
inline long first_difference(const CpuState& a, const CpuState& b) {
  const u8* x = reinterpret_cast<const u8*>(&a);
  const u8* y = reinterpret_cast<const u8*>(&b);
  for (size_t i = 0; i < sizeof(CpuState); ++i)
    if (x[i] != y[i]) return static_cast<long>(i);
  return -1;
}
