// The dispatcher and the CPU slice loop: turns the guest address in cpu->pc
// into host execution (replacement table, host replacement hook, translated
// code) and runs dispatches one after another against a cycle budget.
#pragma once

#include <atomic>
#include <cstddef>

#include "cpu/cpu_state.h"
#include "shared/guest_budget.h"

// Set by native routines (kernels, hook sites, kernel-backed replacements and
// the fallback hook's cache shortcuts) after they did guest work, so that the
// slice dispatches again at once, always through dispatch_request_continue
// (cpu/chain_credit.h), which also ends the links on credit. The slice
// clears it before every dispatch.
extern u8 dispatch_continue;

// Cycles per slice. Written by the tuning refresh on the main thread while a
// frame may run on the worker, hence atomic; always within 64..4096.
extern std::atomic<u32> quantum;
constexpr u32 kQuantumDefault = 1024;
constexpr u32 kQuantumMin = 64;
constexpr u32 kQuantumMax = 4096;

// kBudgetStop, the budget at or below which a slice (and generated code)
// stops, is in shared/guest_budget.h.

// The dispatch chain: a callback the caller of a slice installs for the
// duration of that slice; asked whether the slice may go on after a dispatch.
using DispatchChainFn = bool (*)(CpuState* cpu, void* context);
struct DispatchChain {
  DispatchChainFn fn;
  void* context;
};
static_assert(sizeof(DispatchChain) == 2 * sizeof(void*));
static_assert(offsetof(DispatchChain, fn) == 0);
static_assert(offsetof(DispatchChain, context) == sizeof(void*));
extern DispatchChain dispatch_chain;

// Switch of the dispatch chain (config/dispatch_chain.cfg); when 0 the chain
// is never asked. Written by the main thread's once-a-second refresh.
extern std::atomic<u8> dispatch_chain_enabled;

// Counters of the dispatch chain, only ever incremented here.
struct DispatchStats {
  std::atomic<u64> hosts;         // slices started with a chain installed
  std::atomic<u64> calls;         // dispatches returned with a chain installed
  std::atomic<u64> links;         // continuations granted by the chain
  std::atomic<u64> budget_stops;  // slices ended by the budget with a chain installed
  std::atomic<u64> fence_stops;   // chain not asked because the fence flag was set
};
// The shell reads the counters from the main thread while a frame may run on
// the worker: lock-free words, one after another.
static_assert(std::atomic<u64>::is_always_lock_free);
static_assert(sizeof(DispatchStats) == 5 * sizeof(u64));
static_assert(offsetof(DispatchStats, hosts) == 0);
static_assert(offsetof(DispatchStats, calls) == 8);
static_assert(offsetof(DispatchStats, links) == 16);
static_assert(offsetof(DispatchStats, budget_stops) == 24);
static_assert(offsetof(DispatchStats, fence_stops) == 32);
extern DispatchStats dispatch_stats;

// Provided by the console devices: performs the high-level replacement at pc,
// if there is one, and reports whether it handled the call.
bool natrun_dispatch_replacement(CpuState* cpu, u32 pc);

// 1 when something ran for pc, 0 when no code exists for it.
int dispatch_guest_pc(CpuState* cpu, u32 pc);
// The same, through the translated code's second chunk dispatcher table.
int dispatch_guest_pc_reference(CpuState* cpu, u32 pc);
// Translated code only (no replacement, hook or physical retry); cpu->pc is
// left untouched when it returns 0.
int dispatch_guest_pc_direct(CpuState* cpu, u32 pc);

// One dispatch at cpu->pc through the reference table, whatever the count;
// true when it dispatched and no exception is pending afterwards.
bool natrun_run_blocks(CpuState* cpu, u32 count);

// Sets the quantum when 64 <= value <= 4096; other values are ignored.
void platform_set_quantum(u32 value);

// Runs one slice from cpu->pc; false when a dispatch found no code or an
// exception is pending, true when the slice ended normally.
bool platform_execute_cpu_slice(CpuState* cpu);

// Chain callback that continues while cpu->pc differs from cpu->lr.
bool chain_until_return(CpuState* cpu, void* context);

// A slice gives up after this many back-to-back redispatches requested through
// dispatch_continue that charged nothing to the budget: a routine that asks
// for another dispatch without doing (or charging) work would otherwise keep
// the slice spinning for ever.
constexpr u32 kContinueSpinLimit = 1u << 20;

// Test-only: quantum 1024, chain removed and enabled, counters and
// dispatch_continue cleared, spin-warning counter reset.
void dispatch_test_reset();
