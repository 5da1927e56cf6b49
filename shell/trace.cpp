/*
 * Formats guest registers, RAM and GX totals as diagnostic text, and turns renderer pixels into
 * BMP files. State between calls lives in StatsLoop: trace_xfb_and_state and trace_fifo_activity
 * each advance a counter of their own, so an extra call shifts that function's schedule. A true
 * result from trace_fifo_activity marks a capture point, and trace_capture_frame takes its file
 * number from the counter just advanced. A capture then runs in a fixed order: read, count,
 * encode, save.
 */
#include "shell/trace.h"

#include <SDL2/SDL_error.h>
#include <SDL2/SDL_pixels.h>
#include <SDL2/SDL_render.h>

#include <cstdlib>
#include <cstring>

#include "shared/file_utf8.h"
#include "shell/stats_guest.h"

namespace {

// 640 x 480 pixels at two bytes each, 614400 bytes.
constexpr u32 kXfbAnalysisBytes = 640 * 480 * 2;
constexpr u32 kCaptureFrames[] = {30, 60, 100, 150, 200, 220, 240, 260, 280, 300, 400, 500, 600};

// Writing byte by byte gives little-endian fields whatever the host's byte order or the pointer's
// alignment: 2835 (0x0B13) is stored as 13 0B.
void put_le16(u8* p, u16 v) {
  p[0] = static_cast<u8>(v);
  p[1] = static_cast<u8>(v >> 8);
}
void put_le32(u8* p, u32 v) {
  put_le16(p, static_cast<u16>(v));
  put_le16(p + 2, static_cast<u16>(v >> 16));
}

}  // namespace

u32 trace_stack_walk(FILE* out, const CpuState* cpu) {
  u32 sp = cpu->gpr[1];
  u32 frames = 0;
  // Eight bytes cover the back chain at sp and the word at sp + 4, so both peeks stay inside RAM.
  // A bad r1 prints nothing and returns 0.
  while (frames < kStackWalkFrames && stats_in_ram(cpu, sp, 8)) {
    std::fprintf(out, "[Guest stack] SP=%08X LR=%08X\n", sp, stats_peek32(cpu, sp + 4));
    ++frames;
    const u32 next = stats_peek32(cpu, sp);
    // Callers' frames lie at higher addresses, so a zero, equal or lower link ends the walk and a
    // looping chain cannot repeat. The current frame is already counted.
    if (next <= sp) break;
    sp = next;
  }
  return frames;
}

bool trace_guest_string(char* out, const CpuState* cpu, u32 address) {
  out[0] = '\0';
  if (!stats_in_ram(cpu, address, 1)) return false;
  const u64 off = u64{address} - GC_RAM_BASE;
  // Bytes left up to the end of RAM: with 5 left, at most 5 are read even if no NUL turns up.
  const u64 room = u64{cpu->ram_size} - off;
  const u32 n = static_cast<u32>(room < kGuestStringBytes ? room : kGuestStringBytes);
  const u8* p = cpu->ram + off;
  size_t w = 0;
  for (u32 i = 0; i < n && p[i] != 0; ++i) {
    const u8 c = p[i];
    // Doubling the backslash keeps a literal \x41 in the guest text distinct from an escaped byte.
    if (c == '\\') {
      out[w++] = '\\';
      out[w++] = '\\';
    } else if (c >= 0x20 && c < 0x7F) {
      out[w++] = static_cast<char>(c);
    } else {
      // Size 5 is four characters plus snprintf's NUL. Since w advances by only 4, the next
      // character or the final terminator overwrites that NUL.
      std::snprintf(out + w, 5, "\\x%02X", unsigned{c});
      w += 4;
    }
  }
  out[w] = '\0';
  return true;
}

