// The real SDL path of audio streaming: the device opened in queue mode at
// 48 kHz, and (through SDL's disk driver, which writes what the device
// plays to a file) the channel order and the rate conversion.
#include <SDL2/SDL.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

#include <unistd.h>

#include "tests/audio/audio_fixture.h"

namespace {

class AiSdlTest : public AudioTest {
 protected:
  void open_device(const char* driver) {
    setenv("SDL_AUDIODRIVER", driver, 1);
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    ASSERT_EQ(SDL_Init(SDL_INIT_AUDIO), 0) << SDL_GetError();
    ai_set_output(nullptr);
    testing::internal::CaptureStdout();
    ai_audio_init(nullptr);
    log = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(ai_output()->device_open()) << log;
  }
  void TearDown() override {
    ai_audio_shutdown();
    SDL_Quit();
    AudioTest::TearDown();
  }
  // Fills a DMA of `bytes` at physical 0x10000 with right = 0x2222 + i,
  // left = 0x1111 (frames as the mixer writes them: right first).
  void fill_and_stream(u32 bytes, u32 dma_rate_flag, u64 ticks) {
    for (u32 i = 0; i < bytes; i += 4) {
      put16(0x80010000u + i, static_cast<u16>(0x2222 + i / 4));
      put16(0x80010002u + i, 0x1111);
    }
    reg_write32(0xCC006C00u, dma_rate_flag);
    ai_stream_audio(&cpu);
    reg_write32(0xCC005030u, 0x10000);
    reg_write16(0xCC005036u, static_cast<u16>(0x8000 | (bytes / 32)));
    cpu.timebase += ticks;
    ai_stream_audio(&cpu);
  }

  std::string log;
};

TEST_F(AiSdlTest, DummyDeviceOpensAt48kHzAndTakesTheQueue) {
  open_device("dummy");
  EXPECT_NE(log.find("[AX SRC] Coefficients unavailable; linear fallback\n"), std::string::npos);
  EXPECT_NE(log.find("[Audio Driver] Dispositivo de som aberto com sucesso (48000 Hz, Stereo, Big-Endian PCM).\n"),
            std::string::npos)
      << log;
  fill_and_stream(0x4000, 0, 675000);
  EXPECT_EQ(ai_stats.total_bytes, 3200u);
  EXPECT_LE(ai_output()->queued_bytes(), 3200u + 1024u);
}

TEST_F(AiSdlTest, DiskDevicePlaysLeftFirstAndConverts32kTo48k) {
  const std::string path = testing::TempDir() + "korvane_ai_disk_" + std::to_string(getpid()) + ".raw";
  setenv("SDL_DISKAUDIOFILE", path.c_str(), 1);
  open_device("disk");
  // 100 ms at 32 kHz, 3,200 frames: more than the queue holds back before
  // the device plays.
  fill_and_stream(0x4000, 0x40, 40500000 / 10);
  EXPECT_EQ(ai_stats.total_bytes, 12800u);
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  ai_audio_shutdown();
  std::ifstream f(path, std::ios::binary);
  const std::vector<u8> played((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  std::remove(path.c_str());
  size_t first = played.size();
  for (size_t i = 0; i + 3 < played.size() && first == played.size(); i += 4)
    if (load_be32(&played[i]) != 0) first = i;
  ASSERT_LT(first, played.size()) << "nothing played";
  u32 frames = 0;
  for (size_t i = first; i + 3 < played.size() && load_be32(&played[i]) != 0; i += 4) ++frames;
  ASSERT_GT(frames, 1503u);
  auto left_at = [&](u32 k) { return load_be16(&played[first + 4 * k]); };
  auto right_at = [&](u32 k) { return load_be16(&played[first + 4 * k + 2]); };
  // Left stays the constant, right carries the ramp (past the converter's edge).
  for (u32 k = 16; k < frames - 16; ++k) ASSERT_NEAR(left_at(k), 0x1111, 0x10) << "frame " << k;
  // The ramp advances two input frames for every three played: 32 kHz became
  // 48 kHz. (SDL's converter lets every third frame lag a little, so the
  // ramp is read as the largest of three neighbours.)
  auto ramp_at = [&](u32 k) { return std::max({right_at(k), right_at(k + 1), right_at(k + 2)}); };
  EXPECT_NEAR(ramp_at(1500) - ramp_at(100), 1400 * 2 / 3.0, 3);
  // The converter holds its last few milliseconds back until more input comes.
  EXPECT_GT(frames, 3800u);
  EXPECT_LE(frames, 4800u);
}

}  // namespace
