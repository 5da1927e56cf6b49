// The video interface's registers: the XFB latch, the retrace with its
// display interrupt, the beam-line counter read through the router, the
// write log, and the letterbox rectangle.
#include <gtest/gtest.h>

#include "cpu/mmio.h"
#include "devices/pi.h"
#include "devices/video.h"

namespace {

// Register writes go straight to video_write_vi while beam-line reads pass through mmio_read, so
// the router is reset along with the video and processor interfaces. A base address written to the
// registers takes effect only at the next video_vi_retrace, which also raises the display
// interrupt status. Stdout is captured from SetUp to TearDown, so a test that reads the log early
// must start a new capture.
class VideoTest : public ::testing::Test {
 protected:
  CpuState cpu;
  void SetUp() override {
    ASSERT_TRUE(cpu_init(&cpu));
    video_test_reset();
    pi_test_reset();
    mmio_test_reset();
    testing::internal::CaptureStdout();  // the write log
  }
  void TearDown() override {
    testing::internal::GetCapturedStdout();
    cpu_release(&cpu);
  }
  void write(u32 offset, u64 value, u8 size) { video_write_vi(&cpu, offset, value, size); }
};

TEST(VideoLetterbox, RectanglesFollowTheAspect) {
  struct Case {
    int w, h;
    bool wide;
    SDL_Rect expect;
  };
  // For 4:3 in 1280x720 the width is 720 * 4 / 3 = 960 and x = (1280 - 960) / 2 = 160. Fractions
  // are dropped: 641 * 9 / 16 = 360.56 gives 360, and (479 - 360) / 2 = 59.5 gives 59.
  const Case cases[] = {
      {1280, 720, false, {160, 0, 960, 720}}, {1280, 720, true, {0, 0, 1280, 720}},
      {800, 800, true, {0, 175, 800, 450}},   {800, 800, false, {0, 100, 800, 600}},
      {640, 480, false, {0, 0, 640, 480}},    {641, 479, true, {0, 59, 641, 360}},
  };
  for (const Case& c : cases) {
    const SDL_Rect r = video_letterbox(c.w, c.h, c.wide);
    EXPECT_EQ(r.x, c.expect.x) << c.w << "x" << c.h;
    EXPECT_EQ(r.y, c.expect.y) << c.w << "x" << c.h;
    EXPECT_EQ(r.w, c.expect.w) << c.w << "x" << c.h;
    EXPECT_EQ(r.h, c.expect.h) << c.w << "x" << c.h;
  }
}

TEST_F(VideoTest, FieldBasesLatchOnlyAddressesInRam) {
  // Bit 28 selects the shifted form, where the address is the remaining value times 32: 0x200000
  // << 5 = 0x4000000.
  write(0x1C, 0x10200000, 4);  // shifted form: 0x4000000, beyond 24 MiB
  video_vi_retrace(&cpu);
  EXPECT_EQ(video_get_xfb_addr(), 0u);
  write(0x1C, 0x00500000, 4);
  EXPECT_EQ(video_get_xfb_addr(), 0u);  // taken at the retrace
  video_vi_retrace(&cpu);
  EXPECT_EQ(video_get_xfb_addr(), 0x80500000u);
  write(0x1C, 0x10002000, 4);  // shifted form: 0x40000
  video_vi_retrace(&cpu);
  EXPECT_EQ(video_get_xfb_addr(), 0x80040000u);
  // Top base zero: the bottom base is taken.
  write(0x1C, 0, 4);
  write(0x24, 0x00600000, 4);
  video_vi_retrace(&cpu);
  EXPECT_EQ(video_get_xfb_addr(), 0x80600000u);
}

TEST_F(VideoTest, BothBasesZeroKeepTheCurrentXfb) {
  write(0x1C, 0x00500000, 4);
  video_vi_retrace(&cpu);
  write(0x1C, 0, 4);
  write(0x24, 0, 4);
  video_vi_retrace(&cpu);
  EXPECT_EQ(video_get_xfb_addr(), 0x80500000u);
  // The count shows that the second retrace did run, although it had no base to latch.
  EXPECT_EQ(video_retrace_count(), 2u);
}

TEST_F(VideoTest, AHalfWordWriteLatchesOnlyOnceTheBaseIsWhole) {
  write(0x1C, 0x00500000, 4);
  video_vi_retrace(&cpu);
  // Joined with the old low half this would read 0x00700000, a valid RAM address, so a range check
  // alone would not hold it back; the latch has to wait for the other half.
  write(0x1C, 0x0070, 2);  // high half of 0x00708000
  video_vi_retrace(&cpu);
  EXPECT_EQ(video_get_xfb_addr(), 0x80500000u);
  write(0x1E, 0x8000, 2);
  video_vi_retrace(&cpu);
  EXPECT_EQ(video_get_xfb_addr(), 0x80708000u);
  // Low half first works the same.
  write(0x1E, 0x1000, 2);
  video_vi_retrace(&cpu);
  EXPECT_EQ(video_get_xfb_addr(), 0x80708000u);
  write(0x1C, 0x0020, 2);
  video_vi_retrace(&cpu);
  EXPECT_EQ(video_get_xfb_addr(), 0x80201000u);
}

TEST_F(VideoTest, RetraceRaisesTheDisplayInterruptUntilTheGuestWritesIt) {
  video_vi_retrace(&cpu);
  EXPECT_EQ(vi_regs[0x30], 0x80);
  EXPECT_EQ(pi_cause & kPiCauseVi, 0u);  // not enabled
  // Byte 0x30 holds the status in 0x80 and the enable in 0x10, so writing 0x10 enables the
  // interrupt and clears the pending status together.
  write(0x30, 0x10, 1);                   // enable, status written away
  EXPECT_EQ(pi_cause & kPiCauseVi, 0u);
  video_vi_retrace(&cpu);
  EXPECT_EQ(pi_cause & kPiCauseVi, kPiCauseVi);
  // Registers are big-endian: the top byte, 0x10, lands at 0x30. The cause drops at the write,
  // without waiting for a retrace.
  write(0x30, 0x10000000, 4);  // the guest clears the status
  EXPECT_EQ(pi_cause & kPiCauseVi, 0u);
}

TEST_F(VideoTest, WritesPastTheEndAreIgnoredAndTheLogStopsAtThirty) {
  // Eight bytes from 0x7C would run to 0x83, past the last register at 0x7F; the whole write is
  // dropped, including the part in range, and takes no log number.
  write(0x7C, 0x1122334455667788ull, 8);
  write(0x7F, 0x11, 0);
  for (u32 i = 0; i < 128; ++i) EXPECT_EQ(vi_regs[i], 0) << i;
  write(0x7C, 0xAABBCCDD, 4);
  EXPECT_EQ(vi_regs[0x7C], 0xAA);
  EXPECT_EQ(vi_regs[0x7F], 0xDD);
  // The write to 0x7C was number 1, so value i gets number i + 2 and number 30 carries 28 = 0x1C.
  for (int i = 0; i < 40; ++i) write(0x00, i, 2);
  const std::string log = testing::internal::GetCapturedStdout();
  // TearDown ends a capture, so one must be running again.
  testing::internal::CaptureStdout();
  EXPECT_EQ(log.rfind("[VI WRITE #1] offset=0x7C val=0xAABBCCDD size=4\n", 0), 0u);
  EXPECT_NE(log.find("[VI WRITE #30] offset=0x00 val=0x1C size=2\n"), std::string::npos);
  EXPECT_EQ(log.find("[VI WRITE #31]"), std::string::npos);
}

TEST_F(VideoTest, BeamLineAdvancesOnFullReadsOnly) {
  u64 last = 0;
  for (u32 n = 1; n <= 66; ++n) {
    last = mmio_read(&cpu, 0xCC00202C, 2);
    if (n <= 3) {
      EXPECT_EQ(last, 8u * n);
    }
  }
  EXPECT_EQ(last, 3u);  // 66 x 8 = 528 = 525 + 3
  EXPECT_EQ(mmio_read(&cpu, 0xCC00202D, 1), 3u);
  EXPECT_EQ(mmio_read(&cpu, 0xCC00202D, 1), 3u);
  // This read spans 0x28 to 0x2F, so the line counter is in bits 16 to 31 of the result. Covering
  // the whole counter, it advances it from 3 to 11, which the single-byte reads did not.
  EXPECT_EQ(mmio_read(&cpu, 0xCC002028, 8) & 0xFFFFFFFFu, 11u << 16);
}

}  // namespace
