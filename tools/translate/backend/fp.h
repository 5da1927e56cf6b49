// Floating-point templates shared with the load/store module: the
// floating-point loads and stores (lfs, lfd, stfs, stfd with their update
// and indexed forms) keep their memory side in loadstore.cpp's class but
// are emitted here, since the guard and the register conversions are the
// floating-point ones.
#pragma once

#include "tools/translate/backend/emitter.h"

namespace kt {

// Emits one floating-point load or store; false for every other operation.
bool emit_fp_memory(Emitter& e);

// The record form's CR1 after a floating-point or paired-single operation:
// FPSCR FX, FEX, VX and OX.
void emit_fp_record(Emitter& e);

}  // namespace kt
