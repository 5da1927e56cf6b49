// Gekko instruction decoder used by the translator: one 32-bit big-endian
// instruction word in, a record of its operation and fields out.
#pragma once

#include <cstdarg>
#include <string>

#include "shared/types.h"

// Instruction classes; each class has its own template source file.
enum class InsnClass : u8 {
  Invalid,
  Branch,     // b, bc, bclr, bcctr and their link/absolute forms
  Integer,    // arithmetic, logic, rotates, shifts, compares, CR operations
  LoadStore,  // integer and floating-point loads and stores
  Float,      // scalar floating point and FPSCR moves
  Paired,     // paired singles and quantized loads/stores
  System,     // sc, rfi, special registers, cache control, barriers
};

// Every operation the decoder knows, by its architectural base mnemonic
// (record and overflow forms share the operation; see Insn::rc / Insn::oe).
#define KORVANE_OPS(X)                                                                          \
  X(invalid) X(b) X(bc) X(bclr) X(bcctr)                                                        \
  X(twi) X(mulli) X(subfic) X(cmpli) X(cmpi) X(addic) X(addic_rc) X(addi) X(addis)              \
  X(sc) X(mcrf) X(crnor) X(rfi) X(crandc) X(isync) X(crxor) X(crnand) X(crand) X(creqv)          \
  X(crorc) X(cror) X(rlwimi) X(rlwinm) X(rlwnm) X(ori) X(oris) X(xori) X(xoris) X(andi_rc)       \
  X(andis_rc) X(cmp) X(tw) X(subfc) X(addc) X(mulhwu) X(mfcr) X(lwarx) X(lwzx) X(slw)           \
  X(cntlzw) X(and_) X(cmpl) X(subf) X(dcbst) X(lwzux) X(andc) X(mulhw) X(mfmsr) X(dcbf)          \
  X(lbzx) X(neg) X(lbzux) X(nor) X(subfe) X(adde) X(mtcrf) X(mtmsr) X(stwcx) X(stwx) X(stwux)    \
  X(subfze) X(addze) X(mtsr) X(stbx) X(subfme) X(addme) X(mullw) X(mtsrin) X(dcbtst) X(stbux)   \
  X(add) X(dcbt) X(lhzx) X(eqv) X(tlbie) X(eciwx) X(lhzux) X(xor_) X(mfspr) X(lhax) X(mftb)     \
  X(lhaux) X(sthx) X(orc) X(ecowx) X(sthux) X(or_) X(divwu) X(mtspr) X(dcbi) X(nand) X(divw)    \
  X(mcrxr) X(lswx) X(lwbrx) X(lfsx) X(srw) X(tlbsync) X(lfsux) X(mfsr) X(lswi) X(sync) X(lfdx)  \
  X(lfdux) X(mfsrin) X(stswx) X(stwbrx) X(stfsx) X(stfsux) X(stswi) X(stfdx) X(stfdux)          \
  X(lhbrx) X(sraw) X(srawi) X(eieio) X(sthbrx) X(extsh) X(extsb) X(icbi) X(stfiwx) X(dcbz)      \
  X(lwz) X(lwzu) X(lbz) X(lbzu) X(stw) X(stwu) X(stb) X(stbu) X(lhz) X(lhzu) X(lha) X(lhau)     \
  X(sth) X(sthu) X(lmw) X(stmw) X(lfs) X(lfsu) X(lfd) X(lfdu) X(stfs) X(stfsu) X(stfd) X(stfdu) \
  X(psq_l) X(psq_lu) X(psq_st) X(psq_stu) X(psq_lx) X(psq_stx) X(psq_lux) X(psq_stux)           \
  X(ps_cmpu0) X(ps_cmpo0) X(ps_cmpu1) X(ps_cmpo1) X(ps_neg) X(ps_mr) X(ps_nabs) X(ps_abs)       \
  X(ps_merge00) X(ps_merge01) X(ps_merge10) X(ps_merge11) X(dcbz_l) X(ps_div) X(ps_sub)         \
  X(ps_add) X(ps_sel) X(ps_res) X(ps_mul) X(ps_rsqrte) X(ps_msub) X(ps_madd) X(ps_nmsub)        \
  X(ps_nmadd) X(ps_sum0) X(ps_sum1) X(ps_muls0) X(ps_muls1) X(ps_madds0) X(ps_madds1)           \
  X(fdivs) X(fsubs) X(fadds) X(fres) X(fmuls) X(fmsubs) X(fmadds) X(fnmsubs) X(fnmadds)         \
  X(fdiv) X(fsub) X(fadd) X(fsel) X(fmul) X(frsqrte) X(fmsub) X(fmadd) X(fnmsub) X(fnmadd)      \
  X(fcmpu) X(frsp) X(fctiw) X(fctiwz) X(fcmpo) X(mtfsb1) X(fneg) X(mcrfs) X(mtfsb0) X(fmr)      \
  X(mtfsfi) X(fnabs) X(fabs) X(mffs) X(mtfsf)

