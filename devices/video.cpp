/*
 * Guest writes to the VI registers are stored big-endian in vi_regs, and a field base whose four
 * bytes have all been written becomes the pending picture address. The retrace makes that address
 * the current one, sets the display interrupt status and has the interrupt cause recomputed. The
 * presenter reads the current address and geometry, checks that the whole picture lies in guest
 * RAM, uploads it to one streaming texture and copies that into the letterbox rectangle.
 * video_audio_init has to create the texture first, since without it only xfb_slot_draw can
 * produce a picture.
 */
#include "devices/video.h"

#include <cstdio>
#include <cstdlib>

#include "cpu/frame_links.h"
#include "devices/ai.h"
#include "devices/ai_output.h"
#include "devices/guest_ram.h"
#include "shared/bytes.h"

u8 vi_regs[kViRegBytes] = {};
// The starting geometry is 640x480 with a pitch of 1280 bytes, which is 640 pixels at two bytes
// each.
VideoState video_state{0, {0}, {640}, {480}, {1280}, {0}, {0}, 0, {0, 0}};
VideoHost video_host = {nullptr, 640, 480, false};

namespace {

constexpr int kTextureWidth = 640;
constexpr int kTextureHeight = 480;
constexpr u8 kDisplayInterruptStatus = 0x80;

// Bytes [lo, hi) of register word `base` covered by a write of [o, o+size).
u8 covered_bytes(u32 base, u32 o, u32 size) {
  // A 2-byte write at 0x1E against base 0x1C covers bytes 2 and 3, so the mask is 0xC. A write
  // that misses the word gives 0.
  u8 mask = 0;
  for (u32 i = 0; i < 4; ++i)
    if (base + i >= o && base + i < o + size) mask = static_cast<u8>(mask | (1u << i));
  return mask;
}

// Latches the XFB address from the field bases (top, or bottom when the top
// is zero) once the write has made a base whole.
void latch_xfb(const CpuState* cpu, u32 o, u32 size) {
  bool whole = false;
  const u32 bases[2] = {kViTopFieldBase, kViBottomFieldBase};
  for (int f = 0; f < 2; ++f) {
    // The masks add up over several writes: halves at 0x1C and 0x1E give 0x3, then 0xF.
    video_state.base_written[f] = static_cast<u8>(video_state.base_written[f] | covered_bytes(bases[f], o, size));
    if (video_state.base_written[f] == 0xF) {
      // Starting again from zero makes the next address wait for four fresh bytes; otherwise a
      // half write would latch a mix of old and new halves.
      video_state.base_written[f] = 0;
      whole = true;
    }
  }
  if (!whole) return;
  u32 word = load_be32(vi_regs + kViTopFieldBase);
  if (word == 0) word = load_be32(vi_regs + kViBottomFieldBase);
  if (word == 0) return;  // no base programmed: keep what was latched
  // With bit 28 set, the low 24 bits count units of 32 bytes: 0x10020000 gives 0x20000 << 5 =
  // 0x400000. Without it they are the byte address itself.
  const u32 physical = (word & 0x10000000u) ? (word & 0xFFFFFFu) << 5 : word & 0xFFFFFFu;
  // An address outside RAM leaves the earlier latch in place. Only the first byte is tested here;
  // picture_in_ram checks the full extent.
  if (physical < cpu->ram_size) video_state.xfb_next = physical | GC_RAM_BASE;
}

bool create_texture(SDL_Renderer* renderer, int width, int height) {
  // The format follows argb_fallback, so the flag must be set before this call.
  const Uint32 format = video_host.argb_fallback ? SDL_PIXELFORMAT_ARGB8888 : SDL_PIXELFORMAT_YUY2;
  video_host.texture = SDL_CreateTexture(renderer, format, SDL_TEXTUREACCESS_STREAMING, width, height);
  if (!video_host.texture) return false;
  video_host.width = width;
  video_host.height = height;
  return true;
}

// The YUY2 rows into the texture: directly, or through an ARGB8888 buffer.
bool upload(const u8* src, const XfbPresentDesc& xfb) {
  if (!video_host.argb_fallback)
    return SDL_UpdateTexture(video_host.texture, nullptr, src, static_cast<int>(xfb.pitch)) == 0;
  // The product is formed in 64 bits so that large dimensions do not wrap; 640x480 needs 1,228,800
  // bytes.
  const u64 bytes = u64{xfb.width} * xfb.height * 4;
  void* argb = std::malloc(bytes);
  if (!argb) return false;
  const int pitch = static_cast<int>(xfb.width * 4);
  bool ok = SDL_ConvertPixels(static_cast<int>(xfb.width), static_cast<int>(xfb.height), SDL_PIXELFORMAT_YUY2, src,
                              static_cast<int>(xfb.pitch), SDL_PIXELFORMAT_ARGB8888, argb, pitch) == 0;
  if (ok) ok = SDL_UpdateTexture(video_host.texture, nullptr, argb, pitch) == 0;
  std::free(argb);
  return ok;
}

// Guest pointer to the whole picture, or null. The geometry must make sense
// (even non-zero width, rows at least as wide as the pixels, non-zero
// height) and every row, pitch bytes each, must lie in RAM.
const u8* picture_in_ram(const CpuState* cpu, const XfbPresentDesc& xfb) {
  // YUY2 packs two pixels into four bytes, hence the even width and, for 640 pixels, a pitch of at
  // least 1280.
  if (xfb.width == 0 || (xfb.width & 1) || xfb.height == 0 || u64{xfb.pitch} < u64{xfb.width} * 2) return nullptr;
  if (!cpu->ram || xfb.address < GC_RAM_BASE) return nullptr;
  const u64 off = u64{xfb.address} - GC_RAM_BASE;
  // Comparing with the space left after off, in 64 bits, keeps a huge height or pitch from
  // wrapping past the check.
  if (off > cpu->ram_size || u64{xfb.height} * xfb.pitch > cpu->ram_size - off) return nullptr;
  return cpu->ram + off;
}

}  // namespace

