// The copy encoders against hand-worked bytes, the round trip through the
// texture decoder against the copy formula for all 13 formats, the check of
// a copy's registers, the GPU-only decision and the cache registration.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "cpu/cpu_state.h"
#include "cpu/runtime_switches.h"
#include "gx/texture/gpu_only.h"
#include "gx/copy/gx_copy.h"
#include "gx/copy/gx_copy_format.h"
#include "gx/texture/texture_cache.h"
#include "gx/texture/texture_decode.h"

namespace {

// Registers of a copy of w x h at (x, y) to RAM offset dst with the stride
// in 32-byte units.
struct Regs {
  u32 bp[256] = {};
  Regs(u32 x, u32 y, u32 w, u32 h, u32 dst, u32 stride_units) {
    bp[0x49] = x | (y << 10);
    bp[0x4A] = (w - 1) | ((h - 1) << 10);
    bp[0x4B] = dst >> 5;
    bp[0x4D] = stride_units;
  }
};

u32 copy_value(u32 format, bool box = false, bool intensity = false) {
  return ((format & 7) << 4) | (format & 8) | (box ? 1u << 9 : 0) | (intensity ? 1u << 15 : 0);
}

u32 tight_units(u32 format, u32 w) {
  const GxCopyFormatInfo* f = gx_copy_format_info(format);
  return (w + f->block_width - 1) / f->block_width * f->tile_bytes / 32;
}

// Encodes w x h pixels of one colour with format F.
std::vector<u8> encode_solid(u32 format, const u8 rgba[4], u32 w, u32 h, bool intensity = false) {
  Regs regs(0, 0, w, h, 0, tight_units(format, w));
  GxTextureCopyPlan plan;
  EXPECT_TRUE(gx_copy_texture_plan(regs.bp, copy_value(format, false, intensity), 1 << 20, &plan));
  std::vector<u8> pixels(w * h * 4);
  for (u32 i = 0; i < w * h; ++i) std::memcpy(&pixels[4 * i], rgba, 4);
  std::vector<u8> out(plan.byte_length, 0xAA);
  gx_copy_encode(plan, pixels.data(), w * 4, out.data());
  return out;
}

TEST(CopyEncode, HandWorkedBytes) {
  const u8 white[4] = {255, 255, 255, 255};
  // I4 of white: every nibble F; with the intensity bit luma 235 gives E.
  EXPECT_EQ(encode_solid(0, white, 8, 8), std::vector<u8>(32, 0xFF));
  EXPECT_EQ(encode_solid(0, white, 8, 8, true), std::vector<u8>(32, 0xEE));

  // RGB5A3: alpha 224 is opaque (bit 15), 223 translucent with alpha field 6.
  const u8 opaque[4] = {0xF8, 0x80, 0x08, 224};
  const u8 translucent[4] = {0xF0, 0x80, 0x10, 223};
  std::vector<u8> o = encode_solid(5, opaque, 4, 4), t = encode_solid(5, translucent, 4, 4);
  EXPECT_EQ(o[0], 0xFE);  // 1 11111 10000 00001
  EXPECT_EQ(o[1], 0x01);
  EXPECT_EQ(t[0], 0x6F);  // 0 110 1111 1000 0001
  EXPECT_EQ(t[1], 0x81);

  // RGBA8: A R pairs in the first 32 bytes, G B pairs in the second.
  const u8 c[4] = {0x11, 0x22, 0x33, 0x44};
  std::vector<u8> rgba = encode_solid(6, c, 4, 4);
  ASSERT_EQ(rgba.size(), 64u);
  for (u32 k = 0; k < 16; ++k) {
    EXPECT_EQ(rgba[2 * k], 0x44);
    EXPECT_EQ(rgba[2 * k + 1], 0x11);
    EXPECT_EQ(rgba[32 + 2 * k], 0x22);
    EXPECT_EQ(rgba[33 + 2 * k], 0x33);
  }
  // RG8 is (G << 8) | R, GB8 is (B << 8) | G, as big-endian words.
  std::vector<u8> rg = encode_solid(11, c, 4, 4), gb = encode_solid(12, c, 4, 4);
  EXPECT_EQ(rg[0], 0x22);
  EXPECT_EQ(rg[1], 0x11);
  EXPECT_EQ(gb[0], 0x33);
  EXPECT_EQ(gb[1], 0x22);
}

// A 2 x 2 box averages with truncation: (1 + 2 + 3 + 5) >> 2 = 2.
TEST(CopyEncode, BoxFilterTruncates) {
  Regs regs(0, 0, 2, 2, 0, 1);
  GxTextureCopyPlan plan;
  ASSERT_TRUE(gx_copy_texture_plan(regs.bp, copy_value(1, true), 1 << 20, &plan));
  EXPECT_EQ(plan.width, 1u);
  const u8 pixels[16] = {1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 5, 0, 0, 0};
  std::vector<u8> out(plan.byte_length);
  gx_copy_encode(plan, pixels, 8, out.data());
  EXPECT_EQ(out[0], 2);
}

// Decoding the encoder's bytes gives the copy formula's colour for every
// texel, in all 13 formats, with and without box filter and intensity, for
// sizes that leave partial tiles.
TEST(CopyEncode, RoundTripThroughTheDecoderMatchesTheFormula) {
  std::mt19937 rng(27);
  const u32 W = 22, H = 14;
  std::vector<u8> pixels(W * H * 4);
  for (u8& b : pixels) b = static_cast<u8>(rng());
  // Edge values the formats treat specially.
  const u8 edges[][4] = {{0, 0, 0, 0}, {255, 255, 255, 255}, {0xF8, 4, 8, 224}, {7, 3, 0xFF, 223}};
  for (u32 e = 0; e < 4; ++e) std::memcpy(&pixels[4 * e], edges[e], 4);

  for (u32 format = 0; format < kCopyFormats; ++format) {
    for (u32 variant = 0; variant < 4; ++variant) {
      const bool box = variant & 1, intensity = variant & 2;
      Regs regs(0, 0, W, H, 0, tight_units(format, W >> (box ? 1 : 0)));
      GxTextureCopyPlan plan;
      ASSERT_TRUE(gx_copy_texture_plan(regs.bp, copy_value(format, box, intensity), 1 << 20, &plan));
      std::vector<u8> bytes(plan.byte_length);
      gx_copy_encode(plan, pixels.data(), W * 4, bytes.data());
      std::vector<u32> decoded(plan.width * plan.height);
      ASSERT_TRUE(gx_texture_decode(bytes.data(), bytes.size(), plan.width, plan.height, plan.info->texture_format,
                                    GxPalette{}, decoded.data()));
      for (u32 i = 0; i < plan.height; ++i) {
        for (u32 j = 0; j < plan.width; ++j) {
          u32 sum[4] = {};
          const u32 b = box ? 2 : 1;
          for (u32 dy = 0; dy < b; ++dy)
            for (u32 dx = 0; dx < b; ++dx)
              for (u32 k = 0; k < 4; ++k) sum[k] += pixels[((i * b + dy) * W + j * b + dx) * 4 + k];
          u8 c[4], want[4];
          for (u32 k = 0; k < 4; ++k) c[k] = static_cast<u8>(sum[k] / (b * b));
          gx_copy_model_color(format, c, intensity, want);
          const u32 got = decoded[i * plan.width + j];
          ASSERT_EQ(got, gx_rgba(want[0], want[1], want[2], want[3]))
              << "format " << format << " box " << box << " intensity " << intensity << " at " << j << "," << i;
        }
      }
    }
  }
}

TEST(CopyPlan, RejectionTable) {
  const u64 ram = 24u << 20;
  struct Case {
    const char* what;
    u32 value;
    Regs regs;
    bool accepted;
  } cases[] = {
      {"format 13", copy_value(13), Regs(0, 0, 8, 8, 0, 1), false},
      {"format 12", copy_value(12), Regs(0, 0, 8, 8, 0, 2), true},
      {"1-wide source with the box filter", copy_value(1, true), Regs(0, 0, 1, 8, 0, 1), false},
      {"ends at x 640", copy_value(1), Regs(632, 0, 8, 4, 0, 1), true},
      {"ends at x 641", copy_value(1), Regs(633, 0, 8, 4, 0, 1), false},
      {"ends at y 528", copy_value(1), Regs(0, 524, 8, 4, 0, 1), true},
      {"ends at y 529", copy_value(1), Regs(0, 525, 8, 4, 0, 1), false},
      {"stride below tight", copy_value(6), Regs(0, 0, 8, 4, 0, 3), false},
      {"stride tight for RGBA8", copy_value(6), Regs(0, 0, 8, 4, 0, 4), true},
      {"destination outside RAM", copy_value(1), Regs(0, 0, 8, 4, 24u << 20, 1), false},
      {"last tile row past RAM", copy_value(1), Regs(0, 0, 8, 8, (24u << 20) - 32, 1), false},
      {"last tile row at the end of RAM", copy_value(1), Regs(0, 0, 8, 8, (24u << 20) - 64, 1), true},
  };
  for (Case& c : cases) {
    GxTextureCopyPlan plan;
    EXPECT_EQ(gx_copy_texture_plan(c.regs.bp, c.value, ram, &plan), c.accepted) << c.what;
  }
}

class CopyCacheTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(cpu_init(&cpu));
    gx_texture_cache_test_reset();
    gx_gpu_only_test_reset();
    runtime_switches_test_reset();
  }
  void TearDown() override {
    gx_gpu_only_test_reset();
    gx_texture_cache_test_reset();
    cpu_release(&cpu);
  }
  static GxTextureCopyPlan i4_plan(u32 offset) {
    Regs regs(0, 0, 64, 64, offset, 8);
    GxTextureCopyPlan plan;
    EXPECT_TRUE(gx_copy_texture_plan(regs.bp, copy_value(0), 24u << 20, &plan));
    return plan;
  }
  CpuState cpu{};
};

