// XFB presentation through SDL's software renderer (dummy video and audio
// drivers), checked by reading pixels back: the latched XFB, the letterbox,
// the ARGB8888 fallback, and the pictures that are refused.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "devices/pi.h"
#include "devices/video.h"

namespace {

// The fixture gives each test a fresh CPU state, reset devices and a 640x480 surface with a
// software renderer drawing into it. Tests paint red YUY2 into guest RAM, then present it either
// through the register latch (present_current_xfb) or with an explicit descriptor (present_xfb),
// and judge the result by single pixels. Because the target starts out black, a refused picture
// shows up as black and a drawn one as red.
constexpr u32 kXfb = 0x80500000;
// YUY2 of pure red (BT.601): Y 81, U 90, V 240.
constexpr u8 kRed[4] = {81, 90, 81, 240};

class VideoSdlTest : public ::testing::Test {
 protected:
  CpuState cpu;
  SDL_Surface* surface = nullptr;
  SDL_Renderer* renderer = nullptr;

  void SetUp() override {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO | SDL_INIT_AUDIO), 0) << SDL_GetError();
    ASSERT_TRUE(cpu_init(&cpu));
    video_test_reset();
    pi_test_reset();
    surface = SDL_CreateRGBSurfaceWithFormat(0, 640, 480, 32, SDL_PIXELFORMAT_RGBA32);
    ASSERT_NE(surface, nullptr);
    renderer = SDL_CreateSoftwareRenderer(surface);
    ASSERT_NE(renderer, nullptr) << SDL_GetError();
    testing::internal::CaptureStdout();
    ASSERT_TRUE(video_audio_init(renderer, nullptr));
    init_log = testing::internal::GetCapturedStdout();
    clear();
  }
  // Video shuts down while the renderer still exists, because destroying an SDL renderer also
  // frees its textures. NoTextureNoPicture has already shut down by this point, so a second
  // shutdown must be harmless.
  void TearDown() override {
    video_audio_shutdown();
    EXPECT_EQ(video_host.texture, nullptr);
    if (renderer) SDL_DestroyRenderer(renderer);
    if (surface) SDL_FreeSurface(surface);
    cpu_release(&cpu);
    SDL_Quit();
  }
  void clear() {
    SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
    SDL_RenderClear(renderer);
  }
  // Takes a guest address and turns it into an offset in cpu.ram. One 4-byte YUY2 group covers two
  // pixels, so the width should be even; pitch is in bytes and may exceed width * 2.
  void fill_red(u32 address, u32 width, u32 height, u32 pitch) {
    u8* p = cpu.ram + (address - GC_RAM_BASE);
    for (u32 y = 0; y < height; ++y)
      for (u32 x = 0; x < width; x += 2) std::memcpy(p + y * pitch + x * 2, kRed, 4);
  }
  // RGBA of one pixel of the render target.
  void pixel(int x, int y, u8 rgba[4]) {
    const SDL_Rect r{x, y, 1, 1};
    ASSERT_EQ(SDL_RenderReadPixels(renderer, &r, SDL_PIXELFORMAT_RGBA32, rgba, 4), 0) << SDL_GetError();
  }
  // The thresholds leave room for rounding in the YUV to RGB conversion; is_black can demand exact
  // zeros because it looks for the untouched clear colour.
  bool is_red(int x, int y) {
    u8 c[4];
    pixel(x, y, c);
    return c[0] > 220 && c[1] < 40 && c[2] < 40;
  }
  bool is_black(int x, int y) {
    u8 c[4];
    pixel(x, y, c);
    return c[0] == 0 && c[1] == 0 && c[2] == 0;
  }
  std::string init_log;
};

TEST_F(VideoSdlTest, PresentsTheLatchedXfb) {
  EXPECT_NE(init_log.find("[Video Blitter] Textura de Framebuffer XFB criada (640x480).\n"), std::string::npos);
  EXPECT_NE(init_log.find("[AX SRC] Coefficients unavailable; linear fallback\n"), std::string::npos);
  fill_red(kXfb, 640, 480, 1280);
  u8 before[16];
  // Sixteen bytes from row 150, byte 400 (pixel 200), are kept so the last check can show that
  // presenting leaves guest RAM unchanged.
  std::memcpy(before, cpu.ram + (kXfb - GC_RAM_BASE) + 150 * 1280 + 400, sizeof before);
  testing::internal::CaptureStdout();
  video_write_vi(&cpu, 0x1C, 0x500000, 4);
  video_vi_retrace(&cpu);
  testing::internal::GetCapturedStdout();
  // The register was given the RAM offset 0x500000; the getter reports it as a guest address.
  ASSERT_EQ(video_get_xfb_addr(), kXfb);
  ASSERT_TRUE(present_current_xfb(renderer, &cpu, 640, 480));
  EXPECT_TRUE(is_red(200, 150));
  EXPECT_TRUE(is_red(0, 0));
  EXPECT_TRUE(is_red(639, 479));
  EXPECT_EQ(std::memcmp(before, cpu.ram + (kXfb - GC_RAM_BASE) + 150 * 1280 + 400, sizeof before), 0);
}