enum class Op : u16 {
#define KORVANE_OP_ENUM(name) name,
  KORVANE_OPS(KORVANE_OP_ENUM)
#undef KORVANE_OP_ENUM
      count
};

// One decoded instruction. The raw five-bit fields are kept under their
// usual names; which of them an operation uses follows its published form.
struct Insn {
  u32 addr = 0;  // guest address of the instruction
  u32 word = 0;  // the instruction word (host value of the big-endian word)
  Op op = Op::invalid;
  InsnClass cls = InsnClass::Invalid;
  u8 rd = 0;  // bits 21-25: rD, rS, frD, frS, BO, crbD, TO (crfD is rd >> 2)
  u8 ra = 0;  // bits 16-20: rA, frA, BI, crbA
  u8 rb = 0;  // bits 11-15: rB, frB, crbB, SH, NB
  u8 rc = 0;  // bits 6-10: frC, MB
  u8 me = 0;  // bits 1-5: ME
  bool rc_bit = false;  // record form (bit 0, or implied by andi./addic.)
  bool oe = false;      // overflow-enable form
  bool lk = false;      // branch and link
  bool aa = false;      // absolute branch target
  s32 simm = 0;         // sign-extended 16-bit immediate or displacement
  u32 uimm = 0;         // zero-extended 16-bit immediate
  u32 target = 0;       // direct branch target (b, bc)
  u16 spr = 0;          // mfspr/mtspr/mftb register number (halves swapped back)
  u8 crm = 0;           // mtcrf field mask
  u8 fm = 0;            // mtfsf field mask
  u8 ps_w = 0, ps_i = 0;  // quantized load/store W and I fields
  s32 ps_d = 0;           // quantized load/store 12-bit displacement

  bool valid() const { return op != Op::invalid; }
  u8 crfd() const { return rd >> 2; }
  u8 crfs() const { return ra >> 2; }
  u8 bo() const { return rd; }
  u8 bi() const { return ra; }
  u8 sh() const { return rb; }
  u8 mb() const { return rc; }
};

// Decodes the word found at guest address addr. Unknown opcodes and
// extended opcodes give Op::invalid (class Invalid).
Insn decode_insn(u32 word, u32 addr);

// The operation's base mnemonic ("add", "psq_l", "and", ...).
const char* op_name(Op op);

// The mnemonic as a disassembler prints it without simplified forms:
// base name plus the "o" and "." suffixes, and "l"/"a" for branches.
std::string insn_mnemonic(const Insn& in);

// Operand values in the order a disassembler prints them (register numbers,
// CR bit numbers, immediates, absolute branch targets). Returns the count.
int insn_operands(const Insn& in, s64 out[8]);

// "mnemonic op1,op2,..." with plain numbers, for comments and the manifest.
std::string insn_text(const Insn& in);

namespace kt {
// printf into a string (up to 1,023 characters), for every stage's text.
std::string fmt(const char* f, ...) __attribute__((format(printf, 1, 2)));
std::string vfmt(const char* f, va_list ap);
}  // namespace kt

// True for a direct branch (b or bc, any link/absolute form).
inline bool insn_is_direct_branch(const Insn& in) { return in.op == Op::b || in.op == Op::bc; }
inline bool insn_is_branch(const Insn& in) { return in.cls == InsnClass::Branch; }
