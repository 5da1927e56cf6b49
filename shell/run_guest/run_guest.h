// Runs a loaded guest program through the dispatcher and the translated code
// until it reaches its exit routine. Used by korvane_run_guest and the
// end-to-end tests. The replacement table and the OS floating-point context
// routines of the devices are linked in; no device registers are mapped:
// accesses outside RAM print the unmapped-access warnings and read 0.
#pragma once

#include <cstdio>

#include "cpu/cpu_state.h"

enum class RunGuestStop {
  kExit,       // cpu.pc reached the exit routine
  kNoCode,     // a dispatch found no code for cpu.pc
  kException,  // a guest exception is pending
  kLimit,      // the dispatch limit was reached first
};

struct RunGuestResult {
  RunGuestStop stop;
  u64 dispatches;  // slices run (one dispatch each)
  u64 cycles;      // cycles charged to the budget
};

// The start-up check of the translated code (guest_code_runs_here), then
// cpu_init plus the runtime hooks that need no devices (the fallback
// instruction hook and the special-register hooks). False when the processor
// lacks what the translated code was compiled for or RAM could not be
// allocated.
bool run_guest_init(CpuState* cpu);

// Runs slices from cpu.pc until cpu.pc equals exit_pc, a dispatch fails or
// max_dispatches slices have run. The time base advances by one tick per 12
// charged cycles (486 MHz core clock, 40.5 MHz time base).
RunGuestResult run_guest_until(CpuState* cpu, u32 exit_pc, u64 max_dispatches);

const char* run_guest_stop_name(RunGuestStop stop);

// Prints how the run ended, the special registers and r0-r31.
void run_guest_print_summary(FILE* out, const CpuState& cpu, const RunGuestResult& result);
