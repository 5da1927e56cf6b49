// The texture cache over SDL's software renderer (dummy video driver):
// LRU eviction, revalidation by generation and hash, palette keys, refusals,
// and the write-back of GPU-only copies through the SDL read-back.
#include <gtest/gtest.h>

#include <SDL2/SDL.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "cpu/cpu_state.h"
#include "cpu/host_thread.h"
#include "gx/texture/gpu_only.h"
#include "gx/texture/texture_cache.h"
#include "gx/texture/texture_decode.h"
#include "gx/front/tmem.h"

namespace {

class TextureCacheTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
  }
  static void TearDownTestSuite() { SDL_Quit(); }

  void SetUp() override {
    ASSERT_TRUE(cpu_init(&cpu));
    surface = SDL_CreateRGBSurfaceWithFormat(0, 64, 64, 32, SDL_PIXELFORMAT_ABGR8888);
    ASSERT_NE(surface, nullptr);
    renderer = SDL_CreateSoftwareRenderer(surface);
    ASSERT_NE(renderer, nullptr) << SDL_GetError();
    gx_texture_cache_test_reset();
    gx_gpu_only_test_reset();
    gx_tmem_test_reset();
    host_thread_state_reset();
  }
  void TearDown() override {
    gx_gpu_only_test_reset();
    gx_texture_cache_test_reset();
    SDL_DestroyRenderer(renderer);
    SDL_FreeSurface(surface);
    cpu_release(&cpu);
  }

  u8* ram(u32 address) { return cpu.ram + (address - 0x80000000u); }
  static void store_entry(u32 offset, u16 value) {
    tmem[offset] = u8(value >> 8);
    tmem[offset + 1] = u8(value);
  }

  // 4 x 4 RGBA8 texture i at 0x80010000 + 64 i: every texel (R i, G 55, B 101, A 255).
  static u32 rgba8_address(u32 i) { return 0x80010000u + 64 * i; }
  void write_rgba8(u32 i) {
    u8* p = ram(rgba8_address(i));
    for (u32 k = 0; k < 16; ++k) {
      p[2 * k] = 255;
      p[2 * k + 1] = u8(i);
      p[32 + 2 * k] = 55;
      p[33 + 2 * k] = 101;
    }
  }
  SDL_Texture* get_rgba8(u32 i) { return gx_texture_get(renderer, &cpu, rgba8_address(i), 4, 4, kGxTexRGBA8); }

  // Texel (x, y) of a texture, drawn unblended onto a target of its size.
  u32 read_texel(SDL_Texture* texture, int x, int y) {
    int w = 0, h = 0;
    SDL_QueryTexture(texture, nullptr, nullptr, &w, &h);
    SDL_Texture* target = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ABGR8888, SDL_TEXTUREACCESS_TARGET, w, h);
    EXPECT_NE(target, nullptr);
    SDL_BlendMode mode;
    SDL_GetTextureBlendMode(texture, &mode);
    SDL_SetTextureBlendMode(texture, SDL_BLENDMODE_NONE);
    SDL_SetRenderTarget(renderer, target);
    SDL_RenderCopy(renderer, texture, nullptr, nullptr);
    u32 pixel = 0;
    SDL_Rect r{x, y, 1, 1};
    EXPECT_EQ(SDL_RenderReadPixels(renderer, &r, SDL_PIXELFORMAT_ABGR8888, &pixel, 4), 0);
    SDL_SetRenderTarget(renderer, nullptr);
    SDL_SetTextureBlendMode(texture, mode);
    SDL_DestroyTexture(target);
    return pixel;
  }

  CpuState cpu;
  SDL_Surface* surface = nullptr;
  SDL_Renderer* renderer = nullptr;
};

