// Diagnostic traces: the guest-stall report and its stack walk and strings,
// the RUNTIME_TRACE schedules, and the capture's BMP encoding.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cpu/cpu_state.h"
#include "shared/bytes.h"
#include "shell/trace.h"

#include "tests/shell/stream_capture.h"

namespace {

using Capture = StreamCapture;

class TraceTest : public testing::Test {
 protected:
  void SetUp() override {
    cpu = CpuState{};
    cpu.ram_size = kRam;
    ram.assign(kRam, 0);
    cpu.ram = ram.data();
  }
  void put32(u32 address, u32 v) { store_be32(&ram[address - GC_RAM_BASE], v); }
  static constexpr u32 kRam = 0x10000;
  CpuState cpu;
  std::vector<u8> ram;
  StatsLoop loop{};
};

TEST_F(TraceTest, StallReportsAtEvery300StalledFramesInTheWatchedRange) {
  cpu.pc = 0x80296A50u;
  cpu.gpr[1] = 0x80002000u;
  int printed_at[3] = {0, 0, 0};
  int reports = 0;
  for (int frame = 1; frame <= 600; ++frame) {
    Capture c;
    if (trace_guest_stall(c.file(), &loop, &cpu, 0)) {
      ASSERT_LT(reports, 3);
      printed_at[reports++] = frame;
      EXPECT_EQ(c.text().rfind("[Guest stall] frames=" + std::to_string(frame) + " PC=80296A50 ", 0), 0u);
    } else {
      EXPECT_TRUE(c.text().empty());
    }
  }
  EXPECT_EQ(reports, 2);
  EXPECT_EQ(printed_at[0], 300);
  EXPECT_EQ(printed_at[1], 600);

  // A new draw resets the count; PC outside the range stays silent.
  Capture reset;
  EXPECT_FALSE(trace_guest_stall(reset.file(), &loop, &cpu, 1));
  EXPECT_EQ(loop.stall_frames, 0u);
  cpu.pc = 0x80296BA4u;
  for (int frame = 1; frame <= 300; ++frame) {
    Capture c;
    EXPECT_FALSE(trace_guest_stall(c.file(), &loop, &cpu, 1));
  }
  EXPECT_EQ(loop.stall_frames, 300u);
}

TEST_F(TraceTest, StackWalkFollowsIncreasingBackChainInsideRam) {
  // Three frames up the stack, the third's back chain points down.
  cpu.gpr[1] = 0x80001000u;
  put32(0x80001000u, 0x80001100u);
  put32(0x80001004u, 0x80100000u);
  put32(0x80001100u, 0x80001200u);
  put32(0x80001104u, 0x80100010u);
  put32(0x80001200u, 0x80001180u);
  put32(0x80001204u, 0x80100020u);
  Capture c;
  EXPECT_EQ(trace_stack_walk(c.file(), &cpu), 3u);
  EXPECT_EQ(c.text(),
            "[Guest stack] SP=80001000 LR=80100000\n"
            "[Guest stack] SP=80001100 LR=80100010\n"
            "[Guest stack] SP=80001200 LR=80100020\n");

  // The chain leaves RAM: the last frame with 8 bytes left is printed, the
  // next (7 bytes left) is not.
  put32(0x80001200u, 0x8000FFF8u);
  put32(0x8000FFF8u, 0x8000FFF9u);
  Capture end;
  EXPECT_EQ(trace_stack_walk(end.file(), &cpu), 4u);
  EXPECT_NE(end.text().find("SP=8000FFF8"), std::string::npos);

  // A self-loop prints once; SP below RAM prints nothing.
  put32(0x80001000u, 0x80001000u);
  Capture loop_once;
  EXPECT_EQ(trace_stack_walk(loop_once.file(), &cpu), 1u);
  cpu.gpr[1] = 0x00001000u;
  Capture none;
  EXPECT_EQ(trace_stack_walk(none.file(), &cpu), 0u);

  // At most 12 frames.
  for (u32 i = 0; i < 20; ++i) put32(0x80004000u + i * 0x10, 0x80004000u + (i + 1) * 0x10);
  cpu.gpr[1] = 0x80004000u;
  Capture twelve;
  EXPECT_EQ(trace_stack_walk(twelve.file(), &cpu), 12u);
}

TEST_F(TraceTest, GuestStringsAreBoundedAndEscaped) {
  const char raw[] = "ok \\ \x01\xFF%s\n";
  std::memcpy(&ram[0x100], raw, sizeof raw);
  char text[kGuestStringText];
  ASSERT_TRUE(trace_guest_string(text, &cpu, 0x80000100u));
  EXPECT_STREQ(text, "ok \\\\ \\x01\\xFF%s\\x0A");

  // Near the end of RAM only the bytes that are left.
  std::memset(&ram[kRam - 3], 'z', 3);
  ASSERT_TRUE(trace_guest_string(text, &cpu, GC_RAM_BASE + kRam - 3));
  EXPECT_STREQ(text, "zzz");
  // At most 128 bytes.
  std::memset(&ram[0x1000], 'a', 300);
  ASSERT_TRUE(trace_guest_string(text, &cpu, 0x80001000u));
  EXPECT_EQ(std::string(text), std::string(128, 'a'));
  EXPECT_FALSE(trace_guest_string(text, &cpu, GC_RAM_BASE + kRam));
  EXPECT_FALSE(trace_guest_string(text, &cpu, 0x00001000u));

  // In the stall block: only registers that point into RAM, "%s" kept as text.
  cpu.pc = 0x80296B00u;
  cpu.gpr[1] = 0;
  cpu.gpr[3] = 0x80000100u;
  cpu.gpr[4] = 0x12345678u;
  cpu.gpr[31] = 0x80001000u;
  loop.stall_frames = 299;
  Capture c;
  ASSERT_TRUE(trace_guest_stall(c.file(), &loop, &cpu, 0));
  const std::string out = c.text();
  EXPECT_NE(out.find("[Guest string r3] ok \\\\ \\x01\\xFF%s\\x0A\n"), std::string::npos);
  EXPECT_EQ(out.find("[Guest string r4]"), std::string::npos);
  EXPECT_NE(out.find("[Guest string r31] aaaa"), std::string::npos);
}

TEST_F(TraceTest, XfbAnalysisScheduleAndDebugLines) {
  constexpr u32 kXfbRam = 0x100000;
  ram.assign(kXfbRam, 0);
  cpu.ram = ram.data();
  cpu.ram_size = kXfbRam;
  const u32 xfb = 0x80010000u;
  ram[0x10000] = 0x10;
  ram[0x10003] = 0x80;
  ram[0x10000 + 614399] = 1;
  std::vector<u32> analysed;
  for (u32 i = 1; i <= 120; ++i) {
    Capture c;
    loop.presented_frames = i;
    trace_xfb_and_state(c.file(), &loop, &cpu, xfb);
    const std::string out = c.text();
    if (out.find("[XFB Analysis #") != std::string::npos) analysed.push_back(i);
    if (i == 1) {
      EXPECT_EQ(out,
                "[XFB Analysis #1] Buffer 0x80010000: 3 bytes nao-zero de 614400 (amostra: 10 00 00 80)\n"
                "[DEBUG] Frame 1: PC=0x00000000 LR=0x00000000 msr=0x00000000 ctx=0x00000000\n");
    }
    EXPECT_EQ(out.find("[DEBUG]") != std::string::npos, i <= 5) << i;
  }
  EXPECT_EQ(analysed, (std::vector<u32>{1, 2, 3, 60, 120}));

  // An XFB whose 614,400 bytes do not fit in RAM is not analysed.
  StatsLoop fresh{};
  fresh.presented_frames = 9;
  Capture c;
  trace_xfb_and_state(c.file(), &fresh, &cpu, GC_RAM_BASE + kXfbRam - 614399);
  EXPECT_TRUE(c.text().empty());
}

TEST_F(TraceTest, FifoActivityAndCaptureFrames) {
  std::vector<u32> captures;
  std::string activity;
  for (u32 i = 1; i <= 700; ++i) {
    Capture c;
    const u64 bytes = i <= 2 ? 32 * i : 64;
    if (trace_fifo_activity(c.file(), &loop, bytes, i == 2 ? 1 : (i > 2 ? 1 : 0))) captures.push_back(i);
    activity += c.text();
  }
  EXPECT_EQ(captures, (std::vector<u32>{30, 60, 100, 150, 200, 220, 240, 260, 280, 300, 400, 500, 600}));
  EXPECT_EQ(activity,
            "[FIFO Activity Frame 0] Total Bytes=32 (+32), Draws=0 (+0)\n"
            "[FIFO Activity Frame 0] Total Bytes=64 (+32), Draws=1 (+1)\n");
}

TEST(TraceBmp, EncodesBottomUpBgra) {
  // 2 x 2: red, green / blue, black.
  const u8 rgba[] = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 0, 0, 0, 255};
  EXPECT_EQ(trace_count_non_black(rgba, 2, 2), 3u);
  u8* bmp = nullptr;
  size_t size = 0;
  ASSERT_TRUE(trace_encode_bmp(rgba, 2, 2, &bmp, &size));
  ASSERT_EQ(size, 54u + 16u);
  EXPECT_EQ(bmp[0], 'B');
  EXPECT_EQ(bmp[1], 'M');
  EXPECT_EQ(load_le32(bmp + 2), 70u);
  EXPECT_EQ(load_le32(bmp + 10), 54u);
  EXPECT_EQ(load_le32(bmp + 14), 40u);
  EXPECT_EQ(load_le32(bmp + 18), 2u);
  EXPECT_EQ(load_le32(bmp + 22), 2u);
  EXPECT_EQ(load_le16(bmp + 26), 1u);
  EXPECT_EQ(load_le16(bmp + 28), 32u);
  EXPECT_EQ(load_le32(bmp + 30), 0u);  // BI_RGB
  // First stored row is the bottom one: blue, black.
  const u8 expected[] = {255, 0, 0, 255, 0, 0, 0, 255, 0, 0, 255, 255, 0, 255, 0, 255};
  EXPECT_EQ(std::memcmp(bmp + 54, expected, sizeof expected), 0);
  std::free(bmp);

  EXPECT_FALSE(trace_encode_bmp(rgba, 0, 2, &bmp, &size));
  EXPECT_FALSE(trace_encode_bmp(rgba, 0x10000, 0x10000, &bmp, &size));  // 16 GiB does not fit a BMP
  EXPECT_EQ(bmp, nullptr);
}

}  // namespace
