// AX command lists: the list walker, the bus commands and the coefficient
// table. The voice work of command 3 is in ax_voice.cpp.
#include "devices/ax.h"

#include <cstdio>
#include <cstring>

#include "devices/ax_math.h"
#include "devices/ax_ram.h"
#include "shared/bytes.h"

AxMixer ax_mixer;

namespace {

constexpr u32 kBufferBytes = kAxBusSamples * 4;  // one 160-sample s32 buffer
constexpr u32 kListLogBudget = 4;
constexpr u32 kListLogWords = 48;
constexpr u32 kCompressorRowBytes = kAxBusSamples * 2;

// Argument words that follow each command word, commands 0..19.
constexpr u8 kArgWords[20] = {2, 5, 2, 0, 4, 4, 2, 2, 10, 2, 0, 0, 0, 3, 4, 0, 4, 2, 4, 12};

// The list being interpreted; command 13 replaces it with another one.
struct ListCursor {
  u16 words[kAxMaxListWords];
  u32 count;
  u32 address;
  u32 index;
  u32 pbs_left;  // PBs the list's command-3 walks may still mix
};

// Outcome of one command.
enum class Step { kNext, kEnd, kFail };

u32 arg_address(const u16* a, int i) { return (u32{a[i]} << 16) | a[i + 1]; }

bool load_list(CpuState* cpu, ListCursor* c, u32 address, u32 words) {
  if (words < 1 || words > kAxMaxListWords || !ax_ram_fits(cpu, address, u64{words} * 2)) return false;
  const u8* p = ax_ram_at(cpu, address);
  for (u32 i = 0; i < words; ++i) c->words[i] = load_be16(p + 2 * i);
  c->count = words;
  c->address = address;
  c->index = 0;
  return true;
}

s32* bus(int i) { return ax_mixer.bus[i]; }

// Writes count buses from `first` on as consecutive s32 buffers (checked).
void store_buses(CpuState* cpu, u32 address, int first, int count) {
  ax_ram_will_write(cpu, ax_ram_offset(address), kBufferBytes * count);
  u8* p = ax_ram_at(cpu, address);
  for (int b = 0; b < count; ++b)
    for (int j = 0; j < kAxBusSamples; ++j) store_be32(p + (b * kAxBusSamples + j) * 4, static_cast<u32>(bus(first + b)[j]));
}

s32 buffer_sample(CpuState* cpu, u32 address, int buffer, int j) {
  return static_cast<s32>(load_be32(ax_ram_at(cpu, address) + (buffer * kAxBusSamples + j) * 4));
}

// Adds consecutive s32 buffers at address into the listed buses (checked).
void add_buffers(CpuState* cpu, u32 address, const int* buses, int count) {
  for (int b = 0; b < count; ++b)
    for (int j = 0; j < kAxBusSamples; ++j) bus(buses[b])[j] = ax_add32(bus(buses[b])[j], buffer_sample(cpu, address, b, j));
}

constexpr int kMainBuses[3] = {kBusMainL, kBusMainR, kBusMainS};

// 0: clear every bus, then optionally start buses at a value with a slope.
Step cmd_clear(CpuState* cpu, const u16* a) {
  std::memset(ax_mixer.bus, 0, sizeof ax_mixer.bus);
  const u32 address = arg_address(a, 0);
  if (address == 0) return Step::kNext;
  if (!ax_ram_fits(cpu, address, 6 * kAxBuses)) return Step::kFail;
  const u8* p = ax_ram_at(cpu, address);
  for (int i = 0; i < kAxBuses; ++i) {
    const u32 start = load_be32(p + 6 * i);
    const s16 delta = static_cast<s16>(load_be16(p + 6 * i + 4));
    if (start == 0) continue;
    for (int j = 0; j < kAxBusSamples; ++j) bus(i)[j] = ax_wrap32(s64{start} + s64{delta} * j);
  }
  return Step::kNext;
}

// 1: three buffers scaled by three group volumes into all nine buses.
Step cmd_add_scaled(CpuState* cpu, const u16* a) {
  const u32 address = arg_address(a, 0);
  if (!ax_ram_fits(cpu, address, 3 * kBufferBytes)) return Step::kFail;
  for (int g = 0; g < 3; ++g)
    for (int b = 0; b < 3; ++b)
      for (int j = 0; j < kAxBusSamples; ++j) {
        s32& s = bus(3 * g + b)[j];
        s = ax_add32(s, ax_wrap32(ax_mul15(a[2 + g], buffer_sample(cpu, address, b, j))));
      }
  return Step::kNext;
}

// 4 and 5: auxiliary buses out to A, effect returns from B into the main buses.
Step cmd_aux(CpuState* cpu, const u16* a, int first_aux) {
  const u32 out = arg_address(a, 0);
  const u32 in = arg_address(a, 2);
  if ((out && !ax_ram_fits(cpu, out, 3 * kBufferBytes)) || (in && !ax_ram_fits(cpu, in, 3 * kBufferBytes)))
    return Step::kFail;
  if (out) store_buses(cpu, out, first_aux, 3);
  if (in) add_buffers(cpu, in, kMainBuses, 3);
  return Step::kNext;
}

// 7 and 17: one buffer into main left (negated for 17) and right.
Step cmd_load_main(CpuState* cpu, const u16* a, bool negate_left) {
  const u32 address = arg_address(a, 0);
  if (!ax_ram_fits(cpu, address, kBufferBytes)) return Step::kFail;
  for (int j = 0; j < kAxBusSamples; ++j) {
    const s32 v = buffer_sample(cpu, address, 0, j);
    bus(kBusMainL)[j] = negate_left ? ax_neg32(v) : v;
    bus(kBusMainR)[j] = v;
    bus(kBusMainS)[j] = 0;
  }
  return Step::kNext;
}

// 14: the final output. Surround as s32 to A; right then left, saturated to
// 16 bits, as one word per sample frame to B.
Step cmd_output(CpuState* cpu, const u16* a) {
  const u32 surround = arg_address(a, 0);
  const u32 stereo = arg_address(a, 2);
  if (!ax_ram_fits(cpu, surround, kBufferBytes) || !ax_ram_fits(cpu, stereo, kBufferBytes)) return Step::kFail;
  ax_ram_will_write(cpu, ax_ram_offset(surround), kBufferBytes);
  ax_ram_will_write(cpu, ax_ram_offset(stereo), kBufferBytes);
  u8* s = ax_ram_at(cpu, surround);
  u8* o = ax_ram_at(cpu, stereo);
  for (int i = 0; i < kAxBusSamples; ++i) {
    const u32 level = ax_abs32(bus(kBusMainL)[i]);
    if (level > ax_mixer.stats.peak) ax_mixer.stats.peak = level;
    store_be32(s + 4 * i, static_cast<u32>(bus(kBusMainS)[i]));
    store_be16(o + 4 * i, static_cast<u16>(ax_sat16(bus(kBusMainR)[i])));
    store_be16(o + 4 * i + 2, static_cast<u16>(ax_sat16(bus(kBusMainL)[i])));
  }
  return Step::kNext;
}

// 16: auxiliary B left/right out to A; two buffers from B added to the main
// left/right buses and replacing auxiliary B left/right.
Step cmd_aux_b_stereo(CpuState* cpu, const u16* a) {
  const u32 out = arg_address(a, 0);
  const u32 in = arg_address(a, 2);
  if (!ax_ram_fits(cpu, out, 2 * kBufferBytes) || !ax_ram_fits(cpu, in, 2 * kBufferBytes)) return Step::kFail;
  store_buses(cpu, out, kBusAuxBL, 2);
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < kAxBusSamples; ++j) {
      const s32 v = buffer_sample(cpu, in, i, j);
      bus(kBusMainL + i)[j] = ax_add32(bus(kBusMainL + i)[j], v);
      bus(kBusAuxBL + i)[j] = v;
    }
  return Step::kNext;
}

