// What the runner needs of the console devices while it has none: weak
// definitions that a linked devices library replaces.
#include "cpu/device_links.h"

// Without a guest OS there is no floating-point context to switch.
__attribute__((weak)) void os_fpu_context_save(CpuState*, u32) {}
__attribute__((weak)) void os_fpu_context_load(CpuState*, u32) {}
