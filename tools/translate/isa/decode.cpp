/*
 * Turns PowerPC instruction words into Insn records and prints those records as assembler text.
 * decode_insn cuts the common fields out of the word, selects by the primary opcode in the top six
 * bits and, where that opcode is shared, searches a table by extended opcode. The text side reads
 * only the finished Insn: insn_text joins the name from insn_mnemonic with the values from
 * insn_operands, so a field the decoder doesn't set can't be printed correctly. The tables are
 * constant, and decoding one word depends on nothing but that word and its address. Two
 * printf-style string builders close the file.
 */
#include "tools/translate/isa/decode.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// Indexed by the numeric value of Op, so the enumerators must stand in the same order as the
// KORVANE_OPS list that is expanded here.
const char* const kOpNames[] = {
#define KORVANE_OP_NAME(name) #name,
    KORVANE_OPS(KORVANE_OP_NAME)
#undef KORVANE_OP_NAME
};
// Compares the counts only: an enumerator without a name stops the build, but two swapped ones
// would not.
static_assert(sizeof(kOpNames) / sizeof(kOpNames[0]) == static_cast<size_t>(Op::count));

// One row of an extended-opcode table. xo holds the field after the word is shifted right by one,
// and its width (five, six or ten bits) is that of the table the row stands in, so a row can't be
// moved between tables unchanged.
struct XoEntry {
  u16 xo;
  Op op;
  InsnClass cls;
  bool rc;  // has a record bit
};

using C = InsnClass;

// Primary opcode 31, ten-bit extended opcodes.
const XoEntry kOp31[] = {
    {0, Op::cmp, C::Integer, false},       {4, Op::tw, C::System, false},
    {8, Op::subfc, C::Integer, true},      {10, Op::addc, C::Integer, true},
    {11, Op::mulhwu, C::Integer, true},    {19, Op::mfcr, C::Integer, false},
    {20, Op::lwarx, C::LoadStore, false},  {23, Op::lwzx, C::LoadStore, false},
    {24, Op::slw, C::Integer, true},       {26, Op::cntlzw, C::Integer, true},
    {28, Op::and_, C::Integer, true},      {32, Op::cmpl, C::Integer, false},
    {40, Op::subf, C::Integer, true},      {54, Op::dcbst, C::System, false},
    {55, Op::lwzux, C::LoadStore, false},  {60, Op::andc, C::Integer, true},
    {75, Op::mulhw, C::Integer, true},     {83, Op::mfmsr, C::System, false},
    {86, Op::dcbf, C::System, false},      {87, Op::lbzx, C::LoadStore, false},
    {104, Op::neg, C::Integer, true},      {119, Op::lbzux, C::LoadStore, false},
    {124, Op::nor, C::Integer, true},      {136, Op::subfe, C::Integer, true},
    {138, Op::adde, C::Integer, true},     {144, Op::mtcrf, C::Integer, false},
    {146, Op::mtmsr, C::System, false},    {150, Op::stwcx, C::LoadStore, false},
    {151, Op::stwx, C::LoadStore, false},  {183, Op::stwux, C::LoadStore, false},
    {200, Op::subfze, C::Integer, true},   {202, Op::addze, C::Integer, true},
    {210, Op::mtsr, C::System, false},     {215, Op::stbx, C::LoadStore, false},
    {232, Op::subfme, C::Integer, true},   {234, Op::addme, C::Integer, true},
    {235, Op::mullw, C::Integer, true},    {242, Op::mtsrin, C::System, false},
    {246, Op::dcbtst, C::System, false},   {247, Op::stbux, C::LoadStore, false},
    {266, Op::add, C::Integer, true},      {278, Op::dcbt, C::System, false},
    {279, Op::lhzx, C::LoadStore, false},  {284, Op::eqv, C::Integer, true},
    {306, Op::tlbie, C::System, false},    {310, Op::eciwx, C::LoadStore, false},
    {311, Op::lhzux, C::LoadStore, false}, {316, Op::xor_, C::Integer, true},
    {339, Op::mfspr, C::System, false},    {343, Op::lhax, C::LoadStore, false},
    {371, Op::mftb, C::System, false},     {375, Op::lhaux, C::LoadStore, false},
    {407, Op::sthx, C::LoadStore, false},  {412, Op::orc, C::Integer, true},
    {438, Op::ecowx, C::LoadStore, false}, {439, Op::sthux, C::LoadStore, false},
    {444, Op::or_, C::Integer, true},      {459, Op::divwu, C::Integer, true},
    {467, Op::mtspr, C::System, false},    {470, Op::dcbi, C::System, false},
    {476, Op::nand, C::Integer, true},     {491, Op::divw, C::Integer, true},
    {512, Op::mcrxr, C::Integer, false},   {533, Op::lswx, C::LoadStore, false},
    {534, Op::lwbrx, C::LoadStore, false}, {535, Op::lfsx, C::LoadStore, false},
    {536, Op::srw, C::Integer, true},      {566, Op::tlbsync, C::System, false},
    {567, Op::lfsux, C::LoadStore, false}, {595, Op::mfsr, C::System, false},
    {597, Op::lswi, C::LoadStore, false},  {598, Op::sync, C::System, false},
    {599, Op::lfdx, C::LoadStore, false},  {631, Op::lfdux, C::LoadStore, false},
    {659, Op::mfsrin, C::System, false},   {661, Op::stswx, C::LoadStore, false},
    {662, Op::stwbrx, C::LoadStore, false}, {663, Op::stfsx, C::LoadStore, false},
    {695, Op::stfsux, C::LoadStore, false}, {725, Op::stswi, C::LoadStore, false},
    {727, Op::stfdx, C::LoadStore, false}, {759, Op::stfdux, C::LoadStore, false},
    {790, Op::lhbrx, C::LoadStore, false}, {792, Op::sraw, C::Integer, true},
    {824, Op::srawi, C::Integer, true},    {854, Op::eieio, C::System, false},
    {918, Op::sthbrx, C::LoadStore, false}, {922, Op::extsh, C::Integer, true},
    {954, Op::extsb, C::Integer, true},    {982, Op::icbi, C::System, false},
    {983, Op::stfiwx, C::LoadStore, false}, {1014, Op::dcbz, C::System, false},
};

