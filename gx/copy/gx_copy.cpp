/*
 * Carries out the copies that take pixels from the embedded frame buffer (EFB). A copy starts as a
 * value v plus the register array, becomes a checked plan, and runs only after gx_pipe_flush has
 * succeeded; the execute functions then bind the EFB target for as long as they read or clear it.
 * Texture copies end as a GPU-only cache entry or as tiled bytes in guest RAM, display copies in
 * an XFB slot or as YUY2 in guest RAM. The CPU paths share the scratch buffers in gx_copy, so each
 * read-back overwrites the last one. The requested clear comes after the pixels have been taken,
 * because it destroys the source.
 */
#include "gx/copy/gx_copy.h"

#include "cpu/device_links.h"

#include <SDL2/SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cpu/frame_links.h"
#include "cpu/host_thread.h"
#include "cpu/mem.h"
#include "cpu/runtime_switches.h"
#include "gx/texture/gpu_only.h"
#include "gx/copy/gx_copy_gl.h"
#include "gx/copy/xfb_slots.h"
#include "gx/render/gx_efb.h"
#include "gx/render/gx_gl_backend.h"
#include "gx/render/gx_render.h"
#include "gx/front/gx_state.h"
#include "gx/texture/texture_cache.h"
#include "gx/texture/texture_decode.h"
#include "gx/copy/yuy2.h"

GxCopyState gx_copy;

namespace {

constexpr u32 kGpuOnlyCap = 64;  // GPU-only textures kept before copies go through RAM
constexpr u32 kCopyLines = 8;    // "[GX texture copy]" lines printed

// Registers of the copy: the executor's snapshot while it replays one.
const u32* copy_registers() {
  const u32* snapshot = host_thread_state()->bp_snapshot;
  return snapshot ? snapshot : gx_regs.bp_regs;
}

bool force_sdl() {
  // A negative value means the environment has not been looked at yet; the answer is then kept in
  // gx_parser. Only the variable's presence counts, so GX_FORCE_SDL=0 also turns it on.
  if (gx_parser.force_sdl < 0) gx_parser.force_sdl = std::getenv("GX_FORCE_SDL") != nullptr;
  return gx_parser.force_sdl != 0;
}

// "GX_VALIDATE_COPY", read once per process.
bool validate_copy() {
  static const bool on = std::getenv("GX_VALIDATE_COPY") != nullptr;
  return on;
}

// Buffers only get larger. When realloc fails the old block is still valid, and buffer and
// capacity are left as they were, so the caller can fail this copy and a later smaller one still
// works.
bool grow(u8*& buffer, u64& capacity, u64 bytes) {
  if (bytes <= capacity) return true;
  u8* fresh = static_cast<u8*>(std::realloc(buffer, bytes));
  if (fresh == nullptr) return false;
  buffer = fresh;
  capacity = bytes;
  return true;
}

SDL_Rect sdl_rect(const GxCopyRect& r) {
  return {static_cast<int>(r.x), static_cast<int>(r.y), static_cast<int>(r.w), static_cast<int>(r.h)};
}

// Maps an EFB coordinate to the target pixel under its centre, hence the half. With s = 2, EFB
// pixel 10 gives 10.5 * 2 = 21; with s = 1.5, pixel 3 gives 5.25, truncated to 5.
int target_pixel(u32 efb, float s) { return static_cast<int>((static_cast<float>(efb) + 0.5f) * s); }

// The offset counts from the start of guest RAM and is not a guest address. Both callers report
// the range before they write it.
void tell_watchers(u64 offset, u64 length) {
  if (mem_write_watch_fn) mem_write_watch_fn(static_cast<u32>(offset), static_cast<u32>(length), mem_write_watch_user);
}

// The clear of bit 11, on the current render target (efb_target).
void clear_rect(const u32* bp, const GxCopyRect& rect) {
  const SDL_Rect r = sdl_rect(rect);
  gx_efb_clear_rect(&r, bp[0x4F], bp[0x50], bp[0x51]);
}

// Makes efb_target the render target for the copy's life and restores the
// previous one afterwards.
class EfbTargetBinding {
 public:
  explicit EfbTargetBinding(SDL_Renderer* r) : renderer_(r) {
    // If the target can't be prepared or set, bound_ stays false and the destructor leaves the
    // renderer alone. Callers must test bound() before they read or clear.
    if (r == nullptr || !gx_efb_target_ensure()) return;
    previous_ = SDL_GetRenderTarget(r);
    bound_ = SDL_SetRenderTarget(r, gx_efb_target()) == 0;
  }
  ~EfbTargetBinding() {
    // The test is on bound_ and not on previous_, because a null previous target is valid: to SDL
    // it means the default target.
    if (bound_) SDL_SetRenderTarget(renderer_, previous_);
  }
  // A copied binding would restore the previous target twice, the first time while the copy is
  // still at work.
  EfbTargetBinding(const EfbTargetBinding&) = delete;
  EfbTargetBinding& operator=(const EfbTargetBinding&) = delete;
  bool bound() const { return bound_; }