TEST_F(VideoSdlTest, WidescreenIsLetterboxed) {
  fill_red(kXfb, 640, 480, 1280);
  video_set_widescreen(1);
  // The explicit descriptor needs no latch or retrace. The picture covers rows 60 to 419, so the
  // checks sit on both sides of each edge.
  ASSERT_TRUE(present_xfb(renderer, &cpu, 640, 480, {kXfb, 640, 480, 1280}));
  EXPECT_TRUE(is_black(320, 30));   // above the 640 x 360 picture at y = 60
  EXPECT_TRUE(is_red(320, 60));
  EXPECT_TRUE(is_red(320, 419));
  EXPECT_TRUE(is_black(320, 420));
}

TEST_F(VideoSdlTest, ArgbFallbackConvertsAndANewSizeMakesANewTexture) {
  // Must be set before presenting: the 640x480 texture from SetUp no longer fits the 320x240
  // geometry, and its replacement takes the fallback format.
  video_host.argb_fallback = true;
  fill_red(kXfb, 320, 240, 1280);  // half the picture, rows 1280 bytes apart
  video_set_xfb_geometry(320, 240, 1280);
  testing::internal::CaptureStdout();
  video_write_vi(&cpu, 0x1C, 0x500000, 4);
  video_vi_retrace(&cpu);
  testing::internal::GetCapturedStdout();
  ASSERT_TRUE(present_current_xfb(renderer, &cpu, 640, 480));
  EXPECT_EQ(video_host.width, 320);
  EXPECT_EQ(video_host.height, 240);
  Uint32 format = 0;
  ASSERT_EQ(SDL_QueryTexture(video_host.texture, &format, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(format, u32{SDL_PIXELFORMAT_ARGB8888});
  // This point is outside a 320x240 picture drawn unscaled at the top left, so red here means it
  // was stretched.
  EXPECT_TRUE(is_red(320, 240));
}

TEST_F(VideoSdlTest, PicturesOutsideRamOrWithImpossibleGeometryAreSkipped) {
  struct Case {
    const char* name;
    XfbPresentDesc xfb;
  };
  const u32 end = GC_RAM_BASE + GC_RAM_SIZE;
  // Each case breaks one rule. A pitch of 600 is below the 640 * 2 = 1280 bytes a row needs,
  // though 480 * 600 bytes would still fit in RAM. Starting at end - 479 * 1280 puts the 480th row
  // wholly past the end.
  const Case cases[] = {
      {"pitch narrower than the rows", {end - 480 * 600, 640, 480, 600}},
      {"odd width", {kXfb, 639, 480, 1280}},
      {"zero width", {kXfb, 0, 480, 1280}},
      {"zero height", {kXfb, 640, 0, 1280}},
      {"last row past the end of RAM", {end - 479 * 1280, 640, 480, 1280}},
      {"below RAM", {0x7FFFF000, 640, 480, 1280}},
      {"past RAM", {end, 640, 480, 1280}},
  };
  // With red at kXfb, the odd and zero sizes have visible data to draw if they were wrongly
  // accepted.
  fill_red(kXfb, 640, 480, 1280);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    clear();
    EXPECT_FALSE(present_xfb(renderer, &cpu, 640, 480, c.xfb));
    EXPECT_TRUE(is_black(320, 240));
  }
  // The last row ending exactly at the end of RAM is fine.
  fill_red(end - 480 * 1280, 640, 480, 1280);
  EXPECT_TRUE(present_xfb(renderer, &cpu, 640, 480, {end - 480 * 1280, 640, 480, 1280}));
  EXPECT_TRUE(is_red(320, 240));
}

TEST_F(VideoSdlTest, NoTextureNoPicture) {
  // Shutdown drops the texture, so even a valid descriptor must return false and leave the target
  // black.
  video_audio_shutdown();
  fill_red(kXfb, 640, 480, 1280);
  EXPECT_FALSE(present_xfb(renderer, &cpu, 640, 480, {kXfb, 640, 480, 1280}));
  EXPECT_TRUE(is_black(320, 240));
}

}  // namespace