// 18: compressor. Loud frames restart the counter at r and use row counter;
// quiet frames count down through rows counter + 10.
Step cmd_compressor(CpuState* cpu, const u16* a) {
  const s64 t = a[0];
  bool quiet = true;
  for (int j = 0; j < kAxBusSamples && quiet; ++j)
    for (int b = kBusMainL; b <= kBusMainR; ++b)
      if (bus(b)[j] < -t || bus(b)[j] > t) quiet = false;
  u64 row;
  if (quiet) {
    if (ax_mixer.compressor == 0) return Step::kNext;
    row = u64{ax_mixer.compressor} + 10;
    --ax_mixer.compressor;
  } else {
    row = ax_mixer.compressor;
    ax_mixer.compressor = a[1];
  }
  const u32 table = arg_address(a, 2);
  const u64 off = ax_ram_offset(table) + row * kCompressorRowBytes;
  if (!cpu->ram || off > cpu->ram_size || kCompressorRowBytes > cpu->ram_size - off) return Step::kFail;
  const u8* gains = cpu->ram + off;
  for (int j = 0; j < kAxBusSamples; ++j) {
    const u16 gain = load_be16(gains + 2 * j);
    for (int b = kBusMainL; b <= kBusMainR; ++b) bus(b)[j] = ax_wrap32(ax_mul15(bus(b)[j], gain));
  }
  return Step::kNext;
}