 private:
  SDL_Renderer* renderer_;
  SDL_Texture* previous_ = nullptr;
  bool bound_ = false;
};

// Steps 7-11 of a texture copy: through the CPU into guest RAM.
bool texture_copy_through_ram(CpuState* cpu, SDL_Renderer* r, const u32* bp, const GxTextureCopyPlan& p) {
  // Counts attempts, so a read-back that fails is included.
  gx_copy.efb_readbacks += 1;
  if (!gx_copy_read_efb(r, p.source, gx_efb_scale())) return false;
  u8* dst = cpu->ram + p.destination;
  tell_watchers(p.destination, p.byte_length);
  gx_copy_encode(p, gx_copy.pixels, p.source.w * 4, dst);
  // Only tightly packed copies get a cache entry. With a larger stride there are gaps between the
  // tile rows, while a texture of this size is laid out without them. The result is ignored: guest
  // RAM already holds the copy, so it succeeds even if the registration fails.
  if (p.stride == p.tight) {
    const SDL_Rect rect = sdl_rect(p.source);
    gx_copy_register_texture(cpu, p.destination | 0x80000000u, p.width, p.height, p.byte_length,
                             p.info->texture_format, p.format, p.box, p.intensity, &rect, false);
  }
  // The record takes the encoded bytes from dst, so it has to follow gx_copy_encode.
  if (gx_capture_file) {
    const u32 rect[4] = {p.source.x, p.source.y, p.source.w, p.source.h};
    const u32 clear_regs[3] = {bp[0x4F], bp[0x50], bp[0x51]};
    gx_capture_copy_record(p.destination, p.byte_length, p.clear, rect, clear_regs, dst);
  }
  // Both the read-back and the GPU pass of the registration take their pixels from the EFB, so the
  // clear has to wait for them.
  if (p.clear) clear_rect(bp, p.source);
  if (gx_copy.texture_copy_lines < kCopyLines) {
    gx_copy.texture_copy_lines += 1;
    std::printf("[GX texture copy] dst=%08X %ux%u format=%u stride=%u clear=%u\n", p.destination, p.width, p.height,
                p.format, p.stride, p.clear ? 1u : 0u);
  }
  return true;
}

}  // namespace

bool gx_copy_read_efb(SDL_Renderer* r, const GxCopyRect& rect, float s) {
  if (r == nullptr || rect.w == 0 || rect.h == 0) return false;
  // The result is packed with rows of rect.w * 4 bytes, which is the pitch the callers pass on to
  // the encoder and the YUY2 conversion.
  if (!grow(gx_copy.pixels, gx_copy.pixel_capacity, u64{rect.w} * rect.h * 4)) return false;
  // At scale 1 target pixels and EFB pixels coincide, so SDL can read straight into the result
  // buffer.
  if (s == 1.0f) {
    const SDL_Rect area = sdl_rect(rect);
    return SDL_RenderReadPixels(r, &area, SDL_PIXELFORMAT_ABGR8888, gx_copy.pixels, static_cast<int>(rect.w * 4)) == 0;
  }
  // Scaled: read the covering region of the target (sized from the scaled
  // rectangle), then take the pixel under each EFB pixel's centre.
  const int x0 = target_pixel(rect.x, s), y0 = target_pixel(rect.y, s);
  // The last pixel is inclusive, which is why the size below adds 1. For x = 10, w = 4 and s = 2,
  // x0 is 21 and x1 is 27, so 7 columns are read and columns 0, 2, 4 and 6 are kept.
  const int x1 = target_pixel(rect.x + rect.w - 1, s), y1 = target_pixel(rect.y + rect.h - 1, s);
  const u64 w = static_cast<u64>(x1 - x0 + 1), h = static_cast<u64>(y1 - y0 + 1);
  if (!grow(gx_copy.scaled, gx_copy.scaled_capacity, w * h * 4)) return false;
  const SDL_Rect area{x0, y0, static_cast<int>(w), static_cast<int>(h)};
  if (SDL_RenderReadPixels(r, &area, SDL_PIXELFORMAT_ABGR8888, gx_copy.scaled, static_cast<int>(w * 4)) != 0)
    return false;
  for (u32 y = 0; y < rect.h; ++y) {
    // Subtracting the origin turns a target row into a row of the scaled buffer. The first EFB row
    // lands on 0 and the last on h - 1, so the index stays inside what was read; columns work the
    // same way.
    const u64 sy = static_cast<u64>(target_pixel(rect.y + y, s) - y0);
    for (u32 x = 0; x < rect.w; ++x) {
      const u64 sx = static_cast<u64>(target_pixel(rect.x + x, s) - x0);
      std::memcpy(gx_copy.pixels + (u64{y} * rect.w + x) * 4, gx_copy.scaled + (sy * w + sx) * 4, 4);
    }
  }
  return true;
}

