#include "cpu/dispatch.h"

#include <cstdio>

#include "cpu/host_thread.h"
#include "recompiled/recompiled.h"

u8 dispatch_continue = 0;
std::atomic<u32> quantum{kQuantumDefault};
DispatchChain dispatch_chain = {nullptr, nullptr};
std::atomic<u8> dispatch_chain_enabled{1};
DispatchStats dispatch_stats = {};

namespace {

constexpr u32 kSpinLogFirst = 5;
constexpr u32 kSpinLogEvery = 1024;
u32 g_spin_reports = 0;

// The counters have one writer, the thread that runs guest code (one at a
// time); the shell only reads them. A plain load and store keeps them
// lock-free words without a locked read-modify-write on every dispatch.
void bump(std::atomic<u64>& counter) {
  counter.store(counter.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}

// The chunk dispatcher that runs pc, or null when pc has no translated code.
ChunkDispatcherFn translated_code(u32 pc, const ChunkDispatcherFn* table) {
  if (pc & 3u) return nullptr;
  if (pc >= kInitRegionStart && pc < kInitRegionEnd) return init_chunk_dispatcher;
  if (pc >= kTextStart && pc < kTextEnd) return table[guest_chunk_index(pc)];
  return nullptr;
}

// Replacement table, host hook, translated code: the steps tried for one form
// of the address.
[[gnu::always_inline]] inline int dispatch_once(CpuState* cpu, u32 pc, const ChunkDispatcherFn* table) {
  if (natrun_dispatch_replacement(cpu, pc)) {
    host_thread_state()->fence = 1;
    return 1;
  }
  if (cpu->replacement_fn && cpu->replacement_fn(cpu, pc)) return 1;
  if (ChunkDispatcherFn f = translated_code(pc, table)) {
    cpu->pc = pc;
    f(cpu);
    return 1;
  }
  return 0;
}

[[gnu::always_inline]] inline int dispatch_with(CpuState* cpu, u32 pc, const ChunkDispatcherFn* table) {
  cpu->pc = pc;
  if (dispatch_once(cpu, pc, table)) return 1;
  // A physical address below the RAM size is tried once more in its cached
  // (bit 31 set) form.
  if (pc >= cpu->ram_size) return 0;
  const u32 cached = pc | 0x80000000u;
  if (cached == pc) return 0;
  cpu->pc = cached;
  return dispatch_once(cpu, cached, table);
}

}  // namespace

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
  cpu->budget = static_cast<s64>(quantum.load(std::memory_order_relaxed)) - 256;
  if (dispatch_chain.fn) bump(dispatch_stats.hosts);
  HostThreadState* thread = host_thread_state();
  thread->fence = 0;

  u32 uncharged_repeats = 0;
  for (;;) {
    dispatch_continue = 0;
    const s64 budget_before = cpu->budget;
    const bool ok = dispatch_guest_pc(cpu, cpu->pc) == 1 && cpu->exception == 0;
    if (dispatch_chain.fn) bump(dispatch_stats.calls);
    if (!ok) return false;
    if (cpu->budget <= kBudgetStop) {
      if (dispatch_chain.fn) bump(dispatch_stats.budget_stops);
      return true;
    }
    if (dispatch_continue) {
      uncharged_repeats = cpu->budget == budget_before ? uncharged_repeats + 1 : 0;
      if (uncharged_repeats < kContinueSpinLimit) continue;
      const u32 n = g_spin_reports++;
      if (n < kSpinLogFirst || n % kSpinLogEvery == 0)
        std::fprintf(stderr,
                     "[Dispatch] dispatch_continue repeated %u times without charging the budget at "
                     "PC=0x%08X; ending the slice (#%u)\n",
                     kContinueSpinLimit, cpu->pc, n + 1);
      return true;
    }
    DispatchChainFn chain = dispatch_chain.fn;
    if (!chain || dispatch_chain_enabled.load(std::memory_order_relaxed) == 0) return true;
    if (thread->fence) {
      bump(dispatch_stats.fence_stops);
      return true;
    }
    if (!chain(cpu, dispatch_chain.context)) return true;
    bump(dispatch_stats.links);
    uncharged_repeats = 0;
  }
}

bool chain_until_return(CpuState* cpu, void* /*context*/) { return cpu->pc != cpu->lr; }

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
}