bool trace_guest_stall(FILE* out, StatsLoop* loop, const CpuState* cpu, u32 draws) {
  if (draws != loop->stall_last_draws) {
    loop->stall_last_draws = draws;
    loop->stall_frames = 0;
    return false;
  }
  ++loop->stall_frames;
  // The count keeps growing after a report, so reports fall at 300, 600, 900. The PC is tested
  // only at those multiples: if it is outside the range at 300, the next chance is 600.
  if (loop->stall_frames % kStallReportEvery != 0) return false;
  if (cpu->pc < kStallPcFirst || cpu->pc > kStallPcLast) return false;

  std::fprintf(out, "[Guest stall] frames=%u PC=%08X LR=%08X r28=%08X r31=%08X\n", loop->stall_frames, cpu->pc,
               cpu->lr, cpu->gpr[28], cpu->gpr[31]);
  trace_stack_walk(out, cpu);
  static constexpr u32 kStringRegs[] = {3, 4, 28, 31};
  char text[kGuestStringText];
  for (u32 r : kStringRegs)
    if (trace_guest_string(text, cpu, cpu->gpr[r])) std::fprintf(out, "[Guest string r%u] %s\n", r, text);
  std::fflush(out);
  return true;
}

void trace_xfb_and_state(FILE* out, StatsLoop* loop, const CpuState* cpu, u32 xfb) {
  const u32 n = ++loop->trace_iterations;
  // The loop below reads the whole buffer through a raw pointer, so all of it must lie in RAM, not
  // just its start.
  if ((n <= 3 || n % 60 == 0) && stats_in_ram(cpu, xfb, kXfbAnalysisBytes)) {
    const u8* p = cpu->ram + (xfb - GC_RAM_BASE);
    u32 nonzero = 0;
    for (u32 i = 0; i < kXfbAnalysisBytes; ++i) nonzero += p[i] != 0;
    std::fprintf(out, "[XFB Analysis #%u] Buffer 0x%08X: %u bytes nao-zero de %u (amostra: %02X %02X %02X %02X)\n", n,
                 xfb, nonzero, kXfbAnalysisBytes, unsigned{p[0]}, unsigned{p[1]}, unsigned{p[2]}, unsigned{p[3]});
    std::fflush(out);
  }
  if (loop->presented_frames <= 5) {
    std::fprintf(out, "[DEBUG] Frame %u: PC=0x%08X LR=0x%08X msr=0x%08X ctx=0x%08X\n", loop->presented_frames,
                 cpu->pc, cpu->lr, cpu->msr, stats_peek32(cpu, 0x800000D4u));
    std::fflush(out);
  }
}

bool trace_fifo_activity(FILE* out, StatsLoop* loop, u64 fifo_bytes, u32 draws) {
  // The saved totals move only when a line is printed, so the deltas run from the last printed
  // line, however many iterations ago that was.
  if (fifo_bytes != loop->trace_last_bytes || draws != loop->trace_last_draws) {
    std::fprintf(out, "[FIFO Activity Frame %u] Total Bytes=%llu (+%llu), Draws=%u (+%u)\n", loop->presented_frames,
                 static_cast<unsigned long long>(fifo_bytes),
                 static_cast<unsigned long long>(fifo_bytes - loop->trace_last_bytes), draws,
                 draws - loop->trace_last_draws);
    std::fflush(out);
    loop->trace_last_bytes = fifo_bytes;
    loop->trace_last_draws = draws;
  }
  // Advances even when the totals did not change, so capture numbers count calls, not presented
  // frames.
  const u32 c = ++loop->capture_count;
  for (u32 f : kCaptureFrames)
    if (c == f) return true;
  return false;
}

u32 trace_count_non_black(const u8* rgba, u32 width, u32 height) {
  u32 n = 0;
  const u64 pixels = u64{width} * height;
  for (u64 i = 0; i < pixels; ++i) {
    const u8* px = rgba + i * 4;
    // Alpha is left out, so opaque black still counts as black.
    n += (px[0] | px[1] | px[2]) != 0;
  }
  return n;
}