void video_set_xfb_geometry(u32 width, u32 height, u32 pitch) {
  video_state.xfb_width.store(width, std::memory_order_relaxed);
  video_state.xfb_height.store(height, std::memory_order_relaxed);
  video_state.xfb_pitch.store(pitch, std::memory_order_relaxed);
}

XfbPresentDesc video_current_xfb() {
  return {video_state.xfb_current.load(std::memory_order_relaxed),
          video_state.xfb_width.load(std::memory_order_relaxed),
          video_state.xfb_height.load(std::memory_order_relaxed),
          video_state.xfb_pitch.load(std::memory_order_relaxed)};
}

void video_write_vi(CpuState* cpu, u32 offset, u64 value, u8 size) {
  // Empty writes and those running past the register block are dropped whole; the 64-bit sum
  // cannot wrap.
  if (size == 0 || u64{offset} + size > kViRegBytes) return;
  if (video_state.write_log_count < kViWriteLogLines) {
    ++video_state.write_log_count;
    std::printf("[VI WRITE #%d] offset=0x%02X val=0x%llX size=%d\n", static_cast<int>(video_state.write_log_count),
                offset, static_cast<unsigned long long>(value), static_cast<int>(size));
    std::fflush(stdout);
  }
  // The lowest value byte goes to the highest address: 0x1234 with size 2 at 0x1C stores 0x12
  // there and 0x34 at 0x1D.
  for (u32 i = 0; i < size; ++i) vi_regs[offset + size - 1 - i] = static_cast<u8>(value >> (8 * i));
  if (offset <= kViDisplayInterrupt0 && kViDisplayInterrupt0 < offset + size) video_update_pi_cause();
  // This must follow the byte store, because latch_xfb reads the address back from vi_regs. The
  // range also takes in the word between the two bases, for which covered_bytes returns 0.
  if (offset < kViBottomFieldBase + 4 && offset + size > kViTopFieldBase) latch_xfb(cpu, offset, size);
}

void video_vi_retrace(CpuState* cpu) {
  video_state.vbl_count.fetch_add(1, std::memory_order_relaxed);
  ai_stream_audio(cpu);
  // xfb_next is not cleared, so a retrace without a new base keeps showing the same address.
  if (video_state.xfb_next != 0) video_state.xfb_current.store(video_state.xfb_next, std::memory_order_relaxed);
  // The status bit must be set before the cause is recomputed, or this retrace would not count in
  // it.
  vi_regs[kViDisplayInterrupt0] = static_cast<u8>(vi_regs[kViDisplayInterrupt0] | kDisplayInterruptStatus);
  video_update_pi_cause();
}

