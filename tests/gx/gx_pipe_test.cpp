// The GX pipe's guest-facing doors: CP FIFO and PE registers, the gather
// line and the linked FIFO, the drain, direct mode.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cpu/chain_credit.h"
#include "gx/gx.h"
#include "tests/gx/gx_fixture.h"

namespace {

using GxPipeTest = GxTest;

// ---- CP registers ----

TEST_F(GxPipeTest, FifoRegistersAreWrittenAndReadAsTwoHalves) {
  for (u32 offset = 0x20; offset < 0x40; offset += 4) {
    SCOPED_TRACE(offset);
    const u32 value = 0x01230000u + offset * 0x111u;
    gx_pipe_write_cp(&cpu, offset, value & 0xFFFF);
    gx_pipe_write_cp(&cpu, offset + 2, value >> 16);
    EXPECT_EQ(gx_pipe_read_cp(&cpu, offset), value & 0xFFFF);
    EXPECT_EQ(gx_pipe_read_cp(&cpu, offset + 2), value >> 16);
    // A later low-half write keeps the high half.
    gx_pipe_write_cp(&cpu, offset, 0xBEEF);
    EXPECT_EQ(read_cp32(offset), (value & 0xFFFF0000u) | 0xBEEF);
  }
  EXPECT_EQ(gx_pipe_state.cp_fifo[kCpFifoBase], 0x0123BEEFu);
}

TEST_F(GxPipeTest, ControlAndClearReadBackOtherOffsetsReadZero) {
  gx_pipe_write_cp(&cpu, 0x02, 0x0012);
  gx_pipe_write_cp(&cpu, 0x04, 0x5555);
  EXPECT_EQ(gx_pipe_read_cp(&cpu, 0x02), 0x0012u);
  EXPECT_EQ(gx_pipe_read_cp(&cpu, 0x04), 0x5555u);
  EXPECT_EQ(gx_pipe_read_cp(&cpu, 0x82), 0x0012u);  // only offset AND 0x7E matters
  for (u32 offset : {0x06u, 0x1Eu, 0x40u, 0x7Eu}) {
    gx_pipe_write_cp(&cpu, offset, 0xFFFF);
    EXPECT_EQ(gx_pipe_read_cp(&cpu, offset), 0u) << offset;
  }
  EXPECT_EQ(gx_pipe_read_cp(&cpu, 0x00), 0x000Eu);
}

TEST_F(GxPipeTest, StatusReadDrainsPendingLinesFirst) {
  // Two lines of CP loads already in the guest FIFO, read enable set while
  // nothing was pending yet.
  Bytes s;
  for (u32 i = 0; i < 10; ++i) cp_load(s, static_cast<u8>(0x30 + i), 0x1000 + i);
  s.resize(64, 0x00);
  put_ram(0x300000, s);
  link_fifo(0x300000, 4, kCpReadEnable | kCpLinkEnable);
  write_cp32(0x30, 64);  // the distance is accepted as written
  EXPECT_EQ(gx_regs.cp_regs[0x30], 0u);

  EXPECT_EQ(gx_pipe_read_cp(&cpu, 0x00), 0x000Eu);
  EXPECT_EQ(read_cp32(0x30), 0u);
  EXPECT_EQ(read_cp32(0x38), 0x300040u);
  for (u32 i = 0; i < 10; ++i) EXPECT_EQ(gx_regs.cp_regs[0x30 + i], 0x1000 + i);
  EXPECT_EQ(phase_double.depth, 0);
  EXPECT_GT(phase_double.enters, 0u);

  // Without read enable the status read leaves the FIFO alone.
  gx_pipe_write_cp(&cpu, 0x02, kCpLinkEnable);
  write_cp32(0x30, 32);
  gx_pipe_read_cp(&cpu, 0x00);
  EXPECT_EQ(read_cp32(0x30), 32u);
}

// ---- PE registers ----

TEST_F(GxPipeTest, PeInterruptControlAndToken) {
  EXPECT_EQ(gx_pipe_read_pe(&cpu, 0x0A), 0x000Fu);  // initial value
  gx_pipe_write_pe(&cpu, 0x0E, 0x12345);
  EXPECT_EQ(gx_pipe_read_pe(&cpu, 0x0E), 0x2345u);

  struct Case {
    u32 value;
    bool token_before, finish_before;
    u32 enables, cause;
    bool token_after, finish_after;
  } cases[] = {
      {0x03, true, true, 3, 0x600, true, true},     // enables on, nothing cleared
      {0x0C, true, true, 0, 0x000, false, false},   // both cleared, enables off
      {0x07, true, true, 3, 0x400, false, true},    // token cleared
      {0x0B, true, true, 3, 0x200, true, false},    // finish cleared
      {0x01, false, true, 1, 0x000, false, true},   // finish pending but disabled
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    pe_double.token = c.token_before;
    pe_double.finish = c.finish_before;
    gx_pipe_write_pe(&cpu, 0x0A, c.value);
    for (u32 offset : {0x04u, 0x06u, 0x0Au}) EXPECT_EQ(gx_pipe_read_pe(&cpu, offset), c.value & 3);
    EXPECT_EQ(pe_double.enables, c.enables);
    EXPECT_EQ(pe_double.token, c.token_after);
    EXPECT_EQ(pe_double.finish, c.finish_after);
    EXPECT_EQ(pi_cause & 0x600u, c.cause);
  }
  gx_pipe_write_pe(&cpu, 0x10, 0xFFFF);  // ignored
  EXPECT_EQ(gx_pipe_read_pe(&cpu, 0x10), 0u);
  EXPECT_EQ(gx_pipe_read_pe(&cpu, 0x0E), 0x2345u);
}

// ---- The gather line ----

TEST_F(GxPipeTest, GatherLineFillsWrapsAndDropsLinesOutsideTheFifo) {
  const u32 base = 0x700000;
  pi_fifo = {base, base + 0x20, base};  // two lines
  for (u32 i = 0; i < 15; ++i) store(0x0101 * (i + 1), 2);
  EXPECT_EQ(gx_pipe_state.gather_fill, 30u);
  store(0xAABBCCDD, 4);  // crosses the line: 2 bytes complete it, 2 start the next
  EXPECT_EQ(gx_pipe_state.lines, 1u);
  EXPECT_EQ(gx_pipe_state.gather_fill, 2u);
  EXPECT_EQ(cpu.ram[base + 29], 15u);
  EXPECT_EQ(cpu.ram[base + 30], 0xAAu);
  EXPECT_EQ(cpu.ram[base + 31], 0xBBu);
  EXPECT_EQ(pi_fifo.write, base + 32);
  EXPECT_EQ(gx_ring_pending(), 0u);  // nothing reaches the ring unlinked

  for (u32 i = 0; i < 30; ++i) store(0x11, 1);
  EXPECT_EQ(gx_pipe_state.lines, 2u);
  EXPECT_EQ(cpu.ram[base + 32], 0xCCu);
  EXPECT_EQ(cpu.ram[base + 33], 0xDDu);
  EXPECT_EQ(pi_fifo.write, base);  // wrapped after the end line

  // A write pointer outside the FIFO (or RAM) drops the line but counts it.
  const std::vector<u32> outside = {base + 0x40, base - 0x20};
  for (u32 w : outside) {
    pi_fifo.write = w;
    store(0x2222222222222222ull, 8);
    store(0x2222222222222222ull, 8);
    store(0x2222222222222222ull, 8);
    store(0x2222222222222222ull, 8);
    EXPECT_EQ(pi_fifo.write, w);
    EXPECT_NE(cpu.ram[w], 0x22u);
  }
  EXPECT_EQ(gx_pipe_state.lines, 4u);
  EXPECT_EQ(gx_pipe_state.stores, 16u + 30u + 8u);
  EXPECT_EQ(gx_pipe_get_bytes(), 64u + 64u);
}

TEST_F(GxPipeTest, ModeFollowsThePiFifoAtEveryStore) {
  struct Case {
    PiFifoPointers fifo;
    bool direct;
  } cases[] = {
      {{0x100000, 0x100000, 0x100000}, true},   // base equal to end
      {{0x100000, 0x1800000, 0x100000}, true},  // end at the RAM size
      {{0x100000, 0x100020, 0x100000}, false},
  };
  for (const Case& c : cases) {
    gx_test_reset();
    ASSERT_TRUE(gx_pipe_init(&cpu));
    pi_fifo = c.fifo;
    store(0x01020304, 4);
    EXPECT_EQ(gx_ring_pending(), c.direct ? 4u : 0u);
    EXPECT_EQ(gx_pipe_state.gather_fill, c.direct ? 0u : 4u);
  }
}

TEST_F(GxPipeTest, StoreOfSizeThreeIsOnlyCounted) {
  store(0x112233, 3);
  EXPECT_EQ(gx_pipe_state.stores, 1u);
  EXPECT_EQ(gx_pipe_get_bytes(), 0u);
  EXPECT_EQ(gx_ring_pending(), 0u);
  pi_fifo = {0x100000, 0x100020, 0x100000};
  store(0x112233, 3);
  EXPECT_EQ(gx_pipe_state.gather_fill, 0u);
  EXPECT_EQ(gx_pipe_state.stores, 2u);
}

TEST_F(GxPipeTest, StoresBeforeInitOrAfterShutdownAreIgnored) {
  gx_pipe_shutdown();
  store(0x01, 1);
  EXPECT_EQ(gx_pipe_state.stores, 0u);
  EXPECT_TRUE(gx_pipe_init(&cpu));
  store(0x01, 1);
  EXPECT_EQ(gx_pipe_state.stores, 1u);
}

// ---- The linked FIFO and the drain ----

TEST_F(GxPipeTest, LinkedFifoMovesEachLineAndParsesALongCommandOnce) {
  link_fifo(0x400000, 8, kCpReadEnable | kCpLinkEnable);
  std::vector<u32> words(20);
  for (u32 i = 0; i < 20; ++i) words[i] = 0xC0DE0000u + i;
  Bytes s;
  xf_load(s, 0x0200, words);  // 85 bytes: three lines
  s.resize(96, 0x00);
  u64 before_calls = gx_pipe_state.parser_calls;
  store_bytes(s);
  EXPECT_EQ(gx_pipe_state.lines, 3u);
  EXPECT_EQ(gx_pipe_state.incomplete_deferrals, 1u);  // line 2: 64 of 85 bytes
  EXPECT_EQ(gx_pipe_state.parser_calls - before_calls, 2u);
  for (u32 i = 0; i < 20; ++i) EXPECT_EQ(gx_regs.xf_mem[0x200 + i], words[i]);
  EXPECT_EQ(read_cp32(0x30), 0u);
  EXPECT_EQ(read_cp32(0x38), 0x400060u);
  EXPECT_EQ(read_cp32(0x34), 0x400060u);
  EXPECT_EQ(gx_ring_pending(), 0u);
  EXPECT_EQ(phase_double.depth, 0);
}

TEST_F(GxPipeTest, ReadPointerWrapsAfterTheEndLine) {
  link_fifo(0x500000, 2, kCpReadEnable | kCpLinkEnable);
  Bytes s;
  for (u32 i = 0; i < 16; ++i) cp_load(s, static_cast<u8>(i), i + 1);  // 96 bytes: three lines
  store_bytes(s);
  EXPECT_EQ(read_cp32(0x38), 0x500020u);  // line 0, line 1, line 0 again
  EXPECT_EQ(pi_fifo.write, 0x500020u);
  for (u32 i = 0; i < 16; ++i) EXPECT_EQ(gx_regs.cp_regs[i], i + 1);
}

TEST_F(GxPipeTest, DrainStopsAtAnEnabledBreakpointAndResumesWhenDisabled) {
  const u32 base = 0x200000;
  link_fifo(base, 4, kCpBreakpointEnable | kCpLinkEnable);
  write_cp32(0x3C, base + 64);
  Bytes s;
  for (u32 i = 0; i < 21; ++i) cp_load(s, static_cast<u8>(0x40 + i), 0xA0 + i);
  s.resize(128, 0x00);
  store_bytes(s);  // read enable clear: the lines wait in guest RAM
  EXPECT_EQ(read_cp32(0x30), 128u);

  gx_pipe_write_cp(&cpu, 0x02, kCpReadEnable | kCpBreakpointEnable | kCpLinkEnable);
  EXPECT_EQ(read_cp32(0x38), base + 64);
  EXPECT_EQ(read_cp32(0x30), 64u);
  for (u32 i = 0; i < 10; ++i) EXPECT_EQ(gx_regs.cp_regs[0x40 + i], 0xA0 + i);
  EXPECT_EQ(gx_regs.cp_regs[0x4A], 0u);  // split by the breakpoint, waits
  EXPECT_EQ(gx_pipe_state.bytes_needed, 6u);
  gx_pipe_drain(&cpu);
  EXPECT_EQ(read_cp32(0x38), base + 64);  // still stopped

  gx_pipe_write_cp(&cpu, 0x02, kCpReadEnable | kCpLinkEnable);
  EXPECT_EQ(read_cp32(0x30), 0u);
  EXPECT_EQ(read_cp32(0x38), base);  // past the end line: back at the base
  for (u32 i = 0; i < 21; ++i) EXPECT_EQ(gx_regs.cp_regs[0x40 + i], 0xA0 + i);
}

TEST_F(GxPipeTest, DrainStopsAtAReadPointerOutsideTheFifo) {
  link_fifo(0x200000, 4, kCpLinkEnable);
  write_cp32(0x30, 64);
  write_cp32(0x38, 0x200080);  // beyond the end line
  gx_pipe_write_cp(&cpu, 0x02, kCpReadEnable | kCpLinkEnable);
  EXPECT_EQ(read_cp32(0x30), 64u);
  write_cp32(0x38, 0x17FFFF0);  // beyond RAM - 32
  write_cp32(0x24, 0x17FFFF0);
  gx_pipe_drain(&cpu);
  EXPECT_EQ(read_cp32(0x30), 64u);
}

// ---- Direct mode ----

TEST_F(GxPipeTest, FullRingInDirectModeRefusesTheStore) {
  // A draw with no vertex layout blocks the parser at the ring's head.
  Bytes s;
  draw(s, 0x90, 3, {});
  store_bytes(s);
  gx_pipe_state.ring_write = 0xFFFFC;  // the ring holds 0xFFFFC unparsed bytes
  const u64 bytes_before = gx_pipe_get_bytes();
  testing::internal::CaptureStderr();
  chain_links.credit = 3;
  store(0x01020304, 4);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[GX] FIFO full: incomplete packet; refusing overwrite\n"), std::string::npos);
  EXPECT_EQ(cpu.exception & EXC_PROGRAM, EXC_PROGRAM);
  EXPECT_EQ(chain_links.credit, 0u);  // the exception ends the links on credit
  EXPECT_EQ(gx_pipe_state.ring_write, 0xFFFFCu);
  EXPECT_EQ(gx_pipe_get_bytes(), bytes_before);

  cpu.exception = 0;
  store(0x0102, 2);  // still fits
  EXPECT_EQ(cpu.exception, 0u);
  EXPECT_EQ(gx_pipe_state.ring_write, 0xFFFFEu);
}

TEST_F(GxPipeTest, FirstDirectStoreIsAnnouncedOnce) {
  testing::internal::CaptureStdout();
  store(0xAB, 1);
  store(0xCD, 1);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out,
            "[GX GPU Pipe] Primeiro comando recebido no FIFO da GPU! (ea=0xCC008000, size=1, val=0xAB)\n");
}

