// Shared fixture for floating-point tests: every test starts from the host
// default environment with a fresh CPU record and leaves the host rounding
// mode, MXCSR and the process-wide switches as it found them.
#pragma once

#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <cfenv>
#include <cstring>

#include "cpu/cpu_state.h"
#include "cpu/fpscr.h"
#include "cpu/host_features.h"
#include "shared/bytes.h"

class FpEnvTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::fegetenv(&saved_env_);
    saved_csr_ = _mm_getcsr();
    std::memset(&cpu, 0, sizeof cpu);
    fpscr_test_reset();
  }
  void TearDown() override {
    std::fesetenv(&saved_env_);
    _mm_setcsr(saved_csr_);
    fpscr_test_reset();
    host_fma_test_force_absent(false);
  }
  // Sets cpu.fpscr and applies it to the host.
  void apply(u32 fpscr) {
    cpu.fpscr = fpscr;
    ASSERT_TRUE(ppc_fpscr_apply(&cpu));
  }

  CpuState cpu;

 private:
  std::fenv_t saved_env_;
  unsigned saved_csr_ = 0;
};

inline f64 D(u64 bits) { return bits_f64(bits); }
inline u64 B(f64 v) { return f64_bits(v); }
inline u32 fprf_of(const CpuState& cpu) { return (cpu.fpscr >> 12) & 0x1F; }
