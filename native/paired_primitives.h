// Paired-single primitives of the skinning kernels: one guest paired-single
// instruction each (a quantized load or store, a multiply or multiply-add
// with a scalar operand), with plain host arithmetic where the operands make
// that bit-identical to the guest, otherwise declining (loads, stores: the
// caller then runs ppc_psq_load / ppc_psq_store) or handing the instruction
// to the CPU core's exact routine (arithmetic). Register arguments are FPR
// numbers 0-31. Nothing is written before a false return, no guest exception
// is raised and no base register is updated.
#pragma once

#include "cpu/cpu_state.h"

// psq_l fd, ea with GQR[gqr & 7]; w: one element, ps1 := 1.0.
bool native_psq_load(CpuState* cpu, u8 fd, u32 ea, bool w, u32 gqr);
// The same with both elements always loaded (the third argument is unused).
bool paired_skinning_psq_load(CpuState* cpu, u8 fd, u32 ea, u8 unused, u32 gqr);
// psq_st fs, ea through GQR7.
bool paired_skinning_psq_store(CpuState* cpu, u8 fs, u32 ea, bool w);

// ps_madds0 d, a, c, b and ps_madds1 d, a, c, b.
void paired_skinning_ps_madds0(CpuState* cpu, u8 d, u8 a, u8 c, u8 b);
void paired_skinning_ps_madds1(CpuState* cpu, u8 d, u8 a, u8 c, u8 b);
// ps_muls0 d, a, f27 and ps_muls1 d, a, f9.
void paired_skinning_ps_muls0(CpuState* cpu, u8 d, u8 a);
void paired_skinning_ps_muls1(CpuState* cpu, u8 d, u8 a);

// Both slots of FPR index are zero (either sign) or exact singles with a
// magnitude in [low, high].
bool native_fpr_in_range(const CpuState* cpu, u32 index, f64 low, f64 high);
