// Video interface: the 128-byte VI register file (guest block 0xCC002000),
// the retrace the runtime raises once per guest frame, the XFB address the
// game last programmed, and the presentation of that XFB (YUY2 in guest RAM)
// into the window, letterboxed to the aspect ratio. It also opens and closes
// the host's picture and sound resources (the XFB streaming texture, and the
// audio device through the audio interface).
//
// Reads of the VI block (with the beam-line counter) are served by the CPU
// core's router (cpu/mmio.cpp); vi_regs and video_write_vi are declared in
// cpu/device_links.h, the XFB descriptor and geometry setter there too.
//
// Threads: registers, retrace and latching run on the thread that runs guest
// code; presentation on the main thread. The current XFB address and its
// geometry are atomics, so the main thread may read them at any time.
#pragma once

#include <SDL2/SDL.h>

#include <atomic>

#include "cpu/cpu_state.h"
#include "cpu/device_links.h"

constexpr u32 kViRegBytes = 128;
constexpr u32 kViTopFieldBase = 0x1C;
constexpr u32 kViBottomFieldBase = 0x24;
constexpr u32 kViDisplayInterrupt0 = 0x30;  // bit 7 status, bit 4 enable
constexpr u32 kViWriteLogLines = 30;

struct VideoState {
  u32 xfb_next;  // latched from register writes, 0 = none yet (guest thread)
  std::atomic<u32> xfb_current;
  std::atomic<u32> xfb_width;
  std::atomic<u32> xfb_height;
  std::atomic<u32> xfb_pitch;
  std::atomic<u32> vbl_count;
  std::atomic<int> widescreen;  // 1 = 16:9
  u32 write_log_count;
  // Bytes of each field base written since it was last latched (bit i =
  // byte i of the word), so that a base written in halves latches only once
  // it is whole.
  u8 base_written[2];
};

// Host side of presentation (main thread).
struct VideoHost {
  SDL_Texture* texture;
  int width;
  int height;
  bool argb_fallback;  // YUY2 textures could not be made
};

extern VideoState video_state;
extern VideoHost video_host;

// One vertical retrace: counts it, streams audio, takes the latched XFB and
// raises the display interrupt status.
void video_vi_retrace(CpuState* cpu);
u32 video_get_xfb_addr();
u32 video_retrace_count();

// The presented aspect: 1 = 16:9, else 4:3 (published by the shell at start).
void video_set_widescreen(int widescreen);

// The letterbox rectangle of a window of width x height.
SDL_Rect video_letterbox(int width, int height, bool widescreen);

// Draws one XFB into the renderer's current target (no SDL_RenderPresent).
// Returns whether a picture was drawn; every failure skips the frame.
bool present_xfb(SDL_Renderer* renderer, CpuState* cpu, int width, int height, const XfbPresentDesc& xfb);
bool present_current_xfb(SDL_Renderer* renderer, CpuState* cpu, int width, int height);

// Start-up: the XFB texture (YUY2, or ARGB8888 when YUY2 is refused), then
// the coefficients and the audio device (coef_path: the found
// "dsp_coef.bin", or null). Always true.
bool video_audio_init(SDL_Renderer* renderer, const char* coef_path);
// Frees the audio stream and device and the XFB texture, each when present.
void video_audio_shutdown();

// Test-only: registers, latches, counters and geometry back to start; the
// texture is destroyed.
void video_test_reset();
