// TMEM and the texture registers the parser forwards: TLUT source and load
// bounds, the generation advance, and the texture image registers.
#include <gtest/gtest.h>

#include "cpu/cpu_state.h"
#include "gx/texture/texture_cache.h"
#include "gx/front/tmem.h"

namespace {

class TmemTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(cpu_init(&cpu));
    gx_tmem_test_reset();
    gx_texture_cache_test_reset();
  }
  void TearDown() override { cpu_release(&cpu); }
  CpuState cpu;
};

TEST_F(TmemTest, TlutSourceInsideRamOnly) {
  EXPECT_TRUE(gx_tlut_source(&cpu, 0x1000));
  EXPECT_EQ(gx_texture_regs.tlut_load_address, 0x80020000u);
  // 0xC0000 x 32 = 24 MiB: the first offset beyond RAM keeps the old address.
  EXPECT_FALSE(gx_tlut_source(&cpu, 0xC0000));
  EXPECT_EQ(gx_texture_regs.tlut_load_address, 0x80020000u);
}

TEST_F(TmemTest, TlutLoadCopiesAndAdvancesTheGenerationWithThePipelineOff) {
  for (u32 i = 0; i < 64; ++i) cpu.ram[0x20000 + i] = u8(i + 1);
  ASSERT_TRUE(gx_tlut_source(&cpu, 0x1000));
  // Two 32-byte lines to TMEM line 3 (offset 0x600).
  ASSERT_TRUE(gx_tlut_load(&cpu, (2u << 10) | 3, false));
  for (u32 i = 0; i < 64; ++i) ASSERT_EQ(tmem[0x600 + i], u8(i + 1));
  EXPECT_EQ(tmem[0x640], 0);
  EXPECT_EQ(gx_texture_cache.texture_generation, 1u);
  // With the frame pipeline on the generation is left to the executor's side.
  ASSERT_TRUE(gx_tlut_load(&cpu, (2u << 10) | 4, true));
  EXPECT_EQ(gx_texture_cache.texture_generation, 1u);
  EXPECT_EQ(gx_texture_regs.tlut_loads, 2u);
}

TEST_F(TmemTest, TlutLoadOutOfBoundsCopiesNothing) {
  cpu.ram[cpu.ram_size - 32] = 0x77;
  // Destination line 0x3FF (0x7FE00) leaves 512 bytes; 17 lines do not fit.
  ASSERT_TRUE(gx_tlut_source(&cpu, 0));
  EXPECT_FALSE(gx_tlut_load(&cpu, (17u << 10) | 0x3FF, false));
  EXPECT_TRUE(gx_tlut_load(&cpu, (16u << 10) | 0x3FF, false));
  // A source whose lines run past the end of RAM.
  ASSERT_TRUE(gx_tlut_source(&cpu, (cpu.ram_size - 32) / 32));
  EXPECT_FALSE(gx_tlut_load(&cpu, (2u << 10), false));
  EXPECT_EQ(tmem[0], 0);
  EXPECT_TRUE(gx_tlut_load(&cpu, (1u << 10), false));
  EXPECT_EQ(tmem[0], 0x77);
  EXPECT_EQ(gx_texture_cache.texture_generation, 2u);  // only the two loads that copied
}

TEST_F(TmemTest, TextureImageRegisters) {
  // Map 5: size/format at 0xA9, address at 0xB5.
  EXPECT_FALSE(gx_texture_image_register(&cpu, 0xA9, (0xEu << 20) | (63u << 10) | 31u));
  EXPECT_TRUE(gx_texture_image_register(&cpu, 0xB5, 0x800));
  const GxTexStage& s = gx_texture_regs.tex_stage[5];
  EXPECT_EQ(s.address, 0x80010000u);
  EXPECT_EQ(s.width, 32);
  EXPECT_EQ(s.height, 64);
  EXPECT_EQ(s.format, 14);
  EXPECT_EQ(gx_texture_regs.last_texture_width, 32);
  EXPECT_EQ(gx_texture_regs.last_texture_format, 14);
  // An address beyond RAM is ignored; kinds 1 and 2 change nothing.
  EXPECT_FALSE(gx_texture_image_register(&cpu, 0xB5, 0xC0000));
  EXPECT_EQ(s.address, 0x80010000u);
  EXPECT_FALSE(gx_texture_image_register(&cpu, 0x8C, 0x123));
  EXPECT_EQ(gx_texture_regs.tex_stage[0].address, 0u);
  // Map 2 through the first range.
  EXPECT_TRUE(gx_texture_image_register(&cpu, 0x96, 1));
  EXPECT_EQ(gx_texture_regs.tex_stage[2].address, 0x80000020u);
  gx_tlut_setting(3u << 10);
  EXPECT_EQ(gx_texture_regs.settlut_format, 3);
}

}  // namespace