// The XO-form arithmetic operations that have an overflow-enable form.
bool has_oe_form(Op op) {
  // The overflow-enable bit is the top bit of the ten-bit field, so add (266) also appears as 266
  // + 512 = 778. mulhw and mulhwu are absent on purpose of the encoding: they have no such form,
  // and their words with that bit set stay undecoded.
  switch (op) {
    case Op::subfc: case Op::addc: case Op::subf: case Op::neg: case Op::subfe: case Op::adde:
    case Op::subfze: case Op::addze: case Op::subfme: case Op::addme: case Op::mullw:
    case Op::add: case Op::divwu: case Op::divw:
      return true;
    default:
      return false;
  }
}

// Primary opcode 19, ten-bit extended opcodes. No row has a record bit; for bclr and bcctr the
// lowest bit of the word is the link bit, which decode_insn reads itself.
const XoEntry kOp19[] = {
    {0, Op::mcrf, C::Integer, false},    {16, Op::bclr, C::Branch, false},
    {33, Op::crnor, C::Integer, false},  {50, Op::rfi, C::System, false},
    {129, Op::crandc, C::Integer, false}, {150, Op::isync, C::System, false},
    {193, Op::crxor, C::Integer, false}, {225, Op::crnand, C::Integer, false},
    {257, Op::crand, C::Integer, false}, {289, Op::creqv, C::Integer, false},
    {417, Op::crorc, C::Integer, false}, {449, Op::cror, C::Integer, false},
    {528, Op::bcctr, C::Branch, false},
};