// 64 GPU-only textures are kept; the 65th distinct candidate goes through
// RAM, while a copy to one of the 64 stays on the GPU.
TEST_F(CopyCacheTest, SixtyFifthGpuOnlyCandidateGoesThroughRam) {
  for (u32 i = 0; i < 64; ++i) {
    const GxTextureCopyPlan plan = i4_plan(0x10000 + i * 0x800);
    ASSERT_TRUE(gx_copy_stays_on_gpu(plan)) << i;
    ASSERT_TRUE(gx_copy_cache_enter(&cpu, plan.destination | 0x80000000u, 64, 64, 2048, kGxTexI4, nullptr, true));
  }
  EXPECT_EQ(gx_gpu_only_count(), 64u);
  EXPECT_FALSE(gx_copy_stays_on_gpu(i4_plan(0x10000 + 64 * 0x800)));
  EXPECT_TRUE(gx_copy_stays_on_gpu(i4_plan(0x10000 + 5 * 0x800)));

  // Only 64 x 64 I4 at stride 256 without the box filter qualifies, and only
  // with vram_only on.
  Regs wide(0, 0, 64, 64, 0x90000, 16);
  GxTextureCopyPlan plan;
  ASSERT_TRUE(gx_copy_texture_plan(wide.bp, copy_value(0), 24u << 20, &plan));
  gx_gpu_only_test_reset();
  gx_texture_cache_test_reset();
  EXPECT_FALSE(gx_copy_stays_on_gpu(plan));
  runtime_switches.vram_only.store(0);
  EXPECT_FALSE(gx_copy_stays_on_gpu(i4_plan(0x10000)));
}

