// The slice loop and the fresh dispatch, for the two callers that run it:
// platform_execute_cpu_slice (dispatch.cpp) and the frame runner, which
// makes its own chain decision inline instead of through the callback
// pointer. Both run exactly the same steps; only the call of the chain
// differs, and the frame runner takes the inline form only while its own
// adapter is the installed chain.
#pragma once

#include "cpu/chain_links.h"
#include "cpu/dispatch.h"
#include "cpu/host_thread.h"
#include "recompiled/recompiled.h"

namespace slice_detail {

// The counters have one writer, the thread that runs guest code (one at a
// time); the shell only reads them. A plain load and store keeps them
// lock-free words without a locked read-modify-write on every dispatch.
[[gnu::always_inline]] inline void bump(std::atomic<u64>& counter) {
  counter.store(counter.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}

// The chunk dispatcher that runs pc, or null when pc has no translated code.
[[gnu::always_inline]] inline ChunkDispatcherFn translated_code(u32 pc, const ChunkDispatcherFn* table) {
  if (pc & 3u) return nullptr;
  if (pc >= kInitRegionStart && pc < kInitRegionEnd) return init_chunk_dispatcher;
  if (pc >= kTextStart && pc < kTextEnd) return table[guest_chunk_index(pc)];
  return nullptr;
}

// Replacement table, host hook, translated code: the steps tried for one form
// of the address. The slice loop arms the chunk run it starts (and only
// that one) for links in place (cpu/chain_links.h).
template <bool kArm = false>
[[gnu::always_inline]] inline int dispatch_once(CpuState* cpu, u32 pc, const ChunkDispatcherFn* table) {
  if (natrun_dispatch_replacement(cpu, pc)) {
    dispatch_set_fence();
    return 1;
  }
  if (cpu->replacement_fn && cpu->replacement_fn(cpu, pc)) return 1;
  if (ChunkDispatcherFn f = translated_code(pc, table)) {
    cpu->pc = pc;
    if constexpr (kArm) chain_links.armed = 1;
    f(cpu);
    if constexpr (kArm) chain_links.armed = 0;
    return 1;
  }
  return 0;
}

template <bool kArm = false>
[[gnu::always_inline]] inline int dispatch_with(CpuState* cpu, u32 pc, const ChunkDispatcherFn* table) {
  cpu->pc = pc;
  if (dispatch_once<kArm>(cpu, pc, table)) return 1;
  // A physical address below the RAM size is tried once more in its cached
  // (bit 31 set) form.
  if (pc >= cpu->ram_size) return 0;
  const u32 cached = pc | 0x80000000u;
  if (cached == pc) return 0;
  cpu->pc = cached;
  return dispatch_once<kArm>(cpu, cached, table);
}

// The counters of the links a chunk run took in place, in closed form: the
// runner's iteration and dispatch counts and the chain statistics, as the
// slice loop and the decision's grant would have counted them one by one.
inline void count_links_in_place(ChainLinks& l) {
  const u32 n = chain_settle_pending(l);
  chain_count_grants(l.context, n);
  dispatch_stats.calls.store(dispatch_stats.calls.load(std::memory_order_relaxed) + n, std::memory_order_relaxed);
  dispatch_stats.links.store(dispatch_stats.links.load(std::memory_order_relaxed) + n, std::memory_order_relaxed);
}

// The throttled line of a slice ended by uncharged dispatch_continue repeats.
void report_spin(const CpuState* cpu);

// One slice from cpu->pc. ask_chain(fn, context, cpu) asks the installed
// chain whether the slice goes on.
template <class AskChain>
[[gnu::always_inline]] inline bool run_slice(CpuState* cpu, AskChain ask_chain) {
  cpu->budget = static_cast<s64>(quantum.load(std::memory_order_relaxed)) - 256;
  if (dispatch_chain.fn) bump(dispatch_stats.hosts);
  HostThreadState* thread = host_thread_state();
  thread->fence = 0;

  u32 uncharged_repeats = 0;
  for (;;) {
    dispatch_continue = 0;
    s64 budget_before = cpu->budget;
    const bool ok = dispatch_with<true>(cpu, cpu->pc, guest_chunk_dispatch_table) == 1 && cpu->exception == 0;
    if (chain_pending_count(chain_links)) {
      // Links the chunk run took in place: each stands for a dispatch
      // returned and a link granted, and the redispatch guard starts anew.
      count_links_in_place(chain_links);
      uncharged_repeats = 0;
      budget_before = chain_links.budget_at_link;
    }
    if (dispatch_chain.fn) bump(dispatch_stats.calls);
    if (!ok) return false;
    if (cpu->budget <= kBudgetStop) {
      if (dispatch_chain.fn) bump(dispatch_stats.budget_stops);
      return true;
    }
    if (dispatch_continue) {
      uncharged_repeats = cpu->budget == budget_before ? uncharged_repeats + 1 : 0;
      if (uncharged_repeats < kContinueSpinLimit) continue;
      report_spin(cpu);
      return true;
    }
    DispatchChainFn chain = dispatch_chain.fn;
    if (!chain || dispatch_chain_enabled.load(std::memory_order_relaxed) == 0) return true;
    if (thread->fence) {
      bump(dispatch_stats.fence_stops);
      return true;
    }
    if (!ask_chain(chain, dispatch_chain.context, cpu)) return true;
    bump(dispatch_stats.links);
    uncharged_repeats = 0;
  }
}

}  // namespace slice_detail
