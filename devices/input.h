// Controller input (only what the pad-read replacement calls of it). The
// input code's own header, with the same declaration, replaces this one
// when it lands; until then the definition is a stand-in in
// devices/standins.cpp.
#pragma once

#include "cpu/cpu_state.h"
#include "cpu/device_links.h"

// Writes the four 12-byte guest pad status records at address when 48 bytes
// fit in RAM there; returns bit (31 - i) for each connected port either way.
u32 input_store_pad_status(CpuState* cpu, u32 address, const HostPadState* pads);