TEST_F(TextureCacheTest, LeastRecentlyUsedEntriesAreEvicted) {
  std::vector<SDL_Texture*> first(520);
  for (u32 i = 0; i < 520; ++i) write_rgba8(i);
  for (u32 i = 0; i < 512; ++i) ASSERT_NE(first[i] = get_rgba8(i), nullptr) << i;
  EXPECT_EQ(gx_texture_cache.stats.uploads, 512u);
  for (u32 i = 0; i < 8; ++i) EXPECT_EQ(get_rgba8(i), first[i]);
  EXPECT_EQ(gx_texture_cache.stats.hits, 8u);
  for (u32 i = 512; i < 520; ++i) ASSERT_NE(get_rgba8(i), nullptr) << i;
  EXPECT_EQ(gx_texture_cache.count, 512u);
  // Textures 8-15 were the least recently used; 0-7 and 16 on survive.
  for (u32 i = 0; i < 8; ++i) EXPECT_EQ(get_rgba8(i), first[i]) << i;
  for (u32 i = 8; i < 16; ++i)
    EXPECT_EQ(gx_texture_lookup(rgba8_address(i), 4, 4, kGxTexRGBA8, 0), kTextureNone) << i;
  EXPECT_NE(gx_texture_lookup(rgba8_address(16), 4, 4, kGxTexRGBA8, 0), kTextureNone);
  EXPECT_EQ(gx_texture_cache.stats.uploads, 520u);
}

TEST_F(TextureCacheTest, GpuOnlyEntriesAreNeverEvicted) {
  for (u32 i = 0; i < 512; ++i) {
    write_rgba8(i);
    ASSERT_NE(get_rgba8(i), nullptr);
  }
  TextureCacheEntry* oldest = gx_texture_cache_entry(0);
  gx_gpu_only_set(oldest);
  write_rgba8(600);  // 0x80019600, away from the GPU-only footprint
  ASSERT_NE(get_rgba8(600), nullptr);
  EXPECT_EQ(gx_texture_cache_entry(0)->address, rgba8_address(0));
  EXPECT_EQ(gx_texture_lookup(rgba8_address(1), 4, 4, kGxTexRGBA8, 0), kTextureNone);

  for (u32 i = 0; i < 512; ++i) gx_gpu_only_set(gx_texture_cache_entry(i));
  EXPECT_EQ(gx_texture_slot_alloc(), kTextureNone);
  std::memset(ram(0x80100000), 0x11, 64);
  EXPECT_EQ(gx_texture_get(renderer, &cpu, 0x80100000, 4, 4, kGxTexRGBA8), nullptr);
}

TEST_F(TextureCacheTest, ChangedBytesAreSeenOnlyAfterTheGenerationAdvances) {
  write_rgba8(0);
  SDL_Texture* t = get_rgba8(0);
  ASSERT_NE(t, nullptr);
  const u64 uploads = gx_texture_cache.stats.uploads;

  // Revalidation by hash: same texture, no upload.
  gx_texture_generation_advance();
  EXPECT_EQ(get_rgba8(0), t);
  EXPECT_EQ(gx_texture_cache.stats.uploads, uploads);
  EXPECT_EQ(gx_texture_cache.stats.hash_bytes, 2u * 64);

  // A changed byte within the generation is not seen.
  ram(rgba8_address(0))[1] = 213;  // R of texel 0
  EXPECT_EQ(get_rgba8(0), t);
  EXPECT_EQ(gx_texture_cache.stats.uploads, uploads);
  EXPECT_EQ(read_texel(t, 0, 0), gx_rgba(0, 55, 101, 255));

  // After the advance: decoded again into the same SDL texture.
  gx_texture_generation_advance();
  EXPECT_EQ(get_rgba8(0), t);
  EXPECT_EQ(gx_texture_cache.stats.uploads, uploads + 1);
  EXPECT_EQ(read_texel(t, 0, 0), gx_rgba(213, 55, 101, 255));
  EXPECT_EQ(read_texel(t, 1, 0), gx_rgba(0, 55, 101, 255));
}

