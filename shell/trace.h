// Diagnostic traces of the main loop: the guest-stall report with its stack
// walk, and the RUNTIME_TRACE lines (XFB analysis, early-frame state, FIFO
// activity, frame captures). The printers take what they show as arguments
// and write to the stream they are given, so tests drive them without a
// running GX or window; the wrappers in shell/stats_loop.cpp feed them.
#pragma once

#include <cstddef>
#include <cstdio>

#include "cpu/cpu_state.h"
#include "shell/stats.h"

struct SDL_Renderer;

// Stalled frames between two stall reports, and the guest range watched.
constexpr u32 kStallReportEvery = 300;
constexpr u32 kStallPcFirst = 0x80296A50u;
constexpr u32 kStallPcLast = 0x80296BA3u;
constexpr u32 kStackWalkFrames = 12;
constexpr u32 kGuestStringBytes = 128;
// Escaped form of a guest string: every byte at most four characters.
constexpr size_t kGuestStringText = kGuestStringBytes * 4 + 1;

// After a frame run with the total GX draw count: counts stalled frames and,
// at every non-zero multiple of 300 with the PC in the watched range, prints
// the stall line, the stack walk and the guest strings. True when printed.
bool trace_guest_stall(FILE* out, StatsLoop* loop, const CpuState* cpu, u32 draws);

// The "[Guest stack]" lines from SP = r1: at most 12 frames, each inside RAM
// with 8 bytes to spare, following the back chain only while it increases.
// Returns the number of frames printed.
u32 trace_stack_walk(FILE* out, const CpuState* cpu);

// Up to 128 bytes of the guest string at address (fewer near the end of RAM,
// ending at a NUL) as printable text: bytes outside 0x20-0x7E and the
// backslash are written as \xNN and \\. out must hold kGuestStringText
// bytes. False when the address is not inside RAM (out is then empty).
bool trace_guest_string(char* out, const CpuState* cpu, u32 address);

// RUNTIME_TRACE after the GX drain: counts the iteration, analyses the XFB at
// xfb (the first three iterations, then every 60th) and prints the "[DEBUG]"
// line while at most five frames were presented in this second.
void trace_xfb_and_state(FILE* out, StatsLoop* loop, const CpuState* cpu, u32 xfb);

// RUNTIME_TRACE after the present decision: the "[FIFO Activity]" line when
// the totals changed. Returns whether the capture counter reached a capture
// frame (30, 60, 100, ..., 600); the counter is incremented here.
bool trace_fifo_activity(FILE* out, StatsLoop* loop, u64 fifo_bytes, u32 draws);

// A capture: reads the renderer's width x height pixels, counts the non-black
// ones and saves them as "frame_capture_<n>.bmp" and "frame_capture.bmp".
// Failures are reported on standard error; false then.
bool trace_capture_frame(FILE* out, StatsLoop* loop, SDL_Renderer* renderer, int width, int height);

// Pixels whose red, green and blue bytes are not all zero (R, G, B, A rows).
u32 trace_count_non_black(const u8* rgba, u32 width, u32 height);

// A 32-bit bottom-up BMP (BITMAPINFOHEADER, BI_RGB, B G R A pixels) of
// width x height R, G, B, A pixels into a malloc'd buffer (caller frees).
// False when the sizes do not fit a BMP or memory runs out.
bool trace_encode_bmp(const u8* rgba, u32 width, u32 height, u8** out, size_t* size);

// ---- main-loop entry points (do nothing without RUNTIME_TRACE) ----
// After the GX drain: the XFB analysis and "[DEBUG]" lines.
void trace_after_drain(StatsLoop* loop, CpuState* cpu);
// After the present decision, on every iteration: the FIFO activity line and,
// at the capture frames, a capture of width x height (the renderer output
// size the present step measured; 1280 x 720 when it did not present).
void trace_after_present(StatsLoop* loop, SDL_Renderer* renderer, int width, int height);