bool trace_encode_bmp(const u8* rgba, u32 width, u32 height, u8** out, size_t* size) {
  *out = nullptr;
  *size = 0;
  constexpr u32 kHeader = 14 + 40;
  const u64 pixel_bytes = u64{width} * height * 4;
  // The 31-bit limits fit BMP's signed dimensions and also keep the 64-bit product from wrapping,
  // as they are tested before it is used. The last test keeps the file size within its 32-bit
  // field: 640 x 480 gives 1228800 + 54 bytes.
  if (width == 0 || height == 0 || width > 0x7FFFFFFFu || height > 0x7FFFFFFFu ||
      pixel_bytes > 0xFFFFFFFFu - kHeader)
    return false;
  const size_t total = static_cast<size_t>(kHeader + pixel_bytes);
  u8* b = static_cast<u8*>(std::malloc(total));
  if (!b) return false;
  // Fields not written below stay zero, among them the compression field, where 0 means BI_RGB.
  // The pixel loop fills everything after the header.
  std::memset(b, 0, kHeader);
  b[0] = 'B';
  b[1] = 'M';
  put_le32(b + 2, static_cast<u32>(total));
  put_le32(b + 10, kHeader);
  put_le32(b + 14, 40);
  put_le32(b + 18, width);
  put_le32(b + 22, height);  // positive: bottom-up rows
  put_le16(b + 26, 1);
  put_le16(b + 28, 32);
  put_le32(b + 34, static_cast<u32>(pixel_bytes));
  put_le32(b + 38, 2835);  // 72 dpi
  put_le32(b + 42, 2835);
  u8* d = b + kHeader;
  for (u32 y = 0; y < height; ++y) {
    // The last source row goes out first: with height 480, y = 0 reads row 479. Four-byte pixels
    // already meet BMP's row alignment, so no padding is needed.
    const u8* row = rgba + u64{height - 1 - y} * width * 4;
    for (u32 x = 0; x < width; ++x, d += 4) {
      d[0] = row[x * 4 + 2];
      d[1] = row[x * 4 + 1];
      d[2] = row[x * 4 + 0];
      d[3] = row[x * 4 + 3];
    }
  }
  *out = b;
  *size = total;
  return true;
}

bool trace_capture_frame(FILE* out, StatsLoop* loop, SDL_Renderer* renderer, int width, int height) {
  const int n = static_cast<int>(loop->capture_count);
  if (!renderer || width <= 0 || height <= 0) {
    std::fprintf(stderr, "[Capture] Frame %d: no renderer output to read\n", n);
    return false;
  }
  const u64 bytes = u64{static_cast<u32>(width)} * static_cast<u32>(height) * 4;
  u8* pixels = static_cast<u8*>(std::malloc(static_cast<size_t>(bytes)));
  if (!pixels) {
    std::fprintf(stderr, "[Capture] Frame %d: out of memory for %dx%d pixels\n", n, width, height);
    return false;
  }
  // RGBA32 names the byte order R, G, B, A in memory on any host, which the counter and the
  // encoder both index by. The pitch leaves no gap between rows.
  if (SDL_RenderReadPixels(renderer, nullptr, SDL_PIXELFORMAT_RGBA32, pixels, width * 4) != 0) {
    std::fprintf(stderr, "[Capture] Frame %d: reading the renderer failed: %s\n", n, SDL_GetError());
    std::free(pixels);
    return false;
  }
  const u32 non_black = trace_count_non_black(pixels, static_cast<u32>(width), static_cast<u32>(height));
  u8* bmp = nullptr;
  size_t bmp_size = 0;
  const bool encoded = trace_encode_bmp(pixels, static_cast<u32>(width), static_cast<u32>(height), &bmp, &bmp_size);
  std::free(pixels);
  char name[64];
  std::snprintf(name, sizeof name, "frame_capture_%d.bmp", n);
  // If encoding failed, bmp is still null and neither write runs. The unnumbered file is replaced
  // by each capture, so it holds the latest one.
  const bool saved = encoded && write_file_atomic(name, bmp, bmp_size) &&
                     write_file_atomic("frame_capture.bmp", bmp, bmp_size);
  std::free(bmp);
  if (!saved) {
    std::fprintf(stderr, "[Capture] Frame %d: could not save %s\n", n, name);
    return false;
  }
  std::fprintf(out, "[Capture] Frame %d capturado (%u non-black pixels) e salvo em %s e frame_capture.bmp!\n", n,
               non_black, name);
  std::fflush(out);
  return true;
}
