// DSP interface (only what the processor interface calls of it). The DSP
// interface's own header, with the same declaration, replaces this one when
// it lands; until then the definition is a stand-in in devices/standins.cpp.
#pragma once

#include "cpu/cpu_state.h"

// The delivery step: a delayed mail whose time has come goes into an empty
// mailbox and raises the DSP interrupt. Run by deliver_external_interrupt
// before it looks at the cause.
void dsp_deliver_mail(CpuState* cpu);