// 19: auxiliary A out to A, auxiliary B surround out to B, four buffers added
// into main left/right and auxiliary B left/right.
Step cmd_aux_full(CpuState* cpu, const u16* a) {
  const u32 out_a = arg_address(a, 0);
  const u32 out_b = arg_address(a, 2);
  u32 in[4];
  for (int i = 0; i < 4; ++i) in[i] = arg_address(a, 4 + 2 * i);
  if (!ax_ram_fits(cpu, out_a, 3 * kBufferBytes) || !ax_ram_fits(cpu, out_b, kBufferBytes)) return Step::kFail;
  for (u32 c : in)
    if (!ax_ram_fits(cpu, c, kBufferBytes)) return Step::kFail;
  store_buses(cpu, out_a, kBusAuxAL, 3);
  store_buses(cpu, out_b, kBusAuxBS, 1);
  constexpr int kTargets[4] = {kBusMainL, kBusMainR, kBusAuxBL, kBusAuxBR};
  for (int i = 0; i < 4; ++i) add_buffers(cpu, in[i], &kTargets[i], 1);
  return Step::kNext;
}

Step run_command(CpuState* cpu, u8* aram, u32 aram_size, u16 command, const u16* a, ListCursor* c) {
  switch (command) {
    case 0: return cmd_clear(cpu, a);
    case 1: return cmd_add_scaled(cpu, a);
    case 2: ax_mixer.pb_list = arg_address(a, 0); return Step::kNext;
    case 3: return ax_process_pb_list(cpu, aram, aram_size, ax_mixer.pb_list, &c->pbs_left) ? Step::kNext : Step::kFail;
    case 4: return cmd_aux(cpu, a, kBusAuxAL);
    case 5: return cmd_aux(cpu, a, kBusAuxBL);
    case 6: {
      const u32 address = arg_address(a, 0);
      if (!ax_ram_fits(cpu, address, 3 * kBufferBytes)) return Step::kFail;
      store_buses(cpu, address, kBusMainL, 3);
      return Step::kNext;
    }
    case 7: return cmd_load_main(cpu, a, false);
    case 17: return cmd_load_main(cpu, a, true);
    case 9: {
      const u32 address = arg_address(a, 0);
      if (!ax_ram_fits(cpu, address, 3 * kBufferBytes)) return Step::kFail;
      add_buffers(cpu, address, kMainBuses, 3);
      return Step::kNext;
    }
    case 13: {
      const u32 address = arg_address(a, 0);
      const u32 words = a[2];
      return load_list(cpu, c, address, words) ? Step::kNext : Step::kFail;
    }
    case 14: return cmd_output(cpu, a);
    case 15: return Step::kEnd;
    case 16: return cmd_aux_b_stereo(cpu, a);
    case 18: return cmd_compressor(cpu, a);
    case 19: return cmd_aux_full(cpu, a);
    default: return Step::kNext;  // 8, 10, 11, 12: no operation
  }
}

}  // namespace

bool ax_hle_execute(CpuState* cpu, u8* aram, u32 aram_size, u32 list, u32 words) {
  ++ax_mixer.stats.lists;
  ListCursor cursor;
  ListCursor* c = &cursor;
  c->pbs_left = kAxMaxPbs;
  if (!load_list(cpu, c, list, words)) return false;
  if (ax_mixer.stats.lists <= kListLogBudget) {
    std::printf("[AX list] %08X words=%u:", list, words);
    for (u32 i = 0; i < words && i < kListLogWords; ++i) std::printf(" %04X", c->words[i]);
    std::printf("\n");
    std::fflush(stdout);
  }
  for (u32 n = 0; n < kAxMaxCommands; ++n) {
    if (c->index >= c->count) return false;  // ran off the end without command 15
    const u32 at = c->index;
    const u16 command = c->words[at];
    if (command >= sizeof kArgWords) {
      std::fprintf(stderr, "[AX] Unsupported command %04X at %08X word %u\n", command, c->address, at);
      return false;
    }
    const u32 argc = kArgWords[command];
    if (c->count - at - 1 < argc) return false;  // arguments run past the list
    u16 args[12];
    std::memcpy(args, &c->words[at + 1], argc * sizeof(u16));
    c->index = at + 1 + argc;
    switch (run_command(cpu, aram, aram_size, command, args, c)) {
      case Step::kNext: break;
      case Step::kEnd: return true;
      case Step::kFail: return false;
    }
  }
  return false;  // 2,048 commands without an end
}

bool ax_hle_load_coefficients(const char* path) {
  if (!path) return false;
  std::FILE* f = std::fopen(path, "rb");
  if (!f) return false;
  u8 bytes[kAxCoefficients * 2 + 1];
  const size_t got = std::fread(bytes, 1, sizeof bytes, f);
  std::fclose(f);
  if (got != kAxCoefficients * 2) return false;  // shorter, or at least one byte more
  for (int i = 0; i < kAxCoefficients; ++i) ax_mixer.coef[i] = static_cast<s16>(load_be16(bytes + 2 * i));
  ax_mixer.coef_loaded = true;
  return true;
}

bool ax_hle_init_coefficients(const char* path) {
  const bool loaded = ax_hle_load_coefficients(path);
  std::printf("[AX SRC] %s\n", loaded ? "Polyphase coefficients loaded" : "Coefficients unavailable; linear fallback");
  std::fflush(stdout);
  return loaded;
}

void ax_hle_test_reset() { std::memset(&ax_mixer, 0, sizeof ax_mixer); }