bool gx_copy_stays_on_gpu(const GxTextureCopyPlan& p) {
  // A capture needs the encoded bytes, and those exist only when the copy goes through guest RAM.
  if (!runtime_switch_on(runtime_switches.vram_only) || gx_capture_file != nullptr) return false;
  // Stride 256 is the tight stride here: 64 texels are 8 tiles of 8, at 32 bytes each.
  if (p.format != 0 || p.box != 1 || p.width != 64 || p.height != 64 || p.stride != 256) return false;
  // Once the cap is reached, a copy may still replace a texture that is already GPU-only, since
  // that does not raise the count. A new one goes through RAM.
  if (gx_gpu_only_count() < kGpuOnlyCap) return true;
  const u32 index = gx_texture_lookup(p.destination | 0x80000000u, 64, 64, kGxTexI4, 0);
  return index != kTextureNone && gx_texture_cache.entries[index].gpu_only;
}

bool gx_copy_efb_to_texture(CpuState* cpu, u32 v) {
  // 1-2. Everything is checked before any byte moves.
  if (cpu == nullptr || cpu->ram == nullptr) return false;
  const u32* bp = copy_registers();
  GxTextureCopyPlan p;
  if (!gx_copy_texture_plan(bp, v, cpu->ram_size, &p)) return false;
  // The flush comes after the plan is accepted, so a rejected copy returns without touching the
  // pipe.
  if (!gx_pipe_flush(cpu)) return false;
  return gx_copy_texture_execute(cpu, bp, p);
}

bool gx_copy_texture_execute(CpuState* cpu, const u32* bp, const GxTextureCopyPlan& p) {
  // 3.
  SDL_Renderer* r = gx_pipe_state.renderer;
  // The binding lasts until the function returns and so covers the GPU pass, the read-back and the
  // clear, whichever path is taken.
  EfbTargetBinding binding(r);
  if (!binding.bound()) return false;
  // 4-5.
  const u32 address = p.destination | 0x80000000u;
  const bool gpu_only = gx_copy_stays_on_gpu(p);
  if (!gx_texture_materialize_range(cpu, address, p.byte_length, gpu_only)) return false;
  // 6. GPU only: guest RAM is not written.
  if (gpu_only) {
    const SDL_Rect rect = sdl_rect(p.source);
    // The fixed arguments restate what gx_copy_stays_on_gpu has checked: 64 x 64, format 0, no box
    // filter. If the registration fails, control falls through to the RAM path and the copy is
    // still made.
    if (gx_copy_register_texture(cpu, address, 64, 64, kGpuOnlyBytes, kGxTexI4, 0, 1, p.intensity, &rect, true)) {
      gx_copy.vram_only_copies += 1;
      if (p.clear) clear_rect(bp, p.source);
      return true;
    }
  }
  // 7-11.
  return texture_copy_through_ram(cpu, r, bp, p);
}

