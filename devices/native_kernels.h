// Native kernels that the replacement table offers guest routines to. Each
// either accepts (does the work, charges the budget and sets cpu.pc) and
// returns true, or declines and returns false so that the translated code
// runs. Until the native kernels land, the definitions are declining
// stand-ins in devices/standins.cpp.
#pragma once

#include "cpu/cpu_state.h"

bool paired_skinning_blend_loop(CpuState* cpu);
bool paired_skinning_step(CpuState* cpu);
bool paired_skinning_transform_loop(CpuState* cpu);
bool paired_skinning_transform_step(CpuState* cpu);
bool paired_skinning_accumulate_step(CpuState* cpu);
bool paired_skinning_environment_step(CpuState* cpu);
bool sdk_mtx44_concat(CpuState* cpu);
// charged: the translated routine has already charged its first block.
bool native_vector_transform(CpuState* cpu, bool charged);
// after_push: entered after the translated function's first instruction.
bool native_floor(CpuState* cpu, bool after_push);
