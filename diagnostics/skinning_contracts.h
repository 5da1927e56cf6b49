// The self-test's native-kernel contracts: each runs one guest routine of the
// built-in program twice from byte-identical starting states, once through
// the translated code alone (the reference run) and once with a native
// kernel allowed to take over (the native run), and compares the two
// outcomes byte for byte: guest RAM, the locked cache and the whole CPU
// record (after the reference record's RAM pointer is set to the native
// one's, so that only guest state can differ). Records are zero-filled with
// memset before any field is set, so their padding compares equal too.
//
//   skinning_contracts.cpp        shared run and comparison steps; the SDK
//                                 matrix entry, the per-instruction blend
//                                 step and the small-matrix contracts
//   skinning_slice_contracts.cpp  accumulate (coherent) and environment
//                                 mapping, run in whole scheduler slices
//   skinning_loop_contracts.cpp   rigid transform and two-matrix blend over
//                                 entries, placements, overlaps and modes
//   skinning_benchmarks.cpp       the SKINNING_BENCH timing runs
//
// Every contract returns 0 when all its cases passed and 1 after printing
// the FAIL line of its first failed check.
#pragma once

#include <bit>

#include <cstdint>

#include "cpu/cpu_state.h"
#include "shared/types.h"

int sdk_matrix_entry_contracts();
int paired_skinning_contracts();
int small_matrix_contracts();
int coherent_skinning_contracts();
int environment_skinning_contracts();
// native_entries: the native run only switches `blocks` on and lets the
// generated code hand the loop over (true), or offers the record to the
// kernels itself (false).
int transform_skinning_contracts(bool native_entries);
int blend_skinning_contracts(bool native_entries);

// Timing runs (only when "SKINNING_BENCH" is set): 5,000 repetitions per
// path from the seed record and its 8,192-byte RAM; 0 done or skipped, 1
// after a failed check. They gate on the two paths' checksums, never on time.
int skinning_accumulate_benchmark(const CpuState& seed, const u8* ram);
int transform_skinning_benchmark(const CpuState& seed, const u8* ram);
int environment_skinning_benchmark(const CpuState& seed, const u8* ram);

// ---- Shared pieces of the contracts ----
constexpr u32 kContractReturn = 0x81800000u;  // lr sentinel: the routine has returned
constexpr u32 kContractRamSize = 8192;
// A quiet NaN, the first of the inputs every kernel must decline.
constexpr f64 kQuietNan = std::bit_cast<f64>(0x7FF8000000000000ull);
constexpr u32 kContractLcOffset = 0x60000000u;  // 0x80000xxx + this = 0xE0000xxx
// Chunk addresses whose chunk dispatcher the contracts call: every skinning
// routine lies in one chunk, the SDK concatenation in another.
constexpr u32 kSkinningChunkAt = 0x8024BB18u;
constexpr u32 kConcatChunkAt = 0x802B4D08u;

// Non-null marker for cpu.native_veto: the kernels and the fallback hook's
// shortcuts decline on the record that carries it (the reference run).
extern const uintptr_t kReferenceMarker;

// A single-precision bit pattern as the double a paired-single slot holds.
f64 single_value(u32 bits);
// ppc_fpscr_apply on the record that is about to run.
void contract_apply_fpscr(CpuState* cpu);
// Applies an all-zero record: host back to round-to-nearest, no flush-to-zero.
void contract_host_fp_reset();
// The starting state of the declined-input checks: a zeroed record on the
// contract RAM at pc, FP on, HID2 PSE and LSQE (with the locked cache),
// CTR 2 and every FPR slot 1.0; each check then changes what it tests.
void contract_rejection_state(CpuState* cpu, u8* ram, u32 pc);
// One call of the chunk dispatcher of the chunk that holds `chunk_at`.
void contract_chunk_once(CpuState* cpu, u32 chunk_at);
// The chunk dispatcher again while cpu.pc differs from cpu.lr, at most 1,000
// calls; true when the routine returned.
bool contract_run_to_return(CpuState* cpu, u32 chunk_at);
// platform_execute_cpu_slice while cpu.pc differs from cpu.lr, at most 1,000
// slices, counting them in *calls; false at once when a slice fails.
bool contract_slice_run(CpuState* cpu, u32* calls);
// Locked-cache variant: the memory-mapped and translate hooks on the record.
void contract_lc_hooks(CpuState* cpu);
// Reset the locked cache, then copy the first 8,192 bytes of ram into it.
void contract_lc_fill(const u8* ram);
// True when "SKINNING_BENCH" is set.
bool contract_bench_enabled();

