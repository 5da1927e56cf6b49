// Audio interface: sample counter, register writes, the audio DMA's
// streaming into the host stream, and the next device event.
#include "devices/ai.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>

#include "cpu/device_links.h"
#include "cpu/frame_links.h"
#include "devices/ai_output.h"
#include "devices/ax.h"
#include "devices/dsp.h"
#include "shared/bytes.h"

u8 ai_regs[32];
AiCounter ai_counter;
AudioDma ai_dma;
AiStreamStats ai_stats;

namespace {

constexpr u32 kPiCauseAi = 0x80;
constexpr u32 kControl = 0x00;
constexpr u32 kCounter = 0x08;
constexpr u32 kCompare = 0x0C;
constexpr u64 kMaxStreamTicks = kTimebaseHz / 10;  // at most 0.1 s per call
constexpr u32 kBlockBytes = 32;
constexpr u16 kAudioDmaEnable = 0x8000;
constexpr u32 kDmaAddressMask = 0x03FFFFE0u;
constexpr u32 kPutPiece = 4096;
constexpr u32 kDrainPiece = 8192;
constexpr u32 kLogEveryRetraces = 300;
constexpr u32 kIdleWordAddress = 0xEC;  // guest 0x800000EC: a RAM address caps the skip
constexpr u64 kIdleCap = 864;

struct AiHost {
  const AiOutputOps* ops;      // null = SDL
  u32 stream_rate;             // input rate of the stream, 0 = none
  bool holding;                // the device is paused until its queue is primed
  bool playing;                // the device has played the DMA's samples: an empty queue is an underrun
  u32 prime = kAiPrimeBytes;   // bytes a held device waits for (kAiPrimeBytes .. kAiPrimeMaxBytes)
  u64 clean_bytes;             // bytes queued since the last underrun or step back
};
AiHost ai_host;

u32 reg(u32 offset) { return load_be32(ai_regs + offset); }
void set_reg(u32 offset, u32 v) { store_be32(ai_regs + offset, v); }

void update_pi_cause() {
  const u32 c = reg(kControl);
  if ((c & kAiIntMask) && (c & kAiIntStatus))
    pi_cause |= kPiCauseAi;
  else
    pi_cause &= ~kPiCauseAi;
}

u32 dma_rate() { return (reg(kControl) & kAiDma32k) ? 32000u : 48000u; }
u32 counter_rate() { return (reg(kControl) & kAiCounter48k) ? 48000u : 32000u; }
bool dma_enabled() { return load_be16(dsp_regs + kDspAudioControl) & kAudioDmaEnable; }

u64 saturating_add(u64 a, u64 b) { return a > std::numeric_limits<u64>::max() - b ? std::numeric_limits<u64>::max() : a + b; }

// Ticks until `need` (units x ticks) is covered at `rate` units per second.
u64 ticks_until(u64 need, u64 remainder, u64 rate) {
  if (need <= remainder) return 1;
  return (need - remainder + rate - 1) / rate;
}

// Samples of each stereo frame go to the host as left then right: the DMA
// holds them right first, so the two 16-bit halves are exchanged.
void put_swapped(const AiOutputOps* out, const u8* src, u32 size) {
  u8 piece[kPutPiece];
  while (size > 0) {
    const u32 n = std::min(size, kPutPiece);
    for (u32 i = 0; i + 3 < n; i += 4) {
      piece[i] = src[i + 2];
      piece[i + 1] = src[i + 3];
      piece[i + 2] = src[i];
      piece[i + 3] = src[i + 1];
    }
    out->stream_put(piece, n);
    src += n;
    size -= n;
  }
}

u64 count_nonzero(const u8* p, u32 size) {
  u64 n = 0;
  for (u32 i = 0; i < size; ++i) n += p[i] != 0;
  return n;
}

void log_statistics(u32 rate, const AiOutputOps* out) {
  const u32 retrace = video_retrace_count();
  if (retrace % kLogEveryRetraces != 0 || retrace == ai_stats.last_logged_retrace) return;
  ai_stats.last_logged_retrace = retrace;
  std::printf("[Audio] dma=%08X rate=%u bytes=%llu nonzero=%llu queued=%u\n", ai_dma.start | 0x80000000u, rate,
              static_cast<unsigned long long>(ai_stats.total_bytes),
              static_cast<unsigned long long>(ai_stats.nonzero_bytes), out->device_open() ? out->queued_bytes() : 0u);
  const AxStats& s = ax_mixer.stats;
  std::printf("[AX stats] lists=%llu voices=%llu ended=%llu peak=%u\n", static_cast<unsigned long long>(s.lists),
              static_cast<unsigned long long>(s.voices), static_cast<unsigned long long>(s.ended), s.peak);
  std::fflush(stdout);
}

}  // namespace

