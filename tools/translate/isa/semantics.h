// One semantics row per operation: its class, its cost in units and what it
// reads and writes (registers by the fields that name them, CR, XER's
// carry, overflow and summary bits, CTR, LR, FPSCR, MSR), with the flags the
// analysis and the printer ask about (fallback, may leave, floating point,
// compare, single result). Every property of an instruction that is not its
// printed code is read from here; tests/translate/semantics_test.cpp checks
// the rows against the decoder and against the registers the templates
// spell and set.
#pragma once

#include <string>

#include "tools/translate/isa/decode.h"

namespace kt {

// Roles: which fields name the registers an operation reads and writes.
enum Role : u64 {
  kWrRd = 1ull << 0,     // writes GPR rD
  kWrRa = 1ull << 1,     // writes GPR rA (logical results, and the update forms)
  kRdRs = 1ull << 2,     // reads GPR rS (the rD field)
  kRdRa = 1ull << 3,     // reads GPR rA
  kRdRa0 = 1ull << 4,    // reads GPR rA, or the value 0 for field 0
  kRdRb = 1ull << 5,     // reads GPR rB
  kWrMulti = 1ull << 6,  // writes rD and the registers after it (lmw; the string loads: NB or XER bytes, r31 wrapping to r0)
  kRdMulti = 1ull << 7,  // reads rS and the registers after it (stmw; the string stores likewise)
  kWrFd = 1ull << 8,     // writes FPR frD
  kRdFa = 1ull << 9,
  kRdFb = 1ull << 10,
  kRdFc = 1ull << 11,
  kRdFs = 1ull << 12,    // reads FPR frS (the rD field: stores)
  kWrCrf = 1ull << 13,   // writes CR field crfD
  kCrOp = 1ull << 14,    // reads or writes CR beyond one field (the CR operations and moves)
  kRdCrBit = 1ull << 15, // a conditional branch reads CR bit BI (unless BO ignores it)
  kRdCa = 1ull << 16,    // reads XER's carry as an operand
  kWrCa = 1ull << 17,    // sets XER's carry
  kOeForm = 1ull << 18,  // has an overflow-enable form (writes OV and SO when oe)
  kXer = 1ull << 19,     // reads and writes XER whole (mcrxr, the string lengths)
  kRdSo = 1ull << 20,    // reads XER's SO (compares)
  kCtrDec = 1ull << 21,  // a conditional branch may decrement CTR (BO)
  kRdCtr = 1ull << 22,
  kRdLr = 1ull << 23,
  kFpscr = 1ull << 24,   // reads or writes the FPSCR
  kMsr = 1ull << 25,     // reads or writes the MSR
  // Flags.
  kFp = 1ull << 32,             // floating point or paired single (the FP guard applies)
  kMayLeave = 1ull << 33,       // its code may leave the function
  kFallback = 1ull << 34,       // always handed to the runtime's fallback hook
  kEndsBlock = 1ull << 35,      // the next instruction is a leader (besides the branches)
  kIntCompare = 1ull << 36,     // cmp, cmpl, cmpi, cmpli
  kSingleLoad = 1ull << 37,     // frD always holds a single after it
  kSingleResult = 1ull << 38,   // frD holds a single after it where it held one before
  kFpReadsRecord = 1ull << 39,  // its floating-point template reads the record, not the locals
  kSpr = 1ull << 40,            // the special register (spr field) decides (mfspr, mtspr)
  kOnRecord = 1ull << 41,       // moves its registers through the record (the string forms: the runtime copies the bytes)
  kHint = 1ull << 42,           // a hint its code drops: it reads nothing (dcbt, dcbtst)
};

struct OpRow {
  Op op = Op::invalid;
  InsnClass cls = InsnClass::Invalid;
  u8 units = 1;  // cost for the block charge (a fallback costs 0)
  u64 roles = 0;
  bool has(u64 r) const { return (roles & r) == r; }
};

// The row of an operation; every operation has one.
const OpRow& op_row(Op op);
inline const OpRow& insn_row(const Insn& in) { return op_row(in.op); }

// The special registers the generated code moves itself, and the operand
// spelling of each (its local or its CpuState field); empty for every other,
// which mfspr and mtspr hand to the fallback.
std::string inline_spr(u16 spr);

// Always handed to ppc_unhandled_instruction: moves of the special
// registers CpuState does not hold, dcbst, dcbf, dcbi, icbi and the
// segment, TLB and external-control instructions. Charged 0 units, they end
// their basic block.
bool insn_is_fallback(const Insn& in);
// Whether the code of an instruction may leave the function; every printed
// template is checked against it.
bool insn_may_leave(const Insn& in);
// Units of one instruction for the block charge (fallbacks count 0).
u32 insn_units(const Insn& in, bool is_fallback);
// Floating-point and paired-single instructions, the floating-point loads
// and stores and stfiwx included.
bool touches_fp(const Insn& in);
// The branches that write their return address into LR: the calls.
inline bool insn_is_call(const Insn& in) { return in.cls == InsnClass::Branch && in.lk; }
// Ends its basic block: a branch, sc, rfi or a fallback.
bool insn_ends_block(const Insn& in, bool is_fallback);
bool insn_reads_ca(const Insn& in);
bool insn_writes_ca(const Insn& in);
// Changes XER's SO bit (which a pending compare reads when it is built).
bool insn_writes_so(const Insn& in);
// Reads the local cr or writes more of it than a record form's field 0.
bool insn_uses_cr(const Insn& in);
bool insn_is_compare(const Insn& in);
// The GPRs written, as a mask (lmw: rD to r31; lswi: the NB bytes' registers
// from rD, r31 wrapping to r0; lswx: any).
u32 insn_gprs_written(const Insn& in);
// The GPRs read, as a mask (rA|0 of field 0 reads none; the multiple and
// string stores as their loads write).
u32 insn_gprs_read(const Insn& in);
// The GPR locals the translated code of in reads (the ones its template
// spells): insn_gprs_read, but a hint reads none, a string store takes the
// registers it stores from the record (behind GUEST_WB) and a fallback
// leaves everything to the runtime.
u32 insn_gpr_locals_read(const Insn& in);
// The GPR locals it writes: insn_gprs_written, none for a fallback.
u32 insn_gpr_locals_written(const Insn& in);
// The FPRs known to hold a single-precision value after in, from the ones
// known before it.
u32 insn_singles_after(const Insn& in, u32 known);

// How the analysis classifies an instruction: whether it goes to the
// fallback, whether its code may leave (from the rows above).
struct TemplateTraits {
  bool fallback = false;
  bool may_leave = false;
};
TemplateTraits template_traits(const Insn& in);

}  // namespace kt
