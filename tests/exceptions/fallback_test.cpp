/*
 * Feeds encoded instruction words to the fallback hook and checks what it changes in the CPU
 * record and the host state. Special register moves go through the same storage as spr_read_hook
 * and spr_write_hook, and the two DMA registers go on to the locked cache. Four cache instructions
 * ask for another dispatch, and five known cache loops are completed in a single step. Anything
 * else tried here just advances pc by four. The host thread's fence ends up set in every case that
 * checks it, so run clears it and dispatch_continue before each instruction.
 */
#include "cpu/fallback.h"

#include <gtest/gtest.h>

#include <cstring>

#include "cpu/dispatch.h"
#include "cpu/exceptions.h"
#include "cpu/host_thread.h"
#include "cpu/locked_cache.h"
#include "cpu/spr.h"

namespace {

// Primary opcode 31 sits in the top six bits. The extended opcode is passed already shifted into
// place: 339 for mfspr is given as 339 << 1 = 0x2A6.
constexpr u32 op31(u32 xo) { return (31u << 26) | xo; }
// The register number is stored with its two five-bit halves swapped. For 272 the low half 16 goes
// to bit 16 and the high half 8 to bit 11, which gives 0x7C7042A6 with r3.
constexpr u32 mfspr(u32 rd, u32 spr) { return op31(0x2A6) | rd << 21 | (spr & 0x1F) << 16 | (spr >> 5) << 11; }
constexpr u32 mtspr(u32 spr, u32 rs) { return op31(0x3A6) | rs << 21 | (spr & 0x1F) << 16 | (spr >> 5) << 11; }
constexpr u32 cache_op(u32 xo) { return op31(xo) | 3u << 16 | 0u << 11; }  // op 0, r3

constexpr u32 kDcbt = cache_op(0x22C);
constexpr u32 kDcbtst = cache_op(0x1EC);
constexpr u32 kDcbst = cache_op(0x06C);
constexpr u32 kDcbf = cache_op(0x0AC);
constexpr u32 kDcbi = cache_op(0x3AC);
constexpr u32 kIcbi = cache_op(0x7AC);

static_assert(mfspr(3, 272) == 0x7C7042A6u);  // mfspr r3, SPRG0
static_assert(mtspr(272, 4) == 0x7C9043A6u);  // mtspr SPRG0, r4

class FallbackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(cpu_init(&cpu));
    cpu.fallback_fn = fallback_instruction_hook;
    locked_cache_reset();
    spr_test_reset();
    host_thread_state_reset();
    dispatch_continue = 0;
  }
  void TearDown() override { cpu_release(&cpu); }
  // Clearing both flags first means that what a test sees afterwards was set by this one
  // instruction.
  void run(u32 word, u32 pc) {
    host_thread_state()->fence = 0;
    dispatch_continue = 0;
    fallback_instruction_hook(&cpu, word, pc);
  }

  CpuState cpu;
};

TEST_F(FallbackTest, OtherPrimaryOpcodesOnlyAdvance) {
  cpu.gpr[3] = 0x1234;
  cpu.ctr = 4;
  const CpuState before = cpu;
  // The address starts a known cache loop and CTR is non-zero, so this also shows that the address
  // alone does not trigger a loop skip.
  run(0x38600001u, 0x802BF2C8u);  // li r3, 1 at a loop address
  CpuState expected = before;
  expected.pc = 0x802BF2CCu;
  EXPECT_EQ(std::memcmp(&cpu, &expected, sizeof cpu), 0);
  EXPECT_EQ(host_thread_state()->fence, 1);
  EXPECT_EQ(dispatch_continue, 0);
}

