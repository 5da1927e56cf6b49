// The Gekko's table-driven reciprocal (fres) and reciprocal-square-root
// (frsqrte) estimates, bit for bit, with their FPSCR effects.
#pragma once

#include "cpu/cpu_state.h"

f64 ppc_fres_estimate(f64 x);
f64 ppc_frsqrte_estimate(f64 x);

// False when the result is suppressed by ZE or VE (nothing written).
bool ppc_fres(CpuState* cpu, f64 x, f64* out);
bool ppc_frsqrte(CpuState* cpu, f64 x, f64* out);
