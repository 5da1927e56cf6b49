// Doubles for the device routines the exception code links against; the
// quantized accesses never reach them.
#include "cpu/device_links.h"

void os_fpu_context_save(CpuState*, u32) {}
void os_fpu_context_load(CpuState*, u32) {}