void ai_set_output(const AiOutputOps* ops) {
  ai_host.ops = ops;
  ai_stream_forget();
}
const AiOutputOps* ai_output() { return ai_host.ops ? ai_host.ops : ai_sdl_output(); }
void ai_stream_forget() {
  ai_host.stream_rate = 0;
  ai_host.holding = false;
  ai_host.playing = false;
  ai_host.prime = kAiPrimeBytes;
  ai_host.clean_bytes = 0;
}

void video_ai_update(CpuState* cpu) {
  const u64 now = cpu->timebase;
  const u64 elapsed = now > ai_counter.last_update ? now - ai_counter.last_update : 0;
  ai_counter.last_update = now;
  const u32 c = reg(kControl);
  if (!(c & kAiPlaying)) return;
  const unsigned __int128 acc = static_cast<unsigned __int128>(elapsed) * counter_rate() + ai_counter.remainder;
  ai_counter.remainder = static_cast<u64>(acc % kTimebaseHz);
  const u32 n = static_cast<u32>(acc / kTimebaseHz);
  const u32 old = reg(kCounter);
  const u32 now_count = old + n;
  set_reg(kCounter, now_count);
  const u32 compare = reg(kCompare);
  if (!(c & kAiIntSuppressed) && old < compare && compare <= now_count) set_reg(kControl, c | kAiIntStatus);
  update_pi_cause();
}

void video_write_ai(CpuState* cpu, u32 offset, u64 value, u8 size) {
  video_ai_update(cpu);
  if (size == 0 || u64{offset} + size > sizeof ai_regs) return;
  const u32 old = reg(kControl);
  for (u8 i = 0; i < size; ++i) ai_regs[offset + size - 1 - i] = static_cast<u8>(value >> (8 * i));
  if (offset < 4) {
    const u32 written = reg(kControl);
    if (written & kAiCounterReset) {
      set_reg(kCounter, 0);
      ai_counter.remainder = 0;
    }
    // Writing 1 to the status bit clears it, 0 keeps it; reset never stays set.
    set_reg(kControl, (old & ~written & kAiIntStatus) | (written & ~(kAiIntStatus | kAiCounterReset)));
  }
  update_pi_cause();
}

void ai_dma_start() {
  ai_dma.position = 0;
  ai_dma.remainder = 0;
  ai_dma.start = load_be32(dsp_regs + kDspAudioStart) & kDmaAddressMask;
  const u32 blocks = load_be16(dsp_regs + kDspAudioControl) & 0x7FFFu;
  ai_dma.length = blocks * kBlockBytes;
  store_be16(dsp_regs + kDspAudioBlocksLeft, static_cast<u16>(blocks ? blocks - 1 : 0));
}