TEST_F(TextureCacheTest, PaletteKeysAndTmem) {
  // One C4 texture (index 1 everywhere) under two palettes.
  std::memset(ram(0x80020000), 0x11, 32);
  store_entry(0x0000 + 2, 0xF800);  // palette A entry 1: red
  store_entry(0x0200 + 2, 0x001F);  // palette B entry 1: blue
  gx_texture_set_palette(0x0000, kGxPaletteRGB565);
  SDL_Texture* a = gx_texture_get(renderer, &cpu, 0x80020000, 8, 8, kGxTexC4);
  gx_texture_set_palette(0x0200, kGxPaletteRGB565);
  SDL_Texture* b = gx_texture_get(renderer, &cpu, 0x80020000, 8, 8, kGxTexC4);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(a, b);
  EXPECT_EQ(gx_texture_cache.count, 2u);
  EXPECT_EQ(read_texel(a, 3, 3), gx_rgba(255, 0, 0, 255));
  EXPECT_EQ(read_texel(b, 3, 3), gx_rgba(0, 0, 255, 255));

  // The thread's TMEM override is read instead of TMEM.
  std::vector<u8> mirror(kTmemSize, 0);
  mirror[0x402] = 0x07;  // entry 1: green
  mirror[0x403] = 0xE0;
  host_thread_state()->tmem_override = mirror.data();
  gx_texture_set_palette(0x0400, kGxPaletteRGB565);
  SDL_Texture* c = gx_texture_get(renderer, &cpu, 0x80020000, 8, 8, kGxTexC4);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(read_texel(c, 0, 0), gx_rgba(0, 255, 0, 255));
  host_thread_state()->tmem_override = nullptr;

  // A C8 palette at 0x7FF00 would end beyond TMEM: transparent black.
  std::memset(ram(0x80021000), 0x01, 32);
  store_entry(0x7FF00 + 2, 0xFFFF);
  gx_texture_set_palette(0x7FF00, kGxPaletteRGB565);
  SDL_Texture* d = gx_texture_get(renderer, &cpu, 0x80021000, 8, 4, kGxTexC8);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(read_texel(d, 0, 0), 0u);
}

TEST_F(TextureCacheTest, TlutLoadChangesThePaletteOfACachedTexture) {
  std::memset(ram(0x80020000), 0x11, 32);  // C4, index 1 everywhere
  auto load_palette = [&](u16 entry1) {
    ram(0x80030000)[2] = u8(entry1 >> 8);
    ram(0x80030000)[3] = u8(entry1);
    ASSERT_TRUE(gx_tlut_source(&cpu, 0x30000 / 32));
    ASSERT_TRUE(gx_tlut_load(&cpu, (1u << 10) | 2, false));  // one line to TMEM 0x400
  };
  load_palette(0xF800);
  gx_texture_set_palette(0x400, kGxPaletteRGB565);
  SDL_Texture* t = gx_texture_get(renderer, &cpu, 0x80020000, 8, 8, kGxTexC4);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(read_texel(t, 0, 0), gx_rgba(255, 0, 0, 255));
  load_palette(0x001F);  // the load advances the generation
  EXPECT_EQ(gx_texture_get(renderer, &cpu, 0x80020000, 8, 8, kGxTexC4), t);
  EXPECT_EQ(gx_texture_cache.stats.uploads, 2u);
  EXPECT_EQ(read_texel(t, 0, 0), gx_rgba(0, 0, 255, 255));
}

TEST_F(TextureCacheTest, IdenticalBytesAtTwoAddressesAreTwoEntries) {
  write_rgba8(0);
  write_rgba8(1);
  std::memcpy(ram(rgba8_address(1)), ram(rgba8_address(0)), 64);
  SDL_Texture* a = get_rgba8(0);
  SDL_Texture* b = get_rgba8(1);
  ASSERT_NE(a, nullptr);
  EXPECT_NE(a, b);
  EXPECT_EQ(gx_texture_cache.count, 2u);
}

TEST_F(TextureCacheTest, InvalidTexturesGiveNone) {
  const u32 end = 0x80000000u + cpu.ram_size;
  EXPECT_EQ(gx_texture_get(renderer, &cpu, 0x80000000, 1025, 4, kGxTexI8), nullptr);
  EXPECT_EQ(gx_texture_get(renderer, &cpu, 0x80000000, 4, 0, kGxTexI8), nullptr);
  EXPECT_EQ(gx_texture_get(renderer, &cpu, 0x80000000, 4, 4, 7), nullptr);
  EXPECT_EQ(gx_texture_get(renderer, &cpu, 0x80000000, 4, 4, 15), nullptr);
  EXPECT_EQ(gx_texture_get(nullptr, &cpu, 0x80000000, 4, 4, kGxTexI8), nullptr);
  EXPECT_EQ(gx_texture_get(renderer, &cpu, 0x7FFFFFE0, 4, 4, kGxTexI8), nullptr);
  EXPECT_EQ(gx_texture_get(renderer, &cpu, end, 8, 4, kGxTexI8), nullptr);
  EXPECT_EQ(gx_texture_get(renderer, &cpu, end - 32, 16, 4, kGxTexI8), nullptr);  // 64 bytes, 32 left
  EXPECT_EQ(gx_texture_cache.count, 0u);
  EXPECT_NE(gx_texture_get(renderer, &cpu, end - 32, 8, 4, kGxTexI8), nullptr);   // exactly fits
}

