// The frame runner: runs the guest for one host frame as CPU slices, stepping
// the time base, ticking the devices, delivering interrupts and callbacks,
// skipping idle time and recovering from addresses without code.
#pragma once

#include <atomic>

#include "cpu/chain_links.h"
#include "cpu/cpu_state.h"
#include "cpu/frame_records.h"

// Runs one job; everything is reported through the job and its boundary.
void cpu_frame_run(GuestFrameJob* job);

// The chain callback of framed runs: grants one more dispatch (standing for
// one runner iteration) while nothing is due.
bool dispatch_chain_continue(CpuState* cpu, ChainContext* context);

// Guest addresses the runner acts on.
constexpr u32 kIdleLoopPc = 0x802C7A44u;
constexpr u32 kThreadSwitchPcA = 0x802C7874u;
constexpr u32 kThreadSwitchPcB = 0x8022BD44u;
constexpr u32 kOsActiveThreadQueue = 0x800000DCu;
constexpr u32 kStuckThread = 0x80667F08u;

// Pending bits that nothing in the runtime completes (program, alignment,
// machine check). A failed slice that leaves one of them pending logs it,
// clears it and goes through the unmapped recovery; otherwise every later
// slice would end after its first dispatch for ever.
constexpr u32 kStickyExceptionBits = EXC_PROGRAM | EXC_ALIGNMENT | EXC_MACHINE_CHECK;

// Test-only: clears the recovery and trace counters, the cancel flag and the
// profile table, and turns the link credit back on.
void frame_runner_test_reset();
// Test-only: with false every link is decided in full, as a reference for
// the links granted on credit.
void frame_runner_test_link_credit(bool on);