bool gx_copy_cache_enter(CpuState* cpu, u32 address, u32 width, u32 height, u32 byte_length, u32 texture_format,
                         SDL_Texture* texture, bool vram_only) {
  if (cpu == nullptr || cpu->ram == nullptr || (address & 0x80000000u) == 0) return false;
  // Bit 31 was tested above, so the subtraction can't go below zero. The length is compared with
  // the room left after offset, which avoids a sum that could overflow.
  const u64 offset = u64{address} - 0x80000000u;
  if (offset >= cpu->ram_size || byte_length > cpu->ram_size - offset) return false;
  // The hash covers what RAM holds now. On the RAM path that is the freshly encoded copy; for a
  // GPU-only copy it is the old contents, which this copy does not change.
  const u64 hash = gx_texture_content_hash(cpu->ram + offset, byte_length);
  const u32 index = gx_texture_lookup(address, width, height, texture_format, 0);
  TextureCacheEntry* e = nullptr;
  if (index != kTextureNone) {
    e = &gx_texture_cache.entries[index];
    e->hash = hash;
    e->generation = gx_texture_cache.texture_generation;
    e->stamp = gx_texture_next_stamp();
    // RAM holds this copy too, so an entry that was GPU-only before loses the mark.
    if (!vram_only) gx_gpu_only_clear(e);
  } else {
    if (texture) SDL_SetTextureBlendMode(texture, SDL_BLENDMODE_BLEND);
    const u32 fresh = gx_texture_cache_insert(address, width, height, texture_format, 0, hash, texture);
    if (fresh == kTextureNone) {
      if (texture) SDL_DestroyTexture(texture);
      return false;
    }
    e = &gx_texture_cache.entries[fresh];
  }
  if (vram_only) gx_gpu_only_set(e);
  return true;
}

bool gx_copy_register_texture(CpuState* cpu, u32 address, u32 width, u32 height, u32 byte_length,
                              u32 texture_format, u32 copy_format, u32 box, bool intensity, const SDL_Rect* rect,
                              bool vram_only) {
  SDL_Renderer* r = gx_pipe_state.renderer;
  if (r == nullptr || width == 0 || height == 0) return false;
  // Width and height belong to the key, so a texture found here has the right size and repeated
  // copies to one address draw into it again.
  const u32 index = gx_texture_lookup(address, width, height, texture_format, 0);
  TextureCacheEntry* existing = index != kTextureNone ? &gx_texture_cache.entries[index] : nullptr;
  SDL_Texture* texture = existing ? existing->texture
                                  : SDL_CreateTexture(r, SDL_PIXELFORMAT_ABGR8888, SDL_TEXTUREACCESS_STATIC,
                                                      static_cast<int>(width), static_cast<int>(height));
  if (texture == nullptr) return false;
  // On failure, ownership decides: an existing texture belongs to its cache entry, which is only
  // marked stale, while a new one is not in the cache yet and is destroyed here.
  if (!gx_gl_copy_pass(texture, rect, copy_format, box, intensity)) {
    if (existing) gx_texture_mark_stale(existing);
    else SDL_DestroyTexture(texture);
    return false;
  }
  if (!gx_copy_cache_enter(cpu, address, width, height, byte_length, texture_format, texture, vram_only))
    return false;
  // A GPU-only entry is written back from the renderer that holds it, unless
  // another read-back has been installed.
  if (vram_only && gx_gpu_only.readback == nullptr) gx_gpu_only_use_renderer(r);
  return true;
}

// ---- Display copies ----

bool gx_copy_display(CpuState* cpu, u32 v) {
  bool ok;
  // A copy already running in the executor must be done directly; handing it to gx_async_copy
  // again would never get it carried out.
  if (render_pipeline_enabled && !host_thread_state()->inside_executor) {
    ok = gx_async_copy(cpu, v, true);
  } else {
    GxPhase phase(kPhaseEfbCopy);
    ok = gx_copy_efb_to_xfb(cpu, v);
  }
  if (ok) gx_xfb_copy_count += 1;
  return ok;
}

