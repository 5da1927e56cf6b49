// Host side of audio streaming: the audio device (48 kHz, stereo, signed
// 16-bit big-endian, buffers of 1,024 sample frames, queue mode) and the
// audio stream that converts the DMA rate to it. The streaming logic reaches
// them only through this table, so tests can stand in for SDL; the default
// table is SDL's (ai_sdl.cpp).
#pragma once

#include "shared/types.h"

constexpr u32 kAiDeviceRate = 48000;
constexpr u32 kAiDeviceBufferFrames = 1024;
constexpr u32 kAiMaxQueuedBytes = 19200;  // 0.1 s of 48 kHz stereo 16-bit
constexpr u32 kAiDeviceBufferBytes = kAiDeviceBufferFrames * 4;
// A device that found its queue empty stays paused until its priming target
// is queued, so that it starts again ahead of its reads: three device buffers
// (64 ms) at first. Each time the device runs dry while playing (a host frame
// came too late for its queue) the target grows by half a buffer, up to one
// buffer below the queue cap (79 ms), so that the next stall of that length
// is bridged; after 10 s of output without running dry it shrinks back a step.
// Above that ceiling, a device buffer's pull coming late would leave the
// queue at the cap and the next frame's samples would be dropped.
constexpr u32 kAiPrimeBytes = 3 * kAiDeviceBufferBytes;
constexpr u32 kAiPrimeStepBytes = kAiDeviceBufferBytes / 2;
constexpr u32 kAiPrimeMaxBytes = kAiMaxQueuedBytes - kAiDeviceBufferBytes;
constexpr u64 kAiPrimeRelaxBytes = u64{10} * kAiDeviceRate * 4;
static_assert(kAiPrimeBytes < kAiPrimeMaxBytes);

struct AiOutputOps {
  bool (*device_open)();                        // an audio device is open
  u32 (*queued_bytes)();                        // bytes queued on the device, 0 without one
  bool (*stream_create)(u32 input_rate);        // a new stream from input_rate to the device rate
  void (*stream_free)();                        // frees the stream, if any
  bool (*stream_put)(const u8* data, u32 size);
  u32 (*stream_get)(u8* out, u32 capacity);     // converted bytes, 0 when none are ready
  void (*device_queue)(const u8* data, u32 size);
  void (*device_pause)(bool paused);            // a paused device plays silence and keeps its queue
};

// The table in use; null restores SDL's.
void ai_set_output(const AiOutputOps* ops);
const AiOutputOps* ai_output();
const AiOutputOps* ai_sdl_output();

// Start-up of the audio side: loads the polyphase coefficients from
// coef_path (null when the data-file search found no "dsp_coef.bin") and
// opens the default audio device, printing the outcome of both. Without a
// device the game runs silently with unchanged timing. Always true.
bool ai_audio_init(const char* coef_path);
// Frees the stream and closes the device, each only when present.
void ai_audio_shutdown();
