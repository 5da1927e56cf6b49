/*
 * Runs guest code by address, once or as a budgeted slice, and holds state that slices share: the
 * quantum, the chain and its counters. The single-dispatch entry points differ in the chunk table
 * they search and in whether they go through dispatch_with or call the translated function
 * directly. Whole slices run in slice_detail::run_slice, which is handed a small adapter for
 * asking the chain.
 */
#include "cpu/dispatch.h"

#include <cstdio>

#include "cpu/chain_links.h"
#include "cpu/host_thread.h"
#include "cpu/slice_loop.h"
#include "recompiled/recompiled.h"

std::atomic<u32> quantum{kQuantumDefault};
DispatchChain dispatch_chain = {nullptr, nullptr};
std::atomic<u8> dispatch_chain_enabled{1};
DispatchStats dispatch_stats = {};

namespace {

constexpr u32 kSpinLogFirst = 5;
constexpr u32 kSpinLogEvery = 1024;
u32 g_spin_reports = 0;

}  // namespace

using slice_detail::dispatch_with;
using slice_detail::translated_code;

void slice_detail::report_spin(const CpuState* cpu) {
  const u32 n = g_spin_reports++;
  // Reports #1 to #5 are printed, then #1025, #2049 and so on, so a routine that keeps spinning
  // does not flood stderr.
  if (n < kSpinLogFirst || n % kSpinLogEvery == 0)
    std::fprintf(stderr,
                 "[Dispatch] dispatch_continue repeated %u times without charging the budget at "
                 "PC=0x%08X; ending the slice (#%u)\n",
                 kContinueSpinLimit, cpu->pc, n + 1);
}

int dispatch_guest_pc(CpuState* cpu, u32 pc) { return dispatch_with(cpu, pc, guest_chunk_dispatch_table); }

int dispatch_guest_pc_reference(CpuState* cpu, u32 pc) {
  return dispatch_with(cpu, pc, guest_chunk_dispatch_table_ref);
}

int dispatch_guest_pc_direct(CpuState* cpu, u32 pc) {
  ChunkDispatcherFn f = translated_code(pc, guest_chunk_dispatch_table_ref);
  if (!f) return 0;
  cpu->pc = pc;
  f(cpu);
  return 1;
}

bool natrun_run_blocks(CpuState* cpu, u32 /*count*/) {
  const int ran = dispatch_guest_pc_reference(cpu, cpu->pc);
  return ran == 1 && cpu->exception == 0;
}

void platform_set_quantum(u32 value) {
  if (value >= kQuantumMin && value <= kQuantumMax) quantum.store(value, std::memory_order_relaxed);
}

bool platform_execute_cpu_slice(CpuState* cpu) {
  return slice_detail::run_slice(cpu, [](DispatchChainFn chain, void* context, CpuState* c) { return chain(c, context); });
}

// lr is read afresh on each call, so guest code that changes lr also moves the address at which
// the chain stops.
bool chain_until_return(CpuState* cpu, void* /*context*/) { return cpu->pc != cpu->lr; }

// Call only while no slice runs: dispatch_continue, dispatch_chain and g_spin_reports are plain
// variables.
void dispatch_test_reset() {
  dispatch_continue = 0;
  quantum.store(kQuantumDefault, std::memory_order_relaxed);
  dispatch_chain = {nullptr, nullptr};
  dispatch_chain_enabled.store(1, std::memory_order_relaxed);
  dispatch_stats.hosts.store(0, std::memory_order_relaxed);
  dispatch_stats.calls.store(0, std::memory_order_relaxed);
  dispatch_stats.links.store(0, std::memory_order_relaxed);
  dispatch_stats.budget_stops.store(0, std::memory_order_relaxed);
  dispatch_stats.fence_stops.store(0, std::memory_order_relaxed);
  g_spin_reports = 0;
  chain_links_test_reset();
}
