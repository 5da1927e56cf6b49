// AX voices: the PB list walk of command 3, sample fetch and decode from
// ARAM, resampling, envelope, low-pass and the per-bus mix.
#include <cstdio>

#include "devices/ax.h"
#include "devices/ax_math.h"
#include "devices/ax_ram.h"
#include "shared/bytes.h"

namespace {

// PB fields as word indices (byte offset / 2).
constexpr u32 kNext = 0x00 / 2;
constexpr u32 kSrcSelect = 0x08 / 2;  // 0 polyphase, 1 linear, 2 none
constexpr u32 kCoefSet = 0x0A / 2;
constexpr u32 kControl = 0x0C / 2;
constexpr u32 kState = 0x0E / 2;
constexpr u32 kType = 0x10 / 2;
constexpr u32 kUpdateCounts = 0x44 / 2;
constexpr u32 kUpdateList = 0x4E / 2;
constexpr u32 kEnvVolume = 0x64 / 2;
constexpr u32 kEnvDelta = 0x66 / 2;
constexpr u32 kLoopFlag = 0x6E / 2;
constexpr u32 kFormat = 0x70 / 2;
constexpr u32 kLoopAddr = 0x72 / 2;
constexpr u32 kEndAddr = 0x76 / 2;
constexpr u32 kCurAddr = 0x7A / 2;
constexpr u32 kAdpcmCoefs = 0x7E / 2;
constexpr u32 kPredScale = 0xA0 / 2;
constexpr u32 kHist1 = 0xA2 / 2;
constexpr u32 kHist2 = 0xA4 / 2;
constexpr u32 kRatio = 0xA6 / 2;
constexpr u32 kFraction = 0xAA / 2;
constexpr u32 kInputs = 0xAC / 2;  // four, oldest first
constexpr u32 kLoopPredScale = 0xB4 / 2;
constexpr u32 kLoopHist1 = 0xB6 / 2;
constexpr u32 kLoopHist2 = 0xB8 / 2;
constexpr u32 kLpfOn = 0xBA / 2;
constexpr u32 kLpfHistory = 0xBC / 2;
constexpr u32 kLpfA0 = 0xBE / 2;
constexpr u32 kLpfB0 = 0xC0 / 2;
constexpr u32 kLoopCount = 0xC2 / 2;
constexpr u32 kShortLoopCount = 0xBA / 2;
constexpr u32 kWrittenBackWords = 93;  // bytes 0x00-0xB9

constexpr u16 kFormatAdpcm = 0;
constexpr u16 kFormatPcm16 = 10;
constexpr u16 kFormatPcm8 = 25;
constexpr u16 kTypeStream = 1;

constexpr u32 kSubFrames = 5;
constexpr u32 kSubFrameSamples = 32;
constexpr u32 kMaxUpdates = 32;
constexpr u32 kMaxStep = 0x40000;  // at most four inputs per output sample

constexpr u32 kPbListLogBudget = 4;
constexpr u32 kPbLogCalls = 5;
constexpr u32 kPbLogPerCall = 2;
constexpr u32 kPbLogWords = 20;

u32 get32(const AxPb* pb, u32 i) { return (u32{pb->w[i]} << 16) | pb->w[i + 1]; }
void set32(AxPb* pb, u32 i, u32 v) {
  pb->w[i] = static_cast<u16>(v >> 16);
  pb->w[i + 1] = static_cast<u16>(v);
}
s16 sw(const AxPb* pb, u32 i) { return static_cast<s16>(pb->w[i]); }

// The voice reached its end: counted once, when it was running.
void end_voice(AxPb* pb) {
  if (pb->w[kState] == 1) ++ax_mixer.stats.ended;
  pb->w[kState] = 0;
}

// A sample outside ARAM or an unknown format: the voice stops, sample 0.
s16 stop_voice(AxPb* pb, u32 current) {
  set32(pb, kCurAddr, current);
  pb->w[kState] = 0;
  return 0;
}

// Mix table: for each bus, its PB volume/delta pair, its last-mixed word and
// the control bits that mix and ramp it in the 244-byte layout.
struct BusRoute {
  int bus;
  u32 volume;      // word index; the delta follows
  u32 last_mixed;  // word index
  u16 mix_bit;
  u16 ramp_bit;
};
constexpr BusRoute kRoutes[kAxBuses] = {
    {kBusMainL, 0x12 / 2, 0x52 / 2, 0x0001, 0x0008}, {kBusMainR, 0x16 / 2, 0x58 / 2, 0x0002, 0x0008},
    {kBusMainS, 0x2E / 2, 0x5E / 2, 0x0004, 0x0008}, {kBusAuxAL, 0x1A / 2, 0x54 / 2, 0x0010, 0x0040},
    {kBusAuxAR, 0x1E / 2, 0x5A / 2, 0x0020, 0x0040}, {kBusAuxAS, 0x32 / 2, 0x60 / 2, 0x0080, 0x0100},
    {kBusAuxBL, 0x22 / 2, 0x56 / 2, 0x0200, 0x0800}, {kBusAuxBR, 0x26 / 2, 0x5C / 2, 0x0400, 0x0800},
    {kBusAuxBS, 0x2A / 2, 0x62 / 2, 0x1000, 0x2000},
};

// Whether a bus is mixed in the 236-byte layout, whose control word encodes
// the routing differently.
bool short_layout_mixes(int bus, u16 c) {
  const bool dpl2 = c & 0x0010;
  const bool aux_a = dpl2 ? (c & 7) == 1 : (c & 0x0001) != 0;
  const bool aux_b = dpl2 ? (c & 0x0006) == 0 : (c & 0x0002) != 0;
  switch (bus) {
    case kBusMainL:
    case kBusMainR: return true;
    case kBusMainS: return !dpl2 && (c & 0x0004);
    case kBusAuxAL:
    case kBusAuxAR: return aux_a;
    case kBusAuxAS: return aux_a && (dpl2 || (c & 0x0004));
    case kBusAuxBL:
    case kBusAuxBR: return aux_b;
    case kBusAuxBS: return !dpl2 && (c & 0x0004) && (c & 0x0002);
    default: return false;
  }
}

// Decodes the nibble at *current (moving it past a frame header first);
// false when a byte lies outside ARAM.
bool decode_adpcm(AxPb* pb, const u8* aram, u32 aram_size, u32* current, s16* out) {
  u32& cur = *current;
  if ((cur & 0xE) == 0) {  // start of a 16-nibble frame: its header byte
    const u64 header = cur / 2;
    if (header >= aram_size) return false;
    pb->w[kPredScale] = aram[header];
    cur = (cur & ~0xFu) | 2;
  }
  const u64 byte = cur / 2;
  if (byte >= aram_size) return false;
  const u32 raw = (cur & 1) ? aram[byte] & 0xFu : aram[byte] >> 4;
  const s64 nibble = raw >= 8 ? s64{raw} - 16 : s64{raw};
  const u16 ps = pb->w[kPredScale];
  const u32 k = (ps >> 4) & 7;
  const s64 scale = s64{1} << (ps & 0xF);
  const s64 c0 = sw(pb, kAdpcmCoefs + 2 * k);
  const s64 c1 = sw(pb, kAdpcmCoefs + 2 * k + 1);
  const s16 sample = ax_sat16((scale * nibble * 2048 + c0 * sw(pb, kHist1) + c1 * sw(pb, kHist2) + 1024) >> 11);
  pb->w[kHist2] = pb->w[kHist1];
  pb->w[kHist1] = static_cast<u16>(sample);
  *out = sample;
  return true;
}

// Which buses a voice mixes into and which of their volumes ramp, from its
// control word (fixed between parameter updates).
struct Routing {
  u16 mixed;   // bit n: route n of kRoutes
  u16 ramped;
};

Routing routing_of(const AxPb* pb) {
  const u16 control = pb->w[kControl];
  Routing r{0, 0};
  for (int i = 0; i < kAxBuses; ++i) {
    const BusRoute& route = kRoutes[i];
    const bool mixed = pb->short_layout ? short_layout_mixes(route.bus, control) : (control & route.mix_bit) != 0;
    const bool ramp = pb->short_layout ? (control & 0x0008) != 0 : (control & route.ramp_bit) != 0;
    if (mixed) r.mixed |= static_cast<u16>(1u << i);
    if (mixed && ramp) r.ramped |= static_cast<u16>(1u << i);
  }
  return r;
}

// One output sample of a running voice into bus sample j.
void mix_sample(AxPb* pb, int j, Routing routing, const u8* aram, u32 aram_size) {
  // 1-2: advance the input by the ratio, at most four samples.
  const u32 ratio = get32(pb, kRatio);
  const u32 step = pb->w[kSrcSelect] == 2 ? 0x10000u : (ratio < kMaxStep ? ratio : kMaxStep);
  u32 pos = step + pb->w[kFraction];
  while (pos >= 0x10000) {
    const s16 s = ax_hle_fetch_samples(pb, aram, aram_size);
    pos -= 0x10000;
    for (u32 k = 0; k < 3; ++k) pb->w[kInputs + k] = pb->w[kInputs + k + 1];
    pb->w[kInputs + 3] = static_cast<u16>(s);
    if (pb->w[kState] != 1) break;
  }
  const u32 fraction = pos & 0xFFFF;
  pb->w[kFraction] = static_cast<u16>(fraction);

  // 3: interpolate from the last four inputs.
  s64 in[4];
  for (u32 k = 0; k < 4; ++k) in[k] = sw(pb, kInputs + k);
  const u16 select = pb->w[kSrcSelect];
  const u16 set = pb->w[kCoefSet];
  s64 x;
  if (select == 0 && ax_mixer.coef_loaded && set < 4) {
    const u32 row = (set * 128u + (fraction >> 9)) * 4;
    s64 sum = 0;
    for (u32 k = 0; k < 4; ++k) sum += s64{ax_mixer.coef[row + k]} * in[k];
    x = ax_sat16(sum >> 15);
  } else if (select == 2) {
    x = in[3];
  } else {
    // Linear between the two oldest taps.
    x = (s64{0x10000 - fraction} * in[0] + s64{fraction} * in[1]) >> 16;
  }

  // 4: envelope.
  x = ax_sat16(ax_mul15(x, pb->w[kEnvVolume]));
  pb->w[kEnvVolume] = static_cast<u16>(pb->w[kEnvVolume] + pb->w[kEnvDelta]);

  // 5: low-pass, 244-byte layout only.
  if (!pb->short_layout && pb->w[kLpfOn] != 0) {
    x = ax_sat16((s64{pb->w[kLpfA0]} * x + s64{sw(pb, kLpfHistory)} * sw(pb, kLpfB0)) >> 15);
    pb->w[kLpfHistory] = static_cast<u16>(x);
  }

  // 6: mix into every routed bus.
  for (u32 bits = routing.mixed; bits != 0; bits &= bits - 1) {
    const int i = __builtin_ctz(bits);
    const BusRoute& r = kRoutes[i];
    const s16 m = ax_sat16(ax_mul15(x, pb->w[r.volume]));
    s32& out = ax_mixer.bus[r.bus][j];
    out = ax_add32(out, m);
    pb->w[r.last_mixed] = static_cast<u16>(m);
    if (routing.ramped & (1u << i)) pb->w[r.volume] = static_cast<u16>(pb->w[r.volume] + pb->w[r.volume + 1]);
  }
}

// Reads the PB at address into pb. 244 bytes must fit, except for a PB of
// the 236-byte layout, which may end exactly at the end of RAM.
bool read_pb(CpuState* cpu, u32 address, bool short_layout, AxPb* pb) {
  u32 bytes = kAxPbBytes;
  if (!ax_ram_fits(cpu, address, kAxPbBytes)) {
    if (!ax_ram_fits(cpu, address, kAxShortPbBytes)) return false;
    const u32 next = load_be32(ax_ram_at(cpu, address));
    if (!short_layout && ax_ram_offset(next) != u64{ax_ram_offset(address)} + kAxShortPbBytes) return false;
    bytes = kAxShortPbBytes;
  }
  const u8* p = ax_ram_at(cpu, address);
  for (u32 i = 0; i < kAxPbWords; ++i) pb->w[i] = 2 * i < bytes ? load_be16(p + 2 * i) : 0;
  return true;
}

void write_back_pb(CpuState* cpu, u32 address, const AxPb* pb) {
  const u32 off = ax_ram_offset(address);
  ax_ram_will_write(cpu, off, pb->short_layout ? kAxShortPbBytes : kAxPbBytes);
  u8* p = cpu->ram + off;
  for (u32 i = 0; i < kWrittenBackWords; ++i) store_be16(p + 2 * i, pb->w[i]);
  if (pb->short_layout) {
    store_be16(p + 2 * kShortLoopCount, pb->w[kShortLoopCount]);
  } else {
    store_be16(p + 2 * kLoopCount, pb->w[kLoopCount]);
    store_be16(p + 2 * kLpfHistory, pb->w[kLpfHistory]);
  }
}

// Applies sub-frame f's parameter updates; `taken` counts the entries of the
// update list used by earlier sub-frames.
bool apply_updates(CpuState* cpu, AxPb* pb, u32 f, u32* taken) {
  const u32 n = pb->w[kUpdateCounts + f];
  if (n > kMaxUpdates) return false;
  if (n == 0) return true;
  const u64 off = u64{ax_ram_offset(get32(pb, kUpdateList))} + u64{*taken} * 4;
  if (!cpu->ram || off > cpu->ram_size || u64{n} * 4 > cpu->ram_size - off) return false;
  const u8* p = cpu->ram + off;
  for (u32 e = 0; e < n; ++e) {
    const u16 index = load_be16(p + 4 * e);
    if (index >= kAxPbWords) return false;
    pb->w[index] = load_be16(p + 4 * e + 2);
  }
  *taken += n;
  return true;
}

void log_pb(u32 address, const AxPb* pb) {
  std::printf("[AX PB] %08X:", address);
  for (u32 i = 0; i < kPbLogWords; ++i) std::printf(" %04X", pb->w[i]);
  std::printf("\n");
  std::fflush(stdout);
}

}  // namespace