namespace {

// Step 7: the CPU conversion, or with check set the comparison of the GPU
// result already in dst against it (a difference aborts the program).
bool convert_on_cpu(SDL_Renderer* r, const GxXfbCopyPlan& p, u8* dst, bool check) {
  if (!gx_copy_read_efb(r, p.source, gx_efb_scale())) return false;
  const u32 pitch = p.source.w * 4;
  if (!check) {
    gx_yuy2_convert(gx_copy.pixels, pitch, p.source.w, p.source.h, p.lines, dst, p.pitch);
    return true;
  }
  gx_yuy2_verify(gx_copy.pixels, pitch, p.source.w, p.source.h, p.lines, dst, p.pitch);
  return true;
}

// Steps 4 and 8: what every completed display copy does.
void display_copy_done(const u32* bp, const GxXfbCopyPlan& p) {
  // A copy replayed by the executor leaves the video geometry alone; only direct calls set it
  // here.
  if (!host_thread_state()->inside_executor && p.source.w <= kEfbWidth) {
    video_set_xfb_geometry(p.source.w, p.lines, p.pitch);
  }
  gx_copy.xfb_copies += 1;
  if (p.clear) clear_rect(bp, p.source);
}

}  // namespace

bool gx_copy_efb_to_xfb(CpuState* cpu, u32 v) {
  // 1-2.
  if (cpu == nullptr || cpu->ram == nullptr) return false;
  const u32* bp = copy_registers();
  GxXfbCopyPlan p;
  // The flush is reached only if the plan is accepted, and a failure of either ends in the same
  // message.
  if (!gx_xfb_copy_plan(bp, v, cpu->ram_size, &p) || !gx_pipe_flush(cpu)) {
    std::fprintf(stderr, "[GX copy] rejected dst=%08X src=%u,%u %ux%u pitch=%u height=%u\n", p.destination, p.source.x,
                 p.source.y, p.source.w, p.source.h, p.pitch, p.lines);
    return false;
  }
  return gx_copy_xfb_execute(cpu, bp, p);
}

bool gx_copy_xfb_execute(CpuState* cpu, const u32* bp, const GxXfbCopyPlan& p) {
  // 3.
  const SDL_Rect rect = sdl_rect(p.source);
  const u32 address = p.destination | 0x80000000u;
  const u64 start = SDL_GetPerformanceCounter();
  SDL_Renderer* r = gx_pipe_state.renderer;
  bool ok = false;
  {
    // The inner block ends the binding before the time is added up and gx_capture_frame runs, so
    // the previous render target is back by then. The clear in display_copy_done still falls
    // inside it.
    EfbTargetBinding binding(r);
    if (binding.bound()) {
      // 4. Slot path: guest RAM is not written.
      if (runtime_switch_on(runtime_switches.xfb_in_vram) && gx_capture_file == nullptr && !force_sdl() &&
          gx_gl_available(r) && xfb_slot_store(cpu, address, p.source.w, p.lines, p.pitch, &rect)) {
        // xfb_slot_store is the last condition, so it is tried only when the switches, the capture
        // state and GL allow it. If it returns false, the copy goes through guest RAM below.
        ok = true;
      } else {
        // 5-7.
        xfb_slots_supersede(address);
        u8* dst = cpu->ram + p.destination;
        tell_watchers(p.destination, u64{p.lines} * p.pitch);
        // The GPU pass writes its result straight to dst. When it is switched off or returns
        // false, the CPU conversion fills the same range.
        const bool gpu = runtime_switch_on(runtime_switches.gpu_yuy2) && !force_sdl() &&
                         gx_gl_yuy2_pass(gx_efb_target(), &rect, p.lines, dst, p.pitch);
        if (!gpu) {
          ok = convert_on_cpu(r, p, dst, false);
        } else {
          // The GPU result stays; the check only aborts on a difference.
          if (validate_copy()) convert_on_cpu(r, p, dst, true);
          ok = true;
        }
      }
      // 8.
      if (ok) display_copy_done(bp, p);
    }
  }
  // 9.
  gx_copy.xfb_copy_ticks += SDL_GetPerformanceCounter() - start;
  // The recorder itself ignores (and notes once) copies the executor runs.
  gx_capture_frame(cpu);
  return ok;
}

void gx_copy_release() {
  gx_copy_gl_release();
  std::free(gx_copy.scaled);
  std::free(gx_copy.pixels);
  // Pointers and capacities are reset together. With a capacity left over, grow would report
  // success for a null buffer.
  gx_copy.scaled = gx_copy.pixels = nullptr;
  gx_copy.scaled_capacity = gx_copy.pixel_capacity = 0;
}

void gx_copy_test_reset() {
  // The buffers are freed first, because the assignment below overwrites the only pointers to
  // them.
  gx_copy_release();
  gx_copy = GxCopyState{};
}

u64 gx_vram_only_copy_count() { return gx_copy.vram_only_copies; }