// Primary opcode 4: ten-bit forms, then the quantized indexed forms
// (six-bit XO), then the A-form arithmetic (five-bit XO).
const XoEntry kOp4x10[] = {
    {0, Op::ps_cmpu0, C::Paired, false},    {32, Op::ps_cmpo0, C::Paired, false},
    {64, Op::ps_cmpu1, C::Paired, false},   {96, Op::ps_cmpo1, C::Paired, false},
    {40, Op::ps_neg, C::Paired, true},      {72, Op::ps_mr, C::Paired, true},
    {136, Op::ps_nabs, C::Paired, true},    {264, Op::ps_abs, C::Paired, true},
    {528, Op::ps_merge00, C::Paired, true}, {560, Op::ps_merge01, C::Paired, true},
    {592, Op::ps_merge10, C::Paired, true}, {624, Op::ps_merge11, C::Paired, true},
    {1014, Op::dcbz_l, C::System, false},
};
// Only six bits can be compared here, because the upper four of the ten-bit field carry the
// operands ps_i and ps_w.
const XoEntry kOp4x6[] = {
    {6, Op::psq_lx, C::Paired, false},
    {7, Op::psq_stx, C::Paired, false},
    {38, Op::psq_lux, C::Paired, false},
    {39, Op::psq_stux, C::Paired, false},
};
// Five bits, because the five above them hold the register field rc. No row of the two wider
// opcode 4 tables ends in one of these five-bit values; a new row must keep that so, or the wider
// table would hide an arithmetic operation for some values of rc.
const XoEntry kOp4x5[] = {
    {10, Op::ps_sum0, C::Paired, true},   {11, Op::ps_sum1, C::Paired, true},
    {12, Op::ps_muls0, C::Paired, true},  {13, Op::ps_muls1, C::Paired, true},
    {14, Op::ps_madds0, C::Paired, true}, {15, Op::ps_madds1, C::Paired, true},
    {18, Op::ps_div, C::Paired, true},    {20, Op::ps_sub, C::Paired, true},
    {21, Op::ps_add, C::Paired, true},    {23, Op::ps_sel, C::Paired, true},
    {24, Op::ps_res, C::Paired, true},    {25, Op::ps_mul, C::Paired, true},
    {26, Op::ps_rsqrte, C::Paired, true}, {28, Op::ps_msub, C::Paired, true},
    {29, Op::ps_madd, C::Paired, true},   {30, Op::ps_nmsub, C::Paired, true},
    {31, Op::ps_nmadd, C::Paired, true},
};
// Primary opcode 59, single-precision arithmetic. The extended opcode is five bits wide, as rc
// lies above it.
const XoEntry kOp59[] = {
    {18, Op::fdivs, C::Float, true},  {20, Op::fsubs, C::Float, true},
    {21, Op::fadds, C::Float, true},  {24, Op::fres, C::Float, true},
    {25, Op::fmuls, C::Float, true},  {28, Op::fmsubs, C::Float, true},
    {29, Op::fmadds, C::Float, true}, {30, Op::fnmsubs, C::Float, true},
    {31, Op::fnmadds, C::Float, true},
};
// Primary opcode 63, the arithmetic with a five-bit extended opcode. This table is searched before
// the ten-bit one, so none of its values may equal the low five bits of a kOp63x10 row. For
// example fctiwz is 15 and mffs is 583, which ends in 7; neither value is in this table.
const XoEntry kOp63x5[] = {
    {18, Op::fdiv, C::Float, true},   {20, Op::fsub, C::Float, true},
    {21, Op::fadd, C::Float, true},   {23, Op::fsel, C::Float, true},
    {25, Op::fmul, C::Float, true},   {26, Op::frsqrte, C::Float, true},
    {28, Op::fmsub, C::Float, true},  {29, Op::fmadd, C::Float, true},
    {30, Op::fnmsub, C::Float, true}, {31, Op::fnmadd, C::Float, true},
};
// Primary opcode 63, ten-bit extended opcodes, reached only when the low five bits match nothing
// in kOp63x5.
const XoEntry kOp63x10[] = {
    {0, Op::fcmpu, C::Float, false},  {12, Op::frsp, C::Float, true},
    {14, Op::fctiw, C::Float, true},  {15, Op::fctiwz, C::Float, true},
    {32, Op::fcmpo, C::Float, false}, {38, Op::mtfsb1, C::Float, true},
    {40, Op::fneg, C::Float, true},   {64, Op::mcrfs, C::Float, false},
    {70, Op::mtfsb0, C::Float, true}, {72, Op::fmr, C::Float, true},
    {134, Op::mtfsfi, C::Float, true}, {136, Op::fnabs, C::Float, true},
    {264, Op::fabs, C::Float, true},  {583, Op::mffs, C::Float, true},
    {711, Op::mtfsf, C::Float, true},
};

// Linear search. The result points into the constant table, so it stays valid; null means that no
// row matches, and callers must test for it before set_xo.
template <size_t N>
const XoEntry* find_xo(const XoEntry (&table)[N], u32 xo) {
  for (const XoEntry& e : table)
    if (e.xo == xo) return &e;
  return nullptr;
}

// For operations that the primary opcode alone identifies. It leaves rc_bit untouched, so forms
// that record must set it after the call.
void set(Insn& in, Op op, InsnClass cls) {
  in.op = op;
  in.cls = cls;
}

// Needs a non-null row and in.word already stored. The lowest bit counts as a record bit only
// where the row allows it; in the other rows it is ignored here and the word still decodes.
void set_xo(Insn& in, const XoEntry* e) {
  in.op = e->op;
  in.cls = e->cls;
  in.rc_bit = e->rc && (in.word & 1u);
}