// Registration hashes the RAM bytes; a later registration without the
// GPU-only request clears the mark and empties the span.
TEST_F(CopyCacheTest, RegistrationEntersAndRefreshesEntries) {
  const u32 address = 0x80020000u;
  std::memset(cpu.ram + 0x20000, 0x5A, 2048);
  ASSERT_TRUE(gx_copy_cache_enter(&cpu, address, 64, 64, 2048, kGxTexI4, nullptr, true));
  const u32 index = gx_texture_lookup(address, 64, 64, kGxTexI4, 0);
  ASSERT_NE(index, kTextureNone);
  TextureCacheEntry& e = gx_texture_cache.entries[index];
  EXPECT_EQ(e.hash, gx_texture_content_hash(cpu.ram + 0x20000, 2048));
  EXPECT_EQ(e.gpu_only, 1);
  EXPECT_TRUE(gx_gpu_only_span_overlaps(address, 1));

  cpu.ram[0x20000] = 1;
  gx_texture_generation_advance();
  ASSERT_TRUE(gx_copy_cache_enter(&cpu, address, 64, 64, 2048, kGxTexI4, nullptr, false));
  EXPECT_EQ(gx_texture_lookup(address, 64, 64, kGxTexI4, 0), index);
  EXPECT_EQ(e.hash, gx_texture_content_hash(cpu.ram + 0x20000, 2048));
  EXPECT_EQ(e.generation, gx_texture_cache.texture_generation);
  EXPECT_EQ(e.gpu_only, 0);
  EXPECT_EQ(gx_gpu_only_count(), 0u);
  EXPECT_FALSE(gx_gpu_only_span_overlaps(address, 1));

  // Bytes outside RAM are never hashed.
  EXPECT_FALSE(gx_copy_cache_enter(&cpu, 0x80000000u + cpu.ram_size - 16, 4, 4, 32, kGxTexI8, nullptr, false));
  EXPECT_FALSE(gx_copy_cache_enter(&cpu, 0x00020000u, 4, 4, 32, kGxTexI8, nullptr, false));
}

}  // namespace
