/*
 * Keeps display copies as GPU textures and converts them to YUY2 in guest RAM only when asked. A
 * store draws the EFB region into a slot and marks it pending, meaning that its picture has not
 * been written to RAM; drawing uses pending slots alone. Materializing converts a slot into RAM
 * and clears the mark, while superseding clears it without writing. All of this works on the one
 * shared record, gx_xfb_slots.
 */
#include "gx/copy/xfb_slots.h"

#include <SDL2/SDL.h>

#include "cpu/mem.h"
#include "cpu/runtime_switches.h"
#include "gx/render/gx_efb.h"
#include "gx/copy/gx_copy_gl.h"
#include "gx/front/gx_state.h"

GxXfbSlots gx_xfb_slots;

namespace {

int scaled(u32 v, float s) { return static_cast<int>(static_cast<float>(v) * s + 0.5f); }

// Slot choice: the slot holding the address (pending or not), else the first
// that is not pending; none when all eight are pending.
XfbSlot* choose_slot(u32 address) {
  // Matching the address first keeps a store from giving one address a second slot. A slot without
  // a texture cannot match, so its leftover address is ignored.
  for (XfbSlot& s : gx_xfb_slots.slots)
    if (s.texture != nullptr && s.address == address) return &s;
  for (XfbSlot& s : gx_xfb_slots.slots)
    if (!s.pending) return &s;
  return nullptr;
}

bool convert(SDL_Texture* texture, const SDL_Rect* rect, u32 lines, u8* dst, u32 pitch) {
  if (gx_xfb_slots.convert) return gx_xfb_slots.convert(texture, rect, lines, dst, pitch, gx_xfb_slots.convert_context);
  return gx_gl_yuy2_pass(texture, rect, lines, dst, pitch);
}

// Copies the scaled rectangle of efb_target onto the whole slot texture.
bool copy_into(SDL_Renderer* r, XfbSlot& slot, const SDL_Rect* rect) {
  const float s = gx_efb_scale();
  const SDL_Rect source{scaled(rect->x, s), scaled(rect->y, s), scaled(rect->w, s), scaled(rect->h, s)};
  SDL_Texture* previous = SDL_GetRenderTarget(r);
  SDL_BlendMode mode = SDL_BLENDMODE_NONE;
  // Blending is turned off so that the EFB's colours replace the slot's, alpha included; the old
  // mode goes back afterwards.
  SDL_GetTextureBlendMode(gx_efb_target(), &mode);
  bool ok = SDL_SetRenderTarget(r, slot.texture) == 0 && SDL_SetTextureBlendMode(gx_efb_target(), SDL_BLENDMODE_NONE) == 0 &&
            SDL_RenderCopy(r, gx_efb_target(), &source, nullptr) == 0;
  SDL_RenderFlush(r);
  SDL_SetTextureBlendMode(gx_efb_target(), mode);
  SDL_SetRenderTarget(r, previous);
  return ok;
}

}  // namespace

bool xfb_slot_store(CpuState* cpu, u32 address, u32 width, u32 height, u32 pitch, const SDL_Rect* rect) {
  SDL_Renderer* r = gx_pipe_state.renderer;
  if (r == nullptr || gx_efb_target() == nullptr || rect == nullptr || width == 0 || height == 0) return false;
  XfbSlot* slot = choose_slot(address);
  if (slot == nullptr) return false;
  const int tw = scaled(width, gx_efb_scale()), th = scaled(height, gx_efb_scale());
  if (slot->texture != nullptr &&
      (slot->width != width || slot->height != height || slot->texture_width != tw || slot->texture_height != th)) {
    // A resized picture: the old one goes to RAM first.
    if (!xfb_slot_materialize(cpu, static_cast<u32>(slot - gx_xfb_slots.slots))) return false;
    SDL_DestroyTexture(slot->texture);
    slot->texture = nullptr;
  }
  if (slot->texture == nullptr) {
    slot->texture = SDL_CreateTexture(r, SDL_PIXELFORMAT_ABGR8888, SDL_TEXTUREACCESS_TARGET, tw, th);
    if (slot->texture == nullptr) return false;
    // The new texture holds no picture yet, so if the copy below fails the slot must not count as
    // pending.
    slot->pending = 0;
  }
  // A pending picture of the same size is overwritten here without going to RAM.
  if (!copy_into(r, *slot, rect)) return false;
  gx_xfb_slots.stores += 1;
  slot->address = address;
  slot->width = width;
  slot->height = height;
  slot->pitch = pitch;
  slot->texture_width = tw;
  slot->texture_height = th;
  slot->pending = 1;
  return true;
}