// Sign-extends the low bits of v, which must have nothing set above them. Flipping the sign bit
// and subtracting it again gives the signed value: for v = 0xFFFC and 16 bits, m is 0x8000, the
// xor gives 0x7FFC, and the subtraction wraps to 0xFFFFFFFC, which is -4.
s32 sext(u32 v, int bits) {
  const u32 m = 1u << (bits - 1);
  return static_cast<s32>((v ^ m) - m);
}

}  // namespace

// The fields are cut out before the operation is known, so they overlap and not all of them mean
// something for a given op: the bits of rd, for instance, also hold a branch's condition operand
// or a compare's result field. A word that matches nothing leaves the switch with op and cls as
// Insn initialises them. addr matters for the targets of relative branches.
Insn decode_insn(u32 w, u32 addr) {
  Insn in;
  in.addr = addr;
  in.word = w;
  in.rd = (w >> 21) & 31;
  in.ra = (w >> 16) & 31;
  in.rb = (w >> 11) & 31;
  in.rc = (w >> 6) & 31;
  in.me = (w >> 1) & 31;
  in.uimm = w & 0xFFFF;
  in.simm = sext(w & 0xFFFF, 16);
  const u32 opcd = w >> 26;
  // Ten bits above the lowest one. The narrower extended opcodes are the low end of this same
  // field.
  const u32 xo10 = (w >> 1) & 0x3FF;
  switch (opcd) {
    case 3: set(in, Op::twi, C::System); break;
    case 4: {
      // Goes from the widest field to the narrowest, since the narrower ones ignore bits that
      // belong to the full ten-bit opcode.
      const XoEntry* e = find_xo(kOp4x10, xo10);
      if (!e) e = find_xo(kOp4x6, (w >> 1) & 0x3F);
      if (!e) e = find_xo(kOp4x5, (w >> 1) & 0x1F);
      if (!e) break;
      set_xo(in, e);
      if (e->op == Op::psq_lx || e->op == Op::psq_stx || e->op == Op::psq_lux || e->op == Op::psq_stux) {
        // The indexed forms keep these two operands just above the six-bit opcode; the
        // displacement forms (opcodes 56 to 61) have them at the top of the low halfword instead.
        in.ps_w = (w >> 10) & 1;
        in.ps_i = (w >> 7) & 7;
      }
      break;
    }
    case 7: set(in, Op::mulli, C::Integer); break;
    case 8: set(in, Op::subfic, C::Integer); break;
    case 10: set(in, Op::cmpli, C::Integer); break;
    case 11: set(in, Op::cmpi, C::Integer); break;
    case 12: set(in, Op::addic, C::Integer); break;
    // This opcode records by definition. The lowest bit of the word is part of the immediate and
    // must not be read as a record bit.
    case 13: set(in, Op::addic_rc, C::Integer); in.rc_bit = true; break;
    case 14: set(in, Op::addi, C::Integer); break;
    case 15: set(in, Op::addis, C::Integer); break;
    case 16:
      set(in, Op::bc, C::Branch);
      in.lk = w & 1;
      in.aa = (w >> 1) & 1;
      // Replaces the plain 16-bit immediate, whose two lowest bits are the link and absolute flags
      // here. A low halfword of 0x0009 gives lk = 1, aa = 0 and a displacement of 8.
      in.simm = sext(w & 0xFFFC, 16);
      // An absolute branch takes the displacement itself as its address. The unsigned sum wraps,
      // which is what makes a negative displacement reach backwards.
      in.target = (in.aa ? 0u : addr) + static_cast<u32>(in.simm);
      break;
    case 17:
      if (((w >> 1) & 1) == 0) break;  // only the sc form (bit 30 set) exists
      set(in, Op::sc, C::System);
      break;
    case 18:
      set(in, Op::b, C::Branch);
      in.lk = w & 1;
      in.aa = (w >> 1) & 1;
      // The displacement is 26 bits wide with its two lowest bits masked off. For 0x4BFFFFF1 at
      // 0x80003110 the masked field is 0x03FFFFF0, which extends to -16, so the target is
      // 0x80003100 with lk set.
      in.simm = sext(w & 0x03FFFFFC, 26);
      in.target = (in.aa ? 0u : addr) + static_cast<u32>(in.simm);
      break;
    case 19: {
      const XoEntry* e = find_xo(kOp19, xo10);
      if (!e) break;
      set_xo(in, e);
      if (e->op == Op::bclr || e->op == Op::bcctr) in.lk = w & 1;
      break;
    }
    case 20: set(in, Op::rlwimi, C::Integer); in.rc_bit = w & 1; break;
    case 21: set(in, Op::rlwinm, C::Integer); in.rc_bit = w & 1; break;
    case 23: set(in, Op::rlwnm, C::Integer); in.rc_bit = w & 1; break;
    case 24: set(in, Op::ori, C::Integer); break;
    case 25: set(in, Op::oris, C::Integer); break;
    case 26: set(in, Op::xori, C::Integer); break;
    case 27: set(in, Op::xoris, C::Integer); break;
    // Like addic_rc, andi_rc and andis_rc always record, whatever the lowest bit of their
    // immediate is.
    case 28: set(in, Op::andi_rc, C::Integer); in.rc_bit = true; break;
    case 29: set(in, Op::andis_rc, C::Integer); in.rc_bit = true; break;
    case 31: {
      const XoEntry* e = find_xo(kOp31, xo10);
      // The exact match has to come first, because many operations have the top bit set in their
      // own number: srw is 536, and dropping 512 would turn it into slw (24). Only when nothing
      // matches is the bit taken as overflow-enable, and then only for operations that have such a
      // form.
      if (!e && (xo10 & 0x200)) {
        e = find_xo(kOp31, xo10 & 0x1FF);
        if (e && !has_oe_form(e->op)) e = nullptr;
        if (e) in.oe = true;
      }
      if (!e) break;
      set_xo(in, e);
      // The conditional store exists only with the lowest bit set, so the op and class that set_xo
      // has just written are taken back when it is clear. Its table row has no record flag, which
      // is why rc_bit is set by hand.
      if (e->op == Op::stwcx) {
        if (!(w & 1)) {
          in.op = Op::invalid;
          in.cls = C::Invalid;
          break;
        }
        in.rc_bit = true;
      }
      if (e->op == Op::mfspr || e->op == Op::mtspr || e->op == Op::mftb)
        in.spr = static_cast<u16>(((w >> 16) & 31) | (((w >> 11) & 31) << 5));
      // Eight mask bits, one for each condition register field.
      if (e->op == Op::mtcrf) in.crm = (w >> 12) & 0xFF;
      break;
    }
    case 32: set(in, Op::lwz, C::LoadStore); break;
    case 33: set(in, Op::lwzu, C::LoadStore); break;
    case 34: set(in, Op::lbz, C::LoadStore); break;
    case 35: set(in, Op::lbzu, C::LoadStore); break;
    case 36: set(in, Op::stw, C::LoadStore); break;
    case 37: set(in, Op::stwu, C::LoadStore); break;
    case 38: set(in, Op::stb, C::LoadStore); break;
    case 39: set(in, Op::stbu, C::LoadStore); break;
    case 40: set(in, Op::lhz, C::LoadStore); break;
    case 41: set(in, Op::lhzu, C::LoadStore); break;
    case 42: set(in, Op::lha, C::LoadStore); break;
    case 43: set(in, Op::lhau, C::LoadStore); break;
    case 44: set(in, Op::sth, C::LoadStore); break;
    case 45: set(in, Op::sthu, C::LoadStore); break;
    case 46: set(in, Op::lmw, C::LoadStore); break;
    case 47: set(in, Op::stmw, C::LoadStore); break;
    case 48: set(in, Op::lfs, C::LoadStore); break;
    case 49: set(in, Op::lfsu, C::LoadStore); break;
    case 50: set(in, Op::lfd, C::LoadStore); break;
    case 51: set(in, Op::lfdu, C::LoadStore); break;
    case 52: set(in, Op::stfs, C::LoadStore); break;
    case 53: set(in, Op::stfsu, C::LoadStore); break;
    case 54: set(in, Op::stfd, C::LoadStore); break;
    case 55: set(in, Op::stfdu, C::LoadStore); break;
    case 56: case 57: case 60: case 61:
      set(in, opcd == 56 ? Op::psq_l : opcd == 57 ? Op::psq_lu : opcd == 60 ? Op::psq_st : Op::psq_stu,
          C::Paired);
      in.ps_w = (w >> 15) & 1;
      in.ps_i = (w >> 12) & 7;
      // The displacement has only 12 bits, as ps_w and ps_i take the top four of the halfword:
      // 0xFF8 means -8. in.simm still holds the whole halfword and is no displacement for these
      // operations.
      in.ps_d = sext(w & 0xFFF, 12);
      break;
    case 59: {
      const XoEntry* e = find_xo(kOp59, (w >> 1) & 0x1F);
      if (e) set_xo(in, e);
      break;
    }
    case 63: {
      const XoEntry* e = find_xo(kOp63x5, (w >> 1) & 0x1F);
      if (!e) e = find_xo(kOp63x10, xo10);
      if (!e) break;
      set_xo(in, e);
      // Eight mask bits that lie across the usual register fields, so rd and ra mean nothing for
      // this operation.
      if (e->op == Op::mtfsf) in.fm = (w >> 17) & 0xFF;
      break;
    }
    default:
      break;
  }
  return in;
}

