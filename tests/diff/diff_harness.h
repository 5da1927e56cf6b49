// Runs one generated program twice, under qemu-ppc and through the translated
// code with the slice loop, and turns both ends into a GuestResult.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "cpu/cpu_state.h"
#include "tools/difftest/difftest_layout.h"

namespace difftest {

struct ProgramInfo {
  u32 index = 0;
  u32 address = 0;
  u64 seed = 0;
  u32 undefined_gprs = 0;  // results of divides with undefined operands
  u32 estimate_fprs = 0;   // results of fres / frsqrte
  u32 fctiw_fprs = 0;      // results of fctiw / fctiwz
  bool has_estimate = false;  // the program contains fres or frsqrte
  u32 undefined_fpscr = 0;    // FPSCR bits undefined at the end (FPRF after fctiw)
  u32 initial_fpscr = 0;      // FPSCR the program starts with (its rounding mode)
  u32 late_sign_fprs = 0;     // fnmadd/fnmsub results under a directed rounding mode
  bool single_fprf = false;   // the last FPRF writer may be a single-precision result
  bool has_divide = false;    // the program contains fdiv or fdivs
  u32 undefined_cr = 0;       // CR bits copied from FPSCR bits that differ (record forms, mcrfs)
  bool has_multiply_add = false;  // the program contains a multiply-add
  std::string elf;         // path of the program's ELF
  std::string listing;     // path of its instruction listing
};

// Reads DIR/manifest.txt; empty on failure.
std::vector<ProgramInfo> read_manifest(const std::string& dir);

// Runs the ELF under qemu and decodes what its end routine wrote.
bool run_reference(const std::string& qemu, const ProgramInfo& p, GuestResult* out, std::string* err);

// Loads the program's sections into guest RAM, resets the registers as qemu
// leaves them at entry (all zero; MSR.FP set so floating point is usable),
// starts with the program's initial FPSCR, applied to the host as a frame
// start applies it, and runs slices until cpu->pc reaches the end routine.
// The caller's host rounding mode is put back afterwards.
bool run_translated(CpuState* cpu, const ProgramInfo& p, GuestResult* out, std::string* err);

// Decodes a dump in the end routine's layout (scratch, then registers).
void decode_output(const u8* bytes, GuestResult* out);

std::string read_text(const std::string& path);

// Short form for test names and failure messages.
void PrintTo(const ProgramInfo& p, std::ostream* os);

}  // namespace difftest