TEST_F(FallbackTest, SpecialRegisterReads) {
  locked_cache_spr_write(&cpu, 922, 0x80006000u);
  locked_cache_spr_write(&cpu, 923, 0xE0000010u);
  struct Case {
    u32 spr;
    u32 value;
  };
  const Case cases[] = {{287, 0x00083214u}, {1008, 0x0011C064u}, {1009, 0}, {22, 0}, {272, 0},
                        {284, 0},           {922, 0x80006000u},  {923, 0xE0000010u}, {1, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.spr);
    // Starts from all ones so that a register reading as zero is seen to be written.
    cpu.gpr[5] = 0xFFFFFFFFu;
    run(mfspr(5, c.spr), 0x80001000u);
    EXPECT_EQ(cpu.gpr[5], c.value);
    EXPECT_EQ(cpu.pc, 0x80001004u);
    EXPECT_EQ(cpu.exception, 0u);
    EXPECT_EQ(host_thread_state()->fence, 1);
    EXPECT_EQ(spr_read_hook(&cpu, static_cast<u16>(c.spr)), c.value);
  }
}

TEST_F(FallbackTest, SpecialRegisterWrites) {
  cpu.gpr[4] = 0x8000FFFFu;
  run(mtspr(1008, 4), 0x80001000u);
  EXPECT_EQ(hid0, 0x8000FFFFu);
  run(mfspr(6, 1008), 0x80001004u);
  EXPECT_EQ(cpu.gpr[6], 0x8000FFFFu);
  EXPECT_EQ(cpu.pc, 0x80001008u);

  // DMA registers go to the locked cache engine, with the transfer.
  cpu.ram[0x6000] = 0x42;
  cpu.gpr[7] = 0x80006000u;
  cpu.gpr[8] = 0xE0000016u;
  run(mtspr(922, 7), 0x80001000u);
  run(mtspr(923, 8), 0x80001004u);
  // The byte placed in RAM at 0x6000 has reached the start of the locked cache, so the register
  // writes also ran the transfer.
  EXPECT_EQ(locked_cache_bytes()[0], 0x42);
  run(mfspr(9, 923), 0x80001008u);
  // The 0x2 bit does not read back: 0xE0000016 becomes 0xE0000014.
  EXPECT_EQ(cpu.gpr[9], 0xE0000014u);

  // Other registers ignore writes.
  cpu.gpr[4] = 0x12345678u;
  for (const u32 spr : {1009u, 22u, 272u, 284u, 287u}) run(mtspr(spr, 4), 0x80001000u);
  EXPECT_EQ(hid0, 0x8000FFFFu);
  run(mfspr(6, 272), 0x80001000u);
  EXPECT_EQ(cpu.gpr[6], 0u);

  spr_write_hook(&cpu, 1008, 0x11u);
  EXPECT_EQ(spr_read_hook(&cpu, 1008), 0x11u);
}

TEST_F(FallbackTest, CacheInstructionsAskForAnotherDispatch) {
  struct Case {
    u32 word;
    bool continues;
  };
  const Case cases[] = {{kDcbt, true},  {kDcbtst, true}, {kDcbst, true},        {kDcbf, true},
                        {kDcbi, false}, {kIcbi, false},  {mfspr(3, 22), false}, {op31(0x378), false}};
  for (const Case& c : cases) {
    // A non-zero native_veto suppresses the request for another dispatch, while pc and the fence
    // behave the same.
    for (const uintptr_t veto : {uintptr_t{0}, uintptr_t{1}}) {
      SCOPED_TRACE(testing::Message() << std::hex << c.word << " veto " << veto);
      cpu.native_veto = veto;
      cpu.ctr = 4;
      run(c.word, 0x80001000u);
      EXPECT_EQ(dispatch_continue, c.continues && veto == 0 ? 1 : 0);
      EXPECT_EQ(cpu.pc, 0x80001004u);
      EXPECT_EQ(cpu.ctr, 4u);
      EXPECT_EQ(host_thread_state()->fence, 1);
    }
  }
}

