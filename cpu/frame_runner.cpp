#include "cpu/frame_runner.h"

#include <SDL2/SDL_events.h>
#include <SDL2/SDL_timer.h>

#include <algorithm>
#include <cassert>
#include <cfenv>
#include <cstdio>

#include "cpu/chain_links.h"
#include "cpu/device_links.h"
#include "cpu/dispatch.h"
#include "cpu/exceptions.h"
#include "cpu/fpscr.h"
#include "cpu/frame_links.h"
#include "cpu/host_thread.h"
#include "cpu/mem.h"
#include "cpu/profile.h"
#include "cpu/runtime_switches.h"
#include "cpu/slice_loop.h"
#include "shared/bytes.h"
#include "shared/guest_fixed_entries.h"

#if defined(__x86_64__) || defined(__i386__) || defined(_M_X64)
#include <xmmintrin.h>
#define KORVANE_HAVE_MXCSR 1
#endif

std::atomic<int> frame_worker_cancel{0};

namespace {

constexpr u32 kCancelPollMask = 127;   // cancel checks and device ticks every 128 iterations
constexpr u32 kPumpEvery = 2048;
constexpr u32 kRecoveryLogLines = 25;
constexpr u32 kTraceLines = 5;
constexpr u32 kStickyLogFirst = 5;
constexpr u32 kStickyLogEvery = 1000;
constexpr u64 kDvdIdleStep = 864;

u32 g_recoveries = 0;
bool g_link_credit = true;  // off only in tests that compare against the decision at every link
u32 g_vi_retrace_traces = 0;
u32 g_int_discard_traces = 0;
u32 g_sticky_reports[3] = {0, 0, 0};

// Guest words the runner only inspects: straight from RAM, never through the
// device hooks; 0 outside RAM.
u32 peek32(CpuState* cpu, u32 address) {
  const u8* p = mem_direct(cpu, address, 4);
  return p ? load_be32(p) : 0;
}
u16 peek16(CpuState* cpu, u32 address) {
  const u8* p = mem_direct(cpu, address, 2);
  return p ? load_be16(p) : 0;
}

// True when [address, address + size) lies in guest RAM at 0x80000000.
bool in_ram(const CpuState* cpu, u32 address, u32 size) {
  return address >= GC_RAM_BASE && u64{address} - GC_RAM_BASE + size <= cpu->ram_size;
}

u64 counter() { return SDL_GetPerformanceCounter(); }

// The caller's rounding mode and flush-to-zero/denormals-are-zero, put back
// when the job returns (the main thread also runs graphics and mixing code).
struct HostFpEnv {
  int round;
  u32 csr;
};
constexpr u32 kMxcsrFlush = 0x8040;  // FTZ | DAZ

HostFpEnv host_fp_save() {
  HostFpEnv env{std::fegetround(), 0};
#ifdef KORVANE_HAVE_MXCSR
  env.csr = _mm_getcsr();
#endif
  return env;
}

void host_fp_restore(const HostFpEnv& env) {
  if (env.round >= 0 && std::fesetround(env.round) != 0)
    std::fprintf(stderr, "[CPU frame] could not restore the host rounding mode\n");
#ifdef KORVANE_HAVE_MXCSR
  _mm_setcsr((_mm_getcsr() & ~kMxcsrFlush) | (env.csr & kMxcsrFlush));
#endif
}

// The guest's rounding mode and non-IEEE mode on this thread.
void host_fp_apply_guest(const CpuState* cpu) {
  if (!ppc_host_set_rounding(cpu->fpscr & FPSCR_RN))
    std::fprintf(stderr, "[CPU frame] could not set the host rounding mode %u\n", cpu->fpscr & FPSCR_RN);
  ppc_host_set_flush((cpu->fpscr & FPSCR_NI) != 0);
}

// Framed time step: 2, 2, 2, 3 ticks, clamped once at the deadline.
void framed_step(CpuState* cpu, GuestFrameBoundary* b) {
  const u32 t = b->timebase_fraction + 9;
  const u64 step = t >> 2;
  b->timebase_fraction = t & 3;
  if (cpu->timebase < b->deadline && b->deadline - cpu->timebase < step)
    cpu->timebase = b->deadline;
  else
    cpu->timebase += step;
}

// Total unframed time step of iterations 0..j.
u64 unframed_total(u64 j) { return (27 * j + 27) >> 2; }

void drain_gx(CpuState* cpu) {
  const int prev = frame_phase_enter(2);
  gx_pipe_drain(cpu);
  frame_phase_restore(prev);
}

bool callbacks_quiet() { return !hle_callback_in_progress() && hle_callbacks_queued() == 0; }

bool guest_idle(CpuState* cpu) {
  if (cpu->pc != kIdleLoopPc || cpu->exception != 0 || (cpu->msr & MSR_EE) == 0) return false;
  const u32 w = cpu->gpr[13] - 0x63A8u;
  return in_ram(cpu, w, 4) && peek32(cpu, w) == 0;
}

// A guest thread waits on the retrace queue.
bool retrace_waiting(CpuState* cpu) {
  const u32 q = cpu->gpr[13] - 0x6264u;
  if (!in_ram(cpu, q, 8)) return false;
  const u32 x = peek32(cpu, q);
  if (!in_ram(cpu, x, 0x2E8)) return false;
  return peek16(cpu, x + 0x2C8) == 4 && peek32(cpu, x + 0x2DC) == q;
}

enum class FrameEnd { Rendered, Idle };

void end_guest_frame(GuestFrameBoundary* b, FrameEnd how, bool waiting) {
  b->completed += 1;
  b->pending = 0;
  b->finished = 1;
  if (gx_xfb_copy_count != b->xfb_copies_at_start)
    b->submitted += 1;
  else
    b->empty += 1;
  if (how == FrameEnd::Idle && waiting) b->retrace_waits += 1;
  if (b->frame_dispatches > 100000) b->over_base += 1;
  b->dispatches += b->frame_dispatches;
  b->dispatch_frames += 1;
  b->peak_dispatches = std::max(b->peak_dispatches, b->frame_dispatches);
  b->max_dispatches = std::max(b->max_dispatches, b->frame_dispatches);
  if (how == FrameEnd::Rendered) b->rendered_deadline += 1;
}

enum class Step { Run, Skip, End };

// End check and idle handling of a framed iteration.
Step framed_end_or_idle(CpuState* cpu, GuestFrameBoundary* b, u8* tick_needed) {
  const bool idle = guest_idle(cpu);
  const bool quiet = callbacks_quiet();
  if (cpu->timebase >= b->deadline && (cpu->msr & MSR_EE) && cpu->exception == 0 && quiet && !idle &&
      peek32(cpu, kOsCurrentThread) != kStuckThread && gx_xfb_copy_count != b->xfb_copies_at_start && b->pending) {
    end_guest_frame(b, FrameEnd::Rendered, false);
    return Step::End;
  }
  if (!idle || !quiet) return Step::Run;

  drain_gx(cpu);
  ai_stream_audio(cpu);
  dvd_vfs_complete_reads(cpu);
  deliver_external_interrupt(cpu);
  hle_callbacks_dispatch(cpu);
  if (!guest_idle(cpu) || !callbacks_quiet()) return Step::Run;  // an interrupt or callback was entered

  const bool waiting = retrace_waiting(cpu);
  if (b->pending && cpu->timebase >= b->deadline) {
    end_guest_frame(b, FrameEnd::Idle, waiting);
    return Step::End;
  }
  u64 target = video_next_event(cpu, b->deadline);
  if (dvd_vfs_pending_reads() != 0 && cpu->timebase + kDvdIdleStep < target) target = cpu->timebase + kDvdIdleStep;
  if (cpu->timebase < b->deadline) {
    if (target > b->deadline) target = b->deadline;
    if (target <= cpu->timebase) target = cpu->timebase + 1;
    b->idle_jumps += 1;
    b->idle_tb_skipped += target - cpu->timebase;
    cpu->timebase = target;
  }
  *tick_needed = 1;
  return Step::Skip;
}

// Unframed idle skip: jumps to the iteration before the next multiple of 128,
// charging the skipped iterations exactly the time they would have stepped.
bool unframed_idle_skip(CpuState* cpu, u32* i) {
  if (cpu->pc != kIdleLoopPc) return false;
  const u32 r13 = cpu->gpr[13];
  if (!(r13 < GC_RAM_BASE || peek32(cpu, r13 - 0x63A8u) == 0)) return false;
  u32 k = 127 - (*i & kCancelPollMask);
  if (*i + k >= kUnframedQuota) k = kUnframedQuota - 1 - *i;
  cpu->timebase += unframed_total(*i + k) - unframed_total(*i);
  *i += k;
  return true;
}

void thread_switch_point(CpuState* cpu) {
  if (cpu->pc != kThreadSwitchPcA && cpu->pc != kThreadSwitchPcB) return;
  const u32 current = peek32(cpu, kOsCurrentThread);
  const u32 head = peek32(cpu, kOsActiveThreadQueue);
  if (current != head && head >= GC_RAM_BASE) {
    os_context_save(cpu, current);
    os_context_load(cpu, head);
  } else {
    cpu->msr |= MSR_EE;
  }
}

void game_fixes(CpuState* cpu) {
  if (cpu->pc >= 0x801CDFE4u && cpu->pc <= 0x801CE058u) {
    const u32 sp = cpu->gpr[1];
    bool skip = sp < GC_RAM_BASE;
    if (!skip) {
      const u32 w = peek32(cpu, sp + 8);
      skip = w < GC_RAM_BASE || w == cpu->gpr[23];
    }
    if (skip) cpu->pc = 0x801CE05Cu;
  }
  if ((cpu->pc == 0x80212490u || cpu->pc == 0x80212494u) && cpu->gpr[30] == 0xFFFFFFFFu) cpu->pc = 0x802124D0u;
}

void traces(CpuState* cpu) {
  if (cpu->pc == 0x802DCED8u && g_vi_retrace_traces < kTraceLines) {
    ++g_vi_retrace_traces;
    std::printf("[VIRetraceHandler ENTER #%d] r1=0x%08X r13=0x%08X\n", static_cast<int>(g_vi_retrace_traces),
                cpu->gpr[1], cpu->gpr[13]);
    std::fflush(stdout);
  }
  if (cpu->pc == 0x802C397Cu && g_int_discard_traces < kTraceLines) {
    ++g_int_discard_traces;
    std::printf("[INT DISCARD #%d] r4=0x%08X r31=0x%08X\n", static_cast<int>(g_int_discard_traces), cpu->gpr[4],
                cpu->gpr[31]);
    std::fflush(stdout);
  }
  lua_error_trace(cpu);
}

// Program, alignment and machine-check bits have no handler in the runtime
// and no translated code at their vectors: report and drop them, so that the
// recovery below gets the guest going again.
void drop_sticky_exceptions(CpuState* cpu) {
  static const struct {
    u32 bit;
    const char* name;
  } kinds[3] = {{EXC_PROGRAM, "program"}, {EXC_ALIGNMENT, "alignment"}, {EXC_MACHINE_CHECK, "machine check"}};
  for (u32 k = 0; k < 3; ++k) {
    if ((cpu->exception & kinds[k].bit) == 0) continue;
    const u32 n = g_sticky_reports[k]++;
    if (n < kStickyLogFirst || (n + 1) % kStickyLogEvery == 0)
      std::fprintf(stderr,
                   "[Guest exception] %s exception #%u dropped at PC=0x%08X (SRR0=0x%08X SRR1=0x%08X DAR=0x%08X)\n",
                   kinds[k].name, n + 1, cpu->pc, cpu->srr0, cpu->srr1, cpu->dar);
    cpu->exception &= ~kinds[k].bit;
  }
}

void unmapped_recovery(CpuState* cpu, u32 prev_pc) {
  drop_sticky_exceptions(cpu);
  const u32 n = g_recoveries++;
  if (n < kRecoveryLogLines) {
    std::printf("[UNMAPPED #%u] PC=0x%08X (prev_pc=0x%08X, LR=0x%08X SP=0x%08X)\n", n + 1, cpu->pc, prev_pc, cpu->lr,
                cpu->gpr[1]);
    std::fflush(stdout);
  }
  const u32 pc = cpu->pc;
  const u32 lr = cpu->lr;
  const u32 sp = cpu->gpr[1];
  if (in_ram(cpu, lr, 1) && lr != pc) {
    cpu->pc = lr;
    return;
  }
  if (in_ram(cpu, sp, 8)) {
    const u32 saved_lr = peek32(cpu, sp + 4);
    if (in_ram(cpu, saved_lr, 1) && saved_lr != pc) {
      cpu->pc = saved_lr;
      return;
    }
  }
  cpu->pc = prev_pc >= GC_RAM_BASE ? prev_pc + 4 : pc + 4;
}

// Addresses at which the runner acts between slices (idle loop and OS code,
// thread switch points, fixes, traces, the Lua error trace), from the shared
// list. All of them lie in [0x801CDFE4, 0x802DFFFF]; most links land outside
// it and take the one compare.
constexpr bool runner_acts_in_range(u32 pc) {
  for (const GuestAddressRange& r : kRunnerActingRanges)
    if (pc >= r.first && pc <= r.last) return true;
  return false;
}
constexpr bool acting_ranges_inside(u32 first, u32 last) {
  for (const GuestAddressRange& r : kRunnerActingRanges)
    if (r.first < first || r.last > last) return false;
  return true;
}
static_assert(acting_ranges_inside(0x801CDFE4u, 0x802DFFFFu));
static_assert(runner_acts_in_range(kIdleLoopPc) && runner_acts_in_range(kThreadSwitchPcA) &&
              runner_acts_in_range(kThreadSwitchPcB) && runner_acts_in_range(0x802DCED8u) &&
              runner_acts_in_range(0x802C397Cu) && runner_acts_in_range(0x80212490u) &&
              runner_acts_in_range(0x80212494u) && runner_acts_in_range(0x801CDFE4u) &&
              runner_acts_in_range(0x801CE058u) && runner_acts_in_range(0x8026270Cu));
// The one compare made in place at every link.
[[gnu::always_inline]] inline bool runner_acts_at(u32 pc) {
  return pc - 0x801CDFE4u <= 0x802DFFFFu - 0x801CDFE4u && runner_acts_in_range(pc);
}

// The chain decision, made at every link. Every test but the last is a pure
// read, so their order does not change the answer: the ones on the job,
// the context and the CPU record come first, the calls into the devices
// after them; the tick request is made only when everything else grants.
[[gnu::always_inline]] inline bool chain_decision(CpuState* cpu, ChainContext* context) {
  GuestFrameJob* job = context->job;
  GuestFrameBoundary* b = job->boundary;
  if (job->profile || !b) return false;
  const u32 n = *context->iteration + 1;
  if (n >= context->quota) return false;
  if ((n & kCancelPollMask) == 0) return false;
  if ((cpu->msr & MSR_EE) == 0) return false;
  const u64 timebase = cpu->timebase;
  if (timebase >= context->next_event) return false;
  if (runner_acts_at(cpu->pc)) return false;
  if ((pi_cause & pi_mask & ~kPiCauseAlwaysSet) != 0) return false;
  if (!callbacks_quiet()) return false;
  if (dvd_vfs_pending_reads() != 0) return false;
  const u64 step = (b->timebase_fraction + 9) >> 2;
  if (timebase + step >= context->next_event) {
    *context->tick_needed = 1;
    return false;
  }
  framed_step(cpu, b);
  chain_count_grants(context, 1);
  return true;
}

bool chain_adapter(CpuState* cpu, void* context) { return chain_decision(cpu, static_cast<ChainContext*>(context)); }

// Link credit: how many more links, after one the decision has just granted,
// the decision would grant on the refusals that only the iteration and the
// time base can trigger (the quota, the next multiple of 128, the time step
// reaching next_event), all of which follow in closed form. The other inputs
// are the devices' and the record's. The callback ring and the disc reads
// change only through accesses that set the fence, or between slices; the
// interrupt cause can also change through a store to the write-gather pipe
// (a parsed draw-done or token command). Every source of such a change
// revokes the credit as it makes it (cpu/chain_credit.h), and so does every
// write of the MSR that switches interrupts off. The runner acts only at a
// few addresses: that is tested at every link. A host replacement hook
// can act anywhere: no credit with one.
u32 link_credit(const CpuState* cpu, const ChainContext* context) {
  if (cpu->replacement_fn) return 0;
  const u32 i = *context->iteration;
  if (i + 1 >= context->quota) return 0;
  u64 credit = context->quota - i - 1;                     // refusal at the quota
  const u32 to_tick = (128 - ((i + 1) & kCancelPollMask)) & kCancelPollMask;
  credit = std::min<u64>(credit, to_tick);                 // refusal at a multiple of 128
  const GuestFrameBoundary* b = context->job->boundary;
  const u64 timebase = cpu->timebase;
  // m more steps from fraction f add (f + 9m) >> 2 ticks; the m-th link is
  // granted while the time base after it stays below next_event. Links on
  // credit also stay at or before the deadline, so that its clamp never
  // applies to them.
  u64 limit = context->next_event;
  if (timebase < b->deadline) limit = std::min(limit, b->deadline + 1);
  if (timebase >= limit) return 0;
  const u64 room = std::min<u64>(limit - timebase, 4096);  // 127 links need at most 286 ticks
  credit = std::min<u64>(credit, (4 * room - 1 - b->timebase_fraction) / 9);  // refusals at next_event
  return static_cast<u32>(credit);
}

// platform_execute_cpu_slice with the chain decision made in place while
// the installed chain is this runner's adapter; any other chain is called.
// After the decision has granted once in the slice, later links are granted
// on credit (cpu/chain_links.h) while interrupts stay enabled and the target
// is not one the runner acts on, in the slice loop or in place by the chunk
// run; once the credit is used up, or revoked by a change the decision
// would refuse on (cpu/chain_credit.h), the decision is made in full again.
bool frame_slice(CpuState* cpu) {
  ChainLinks& l = chain_links;
  // No credit and no links pending between slices (the slice loop counts
  // those a dispatch took before it returns).
  chain_links_clear(l, 0);
  l.fence = &host_thread_state()->fence;
  l.pi_cause = &pi_cause;
  l.pi_mask = &pi_mask;
  const bool ok = slice_detail::run_slice(cpu, [&l](DispatchChainFn chain, void* context, CpuState* c) {
    if (chain != chain_adapter) return chain(c, context);
    ChainContext* x = static_cast<ChainContext*>(context);
    // The credit test stands here too, before the address test as the
    // decision makes it; the link's own repeat of it folds away.
    if (chain_credit_left(l) && !runner_acts_at(c->pc) &&
        chain_link_on_credit<ChainCounting::kNow>(c, x))
      return true;
    if (!chain_decision(c, x)) return false;
    if (g_link_credit) {
      l.context = x;
      l.boundary = x->job->boundary;
      chain_links_clear(l, l.boundary->timebase_fraction & 3);
      // The marks stay below the top of their range.
      l.credit += std::min(link_credit(c, x), ~u32{0} - 4);
    }
    return true;
  });
  chain_links_clear(l, 0);
  return ok;
}

}  // namespace

