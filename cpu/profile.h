// CPU profile: per-guest-word tick sums and sample counts of the dispatch
// iterations the frame runner samples while "CPU_PROFILE" is set, and the
// periodic report of the hottest addresses.
#pragma once

#include <cstddef>

#include "cpu/cpu_state.h"

// One cell per guest word of 0x80000000..0x802FFFFF.
constexpr u32 kProfileCells = 786432;
constexpr u32 kProfileBase = 0x80000000u;
constexpr u32 kProfileEnd = 0x80300000u;
constexpr u32 kProfileReportLines = 20;

struct CpuProfileCell {
  u64 ticks;    // performance-counter ticks of sampled slices started here
  u32 samples;  // sampled slices started here
  u32 reserved;
};
static_assert(sizeof(CpuProfileCell) == 16);
static_assert(offsetof(CpuProfileCell, samples) == 8);

// Cumulative for the whole process; touched only by the thread running guest
// code (and by the report, which the main loop makes while no job runs).
extern CpuProfileCell cpu_profile_table[kProfileCells];

// Adds one sample for a slice that started at pc (ignored outside the range).
void cpu_profile_add(u32 pc, u64 ticks);

// Prints the 20 hottest addresses as "[CPU profile]" lines on standard output
// and replaces "build_test/cpu_profile.csv" with the same rows through the
// atomic file writer (standard output only when the build_test folder does
// not exist; a failed write is reported on standard error). The main loop
// calls it every 5 s while "CPU_PROFILE" is set (shell/stats.h).
void cpu_profile_report(u64 counter_frequency);

// Test-only: zeroes the table.
void cpu_profile_reset();