// The pointer refers to a string in a static vector that is not changed once built, so callers may
// keep it and must not free it. A value past the list, Op::count included, gives "invalid".
const char* op_name(Op op) {
  // Base names from the enumerators: "and_" -> "and", "addic_rc" -> "addic"
  // (the record suffix comes from Insn::rc_bit). Built once, read-only after.
  static const std::vector<std::string> names = [] {
    std::vector<std::string> v;
    for (const char* raw : kOpNames) {
      std::string n = raw;
      // The size test comes first so that the unsigned subtraction can't wrap on a short name.
      if (n.size() > 3 && n.compare(n.size() - 3, 3, "_rc") == 0) n.resize(n.size() - 3);
      if (n.size() > 1 && n.back() == '_') n.pop_back();
      v.push_back(n);
    }
    return v;
  }();
  const size_t i = static_cast<size_t>(op);
  return i < names.size() ? names[i].c_str() : "invalid";
}

// Branches return early, since their suffixes are link and then absolute, as in "bla". Other
// operations get the overflow letter before the record dot, as in "addo.".
std::string insn_mnemonic(const Insn& in) {
  std::string m = op_name(in.op);
  switch (in.op) {
    case Op::b:
    case Op::bc:
      if (in.lk) m += 'l';
      if (in.aa) m += 'a';
      return m;
    case Op::bclr:
    case Op::bcctr:
      if (in.lk) m += 'l';
      return m;
    default:
      break;
  }
  if (in.oe) m += 'o';
  if (in.rc_bit) m += '.';
  return m;
}

