// XFB slots over the software renderer, with a CPU conversion installed in
// place of the GL one: slot choice, the ninth pending address, the write-back
// of a resized picture, drawing, and switching the mode off.
#include <cstring>

#include "gx/copy/yuy2.h"
#include "tests/copies/copy_sdl_fixture.h"

namespace {

struct Converter {
  SDL_Renderer* renderer;
  bool fail = false;
  u32 calls = 0;
};

// Reads the slot texture back and converts it on the CPU (scale 1).
bool cpu_convert(SDL_Texture* texture, const SDL_Rect* rect, u32 lines, u8* dst, u32 pitch, void* context) {
  Converter* c = static_cast<Converter*>(context);
  c->calls += 1;
  if (c->fail) return false;
  int w = 0, h = 0;
  SDL_QueryTexture(texture, nullptr, nullptr, &w, &h);
  std::vector<u8> pixels(static_cast<size_t>(w) * h * 4);
  SDL_Texture* previous = SDL_GetRenderTarget(c->renderer);
  SDL_SetRenderTarget(c->renderer, texture);
  const bool ok = SDL_RenderReadPixels(c->renderer, nullptr, SDL_PIXELFORMAT_ABGR8888, pixels.data(), w * 4) == 0;
  SDL_SetRenderTarget(c->renderer, previous);
  if (ok) gx_yuy2_convert(pixels.data(), w * 4, rect->w, rect->h, lines, dst, pitch);
  return ok;
}

const u8 kRed[4] = {0x52, 0x5A, 0x52, 0xF0};
const u8 kBlue[4] = {0x29, 0xF0, 0x29, 0x6E};

class XfbSlotTest : public CopySdlTest {
 protected:
  void SetUp() override {
    CopySdlTest::SetUp();
    converter.renderer = renderer;
    xfb_slots_set_converter(cpu_convert, &converter);
    std::memset(cpu.ram, 0x77, 0x400000);
  }
  bool store(u32 address, u32 width, u32 lines) {
    const SDL_Rect rect{0, 0, static_cast<int>(width), static_cast<int>(lines)};
    return xfb_slot_store(&cpu, address, width, lines, width * 2, &rect);
  }
  // Every pair of the first width x lines XFB bytes at address equals want.
  bool holds(u32 address, u32 width, u32 lines, const u8 want[4]) {
    for (u32 i = 0; i < lines; ++i)
      for (u32 k = 0; k < width * 2; k += 4)
        if (std::memcmp(ram(address) + i * width * 2 + k, want, 4) != 0) return false;
    return true;
  }
  bool untouched(u32 address, u32 bytes) {
    for (u32 i = 0; i < bytes; ++i)
      if (ram(address)[i] != 0x77) return false;
    return true;
  }
  Converter converter;
};

TEST_F(XfbSlotTest, TwoAddressesUseTwoSlotsAndLeaveRamAlone) {
  fill_efb_solid(255, 0, 0);
  ASSERT_TRUE(store(0x80100000u, 64, 16));
  fill_efb_solid(0, 0, 255);
  ASSERT_TRUE(store(0x80200000u, 64, 16));
  EXPECT_EQ(gx_xfb_slots.slots[0].address, 0x80100000u);
  EXPECT_EQ(gx_xfb_slots.slots[1].address, 0x80200000u);
  EXPECT_EQ(gx_xfb_slots.stores, 2u);
  EXPECT_TRUE(untouched(0x100000, 64 * 2 * 16));
  EXPECT_TRUE(untouched(0x200000, 64 * 2 * 16));
  EXPECT_EQ(converter.calls, 0u);

  // Drawing either address shows its own picture; an unknown one draws nothing.
  SDL_Texture* screen = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ABGR8888, SDL_TEXTUREACCESS_TARGET, 8, 8);
  ASSERT_NE(screen, nullptr);
  ASSERT_EQ(SDL_SetRenderTarget(renderer, screen), 0);
  const SDL_Rect left{0, 0, 4, 8}, right{4, 0, 4, 8};
  EXPECT_TRUE(xfb_slot_draw(renderer, 0x80100000u, &left));
  EXPECT_TRUE(xfb_slot_draw(renderer, 0x80200000u, &right));
  EXPECT_FALSE(xfb_slot_draw(renderer, 0x80300000u, &right));
  SDL_SetRenderTarget(renderer, nullptr);
  const std::vector<u8> shown = read_texture(screen, 8, 8);
  EXPECT_EQ(shown[0], 255);
  EXPECT_EQ(shown[2], 0);
  EXPECT_EQ(shown[4 * 5], 0);
  EXPECT_EQ(shown[4 * 5 + 2], 255);
  SDL_DestroyTexture(screen);
}

