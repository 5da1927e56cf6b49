// AX mixer: runs the audio library's DSP command lists on the host. A list
// clears and fills nine 160-sample buses (5 ms at 32 kHz), mixes every
// running voice described by a parameter block (PB) in guest RAM from its
// samples in ARAM (DSP-ADPCM, PCM16 or PCM8, looping), resamples it
// (4-tap polyphase filter or linear), applies the envelope and an optional
// low-pass filter, and writes the results back to guest RAM.
//
// All arithmetic is integer: products and sums in 64 bits, arithmetic
// shifts, saturation only where stated, bus sums wrap in 32 bits. Every
// address, count and length a list carries is checked against guest RAM and
// ARAM before it is used.
#pragma once

#include "cpu/cpu_state.h"

constexpr int kAxBuses = 9;
constexpr int kAxBusSamples = 160;
constexpr int kAxCoefficients = 2048;  // 4 sets x 128 phases x 4 taps
constexpr u32 kAxPbWords = 122;        // 244-byte PB
constexpr u32 kAxPbBytes = 244;
constexpr u32 kAxShortPbBytes = 236;   // older layout: no low-pass filter
constexpr u32 kAxMaxListWords = 512;
constexpr u32 kAxMaxCommands = 2048;
constexpr u32 kAxMaxPbs = 1024;

// Bus numbers.
enum AxBus : int {
  kBusMainL, kBusMainR, kBusMainS,
  kBusAuxAL, kBusAuxAR, kBusAuxAS,
  kBusAuxBL, kBusAuxBR, kBusAuxBS,
};

// One PB as the mixer works on it: a local copy of its 122 words (guest
// order already swapped to host values) and the layout it was read in.
struct AxPb {
  u16 w[kAxPbWords];
  bool short_layout;  // 236-byte layout: loop counter at 0xBA, no low-pass
};

// Counters shown by the audio statistics line.
struct AxStats {
  u64 lists;   // command lists run (counted before they are checked)
  u64 voices;  // running voices found
  u64 ended;   // voices that reached their end
  u32 peak;    // largest absolute main-left output sample
};

struct AxMixer {
  s32 bus[kAxBuses][kAxBusSamples];
  s16 coef[kAxCoefficients];
  bool coef_loaded;
  u32 compressor;  // command 18's counter
  u32 pb_list;     // remembered by command 2
  u64 pb_calls;    // PB-list runs, for their log lines
  AxStats stats;
};
extern AxMixer ax_mixer;

// Loads the polyphase table: the file must hold exactly 4,096 bytes of
// big-endian values. On failure the table and its loaded flag are unchanged.
bool ax_hle_load_coefficients(const char* path);

// Start-up: loads the table from path (null when the data-file search found
// nothing) and prints which interpolation polyphase voices will use.
bool ax_hle_init_coefficients(const char* path);

// Runs one command list of `words` 16-bit words at guest `list`; false when
// the list is malformed or a command fails (work done so far stays).
bool ax_hle_execute(CpuState* cpu, u8* aram, u32 aram_size, u32 list, u32 words);

// Command 3: mixes the PB list starting at `first` into the buses.
bool ax_hle_process_pbs(CpuState* cpu, u8* aram, u32 aram_size, u32 first);

// The same walk charged to a budget of PBs shared by every command 3 of one
// list: 1,024 PBs per walk alone would let a list of 506 walks mix 500,000
// voices. A PB past the budget fails the walk like a 1,025th PB does.
bool ax_process_pb_list(CpuState* cpu, u8* aram, u32 aram_size, u32 first, u32* pbs_left);

// The next input sample of a voice; may stop or loop it.
s16 ax_hle_fetch_samples(AxPb* pb, const u8* aram, u32 aram_size);

// Test-only: clears the buses, table, counters and log budgets.
void ax_hle_test_reset();