TEST_F(GxPipeTest, FifoTraceRecordsEveryDirectStore) {
  const std::string path = testing::TempDir() + "gx_fifo_trace.bin";
  setenv("GX_FIFO_TRACE", path.c_str(), 1);
  store(0xAB, 1);
  store(0x1234, 2);
  store(0x0102030405060708ull, 8);
  pi_fifo = {0x100000, 0x100020, 0x100000};
  store(0xFFFFFFFF, 4);  // gathered, not traced
  unsetenv("GX_FIFO_TRACE");
  std::FILE* f = std::fopen(path.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  u8 buf[32];
  const size_t n = std::fread(buf, 1, sizeof buf, f);
  std::fclose(f);
  std::remove(path.c_str());
  EXPECT_EQ(Bytes(buf, buf + n), (Bytes{0xAB, 0x12, 0x34, 1, 2, 3, 4, 5, 6, 7, 8}));
}

TEST_F(GxPipeTest, InitSetsViewportScissorAndCopyDefaultsAndKeepsTheRegisterFiles) {
  gx_regs.cp_regs[0x50] = 0x1234;
  gx_pipe_state.ring_write = 77;
  ASSERT_TRUE(gx_pipe_init(&cpu));
  EXPECT_EQ(gx_regs.cp_regs[0x50], 0x1234u);
  EXPECT_EQ(gx_pipe_state.ring_write, 0u);
  EXPECT_EQ(bits_f32(gx_regs.xf_mem[0x101B]), -240.0f);
  EXPECT_EQ(bits_f32(gx_regs.xf_mem[0x101C]), 16777215.0f);
  EXPECT_EQ(gx_regs.bp_regs[0x21], 0x1DF27Fu);
  EXPECT_EQ(gx_regs.bp_dirty[0x21], 1u);
  EXPECT_EQ(gx_regs.bp_regs[0x4A], 0x077E7Fu);
  EXPECT_EQ(gx_regs.bp_dirty[0x4A], 0u);
  EXPECT_EQ(runtime_switches.xfb_in_vram.load(), 1u);
}

}  // namespace