TEST_F(FallbackTest, KnownCacheLoopsFinishInOneStep) {
  struct Loop {
    u32 pc;
    u32 word;
    u32 continuation;
  };
  // Each continuation lies 12 bytes, or three instructions, after the loop's first one.
  const Loop loops[] = {{0x802BF29Cu, kDcbi, 0x802BF2A8u},  {0x802BF2C8u, kDcbf, 0x802BF2D4u},
                        {0x802BF2F8u, kDcbst, 0x802BF304u}, {0x802BF328u, kDcbf, 0x802BF334u},
                        {0x802BF354u, kDcbst, 0x802BF360u}};
  struct Count {
    u32 ctr;
    bool skips;
  };
  // Counts from 1 to 0x80000 are skipped. Zero is excluded, as is anything above the limit.
  const Count counts[] = {{0, false}, {1, true}, {4, true}, {0x80000, true}, {0x80001, false}, {0xFFFFFFFFu, false}};
  for (const Loop& loop : loops) {
    for (const Count& n : counts) {
      SCOPED_TRACE(testing::Message() << std::hex << loop.pc << " ctr " << n.ctr);
      cpu.ctr = n.ctr;
      cpu.gpr[3] = 0x80010000u;
      cpu.budget = 1000;
      run(loop.word, loop.pc);
      if (n.skips) {
        // The skip leaves the state the full loop would: with CTR 4, r3 moves on by 4 * 32 = 128
        // bytes, the budget drops by 8 and CTR ends at zero.
        EXPECT_EQ(cpu.gpr[3], 0x80010000u + n.ctr * 32);
        EXPECT_EQ(cpu.budget, 1000 - 2 * s64{n.ctr});
        EXPECT_EQ(cpu.ctr, 0u);
        EXPECT_EQ(cpu.pc, loop.continuation);
      } else {
        // A refused count falls back to a plain advance, so the loop goes on one instruction at a
        // time with its registers untouched.
        EXPECT_EQ(cpu.gpr[3], 0x80010000u);
        EXPECT_EQ(cpu.budget, 1000);
        EXPECT_EQ(cpu.ctr, n.ctr);
        EXPECT_EQ(cpu.pc, loop.pc + 4);
      }
      EXPECT_EQ(host_thread_state()->fence, 1);
    }
  }
}

TEST_F(FallbackTest, LoopSkipNeedsTheRightInstructionAndNoVeto) {
  cpu.gpr[3] = 0x80010000u;
  cpu.ctr = 4;
  run(kDcbst, 0x802BF2C8u);  // dcbst where the loop has dcbf
  EXPECT_EQ(cpu.pc, 0x802BF2CCu);
  EXPECT_EQ(cpu.ctr, 4u);
  run(kDcbf, 0x802BF2CCu);  // not the loop's first instruction
  EXPECT_EQ(cpu.ctr, 4u);
  // The right word at the right address is still not skipped while a veto is set.
  cpu.native_veto = 1;
  run(kDcbf, 0x802BF2C8u);
  EXPECT_EQ(cpu.pc, 0x802BF2CCu);
  EXPECT_EQ(cpu.ctr, 4u);
  EXPECT_EQ(cpu.gpr[3], 0x80010000u);
}

TEST_F(FallbackTest, LoopSkipWrapsTheAddress) {
  cpu.gpr[3] = 0xFFFFFFE0u;
  cpu.ctr = 2;
  cpu.budget = 0;
  run(kDcbi, 0x802BF29Cu);
  // The address wraps in 32 bits: 0xFFFFFFE0 + 2 * 32 = 0x20. The budget is signed and may go
  // below zero.
  EXPECT_EQ(cpu.gpr[3], 0x20u);
  EXPECT_EQ(cpu.budget, -4);
}

TEST_F(FallbackTest, ReachedThroughTheUnhandledInstructionRoutine) {
  // The fixture installs the hook, so the routine hands the word over instead of raising an
  // illegal instruction exception.
  ppc_unhandled_instruction(&cpu, mfspr(3, 287), 0x80001000u);
  EXPECT_EQ(cpu.gpr[3], 0x00083214u);
  EXPECT_EQ(cpu.pc, 0x80001004u);
  EXPECT_EQ(cpu.exception, 0u);
}

}  // namespace
