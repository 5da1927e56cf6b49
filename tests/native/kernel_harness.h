// Comparison harness of the native kernels: the same guest call run twice
// from one starting state, once through translated code only (the
// reference: the blocks switch off, dispatch_guest_pc_direct) and once the
// way the runtime runs it (dispatch_guest_pc: replacement table, hooks,
// kernels), each with the slice loop's rule: a new slice (the budget back at
// slice_budget) when a dispatch ends with the budget at or below -256. Both
// stop when pc reaches the return address; then the whole CPU record, RAM
// and the locked cache must be byte-identical, and both runs must have
// charged the same number of budget units in total.
//
// The budget field itself is compared through that total: a kernel may end
// its dispatch at a place where the translated code goes on (a loop exit
// reached with the budget spent, a replacement-table entry that sets the
// fence), so the runs can start their slices at different places; what must
// agree is every unit charged. Where a kernel stops and what it leaves in the
// budget at that place is checked by the kernels' own tests. A fence does
// not start a new slice here (the budget is carried across it). The locked
// cache is one per process, so it is saved before the reference run and put
// back for the native run.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "cpu/cpu_state.h"
#include "cpu/dispatch.h"
#include "cpu/host_thread.h"
#include "cpu/locked_cache.h"
#include "cpu/fpscr.h"
#include "cpu/runtime_switches.h"
#include "native/native_kernels.h"

// Every process-wide switch and state a kernel test touches, back at its
// default: the tuning switches, the kernels' counters and feature results,
// the dispatcher, fast_float and the locked cache.
inline void kernel_test_reset() {
  runtime_switches_test_reset();
  native_kernels_test_reset();
  dispatch_test_reset();
  fpscr_test_reset();
  locked_cache_reset();
}

// The fallback hook of the runs: the guest routines hand only data-cache
// stores (dcbst) to it, which have no guest-visible effect, so it steps past
// the instruction.
inline void harness_step_over(CpuState* cpu, u32, u32 pc) { cpu->pc = pc + 4; }

struct KernelHarness {
  CpuState ref;
  CpuState run;
  s64 slice_budget = 1024;
  // Units charged by the last execute() of each record.
  s64 charged_ref = 0;
  s64 charged_run = 0;
  u64 max_dispatches = 1u << 20;

  bool init() {
    if (!cpu_init(&ref)) return false;
    if (!cpu_init(&run)) return false;
    ref.fallback_fn = harness_step_over;
    run.fallback_fn = harness_step_over;
    return true;
  }
  void release() {
    cpu_release(&ref);
    cpu_release(&run);
  }
  // Copies the prepared reference state (registers and RAM) to the second run.
  void mirror() {
    u8* ram = run.ram;
    std::memcpy(&run, &ref, sizeof ref);
    run.ram = ram;
    std::memcpy(run.ram, ref.ram, ref.ram_size);
  }

  // Runs one record until pc == stop; false when a dispatch found no code or
  // the dispatch limit was reached.
  bool execute(CpuState* cpu, bool native, u32 stop) {
    const u8 blocks = runtime_switches.blocks.load();
    if (!native) runtime_switches.blocks.store(0);
    bool ok = true;
    u64 n = 0;
    s64& charged = native ? charged_run : charged_ref;
    charged = 0;
    s64 slice_start = cpu->budget;
    while (cpu->pc != stop && cpu->exception == 0) {
      if (++n > max_dispatches) {
        ok = false;
        break;
      }
      dispatch_continue = 0;
      host_thread_state()->fence = 0;
      const int ran = native ? dispatch_guest_pc(cpu, cpu->pc) : dispatch_guest_pc_direct(cpu, cpu->pc);
      if (!ran) {
        ok = false;
        break;
      }
      if (cpu->budget <= kBudgetStop) {
        charged += slice_start - cpu->budget;
        cpu->budget = slice_start = slice_budget;
      }
    }
    charged += slice_start - cpu->budget;
    runtime_switches.blocks.store(blocks);
    return ok;
  }

  // Both runs from the prepared state; the comparison as a gtest assertion.
  ::testing::AssertionResult compare(u32 stop) {
    mirror();
    u8* lc = locked_cache_pointer(kLockedCacheBase, kLockedCacheSize);
    std::string lc_start(reinterpret_cast<const char*>(lc), kLockedCacheSize);
    if (!execute(&ref, false, stop)) return ::testing::AssertionFailure() << "reference run did not return";
    std::string lc_ref(reinterpret_cast<const char*>(lc), kLockedCacheSize);
    std::memcpy(lc, lc_start.data(), kLockedCacheSize);
    if (!execute(&run, true, stop)) return ::testing::AssertionFailure() << "native run did not return";
    if (std::memcmp(lc, lc_ref.data(), kLockedCacheSize) != 0) return ::testing::AssertionFailure() << "locked cache differs";
    if (ref.pc != stop) return ::testing::AssertionFailure() << "reference run stopped at 0x" << std::hex << ref.pc;
    if (charged_ref != charged_run)
      return ::testing::AssertionFailure() << "charged " << charged_ref << " units translated, " << charged_run << " native";
    CpuState a, b;
    std::memcpy(&a, &ref, sizeof a);
    std::memcpy(&b, &run, sizeof b);
    b.ram = a.ram;
    b.budget = a.budget;
    if (std::memcmp(&a, &b, sizeof a) != 0) {
      std::string what;
      for (size_t i = 0; i < sizeof a; ++i)
        if (reinterpret_cast<const u8*>(&a)[i] != reinterpret_cast<const u8*>(&b)[i]) {
          what = "record differs at offset " + std::to_string(i);
          break;
        }
      return ::testing::AssertionFailure() << what << " (budget " << ref.budget << " vs " << run.budget << ")";
    }
    for (u32 i = 0; i < ref.ram_size; ++i)
      if (ref.ram[i] != run.ram[i]) return ::testing::AssertionFailure() << "RAM differs at 0x" << std::hex << i;
    return ::testing::AssertionSuccess();
  }
};
