// Audio interface: the sample counter and its compare interrupt, DMA
// streaming against the time base, and the next device event.
#include "tests/audio/audio_fixture.h"

namespace {

constexpr u32 kAiControl = 0xCC006C00u;
constexpr u32 kAiCounter = 0xCC006C08u;
constexpr u32 kAiCompare = 0xCC006C0Cu;
constexpr u32 kDspControl = 0xCC00500Au;
constexpr u32 kDmaStart = 0xCC005030u;
constexpr u32 kDmaControl = 0xCC005036u;
constexpr u32 kBlocksLeft = 0xCC00503Au;

class AiTest : public AudioTest {
 protected:
  // Starts a DMA of `blocks` 32-byte blocks at physical `start`.
  void start_dma(u32 start, u16 blocks) {
    reg_write32(kDmaStart, start);
    reg_write16(kDmaControl, static_cast<u16>(0x8000 | blocks));
  }
  void stream_after(u64 ticks) {
    cpu.timebase += ticks;
    ai_stream_audio(&cpu);
  }
};

TEST_F(AiTest, CounterCountsSamplesOfTheTimeBaseAndResets) {
  reg_write32(kAiControl, 0x23);  // playing, 48 kHz, reset
  EXPECT_EQ(reg_read32(kAiControl), 0x03u) << "reset never stays set";
  cpu.timebase += 40500;  // 1 ms
  EXPECT_EQ(reg_read32(kAiCounter), 48u);
  cpu.timebase += 40500 / 2 + 1;  // 24.0006 samples at 48 kHz: 24 and a remainder
  EXPECT_EQ(reg_read32(kAiCounter), 72u);
  reg_write32(kAiControl, 0x21);  // reset, now at 32 kHz
  EXPECT_EQ(reg_read32(kAiCounter), 0u);
  EXPECT_EQ(reg_read32(kAiControl), 0x01u);
  cpu.timebase += 40500 * 3;
  EXPECT_EQ(reg_read32(kAiCounter), 96u) << "the remainder was cleared with the counter";
  reg_write32(kAiControl, 0x00);  // stopped: time passes without counting
  cpu.timebase += 40500 * 10;
  EXPECT_EQ(reg_read32(kAiCounter), 96u);
}

TEST_F(AiTest, CompareInterruptFollowsMaskSuppressionAndWriteOneToClear) {
  reg_write32(kAiCompare, 10);
  reg_write32(kAiControl, 0x07);  // playing, 48 kHz, interrupt mask
  cpu.timebase += 8437;  // 843.75 ticks a sample: 9.9994 samples, not yet
  EXPECT_EQ(reg_read32(kAiControl) & 0x08, 0u);
  cpu.timebase += 1;
  EXPECT_EQ(reg_read32(kAiControl) & 0x08, 0x08u);
  EXPECT_EQ(pi_cause & 0x80, 0x80u);
  reg_write32(kAiControl, 0x03);  // mask off, status kept (written as 0)
  EXPECT_EQ(reg_read32(kAiControl), 0x0Bu);
  EXPECT_EQ(pi_cause & 0x80, 0u);
  reg_write32(kAiControl, 0x0F);  // mask on, status written as 1: cleared
  EXPECT_EQ(reg_read32(kAiControl), 0x07u);
  EXPECT_EQ(pi_cause & 0x80, 0u);
  reg_write32(kAiCompare, reg_read32(kAiCounter) + 5);
  reg_write32(kAiControl, 0x17);  // suppressed
  cpu.timebase += 40500;
  EXPECT_EQ(reg_read32(kAiControl) & 0x08, 0u);
}

TEST_F(AiTest, OneFrameAt48kHzStreams3200BytesInOrderLeftFirst) {
  for (u32 i = 0; i < 0x4000; i += 4) {
    put16(0x80010000u + i, static_cast<u16>(0x1000 + i));  // right
    put16(0x80010002u + i, static_cast<u16>(0x2000 + i));  // left
  }
  ai_stream_audio(&cpu);
  start_dma(0x10000, 0x200);  // 16 KiB
  stream_after(675000);
  EXPECT_EQ(ai_stats.total_bytes, 3200u);
  EXPECT_EQ(ai_dma.position, 3200u);
  EXPECT_EQ(ai_dma.remainder, 0u);
  ASSERT_EQ(fake_output.created_rates, std::vector<u32>{48000});
  ASSERT_EQ(fake_output.queued.size(), 3200u) << "the stand-in stream passes bytes through";
  EXPECT_EQ(load_be16(&fake_output.queued[0]), 0x2000) << "left first";
  EXPECT_EQ(load_be16(&fake_output.queued[2]), 0x1000);
  EXPECT_EQ(load_be16(&fake_output.queued[3196]), 0x2000 + 3196);
  EXPECT_EQ(reg_read16(kBlocksLeft), (0x4000 - 3200) / 32 - 1);
}

TEST_F(AiTest, ALongTimeJumpStreamsAtMostATenthOfASecond) {
  ai_stream_audio(&cpu);
  start_dma(0x10000, 0x7FFF);
  stream_after(40500000ull * 5);
  EXPECT_EQ(ai_stats.total_bytes, 19200u);
  stream_after(0);
  EXPECT_EQ(ai_stats.total_bytes, 19200u);
}

TEST_F(AiTest, AFullQueueOrNoDeviceDropsSamplesWithTheSameTiming) {
  ai_stream_audio(&cpu);
  start_dma(0x10000, 0x200);
  fake_output.queued_override = kAiMaxQueuedBytes;
  stream_after(675000);
  EXPECT_EQ(fake_output.put_bytes, 0u);
  EXPECT_EQ(ai_dma.position, 3200u);
  fake_output = FakeOutput{};
  fake_output.open = false;  // the device went away with its stream
  ai_stream_forget();
  ai_stream_audio(&cpu);
  stream_after(675000);
  EXPECT_EQ(fake_output.put_bytes, 0u);
  EXPECT_TRUE(fake_output.created_rates.empty());
  EXPECT_EQ(ai_dma.position, 6400u);
}

// A device that finds its queue empty is paused until three device buffers
// are queued; one that still has audio queued plays on.
TEST_F(AiTest, ADeviceThatRanDryWaitsPausedUntilThreeBuffersAreQueued) {
  ai_stream_audio(&cpu);
  start_dma(0x10000, 0x200);
  struct Step {
    const char* what;
    u32 left_queued;  // bytes the device has not played yet when the frame is streamed
    std::vector<bool> pauses;
  };
  const Step steps[] = {
      {"first audio: held", 0, {true}},
      {"6,400 bytes: still held", 3200, {true}},
      {"9,600 bytes: still held", 6400, {true}},
      {"12,800 bytes: plays", 9600, {true, false}},
      {"audio left: plays on", 100, {true, false}},
      {"ran dry: held again", 0, {true, false, true}},
  };
  for (const Step& s : steps) {
    fake_output.queued.resize(s.left_queued);
    stream_after(675000);  // 3,200 bytes
    EXPECT_EQ(fake_output.pauses, s.pauses) << s.what;
  }
  EXPECT_EQ(fake_output.queued.size(), 3200u) << "a held device keeps what was queued";

  // Enough for three buffers in one call: the device is never paused.
  fake_output = FakeOutput{};
  ai_stream_forget();
  stream_after(40500000ull / 10);
  EXPECT_EQ(fake_output.queued.size(), 19200u);
  EXPECT_TRUE(fake_output.pauses.empty());
}

TEST_F(AiTest, TheStreamIsRemadeWhenTheDmaRateChanges) {
  ai_stream_audio(&cpu);
  start_dma(0x10000, 0x200);
  stream_after(10125);
  reg_write32(kAiControl, 0x40);
  stream_after(10125);
  stream_after(10125);
  EXPECT_EQ(fake_output.created_rates, (std::vector<u32>{48000, 32000}));
}

TEST_F(AiTest, ADmaBlockOutsideRamStreamsNothingAndDoesNotAdvance) {
  ai_stream_audio(&cpu);
  start_dma(0x017FFFE0u, 2);  // 64 bytes from 32 bytes before the end of RAM
  stream_after(675000);
  EXPECT_EQ(ai_dma.position, 0u);
  EXPECT_EQ(ai_stats.total_bytes, 0u);
}

TEST_F(AiTest, AZeroLengthReloadStopsTheDmaUntilANewBlockIsProgrammed) {
  reg_write16(kDspControl, 0x18);
  ai_stream_audio(&cpu);
  start_dma(0x10000, 1);
  reg_write16(kDmaControl, 0x8000);  // the next block has no length
  stream_after(675000);
  EXPECT_EQ(ai_stats.total_bytes, 32u);
  EXPECT_EQ(ai_dma.length, 0u);
  EXPECT_EQ(dsp_control & 0x08, 0x08) << "the interrupt at the block end";
  EXPECT_EQ(pi_cause & 0x40, 0x40u);
  EXPECT_EQ(video_next_event(&cpu, cpu.timebase + 1000), cpu.timebase + 1000);
  stream_after(675000);
  EXPECT_EQ(ai_stats.total_bytes, 32u);
  reg_write16(kDmaControl, 0);
  start_dma(0x10000, 4);
  stream_after(675000);
  EXPECT_EQ(ai_stats.total_bytes, 32u + 3200u);
}

// The sequence of the self-test's audio group: four blocks at 32 kHz, one
// block per 10,125 ticks; a DMA reprogrammed while it plays takes effect at
// the old block's end, which raises the audio-DMA interrupt.
TEST_F(AiTest, BlockSequenceAt32kHzAndReprogrammingWhilePlaying) {
  put32(0x800000ECu, 0);
  reg_write32(kAiControl, 0);
  reg_write32(kAiControl, 0x40);
  ai_stream_audio(&cpu);
  reg_write16(kDspControl, 0x18);
  start_dma(0x8000, 4);
  EXPECT_EQ(reg_read16(kBlocksLeft), 3);
  stream_after(10125);
  EXPECT_EQ(reg_read16(kBlocksLeft), 2);
  EXPECT_EQ(video_next_event(&cpu, cpu.timebase + 675000), cpu.timebase + 30375);
  reg_write32(kDmaStart, 0x9000);
  reg_write16(kDmaControl, 0x8008);
  EXPECT_EQ(video_next_event(&cpu, cpu.timebase + 675000), cpu.timebase + 30375);
  stream_after(10125);
  EXPECT_EQ(reg_read16(kBlocksLeft), 1);
  EXPECT_EQ(reg_read16(kDspControl) & 8, 0);
  const u64 event = video_next_event(&cpu, cpu.timebase + 675000);
  EXPECT_EQ(event, cpu.timebase + 20250);
  cpu.timebase = event;
  ai_stream_audio(&cpu);
  EXPECT_EQ(reg_read16(kBlocksLeft), 7);
  EXPECT_EQ(reg_read16(kDspControl) & 8, 8);
  EXPECT_EQ(ai_dma.start, 0x9000u);
  EXPECT_EQ(pi_cause & 0x40, 0x40u);
}

TEST_F(AiTest, NextEventOfTheCounterCompareTheDeadlineAndTheIdleCap) {
  put32(0x800000ECu, 0);
  reg_write32(kAiControl, 0x01);  // playing, 32 kHz counter
  reg_write32(kAiCompare, reg_read32(kAiCounter) + 100);
  const u64 now = cpu.timebase;
  EXPECT_EQ(video_next_event(&cpu, now + 675000), now + 126563);
  EXPECT_EQ(video_next_event(&cpu, now + 1000), now + 1000);
  EXPECT_EQ(video_next_event(&cpu, now), now + 1) << "never in the past";
  put32(0x800000ECu, 0x80001234u);
  EXPECT_EQ(video_next_event(&cpu, now + 675000), now + 864);
  put32(0x800000ECu, 0x81800000u);  // not a RAM address
  EXPECT_EQ(video_next_event(&cpu, now + 675000), now + 126563);
  ai_regs[3] |= 0x08;  // an interrupt pending: no compare event
  EXPECT_EQ(video_next_event(&cpu, now + 675000), now + 675000);
}

TEST_F(AiTest, NextEventCountsTheRemainderAndSaturates) {
  ai_stream_audio(&cpu);
  start_dma(0x10000, 1);
  ai_dma.remainder = 32 * kTimebaseHz;  // the whole block is already paid for
  EXPECT_EQ(video_next_event(&cpu, ~0ull), cpu.timebase + 1);
  ai_dma.remainder = 0;
  cpu.timebase = ~0ull - 10;
  EXPECT_EQ(video_next_event(&cpu, ~0ull), ~0ull) << "now + ticks saturates";
}

TEST_F(AiTest, StatisticsAreLoggedOnceEvery300Retraces) {
  ai_stream_audio(&cpu);
  for (u32 i = 0; i < 0x100; i += 4) put32(0x80010000u + i, 0x00010000u);  // one byte in four non-zero
  start_dma(0x10000, 8);
  stream_after(54000);  // 256 bytes at 48 kHz, at retrace 0: no line
  ax_mixer.stats = {3, 5, 1, 998};
  const std::string lines =
      "[Audio] dma=80010000 rate=48000 bytes=256 nonzero=64 queued=256\n"
      "[AX stats] lists=3 voices=5 ended=1 peak=998\n";
  struct Case {
    u32 retrace;
    bool logged;
  };
  const Case cases[] = {{0, false}, {300, true}, {300, false}, {301, false}, {600, true}};
  for (const Case& c : cases) {
    double_retrace_count = c.retrace;
    testing::internal::CaptureStdout();
    stream_after(0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.logged ? lines : "") << c.retrace;
  }
}

// Host frames against the audio device's clock. Each host frame runs one
// guest frame at its start (3,200 bytes at 48 kHz, streamed at once, as a
// guest frame does), then the device plays on in real time until the next
// frame starts: it pulls a buffer of 1,024 frames every 1,024 / 48,000 s and
// plays silence for whatever part of it the queue cannot fill, or all of it
// while held. Time is in thirds of a microsecond, so that a 60 Hz frame
// (50,000) and a pull (64,000) are whole numbers. The stream hands its output
// over in lumps of 3,072 bytes, as SDL's converter does at 32 kHz.
class AiFeedTest : public AiTest {
 protected:
  static constexpr u64 kFrame = 50000;
  static constexpr u64 kPull = 64000;
  static constexpr u64 kMs = 3000;

