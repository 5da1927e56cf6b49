// The self-test's native-kernel contracts, each as a case of its own, run
// once with the host's fused multiply-add and once with the feature test
// forced absent (the kernels that need it then decline, the counter checks
// do not apply, and the contracts compare the translated code with itself).
#include <gtest/gtest.h>

#include "cpu/dispatch.h"
#include "cpu/fpscr.h"
#include "cpu/host_features.h"
#include "cpu/runtime_switches.h"
#include "diagnostics/skinning_contracts.h"

namespace {

struct SkinningContracts : ::testing::TestWithParam<bool> {
  void SetUp() override {
    host_fma_test_force_absent(GetParam());
    runtime_switches.blocks.store(0, std::memory_order_relaxed);
    fast_float.store(0, std::memory_order_relaxed);
  }
  void TearDown() override {
    host_fma_test_force_absent(false);
    fast_float.store(0, std::memory_order_relaxed);
  }
};

TEST_P(SkinningContracts, SdkMatrixEntry) {
  EXPECT_EQ(sdk_matrix_entry_contracts(), 0);
  EXPECT_EQ(runtime_switches.blocks.load(), 0);
}

TEST_P(SkinningContracts, PairedSkinning) {
  EXPECT_EQ(paired_skinning_contracts(), 0);
}

TEST_P(SkinningContracts, SmallMatrix) {
  runtime_switches.domain.store(1, std::memory_order_relaxed);
  EXPECT_EQ(small_matrix_contracts(), 0);
  EXPECT_EQ(runtime_switches.domain.load(), 1);  // put back as found
}

TEST_P(SkinningContracts, CoherentBlocksOff) {
  EXPECT_EQ(coherent_skinning_contracts(), 0);
}

TEST_P(SkinningContracts, CoherentBlocksOn) {
  runtime_switches.blocks.store(1, std::memory_order_relaxed);
  EXPECT_EQ(coherent_skinning_contracts(), 0);
}

// The three runs of the self-test: blocks off; blocks on; blocks and
// fast_float on. Each leaves the quantum at 1024 and no chain callback.
TEST_P(SkinningContracts, Environment) {
  for (int run = 0; run < 3; ++run) {
    SCOPED_TRACE(run);
    runtime_switches.blocks.store(run > 0 ? 1 : 0, std::memory_order_relaxed);
    fast_float.store(run == 2 ? 1 : 0, std::memory_order_relaxed);
    platform_set_quantum(512);
    EXPECT_EQ(environment_skinning_contracts(), 0);
    EXPECT_EQ(quantum.load(), 1024u);
    EXPECT_EQ(dispatch_chain.fn, nullptr);
  }
}

TEST_P(SkinningContracts, TransformDirect) {
  EXPECT_EQ(transform_skinning_contracts(false), 0);
  EXPECT_EQ(runtime_switches.blocks.load(), 0);
}

TEST_P(SkinningContracts, TransformThroughBlockEntries) {
  EXPECT_EQ(transform_skinning_contracts(true), 0);
  EXPECT_EQ(runtime_switches.blocks.load(), 0);
}

TEST_P(SkinningContracts, BlendDirect) {
  EXPECT_EQ(blend_skinning_contracts(false), 0);
}

TEST_P(SkinningContracts, BlendThroughBlockEntries) {
  EXPECT_EQ(blend_skinning_contracts(true), 0);
  EXPECT_EQ(runtime_switches.blocks.load(), 0);
}

INSTANTIATE_TEST_SUITE_P(Fma, SkinningContracts, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "ForcedAbsent" : "HostFeature";
                         });

}  // namespace
