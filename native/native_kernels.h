// Native kernels: host routines that do the work of a few hot guest loops and
// functions at their fixed guest addresses. Every kernel either declines
// (returns false and changes nothing at all: no register, flag, memory byte,
// budget unit or counter) or leaves every guest register, CR, XER, FPSCR,
// guest RAM, the locked cache and the budget exactly as the translated code
// would have at the same guest address, and sets cpu.pc to the next guest
// address to run.
//
// They are reached three ways: from the replacement table (devices), from
// native_block_entry at the generated block-entry hook sites, and by direct
// calls from generated code (tools/translate/hook_sites.h lists the sites).
#pragma once

#include <atomic>

#include "cpu/cpu_state.h"

// ---- Framework ----

// The one rule every kernel uses to reach guest memory. Bit 31 set: RAM
// (offset = address & 0x3FFFFFFF, so both the 0x8 and the 0xC views work)
// when the whole span lies in RAM; otherwise the CPU record's translate hook
// (the locked cache) when installed; else null.
u8* native_span_pointer(CpuState* cpu, u32 address, u32 length);

// True when the host byte ranges [a, a + alen) and [b, b + blen) overlap.
bool native_spans_overlap(const u8* a, u32 alen, const u8* b, u32 blen);

// Route B: called by generated code at a block-entry hook site after the
// block's charge `cost` and cpu.pc = pc. Refunds the cost and offers the
// address to its kernel; on acceptance counts it and sets dispatch_continue
// when the budget is above -256.
bool native_block_entry(CpuState* cpu, u32 pc, u32 cost);

// Processor-feature families: each caches the fused multiply-add test once
// (-1 untested, then 1 usable or 0). Forcing the test absent (host_features)
// makes every family test again.
enum class NativeFamily : u8 {
  VectorTransform = 0,
  Concat44 = 1,
  Environment = 2,
  Skinning = 3,
  PairedPrimitives = 4,
};
constexpr int kNativeFamilies = 5;
bool native_family_usable(NativeFamily family);

// Counters: only ever increased (relaxed atomics, read by the statistics).
struct NativeCounters {
  std::atomic<u64> floor{0};
  std::atomic<u64> matrix_copy_bytes{0};
  std::atomic<u64> vector_transforms{0};
  std::atomic<u64> loop_vertices{0};
  std::atomic<u64> accumulate{0};
  std::atomic<u64> envmap{0};
  std::atomic<u64> transform{0};
  std::atomic<u64> env_batches{0};
  std::atomic<u64> blend{0};
  std::atomic<u64> block_entries{0};
  std::atomic<u64> concat44{0};
};
extern NativeCounters native_counters;

inline void native_count(std::atomic<u64>& c, u64 n = 1) {
  c.store(c.load(std::memory_order_relaxed) + n, std::memory_order_relaxed);
}

// Test-only: counters to zero and every feature cache back to untested.
void native_kernels_test_reset();

// ---- Read-only accessors (statistics and self-test) ----
u64 native_floor_calls();
u64 native_matrix_copy_bytes();
u64 native_vector_transforms();
u64 paired_skinning_loop_vertices();
u64 paired_skinning_accumulated();
u64 paired_skinning_environment_vertices();
u64 paired_skinning_transformed();
u64 paired_skinning_environment_batches();
u64 paired_skinning_blended();
u64 platform_native_block_entries();
u64 sdk_mtx44_calls();
bool sdk_mtx44_available();
bool paired_skinning_accumulate_available();

// ---- Kernels ----
// Record copy: called after the last store of an iteration of a copy loop.
void native_record_copy(CpuState* cpu, u32 src_reg, u32 dst_reg, u32 cnt_reg);
// after_push: entered at 0x8029D88C after the function's first instruction.
bool native_floor(CpuState* cpu, bool after_push);
// charged: the translated routine has already charged its first block.
bool native_vector_transform(CpuState* cpu, bool charged);
bool sdk_mtx44_concat(CpuState* cpu);
bool paired_skinning_environment_step(CpuState* cpu);
bool paired_skinning_environment_entry(CpuState* cpu, bool resume);
bool paired_skinning_environment_loop(CpuState* cpu);
bool paired_skinning_accumulate_step(CpuState* cpu);
bool paired_skinning_transform_step(CpuState* cpu);
bool paired_skinning_transform_loop(CpuState* cpu);
bool paired_skinning_blend_step(CpuState* cpu);
bool paired_skinning_blend_loop(CpuState* cpu);
bool paired_skinning_step(CpuState* cpu);