s16 ax_hle_fetch_samples(AxPb* pb, const u8* aram, u32 aram_size) {
  u32 current = get32(pb, kCurAddr);
  const u32 end = get32(pb, kEndAddr);
  const bool loops = pb->w[kLoopFlag] != 0;
  if (current > end) {
    if (!loops) {
      end_voice(pb);
      return 0;
    }
    pb->w[kPredScale] = pb->w[kLoopPredScale];
    current = get32(pb, kLoopAddr);
    if (pb->w[kType] == kTypeStream) {
      const u32 counter = pb->short_layout ? kShortLoopCount : kLoopCount;
      pb->w[counter] = static_cast<u16>(pb->w[counter] + 1);
    } else {
      pb->w[kHist1] = pb->w[kLoopHist1];
      pb->w[kHist2] = pb->w[kLoopHist2];
    }
  }
  s16 sample;
  switch (pb->w[kFormat]) {
    case kFormatPcm16: {
      const u64 byte = u64{current} * 2;
      if (byte >= aram_size || aram_size - byte < 2) return stop_voice(pb, current);
      sample = static_cast<s16>(load_be16(aram + byte));
      break;
    }
    case kFormatPcm8:
      if (current >= aram_size) return stop_voice(pb, current);
      sample = static_cast<s16>(static_cast<u16>(aram[current] << 8));
      break;
    case kFormatAdpcm:
      if (!decode_adpcm(pb, aram, aram_size, &current, &sample)) return stop_voice(pb, current);
      break;
    default:
      return stop_voice(pb, current);
  }
  ++current;
  set32(pb, kCurAddr, current);
  if (current > end && !loops) end_voice(pb);
  return sample;
}