u32 video_get_xfb_addr() { return video_state.xfb_current.load(std::memory_order_relaxed); }
u32 video_retrace_count() { return video_state.vbl_count.load(std::memory_order_relaxed); }
void video_set_widescreen(int widescreen) {
  video_state.widescreen.store(widescreen == 1 ? 1 : 0, std::memory_order_relaxed);
}

SDL_Rect video_letterbox(int width, int height, bool widescreen) {
  const int num = widescreen ? 16 : 4, den = widescreen ? 9 : 3;
  // Full height is tried first: 1920x1080 at 4:3 gives 1440x1080 at x = 240. If that is too wide,
  // the width rules: 800x1000 gives 800x600 at y = 200.
  int w = num * height / den, h = height;
  if (w > width) {
    w = width;
    h = den * width / num;
  }
  return SDL_Rect{(width - w) / 2, (height - h) / 2, w, h};
}

bool present_xfb(SDL_Renderer* renderer, CpuState* cpu, int width, int height, const XfbPresentDesc& xfb) {
  const SDL_Rect dst = video_letterbox(width, height, video_state.widescreen.load(std::memory_order_relaxed) == 1);
  // A slot that draws ends the work here, before a texture or guest RAM is needed.
  if (xfb_slot_draw(renderer, xfb.address, &dst)) return true;
  if (!video_host.texture) return false;
  const u8* src = picture_in_ram(cpu, xfb);
  if (!src) return false;
  // The texture is rebuilt only when the picture size changes; otherwise each frame reuses it.
  if (static_cast<int>(xfb.width) != video_host.width || static_cast<int>(xfb.height) != video_host.height) {
    SDL_DestroyTexture(video_host.texture);
    video_host.texture = nullptr;
    if (!create_texture(renderer, static_cast<int>(xfb.width), static_cast<int>(xfb.height))) return false;
  }
  if (!upload(src, xfb)) return false;
  return SDL_RenderCopy(renderer, video_host.texture, nullptr, &dst) == 0;
}

bool present_current_xfb(SDL_Renderer* renderer, CpuState* cpu, int width, int height) {
  return present_xfb(renderer, cpu, width, height, video_current_xfb());
}

bool video_audio_init(SDL_Renderer* renderer, const char* coef_path) {
  video_host.argb_fallback = false;
  if (!create_texture(renderer, kTextureWidth, kTextureHeight)) {
    std::fprintf(stderr, "[Video] Aviso: Falha ao criar textura YUY2 (%s), tentando ARGB8888...\n", SDL_GetError());
    video_host.argb_fallback = true;
    // A second failure leaves the texture null; present_xfb then skips the upload path, and audio
    // is still started.
    create_texture(renderer, kTextureWidth, kTextureHeight);
  }
  if (video_host.texture) std::printf("[Video Blitter] Textura de Framebuffer XFB criada (640x480).\n");
  std::fflush(stdout);
  ai_audio_init(coef_path);
  return true;
}

void video_audio_shutdown() {
  ai_audio_shutdown();
  if (video_host.texture) SDL_DestroyTexture(video_host.texture);
  // Clearing the pointer makes a repeated shutdown skip the destroy and present_xfb skip its
  // texture path.
  video_host.texture = nullptr;
  video_host.width = kTextureWidth;
  video_host.height = kTextureHeight;
}

void video_test_reset() {
  if (video_host.texture) SDL_DestroyTexture(video_host.texture);
  // The texture is destroyed before this assignment, which overwrites the only pointer to it held
  // here.
  video_host = {nullptr, kTextureWidth, kTextureHeight, false};
  for (u8& b : vi_regs) b = 0;
  video_state.xfb_next = 0;
  video_state.xfb_current.store(0);
  video_set_xfb_geometry(640, 480, 1280);
  video_state.vbl_count.store(0);
  video_state.widescreen.store(0);
  video_state.write_log_count = 0;
  video_state.base_written[0] = video_state.base_written[1] = 0;
}