bool xfb_slot_draw(SDL_Renderer* renderer, u32 address, const SDL_Rect* dst) {
  for (XfbSlot& s : gx_xfb_slots.slots) {
    if (s.pending && s.address == address) return SDL_RenderCopy(renderer, s.texture, nullptr, dst) == 0;
  }
  return false;
}

bool xfb_slot_materialize(CpuState* cpu, u32 index) {
  if (index >= kXfbSlotCount) return false;
  XfbSlot& slot = gx_xfb_slots.slots[index];
  if (!slot.pending) return true;
  if (cpu == nullptr || cpu->ram == nullptr || slot.texture == nullptr || (slot.address & 0x80000000u) == 0)
    return false;
  // The slot keeps the 0x80000000-based address; RAM is indexed by offset.
  const u64 offset = u64{slot.address} - 0x80000000u;
  // Computed in 64 bits so that height x pitch cannot wrap. Address 0x80400000 gives offset
  // 0x400000, and 480 rows of 1280 bytes need 614400 bytes from there. The test below subtracts
  // the offset only once it is known to be inside RAM, so that cannot wrap either.
  const u64 length = u64{slot.height} * slot.pitch;
  if (offset >= cpu->ram_size || length > cpu->ram_size - offset) return false;
  GxPhase phase(kPhaseEfbCopy);
  const SDL_Rect rect{0, 0, static_cast<int>(slot.width), static_cast<int>(slot.height)};
  if (mem_write_watch_fn) mem_write_watch_fn(static_cast<u32>(offset), static_cast<u32>(length), mem_write_watch_user);
  // A failed conversion leaves the slot pending, so a later call can try again.
  if (!convert(slot.texture, &rect, slot.height, cpu->ram + offset, slot.pitch)) return false;
  gx_xfb_slots.resolves += 1;
  slot.pending = 0;
  return true;
}

bool xfb_slots_set_enabled(CpuState* cpu, bool on) {
  if (runtime_switch_on(runtime_switches.xfb_in_vram) == on) return true;
  // Pending pictures must reach RAM before the switch goes off. If one fails the switch stays on,
  // and slots already written stay written.
  if (!on) {
    for (u32 i = 0; i < kXfbSlotCount; ++i)
      if (!xfb_slot_materialize(cpu, i)) return false;
  }
  runtime_switches.xfb_in_vram.store(on ? 1 : 0, std::memory_order_relaxed);
  return true;
}

// The texture stays in the slot, ready for the next store to that address.
void xfb_slots_supersede(u32 address) {
  for (XfbSlot& s : gx_xfb_slots.slots)
    if (s.address == address) s.pending = 0;
}

void xfb_slots_set_converter(XfbSlotConvertFn fn, void* context) {
  gx_xfb_slots.convert = fn;
  gx_xfb_slots.convert_context = context;
}

// Pending pictures are dropped, not written to RAM. The counters and the converter are kept.
void gx_xfb_slots_release() {
  for (XfbSlot& s : gx_xfb_slots.slots) {
    if (s.texture) SDL_DestroyTexture(s.texture);
    s = XfbSlot{};
  }
}

void xfb_slots_test_reset() {
  gx_xfb_slots_release();
  gx_xfb_slots.stores = gx_xfb_slots.resolves = 0;
  xfb_slots_set_converter(nullptr, nullptr);
}

// What the frame pipeline asks of the slots.
u64 gx_xfb_slot_store_count() { return gx_xfb_slots.stores; }

u32 gx_xfb_pending_slots(GxXfbSlotView* out, u32 max) {
  u32 n = 0;
  for (const XfbSlot& slot : gx_xfb_slots.slots) {
    if (n >= max || out == nullptr) break;
    if (!slot.pending || slot.texture == nullptr) continue;
    out[n++] = GxXfbSlotView{slot.address, slot.width, slot.height, slot.pitch};
  }
  return n;
}
