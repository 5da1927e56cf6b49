// Helpers shared by the tests that run translated guest code: a CPU record
// with guest RAM, a recording fallback hook and direct block/dispatch calls.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "cpu/cpu_state.h"
#include "recompiled/recompiled.h"

struct FallbackLog {
  std::vector<std::pair<u32, u32>> calls;  // (word, pc)
};
inline FallbackLog g_fallback_log;

// Records the word and steps past it, as the runtime's hook does for an
// instruction it does not know.
inline void test_fallback(CpuState* cpu, u32 word, u32 pc) {
  g_fallback_log.calls.push_back({word, pc});
  cpu->pc = pc + 4;
}

class GuestFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(cpu_init(&cpu));
    cpu.fallback_fn = test_fallback;
    g_fallback_log.calls.clear();
  }
  void TearDown() override { cpu_release(&cpu); }

  static GuestBlockFn block_at(u32 pc) { return guest_block_table[guest_block_table_index(pc)]; }

  // Calls the block function of pc's window; returns the continuation word.
  u32 call_block(u32 pc) {
    u32 next = 0;
    block_at(pc)(&cpu, pc, &next);
    return next;
  }

  // One dispatch through the chunk dispatcher that owns cpu.pc.
  void dispatch() {
    const u32 pc = cpu.pc;
    if (pc >= kInitRegionStart && pc < kInitRegionEnd)
      init_chunk_dispatcher(&cpu);
    else if (pc >= kTextStart && pc < kTextEnd)
      guest_chunk_dispatch_table[guest_chunk_index(pc)](&cpu);
  }

  CpuState cpu;
};

inline std::vector<u8> read_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<u8>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}
