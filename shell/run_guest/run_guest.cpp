/*
 * Prepares a CPU state and drives it one dispatcher slice at a time. run_guest_init has to succeed
 * first, and the program must be loaded before run_guest_until, which leaves the final registers
 * in the CpuState for the summary to print beside the returned counts. Each slice's used budget is
 * turned into cycles and time base ticks before its success is examined, so a failed slice is
 * charged too.
 */
#include "shell/run_guest/run_guest.h"

#include <cinttypes>

#include "cpu/dispatch.h"
#include "cpu/fallback.h"
#include "cpu/spr.h"
#include "recompiled/recompiled.h"

bool run_guest_init(CpuState* cpu) {
  // The processor check comes first, so no RAM is allocated when the translated code cannot run.
  if (!guest_code_runs_here() || !cpu_init(cpu)) return false;
  cpu->fallback_fn = fallback_instruction_hook;
  cpu->spr_read_fn = spr_read_hook;
  cpu->spr_write_fn = spr_write_hook;
  return true;
}

RunGuestResult run_guest_until(CpuState* cpu, u32 exit_pc, u64 max_dispatches) {
  RunGuestResult r{RunGuestStop::kLimit, 0, 0};
  u64 tick_remainder = 0;
  while (r.dispatches < max_dispatches) {
    // Tested before the slice: a start at exit_pc ends with 0 dispatches.
    if (cpu->pc == exit_pc) {
      r.stop = RunGuestStop::kExit;
      return r;
    }
    const bool ok = platform_execute_cpu_slice(cpu);
    ++r.dispatches;
    // The slice starts at quantum - 256; what it used up is the charge.
    const s64 start = static_cast<s64>(quantum.load(std::memory_order_relaxed)) - 256;
    // Signed, so an overrun budget counts in full: a quantum of 1000 starts at 744, and a budget
    // left at -6 charges 750.
    const s64 charged = start - cpu->budget;
    if (charged > 0) {
      r.cycles += static_cast<u64>(charged);
      // The remainder carries over between slices: 750 cycles give 62 ticks and leave 6, so
      // another 750 give 63.
      tick_remainder += static_cast<u64>(charged);
      cpu->timebase += tick_remainder / 12;
      tick_remainder %= 12;
    }
    if (!ok) {
      r.stop = cpu->exception ? RunGuestStop::kException : RunGuestStop::kNoCode;
      return r;
    }
  }
  // The last permitted slice may have landed on exit_pc, which the loop no longer tests.
  if (cpu->pc == exit_pc) r.stop = RunGuestStop::kExit;
  return r;
}

const char* run_guest_stop_name(RunGuestStop stop) {
  switch (stop) {
    case RunGuestStop::kExit:
      return "reached the exit routine";
    case RunGuestStop::kNoCode:
      return "no code for the guest address";
    case RunGuestStop::kException:
      return "guest exception pending";
    case RunGuestStop::kLimit:
      return "dispatch limit reached";
  }
  return "?";
}

void run_guest_print_summary(FILE* out, const CpuState& cpu, const RunGuestResult& r) {
  std::fprintf(out, "[Run guest] %s at PC=0x%08X after %" PRIu64 " dispatches, %" PRIu64 " cycles\n",
               run_guest_stop_name(r.stop), cpu.pc, r.dispatches, r.cycles);
  std::fprintf(out, "[Run guest] LR=0x%08X CTR=0x%08X CR=0x%08X XER=0x%08X MSR=0x%08X FPSCR=0x%08X\n", cpu.lr,
               cpu.ctr, cpu.cr, cpu.xer, cpu.msr, cpu.fpscr);
  std::fprintf(out, "[Run guest] SRR0=0x%08X SRR1=0x%08X exception=0x%X TB=0x%016" PRIX64 "\n", cpu.srr0, cpu.srr1,
               cpu.exception, cpu.timebase);
  for (int i = 0; i < 32; i += 4) {
    std::fprintf(out, "[Run guest] r%-2d=0x%08X r%-2d=0x%08X r%-2d=0x%08X r%-2d=0x%08X\n", i, cpu.gpr[i], i + 1,
                 cpu.gpr[i + 1], i + 2, cpu.gpr[i + 2], i + 3, cpu.gpr[i + 3]);
  }
}