void ai_stream_audio(CpuState* cpu) {
  const u64 now = cpu->timebase;
  const u64 elapsed = std::min(now > ai_dma.last_stream ? now - ai_dma.last_stream : 0, kMaxStreamTicks);
  ai_dma.last_stream = now;
  const u32 rate = dma_rate();
  video_ai_update(cpu);
  if (!dma_enabled() || ai_dma.length == 0) {
    ai_host.playing = false;  // the queue runs out because the game stopped, not because a frame was late
    return;
  }

  const u64 sum = elapsed * (u64{rate} * 4) + ai_dma.remainder;
  u64 bytes = sum / kTimebaseHz / kBlockBytes * kBlockBytes;
  ai_dma.remainder = sum - bytes * kTimebaseHz;

  const AiOutputOps* out = ai_output();
  if (ai_host.stream_rate != rate && out->device_open()) {
    out->stream_free();
    ai_host.stream_rate = out->stream_create(rate) ? rate : 0;
  }

  while (bytes > 0) {
    if (!cpu->ram || ai_dma.start > cpu->ram_size || ai_dma.length > cpu->ram_size - ai_dma.start) break;
    const u32 chunk = static_cast<u32>(std::min<u64>(bytes, ai_dma.length - ai_dma.position));
    const u8* src = cpu->ram + ai_dma.start + ai_dma.position;
    ai_stats.total_bytes += chunk;
    ai_stats.nonzero_bytes += count_nonzero(src, chunk);
    if (ai_host.stream_rate != 0 && out->queued_bytes() < kAiMaxQueuedBytes) put_swapped(out, src, chunk);
    ai_dma.position += chunk;
    if (ai_dma.position == ai_dma.length) {  // block end: the next block, and the interrupt
      ai_dma.position = 0;
      ai_dma.start = load_be32(dsp_regs + kDspAudioStart) & kDmaAddressMask;
      ai_dma.length = (load_be16(dsp_regs + kDspAudioControl) & 0x7FFFu) * kBlockBytes;
      dsp_control |= kDspAudioDmaInt;
      dsp_update_pi_cause();
      if (ai_dma.length == 0) break;
    }
    bytes -= chunk;
  }

  const u32 left = ai_dma.length - ai_dma.position;
  store_be16(dsp_regs + kDspAudioBlocksLeft, static_cast<u16>(left < kBlockBytes ? 0 : left / kBlockBytes - 1));

  if (ai_host.stream_rate != 0) {
    // The device plays silence for whatever part of a buffer its queue cannot
    // fill, and SDL's converter hands its output over in lumps. A device that
    // finds its queue empty (the first audio, or after running dry) is held
    // paused until its priming target is queued, so that it plays on ahead of
    // the lumps instead of a part of every buffer.
    //
    // Samples come only as fast as guest time advances: a guest frame streams
    // its 1/60 s at once and the next frame's samples wait for the next host
    // frame, so the queue must last through a host frame that comes late.
    // Running dry while playing means it did not: the target grows for the
    // next stall, and shrinks back once the device has played on long enough.
    const bool dry = out->queued_bytes() == 0;
    u8 piece[kDrainPiece];
    u64 queued = 0;
    for (u32 n; (n = out->stream_get(piece, kDrainPiece)) > 0; queued += n) out->device_queue(piece, n);
    if (dry && ai_host.playing && !ai_host.holding) {
      ai_host.prime = std::min(ai_host.prime + kAiPrimeStepBytes, kAiPrimeMaxBytes);
      ai_host.clean_bytes = 0;
    } else if (!ai_host.holding && (ai_host.clean_bytes += queued) >= kAiPrimeRelaxBytes) {
      ai_host.prime = std::max(ai_host.prime - kAiPrimeStepBytes, kAiPrimeBytes);
      ai_host.clean_bytes = 0;
    }
    const bool hold = (ai_host.holding || dry) && out->queued_bytes() < ai_host.prime;
    if (hold != ai_host.holding) {
      out->device_pause(hold);
      ai_host.holding = hold;
    }
    if (!hold && queued > 0) ai_host.playing = true;
  }
  log_statistics(rate, out);
}

u64 video_next_event(CpuState* cpu, u64 deadline) {
  u64 t = deadline;
  const u64 now = cpu->timebase;
  if (dsp_mail_pending != 0 && !(dsp_mail_out & 0x80000000u)) t = std::min(t, dsp_mail_due);
  if (dma_enabled() && ai_dma.length > 0 && ai_dma.position < ai_dma.length) {
    const u64 need = u64{ai_dma.length - ai_dma.position} * kTimebaseHz;
    t = std::min(t, saturating_add(now, ticks_until(need, ai_dma.remainder, u64{dma_rate()} * 4)));
  }
  const u32 c = reg(kControl);
  const u32 counter = reg(kCounter);
  const u32 compare = reg(kCompare);
  if ((c & (kAiPlaying | kAiIntStatus | kAiIntSuppressed)) == kAiPlaying && compare > counter) {
    const u64 need = u64{compare - counter} * kTimebaseHz;
    t = std::min(t, saturating_add(now, ticks_until(need, ai_counter.remainder, counter_rate())));
  }
  if (cpu->ram && cpu->ram_size >= kIdleWordAddress + 4) {
    const u32 word = load_be32(cpu->ram + kIdleWordAddress);
    if (word >= GC_RAM_BASE && word - GC_RAM_BASE < cpu->ram_size) t = std::min(t, saturating_add(now, kIdleCap));
  }
  return t > now ? t : now + 1;
}

u32 ai_stream_prime_bytes() { return ai_host.prime; }

void ai_test_reset() {
  std::memset(ai_regs, 0, sizeof ai_regs);
  ai_counter = {};
  ai_dma = {};
  ai_stats = {};
  ai_stream_forget();
}