bool dispatch_chain_continue(CpuState* cpu, ChainContext* context) { return chain_decision(cpu, context); }

void cpu_frame_run(GuestFrameJob* job) {
  CpuState* cpu = job->cpu;
  GuestFrameBoundary* b = job->boundary;
  HostThreadState* thread = host_thread_state();

  const HostFpEnv caller_fp = host_fp_save();
  thread->pad_snapshot = job->pads;
  host_fp_apply_guest(cpu);
  const int prev_phase = frame_phase_enter(1);
  const u64 t_entry = counter();
  u64 last_pump = t_entry;

  const u32 quota = b ? kFramedQuota : kUnframedQuota;
  u32 i = 0;
  u8 tick_needed = 1;
  u64 next_event = 0;
  bool cancelled = false;

  while (i < quota) {
    if (job->on_worker && (i & kCancelPollMask) == 0 && frame_worker_cancel.load(std::memory_order_relaxed) != 0) {
      cancelled = true;
      break;
    }

    bool crossed = false;
    if (b) {
      framed_step(cpu, b);
      crossed = cpu->timebase >= b->deadline && b->deadline_ticked == 0;
    } else {
      cpu->timebase += (i % 4 == 0) ? 6 : 7;
    }

    if ((i & kCancelPollMask) == 0 || (b && (tick_needed || crossed))) {
      drain_gx(cpu);
      ai_stream_audio(cpu);
      tick_needed = 0;
      if (b) {
        next_event = video_next_event(cpu, b->deadline);
        if (crossed) b->deadline_ticked = 1;
      }
    }

    if (!job->on_worker && i % kPumpEvery == 0) {
      const u64 now = counter();
      const bool throttled = runtime_switch_on(runtime_switches.pump) &&
                             now - last_pump < job->counter_frequency / 120;
      if (!throttled) {
        SDL_PumpEvents();
        const u64 after = counter();
        job->pump_ticks += after - now;
        job->pump_calls += 1;
        last_pump = after;
      }
    }

    dvd_vfs_complete_reads(cpu);
    deliver_external_interrupt(cpu);
    hle_callbacks_dispatch(cpu);

    if (b) {
      const Step s = framed_end_or_idle(cpu, b, &tick_needed);
      if (s == Step::End) break;
      if (s == Step::Skip) {
        ++i;
        continue;
      }
    } else if (unframed_idle_skip(cpu, &i)) {
      ++i;
      continue;
    }

    thread_switch_point(cpu);
    game_fixes(cpu);
    traces(cpu);

    job->dispatch_count += 1;
    if (b) b->frame_dispatches += 1;

    const u32 prev_pc = cpu->pc;
    bool sample = false;
    u64 t_sample = 0;
    if (job->profile) {
      job->profile_seed = job->profile_seed * 1664525u + 1013904223u;
      sample = (job->profile_seed >> 26) == 0;
      if (sample) t_sample = counter();
    }

    ChainContext context{job, &i, quota, next_event, &tick_needed};
    if (b) dispatch_chain = {chain_adapter, &context};
    const bool ok = frame_slice(cpu);
    dispatch_chain = {nullptr, nullptr};
    if (sample) cpu_profile_add(prev_pc, counter() - t_sample);

    if (!ok && !handle_guest_exception(cpu)) unmapped_recovery(cpu, prev_pc);
    job->slice_count += 1;
    ++i;
  }

  if (b && !b->finished && !cancelled && b->pending) b->watchdog_jobs += 1;
  job->run_ticks += counter() - t_entry;
  frame_phase_restore(prev_phase);
  thread->pad_snapshot = nullptr;
  host_fp_restore(caller_fp);
}

void frame_runner_test_link_credit(bool on) { g_link_credit = on; }

void frame_runner_test_reset() {
  g_link_credit = true;
  g_recoveries = 0;
  g_vi_retrace_traces = 0;
  g_int_discard_traces = 0;
  for (u32& n : g_sticky_reports) n = 0;
  frame_worker_cancel.store(0, std::memory_order_relaxed);
  dispatch_chain = {nullptr, nullptr};
  cpu_profile_reset();
}