// Writes the operands to o in assembler order and returns how many there are; the entries after
// them are left untouched. The longest lists, such as those of rlwinm and psq_l, have five values,
// so the eight places suffice. Registers come out as bare numbers, and fields that Insn doesn't
// keep are cut from the word again.
int insn_operands(const Insn& in, s64 o[8]) {
  int n = 0;
  auto put = [&](s64 v) { o[n++] = v; };
  const u32 w = in.word;
  switch (in.op) {
    case Op::invalid: case Op::rfi: case Op::isync: case Op::eieio: case Op::tlbsync:
      break;
    case Op::b: put(in.target); break;
    case Op::bc: put(in.bo()); put(in.bi()); put(in.target); break;
    case Op::bclr: case Op::bcctr: put(in.bo()); put(in.bi()); put((w >> 11) & 3); break;
    case Op::sc: put((w >> 5) & 0x7F); break;
    case Op::sync: put((w >> 21) & 3); break;
    case Op::twi: put(in.rd); put(in.ra); put(in.simm); break;
    case Op::tw: put(in.rd); put(in.ra); put(in.rb); break;
    case Op::mulli: case Op::subfic: case Op::addic: case Op::addic_rc: case Op::addi: case Op::addis:
      put(in.rd); put(in.ra); put(in.simm); break;
    case Op::cmpi: put(in.crfd()); put((w >> 21) & 1); put(in.ra); put(in.simm); break;
    case Op::cmpli: put(in.crfd()); put((w >> 21) & 1); put(in.ra); put(in.uimm); break;
    case Op::cmp: case Op::cmpl: put(in.crfd()); put((w >> 21) & 1); put(in.ra); put(in.rb); break;
    case Op::mcrf: case Op::mcrfs: put(in.crfd()); put(in.crfs()); break;
    case Op::mcrxr: put(in.crfd()); break;
    // For the condition register logic the three register fields hold bit numbers from 0 to 31.
    case Op::crnor: case Op::crandc: case Op::crxor: case Op::crnand: case Op::crand:
    case Op::creqv: case Op::crorc: case Op::cror:
      put(in.rd); put(in.ra); put(in.rb); break;
    // In the rotate, logical and shift forms the destination is in ra and the source in rd, so ra
    // is put first to keep the destination in front.
    case Op::rlwimi: case Op::rlwinm:
      put(in.ra); put(in.rd); put(in.sh()); put(in.mb()); put(in.me); break;
    case Op::rlwnm: put(in.ra); put(in.rd); put(in.rb); put(in.mb()); put(in.me); break;
    case Op::ori: case Op::oris: case Op::xori: case Op::xoris: case Op::andi_rc: case Op::andis_rc:
      put(in.ra); put(in.rd); put(in.uimm); break;
    case Op::slw: case Op::and_: case Op::andc: case Op::nor: case Op::eqv: case Op::xor_:
    case Op::orc: case Op::or_: case Op::nand: case Op::srw: case Op::sraw:
      put(in.ra); put(in.rd); put(in.rb); break;
    case Op::cntlzw: case Op::extsh: case Op::extsb: put(in.ra); put(in.rd); break;
    case Op::srawi: put(in.ra); put(in.rd); put(in.sh()); break;
    case Op::subfc: case Op::addc: case Op::mulhwu: case Op::subf: case Op::mulhw: case Op::subfe:
    case Op::adde: case Op::mullw: case Op::add: case Op::divwu: case Op::divw:
      put(in.rd); put(in.ra); put(in.rb); break;
    case Op::neg: case Op::subfze: case Op::addze: case Op::subfme: case Op::addme:
      put(in.rd); put(in.ra); break;
    case Op::mfcr: case Op::mfmsr: put(in.rd); break;
    case Op::mtmsr: put(in.rd); put((w >> 16) & 1); break;
    case Op::mtcrf: put(in.crm); put(in.rd); break;
    case Op::mfspr: case Op::mftb: put(in.rd); put(in.spr); break;
    case Op::mtspr: put(in.spr); put(in.rd); break;
    // There are sixteen segment registers, so only four bits of the field count.
    case Op::mfsr: put(in.rd); put(in.ra & 15); break;
    case Op::mtsr: put(in.ra & 15); put(in.rd); break;
    case Op::mtsrin: case Op::mfsrin: put(in.rd); put(in.rb); break;
    case Op::tlbie: put(in.rb); put((w >> 21) & 1); break;
    case Op::dcbf: put(in.ra); put(in.rb); put((w >> 21) & 3); break;
    case Op::dcbst: case Op::dcbtst: case Op::dcbt: case Op::dcbi: case Op::icbi:
    case Op::dcbz: case Op::dcbz_l:
      put(in.ra); put(in.rb); break;
    case Op::lwarx: put(in.rd); put(in.ra); put(in.rb); put(w & 1); break;
    case Op::lwzx: case Op::lwzux: case Op::lbzx: case Op::lbzux: case Op::stwcx: case Op::stwx:
    case Op::stwux: case Op::stbx: case Op::stbux: case Op::lhzx: case Op::lhzux: case Op::eciwx:
    case Op::lhax: case Op::lhaux: case Op::sthx: case Op::ecowx: case Op::sthux: case Op::lswx:
    case Op::lwbrx: case Op::lfsx: case Op::lfsux: case Op::lfdx: case Op::lfdux: case Op::stswx:
    case Op::stwbrx: case Op::stfsx: case Op::stfsux: case Op::stfdx: case Op::stfdux: case Op::lhbrx:
    case Op::sthbrx: case Op::stfiwx:
      put(in.rd); put(in.ra); put(in.rb); break;
    // Here the rb field is a byte count and not a register, and a count of 0 stands for 32 bytes.
    case Op::lswi: case Op::stswi: put(in.rd); put(in.ra); put(in.rb ? in.rb : 32); break;
    case Op::lwz: case Op::lwzu: case Op::lbz: case Op::lbzu: case Op::stw: case Op::stwu: case Op::stb:
    case Op::stbu: case Op::lhz: case Op::lhzu: case Op::lha: case Op::lhau: case Op::sth: case Op::sthu:
    case Op::lmw: case Op::stmw: case Op::lfs: case Op::lfsu: case Op::lfd: case Op::lfdu: case Op::stfs:
    case Op::stfsu: case Op::stfd: case Op::stfdu:
      // The displacement comes before the base register, following the usual d(rA) notation,
      // though without the brackets.
      put(in.rd); put(in.simm); put(in.ra); break;
    case Op::psq_l: case Op::psq_lu: case Op::psq_st: case Op::psq_stu:
      put(in.rd); put(in.ps_d); put(in.ra); put(in.ps_w); put(in.ps_i); break;
    case Op::psq_lx: case Op::psq_stx: case Op::psq_lux: case Op::psq_stux:
      put(in.rd); put(in.ra); put(in.rb); put(in.ps_w); put(in.ps_i); break;
    case Op::ps_cmpu0: case Op::ps_cmpo0: case Op::ps_cmpu1: case Op::ps_cmpo1:
    case Op::fcmpu: case Op::fcmpo:
      put(in.crfd()); put(in.ra); put(in.rb); break;
    case Op::ps_neg: case Op::ps_mr: case Op::ps_nabs: case Op::ps_abs: case Op::ps_res:
    case Op::ps_rsqrte: case Op::fres: case Op::frsqrte: case Op::frsp: case Op::fctiw:
    case Op::fctiwz: case Op::fneg: case Op::fmr: case Op::fnabs: case Op::fabs:
      put(in.rd); put(in.rb); break;
    case Op::ps_merge00: case Op::ps_merge01: case Op::ps_merge10: case Op::ps_merge11:
    case Op::ps_div: case Op::ps_sub: case Op::ps_add: case Op::fdivs: case Op::fsubs: case Op::fadds:
    case Op::fdiv: case Op::fsub: case Op::fadd:
      put(in.rd); put(in.ra); put(in.rb); break;
    // The second factor of a multiplication is in the rc field; rb isn't used.
    case Op::ps_mul: case Op::ps_muls0: case Op::ps_muls1: case Op::fmuls: case Op::fmul:
      put(in.rd); put(in.ra); put(in.rc); break;
    case Op::ps_sel: case Op::ps_msub: case Op::ps_madd: case Op::ps_nmsub: case Op::ps_nmadd:
    case Op::ps_sum0: case Op::ps_sum1: case Op::ps_madds0: case Op::ps_madds1: case Op::fmsubs:
    case Op::fmadds: case Op::fnmsubs: case Op::fnmadds: case Op::fsel: case Op::fmsub: case Op::fmadd:
    case Op::fnmsub: case Op::fnmadd:
      // The order is D, A, C, B, so that fmadd reads as A times C plus B, although rb lies above
      // rc in the word.
      put(in.rd); put(in.ra); put(in.rc); put(in.rb); break;
    case Op::mtfsb0: case Op::mtfsb1: put(in.rd); break;
    case Op::mffs: put(in.rd); break;
    case Op::mtfsfi: put(in.crfd()); put((w >> 12) & 15); break;
    case Op::mtfsf: put(in.fm); put(in.rb); break;
    // Listed because the switch has no default label, which lets a compiler that checks enum
    // switches report an operation added without its operands.
    case Op::count: break;
  }
  return n;
}

