// The fallback-instruction hook: performs the instructions the translator
// leaves to the runtime (mfspr/mtspr of registers outside CpuState and the
// cache instructions dcbst, dcbf, dcbi, icbi) and finishes five known
// cache-maintenance loops of the guest in one step. Installed as
// cpu->fallback_fn; raises no exception.
#pragma once

#include "cpu/cpu_state.h"

// Largest CTR for which a known cache loop is finished in one step.
constexpr u32 kCacheLoopMaxCount = 0x80000u;

void fallback_instruction_hook(CpuState* cpu, u32 instruction, u32 pc);