TEST_F(XfbSlotTest, NinthPendingAddressFails) {
  fill_efb_solid(255, 0, 0);
  for (u32 i = 0; i < kXfbSlotCount; ++i) ASSERT_TRUE(store(0x80100000u + i * 0x10000, 32, 8)) << i;
  EXPECT_FALSE(store(0x80100000u + 8 * 0x10000, 32, 8));
  // An address already held reuses its slot even while pending.
  EXPECT_TRUE(store(0x80100000u + 3 * 0x10000, 32, 8));
  EXPECT_EQ(gx_xfb_slots.slots[3].address, 0x80130000u);
  // A slot written back is free for the ninth address.
  ASSERT_TRUE(xfb_slot_materialize(&cpu, 5));
  EXPECT_TRUE(store(0x80100000u + 8 * 0x10000, 32, 8));
  EXPECT_EQ(gx_xfb_slots.slots[5].address, 0x80180000u);
}

TEST_F(XfbSlotTest, WidthChangeWritesTheOldPictureFirst) {
  fill_efb_solid(255, 0, 0);
  ASSERT_TRUE(store(0x80100000u, 64, 16));
  fill_efb_solid(0, 0, 255);
  ASSERT_TRUE(store(0x80100000u, 32, 16));
  EXPECT_TRUE(holds(0x100000, 64, 16, kRed));  // the old picture, at its own width
  EXPECT_EQ(gx_xfb_slots.resolves, 1u);
  EXPECT_EQ(gx_xfb_slots.slots[0].pending, 1);
  EXPECT_EQ(gx_xfb_slots.slots[0].width, 32u);
  EXPECT_EQ(gx_xfb_slots.slots[1].texture, nullptr);

  // A failed write-back fails the store and keeps the old picture pending.
  converter.fail = true;
  EXPECT_FALSE(store(0x80100000u, 64, 16));
  EXPECT_EQ(gx_xfb_slots.slots[0].pending, 1);
  EXPECT_EQ(gx_xfb_slots.slots[0].width, 32u);
}

TEST_F(XfbSlotTest, SwitchingOffWritesEverySlot) {
  runtime_switches.xfb_in_vram.store(1);
  fill_efb_solid(255, 0, 0);
  ASSERT_TRUE(store(0x80100000u, 64, 16));
  fill_efb_solid(0, 0, 255);
  ASSERT_TRUE(store(0x80200000u, 64, 16));

  converter.fail = true;
  EXPECT_FALSE(xfb_slots_set_enabled(&cpu, false));
  EXPECT_EQ(runtime_switches.xfb_in_vram.load(), 1);
  EXPECT_EQ(gx_xfb_slots.slots[0].pending, 1);

  converter.fail = false;
  EXPECT_TRUE(xfb_slots_set_enabled(&cpu, false));
  EXPECT_EQ(runtime_switches.xfb_in_vram.load(), 0);
  EXPECT_TRUE(holds(0x100000, 64, 16, kRed));
  EXPECT_TRUE(holds(0x200000, 64, 16, kBlue));
  for (const XfbSlot& s : gx_xfb_slots.slots) EXPECT_EQ(s.pending, 0);
  EXPECT_EQ(gx_xfb_slots.resolves, 2u);
  EXPECT_TRUE(xfb_slots_set_enabled(&cpu, true));
  EXPECT_EQ(runtime_switches.xfb_in_vram.load(), 1);
}

// A slot whose lines would not fit behind its address is never written.
TEST_F(XfbSlotTest, SlotOutsideRamIsNotWritten) {
  fill_efb_solid(255, 0, 0);
  const u32 address = 0x80000000u + static_cast<u32>(cpu.ram_size) - 64 * 2 * 15;
  ASSERT_TRUE(store(address, 64, 16));
  EXPECT_FALSE(xfb_slot_materialize(&cpu, 0));
  EXPECT_EQ(converter.calls, 0u);
  EXPECT_EQ(gx_xfb_slots.slots[0].pending, 1);
}

}  // namespace
