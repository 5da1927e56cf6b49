// Test doubles for the console devices the CPU core reaches: no guest address
// has a high-level replacement in the generated programs, and MSR.FP stays set,
// so the lazy floating-point context switch never runs.
#include "cpu/device_links.h"
#include "cpu/dispatch.h"

bool natrun_dispatch_replacement(CpuState*, u32) { return false; }
void os_fpu_context_save(CpuState*, u32) {}
void os_fpu_context_load(CpuState*, u32) {}
