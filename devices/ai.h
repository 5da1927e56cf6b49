// Audio interface: the sample counter with its compare interrupt (guest block
// 0xCC006C00), the audio DMA that streams mixed samples out of guest RAM, and
// the next-device-event time the frame runner uses to skip the idle loop.
//
// The AI registers (ai_regs) and video_ai_update, video_write_ai,
// ai_stream_audio and video_next_event are declared in cpu/device_links.h and
// cpu/frame_links.h. All timing is in time-base ticks, 40,500,000 per second.
#pragma once

#include "cpu/cpu_state.h"

constexpr u64 kTimebaseHz = 40500000u;

// AI control bits (the 32-bit big-endian word at offset 0).
constexpr u32 kAiPlaying = 0x01;
constexpr u32 kAiCounter48k = 0x02;
constexpr u32 kAiIntMask = 0x04;
constexpr u32 kAiIntStatus = 0x08;
constexpr u32 kAiIntSuppressed = 0x10;
constexpr u32 kAiCounterReset = 0x20;
constexpr u32 kAiDma32k = 0x40;

// The sample counter's bookkeeping (the counter itself is AI register 0x08).
struct AiCounter {
  u64 last_update;  // time base of the last update
  u64 remainder;    // sample x tick units
};

// The audio DMA as it plays. Its registers are in the DSP block (start 0x30,
// control 0x36, blocks left 0x3A); a block is latched from them when the DMA
// is enabled and again at every block end.
struct AudioDma {
  u32 start;        // physical, 32-byte aligned
  u32 length;       // bytes
  u32 position;     // bytes consumed of the current block
  u64 remainder;    // byte x tick units; may exceed one second's worth
  u64 last_stream;  // time base of the last streaming call
};

struct AiStreamStats {
  u64 total_bytes;
  u64 nonzero_bytes;
  u32 last_logged_retrace;
};

extern AiCounter ai_counter;
extern AudioDma ai_dma;
extern AiStreamStats ai_stats;

// ai_dma_start (the DMA enable edge latches a block) is declared in
// devices/dsp.h, whose register write calls it.

// The host stream was freed: the next streaming call creates a new one.
void ai_stream_forget();

// Retrace count of the video interface (devices/video.cpp), for the
// once-every-300-retraces log line.
u32 video_retrace_count();

// Test-only: the bytes a device held after running dry now waits for.
u32 ai_stream_prime_bytes();

// Test-only: zeroes the AI registers, counter, DMA and statistics and forgets
// the host stream (the output seam is left as installed).
void ai_test_reset();