  // A fresh device and DMA whose first pull comes `phase` sixteenths of a
  // pull after the first frame.
  void start(u64 phase) {
    dsp_test_reset();
    ai_test_reset();
    fake_output = FakeOutput{};
    fake_output.lump = 3072;
    ai_stream_audio(&cpu);
    start_dma(0x10000, 0x7FFF);
    now = 0;
    next_pull = 1 + kPull * phase / 16;
    started = false;
  }
  bool paused() const { return !fake_output.pauses.empty() && fake_output.pauses.back(); }

  // Runs a frame that takes `length` of host time; returns the bytes of
  // silence the device played since it first played sound.
  u64 frame(u64 length) {
    stream_after(675000);
    u64 silence = 0;
    for (now += length; next_pull <= now; next_pull += kPull) {
      if (paused()) {
        if (started) silence += kAiDeviceBufferBytes;
        continue;
      }
      started = true;
      const u32 take = std::min<u32>(kAiDeviceBufferBytes, static_cast<u32>(fake_output.queued.size()));
      fake_output.queued.erase(fake_output.queued.begin(), fake_output.queued.begin() + take);
      silence += kAiDeviceBufferBytes - take;
    }
    return silence;
  }
  u64 frames(u32 count) {
    u64 silence = 0;
    for (u32 i = 0; i < count; ++i) silence += frame(kFrame);
    return silence;
  }
  // A frame `late` behind its slot, then what the pacer does: the next frames
  // start at once until the schedule is back, at most two frames' worth; the
  // rest of the delay is given up.
  u64 stall(u64 late) {
    u64 silence = frame(kFrame + late);
    u64 owed = std::min(late, 2 * kFrame);
    for (; owed >= kFrame; owed -= kFrame) silence += frame(0);
    if (owed > 0) silence += frame(kFrame - owed);
    return silence;
  }
  // `count` stalls of `late`, each followed by a second of frames on time:
  // how many of them made the device play silence.
  u32 broken_stalls(u32 count, u64 late) {
    u32 broken = 0;
    for (u32 i = 0; i < count; ++i) broken += (stall(late) + frames(60)) > 0;
    return broken;
  }
  u64 now = 0;
  u64 next_pull = 0;
  bool started = false;  // the device has played: silence from now on is a gap
};

// A frame up to 20 ms late is bridged at the first target, whatever the
// phase of the device's pulls. A frame 30 ms late is not always: once the
// device has run dry twice (two 100 ms stalls), the target has grown and the
// same stalls are bridged. The queue stays below the cap throughout, so no
// sample is dropped.
TEST_F(AiFeedTest, LateFramesAreBridgedAndTheTargetGrowsAfterTheDeviceRunsDry) {
  u32 broken_at_first_target = 0;
  for (u64 phase = 0; phase < 16; ++phase) {
    start(phase);
    EXPECT_EQ(frames(60), 0u) << phase;
    EXPECT_EQ(broken_stalls(10, 20 * kMs), 0u) << "20 ms late, phase " << phase;
    EXPECT_EQ(fake_output.put_bytes, ai_stats.total_bytes) << phase;

    start(phase);
    frames(60);
    broken_at_first_target += broken_stalls(10, 30 * kMs);

    start(phase);
    frames(60);
    EXPECT_EQ(broken_stalls(2, 100 * kMs), 2u) << phase;
    EXPECT_EQ(broken_stalls(10, 30 * kMs), 0u) << "30 ms late after the target grew, phase " << phase;
    EXPECT_EQ(fake_output.put_bytes, ai_stats.total_bytes) << phase;
  }
  EXPECT_GT(broken_at_first_target, 0u) << "the first target bridges 30 ms: the case shows nothing";
}

// The target grows a step each time the device runs dry while playing, up
// to its ceiling, and shrinks back a step after each 10 s of output without
// running dry; a DMA the game stops lets the queue run out without growing
// it.
TEST_F(AiFeedTest, TheTargetShrinksBackAfterTenSecondsWithoutRunningDry) {
  start(0);
  frames(60);
  EXPECT_EQ(ai_stream_prime_bytes(), kAiPrimeBytes) << "the first audio";
  struct Step {
    const char* what;
    u32 frames_before;  // frames on time before the stall, 0: none
    u64 late;           // 0: no stall
    u32 target;
  };
  const Step steps[] = {
      {"ran dry", 0, 100 * kMs, kAiPrimeBytes + kAiPrimeStepBytes},
      {"twice: the ceiling", 60, 100 * kMs, kAiPrimeMaxBytes},
      {"three times", 60, 100 * kMs, kAiPrimeMaxBytes},
      // Seconds since the device last ran dry (30 frames after the stall).
      {"9.5 s without", 9 * 60, 0, kAiPrimeMaxBytes},
      {"10.7 s without: a step back", 70, 0, kAiPrimeMaxBytes - kAiPrimeStepBytes},
      {"20.7 s without: three buffers again", 10 * 60, 0, kAiPrimeBytes},
      {"30.7 s without: no lower", 10 * 60, 0, kAiPrimeBytes},
  };
  for (const Step& s : steps) {
    EXPECT_EQ(frames(s.frames_before), 0u) << s.what;
    if (s.late) {
      EXPECT_GT(stall(s.late) + frames(30), 0u) << s.what;
    }
    EXPECT_EQ(ai_stream_prime_bytes(), s.target) << s.what;
  }
  reg_write16(0xCC005036u, 0);  // the game stops the DMA; the queue runs out
  frames(60);
  start_dma(0x10000, 0x7FFF);
  frames(60);
  EXPECT_EQ(ai_stream_prime_bytes(), kAiPrimeBytes);
  EXPECT_EQ(fake_output.put_bytes, ai_stats.total_bytes);
}

}  // namespace