bool ax_hle_process_pbs(CpuState* cpu, u8* aram, u32 aram_size, u32 first) {
  u32 pbs_left = kAxMaxPbs;
  return ax_process_pb_list(cpu, aram, aram_size, first, &pbs_left);
}

bool ax_process_pb_list(CpuState* cpu, u8* aram, u32 aram_size, u32 first, u32* pbs_left) {
  const u64 call = ++ax_mixer.pb_calls;
  if (call <= kPbListLogBudget) {
    std::printf("[AX PB list] address=%08X\n", first);
    std::fflush(stdout);
  }
  bool short_layout = false;
  u32 address = first;
  for (u32 count = 0; address != 0; ++count) {
    if (count == kAxMaxPbs || *pbs_left == 0) return false;
    --*pbs_left;
    AxPb pb;
    if (!read_pb(cpu, address, short_layout, &pb)) return false;
    if (call <= kPbLogCalls && count < kPbLogPerCall) log_pb(address, &pb);
    if (pb.w[kState] == 1) ++ax_mixer.stats.voices;
    const u32 next = get32(&pb, kNext);
    if (u64{ax_ram_offset(next)} == u64{ax_ram_offset(address)} + kAxShortPbBytes) short_layout = true;
    pb.short_layout = short_layout;
    u32 taken = 0;
    for (u32 f = 0; f < kSubFrames; ++f) {
      if (!apply_updates(cpu, &pb, f, &taken)) return false;
      const Routing routing = routing_of(&pb);
      for (u32 s = f * kSubFrameSamples; s < (f + 1) * kSubFrameSamples && pb.w[kState] == 1; ++s)
        mix_sample(&pb, static_cast<int>(s), routing, aram, aram_size);
    }
    write_back_pb(cpu, address, &pb);
    address = next;
  }
  return true;
}
