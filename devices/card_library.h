// Memory card library replacements (only what the replacement table calls
// of them). The card library's own header, with the same declaration,
// replaces this one when it lands; until then the definition is a stand-in
// in devices/standins.cpp.
#pragma once

#include "cpu/cpu_state.h"

// Handles the card library's guest addresses (false for any other): r3 :=
// result, cpu.pc := cpu.lr.
bool card_hle_call(CpuState* cpu, u32 pc);
