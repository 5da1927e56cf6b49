// Doubles for the device-side routines the CPU core's exception code links
// against; the floating-point template tests never reach them.
#include "cpu/cpu_state.h"

void os_fpu_context_save(CpuState*, u32) {}
void os_fpu_context_load(CpuState*, u32) {}