TEST_F(TextureCacheTest, OverlappingTextureWritesBackAGpuOnlyCopy) {
  // A GPU-only copy at 0x80020000 whose image is red 0xF0; RAM still holds
  // the bytes from before the copy.
  std::memset(ram(0x80020000), 0x5A, kGpuOnlyBytes);
  SDL_Texture* gpu = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ABGR8888, SDL_TEXTUREACCESS_STATIC, 64, 64);
  ASSERT_NE(gpu, nullptr);
  std::vector<u32> red(64 * 64, gx_rgba(0xF0, 0x10, 0x20, 0xFF));
  ASSERT_EQ(SDL_UpdateTexture(gpu, nullptr, red.data(), 256), 0);
  SDL_SetTextureBlendMode(gpu, SDL_BLENDMODE_BLEND);
  const u32 index = gx_texture_cache_insert(0x80020000, 64, 64, kGxTexI4, 0,
                                            gx_texture_content_hash(ram(0x80020000), kGpuOnlyBytes), gpu);
  ASSERT_NE(index, kTextureNone);
  gx_gpu_only_set(gx_texture_cache_entry(index));
  gx_gpu_only_use_renderer(renderer);

  // Its own key samples the GPU texture; RAM is untouched.
  EXPECT_EQ(gx_texture_get(renderer, &cpu, 0x80020000, 64, 64, kGxTexI4), gpu);
  EXPECT_EQ(ram(0x80020000)[0], 0x5A);

  // An I8 texture over part of the footprint writes the copy back first and
  // decodes the written bytes.
  SDL_Texture* over = gx_texture_get(renderer, &cpu, 0x80020400, 8, 4, kGxTexI8);
  ASSERT_NE(over, nullptr);
  EXPECT_EQ(gx_gpu_only_count(), 0u);
  EXPECT_EQ(gx_gpu_only.materializations, 1u);
  EXPECT_EQ(gx_gpu_only.readbacks, 1u);
  for (u32 i = 0; i < kGpuOnlyBytes; ++i) ASSERT_EQ(ram(0x80020000)[i], 0xFF) << i;
  EXPECT_EQ(read_texel(over, 0, 0), gx_rgba(255, 255, 255, 255));
  SDL_BlendMode mode;
  SDL_GetTextureBlendMode(gpu, &mode);
  EXPECT_EQ(mode, SDL_BLENDMODE_BLEND);
  EXPECT_EQ(SDL_GetRenderTarget(renderer), nullptr);

  // The copy's own key now revalidates against the written bytes and keeps
  // the GPU texture without an upload.
  const u64 uploads = gx_texture_cache.stats.uploads;
  EXPECT_EQ(gx_texture_get(renderer, &cpu, 0x80020000, 64, 64, kGxTexI4), gpu);
  EXPECT_EQ(gx_texture_cache.stats.uploads, uploads);
}

TEST_F(TextureCacheTest, GpuOnlyEntryWhoseBytesChangedIsDecodedFromRam) {
  SDL_Texture* gpu = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ABGR8888, SDL_TEXTUREACCESS_STATIC, 64, 64);
  const u32 index = gx_texture_cache_insert(0x80020000, 64, 64, kGxTexI4, 0,
                                            gx_texture_content_hash(ram(0x80020000), kGpuOnlyBytes), gpu);
  gx_gpu_only_set(gx_texture_cache_entry(index));
  ram(0x80020000)[0] = 0xF0;  // the guest writes into the footprint
  gx_texture_generation_advance();
  EXPECT_EQ(gx_texture_get(renderer, &cpu, 0x80020000, 64, 64, kGxTexI4), gpu);  // same texture, re-decoded
  EXPECT_EQ(gx_gpu_only_count(), 0u);
  EXPECT_EQ(gx_texture_cache.stats.uploads, 1u);
  EXPECT_EQ(read_texel(gpu, 0, 0), gx_rgba(255, 255, 255, 255));
  EXPECT_EQ(read_texel(gpu, 1, 0), 0u);
}

}  // namespace