// A word that isn't an instruction is printed as data, so every word gives some text. 0x7C642A14
// has opcode 31, the fields 3, 4 and 5 and extended opcode 266, and becomes "add 3,4,5".
std::string insn_text(const Insn& in) {
  if (!in.valid()) {
    char buf[24];
    std::snprintf(buf, sizeof buf, ".long 0x%08X", in.word);
    return buf;
  }
  std::string s = insn_mnemonic(in);
  s64 ops[8];
  const int n = insn_operands(in, ops);
  for (int i = 0; i < n; ++i) {
    char buf[24];
    // Only the last operand of b and bc is an address and is printed in hex; the condition
    // operands of bc before it stay decimal.
    if (in.op == Op::b || in.op == Op::bc ? i == n - 1 : false)
      std::snprintf(buf, sizeof buf, "0x%08X", static_cast<u32>(ops[i]));
    else
      std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(ops[i]));
    s += i == 0 ? " " : ",";
    s += buf;
  }
  return s;
}

// Any length: the text is measured first, then written.
std::string kt::vfmt(const char* f, va_list ap) {
  // The measuring call uses up ap, so the writing call needs a copy made beforehand.
  va_list again;
  va_copy(again, ap);
  const int n = std::vsnprintf(nullptr, 0, f, ap);
  // A negative result from vsnprintf, an encoding error, gives an empty string, just as an empty
  // text does.
  std::string s(n > 0 ? static_cast<size_t>(n) : 0u, '\0');
  // The extra byte is for the terminator, which vsnprintf writes over the string's own closing
  // null. Without it the last character would be cut off.
  if (n > 0) std::vsnprintf(s.data(), s.size() + 1, f, again);
  va_end(again);
  return s;
}

// The arguments pass through C varargs, so they must match the format's types; a std::string has
// to be given as c_str(). After vfmt the list is used up and may only be ended.
std::string kt::fmt(const char* f, ...) {
  va_list ap;
  va_start(ap, f);
  std::string s = vfmt(f, ap);
  va_end(ap);
  return s;
}
