/*
 * Checks the life of the CPU record from cpu_init through plain copies to cpu_release, including a
 * failed allocation. The record is treated as raw bytes around a RAM pointer, so a copy shares the
 * same guest memory and just one of the copies may release it.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "cpu/cpu_state.h"

TEST(CpuState, InitClearsEverythingAndAllocatesZeroedRam) {
  CpuState cpu;
  // Filled with garbage first, so a field or padding byte that cpu_init leaves alone shows up as
  // 0xA5.
  std::memset(&cpu, 0xA5, sizeof cpu);
  ASSERT_TRUE(cpu_init(&cpu));
  EXPECT_EQ(cpu.ram_size, 0x1800000u);
  ASSERT_NE(cpu.ram, nullptr);
  EXPECT_EQ(cpu.msr, 0u);
  EXPECT_EQ(cpu.timebase, 0u);
  EXPECT_EQ(cpu.exception, 0u);
  EXPECT_EQ(cpu.mmio_read_fn, nullptr);
  EXPECT_EQ(cpu.translate_fn, nullptr);
  EXPECT_EQ(cpu.replacement_fn, nullptr);
  EXPECT_EQ(cpu.native_veto, 0u);
  EXPECT_EQ(cpu.ram2, nullptr);
  // The odd stride moves through all four byte positions of a word; it does not land on the last
  // byte, hence the separate check below.
  for (u32 i = 0; i < cpu.ram_size; i += 4093) ASSERT_EQ(cpu.ram[i], 0) << i;
  EXPECT_EQ(cpu.ram[cpu.ram_size - 1], 0);
  // Every byte other than the RAM pointer and size is zero, padding included.
  CpuState expect;
  std::memset(&expect, 0, sizeof expect);
  expect.ram = cpu.ram;
  expect.ram_size = cpu.ram_size;
  EXPECT_EQ(std::memcmp(&expect, &cpu, sizeof cpu), 0);
  cpu_release(&cpu);
}

TEST(CpuState, CopiesShareRamAndCompareByteForByte) {
  CpuState a;
  ASSERT_TRUE(cpu_init(&a));
  a.gpr[3] = 7;
  CpuState b = a;
  EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0);
  b.ram[0x100] = 1;
  EXPECT_EQ(a.ram[0x100], 1);
  // Released through a alone, because b.ram still points at the same block.
  cpu_release(&a);
}

TEST(CpuState, ReleaseTwiceAndAfterFailedAllocation) {
  CpuState cpu;
  ASSERT_TRUE(cpu_init(&cpu));
  cpu.ram2 = static_cast<u8*>(std::malloc(64));
  cpu.ram2_size = 64;
  cpu_release(&cpu);
  EXPECT_EQ(cpu.ram, nullptr);
  EXPECT_EQ(cpu.ram2, nullptr);
  EXPECT_EQ(cpu.ram2_size, 0u);
  EXPECT_EQ(cpu.ram_size, 0x1800000u);
  cpu_release(&cpu);

  cpu_test_fail_next_allocation(true);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(cpu_init(&cpu));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "error: failed to allocate 25165824 bytes for RAM\n");
  EXPECT_EQ(cpu.ram, nullptr);
  EXPECT_EQ(cpu.ram_size, 0x1800000u);
  cpu_release(&cpu);
  EXPECT_EQ(cpu.ram, nullptr);
}
