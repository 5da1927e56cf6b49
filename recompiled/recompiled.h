// The contract between the CPU core and the translated guest code: function
// kinds, the code ranges (shared/guest_code_ranges.h) and the tables the
// dispatcher reads. Generated code includes this header.
#pragma once

#include "cpu/cpu_state.h"
#include "shared/guest_code_ranges.h"

// A guest block function serves one 128-byte guest window (or half window).
// `next` receives the continuation: 0 stop, 1 return through the link
// register, otherwise a guest address inside the same chunk.
using GuestBlockFn = void (*)(CpuState* cpu, u32 pc, u32* next);
// A chunk dispatcher runs one 16 KiB guest chunk from cpu->pc.
using ChunkDispatcherFn = void (*)(CpuState* cpu);

constexpr u32 kChunkSize = 0x4000u;
constexpr u32 kChunkCount = 184;
constexpr u32 kInitWindows = 8;
constexpr u32 kBlockTableSize = 23860;
constexpr u32 kGuestWindows = 23677;

// Block table: the init chunk's 8 windows, then chunk k at 8 + 130 * k with
// its 129 windows (62 for the last chunk) and one null entry after each of
// chunks 0..182.
extern const GuestBlockFn guest_block_table[kBlockTableSize];
// Chunk dispatcher table, indexed by (pc - kTextStart) >> 14, and its second
// identical copy read by the reference dispatch paths.
extern const ChunkDispatcherFn guest_chunk_dispatch_table[kChunkCount];
extern const ChunkDispatcherFn guest_chunk_dispatch_table_ref[kChunkCount];

void init_chunk_dispatcher(CpuState* cpu);

inline u32 guest_chunk_index(u32 pc) { return (pc - kTextStart) >> 14; }
inline u32 guest_block_table_index(u32 pc) {
  if (pc < kInitRegionEnd) return (pc - kInitRegionStart) >> 7;
  const u32 k = guest_chunk_index(pc);
  const u32 chunk_start = kTextStart + k * kChunkSize;
  return 8 + 130 * k + ((pc >> 7) - (chunk_start >> 7));
}

// Whether the generated code was compiled to use MOVBE for its byte-swapping
// loads and stores (the build's KORVANE_HOST_MOVBE).
extern const bool guest_code_uses_movbe;
// The check every program that runs translated code makes at start-up,
// before any of it runs: true when this processor has what the code was
// compiled for; otherwise false, with one line on standard error.
bool guest_code_runs_here();

// Runtime routine for instructions left to the fallback hook (cpu/exceptions).
void ppc_unhandled_instruction(CpuState* cpu, u32 instruction, u32 pc);
