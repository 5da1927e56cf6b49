/*
 * Answers what a decoded instruction reads, writes and may do to control flow, from one table of
 * flags indexed by operation. The rows in kRows are built from shared flag sets, checked and
 * re-indexed on first use, and fetched through op_row. The query functions then combine a row's
 * flags with the instruction's own fields, since a register number, a zero rA or a special
 * register number can change the answer. GPR sets are 32-bit masks with register n in bit n. The
 * table does not change after it is built, so queries can be made in any order.
 */
#include "tools/translate/isa/semantics.h"

#include <array>
#include <cstdlib>

namespace kt {

namespace {

using C = InsnClass;

// Loads and stores of the integer registers by their addressing form.
constexpr u64 kLoadD = kWrRd | kRdRa0, kLoadDU = kWrRd | kWrRa | kRdRa;
// Plain forms use kRdRa0 because an rA field of 0 means the constant zero, not r0. Update forms
// use kRdRa with kWrRa because the computed address goes back into the base register.
constexpr u64 kLoadX = kWrRd | kRdRa0 | kRdRb, kLoadXU = kWrRd | kWrRa | kRdRa | kRdRb;
// A store's source sits in the same field as a load's destination, so kRdRs is resolved through
// in.rd, just as kWrRd is. An update store still writes a GPR, its base.
constexpr u64 kStoreD = kRdRs | kRdRa0, kStoreDU = kRdRs | kWrRa | kRdRa;
constexpr u64 kStoreX = kRdRs | kRdRa0 | kRdRb, kStoreXU = kRdRs | kWrRa | kRdRa | kRdRb;
// The same for the floating-point registers.
constexpr u64 kFLoadD = kWrFd | kRdRa0 | kFp, kFLoadDU = kWrFd | kWrRa | kRdRa | kFp;
constexpr u64 kFLoadX = kWrFd | kRdRa0 | kRdRb | kFp, kFLoadXU = kWrFd | kWrRa | kRdRa | kRdRb | kFp;
// The stored register is flagged kRdFs, not kRdRs, which keeps its number out of the GPR masks.
// For stfs f5,8(r4) only r4 is read as a GPR.
constexpr u64 kFStoreD = kRdFs | kRdRa0 | kFp, kFStoreDU = kRdFs | kWrRa | kRdRa | kFp;
// The indexed set also serves stfiwx, which stores an integer word but takes it from a
// floating-point register.
constexpr u64 kFStoreX = kRdFs | kRdRa0 | kRdRb | kFp, kFStoreXU = kRdFs | kWrRa | kRdRa | kRdRb | kFp;
// Integer results: XO-form (rD from rA, rB), logical (rA from rS, rB).
constexpr u64 kXo = kWrRd | kRdRa | kRdRb | kOeForm, kXoA = kWrRd | kRdRa | kOeForm;
// Here the result goes to rA and the source comes from the rD field, the reverse of arithmetic.
// kLogicS leaves out rB, which suits immediates and fixed shifts: srawi with a shift of 5 has 5 in
// the rb field, and counting it would report a false read of r5. rlwimi adds kRdRa because it
// keeps part of the old rA.
constexpr u64 kLogic = kWrRa | kRdRs | kRdRb, kLogicS = kWrRa | kRdRs;
// Extended arithmetic both consumes and produces the carry, so such an instruction depends on the
// previous carry writer and also replaces its result.
constexpr u64 kCarryIn = kRdCa | kWrCa;
// Floating-point operations: every one works through the FPSCR but the moves.
constexpr u64 kF = kFp | kFpscr;
// Multiplies take their second operand from frC and not frB, hence kFac beside kFab. kFb is for
// one-operand forms such as frsp and fres.
constexpr u64 kFab = kF | kWrFd | kRdFa | kRdFb, kFac = kF | kWrFd | kRdFa | kRdFc, kFb = kF | kWrFd | kRdFb;
// Fused forms compute from A times C with B added or subtracted, so all three source fields count
// as read.
constexpr u64 kFabc = kF | kWrFd | kRdFa | kRdFb | kRdFc;
// Without kFpscr these neither consult nor update the status register. The selects and the paired
// merges start from this set too and add their further source registers.
constexpr u64 kFMove = kFp | kWrFd | kRdFb;
constexpr u64 kSys = kMayLeave;  // a system instruction that calls the runtime and may leave

// clang-format off
constexpr OpRow kRows[] = {
  {Op::invalid, C::Invalid, 1, kMayLeave},
  // Branches.
  {Op::b, C::Branch, 1, kMayLeave},
  {Op::bc, C::Branch, 1, kMayLeave | kRdCrBit | kCtrDec},
  {Op::bclr, C::Branch, 1, kMayLeave | kRdCrBit | kCtrDec | kRdLr},
  {Op::bcctr, C::Branch, 1, kMayLeave | kRdCrBit | kRdCtr},
  // Integer arithmetic, logic, rotates and shifts.
  {Op::mulli, C::Integer, 3, kWrRd | kRdRa},
  {Op::subfic, C::Integer, 1, kWrRd | kRdRa | kWrCa},
  {Op::addic, C::Integer, 1, kWrRd | kRdRa | kWrCa},
  {Op::addic_rc, C::Integer, 1, kWrRd | kRdRa | kWrCa},
  {Op::addi, C::Integer, 1, kWrRd | kRdRa0},
  {Op::addis, C::Integer, 1, kWrRd | kRdRa0},
  {Op::add, C::Integer, 1, kXo},
  {Op::subf, C::Integer, 1, kXo},
  {Op::addc, C::Integer, 1, kXo | kWrCa},
  {Op::subfc, C::Integer, 1, kXo | kWrCa},
  {Op::adde, C::Integer, 1, kXo | kCarryIn},
  {Op::subfe, C::Integer, 1, kXo | kCarryIn},
  {Op::addze, C::Integer, 1, kXoA | kCarryIn},
  {Op::subfze, C::Integer, 1, kXoA | kCarryIn},
  {Op::addme, C::Integer, 1, kXoA | kCarryIn},
  {Op::subfme, C::Integer, 1, kXoA | kCarryIn},
  {Op::neg, C::Integer, 1, kXoA},
  {Op::mullw, C::Integer, 5, kXo},
  {Op::mulhw, C::Integer, 5, kWrRd | kRdRa | kRdRb},
  {Op::mulhwu, C::Integer, 5, kWrRd | kRdRa | kRdRb},
  {Op::divw, C::Integer, 40, kXo},
  {Op::divwu, C::Integer, 40, kXo},
  {Op::rlwimi, C::Integer, 1, kLogicS | kRdRa},
  {Op::rlwinm, C::Integer, 1, kLogicS},
  {Op::rlwnm, C::Integer, 1, kLogic},
  {Op::ori, C::Integer, 1, kLogicS},
  {Op::oris, C::Integer, 1, kLogicS},
  {Op::xori, C::Integer, 1, kLogicS},
  {Op::xoris, C::Integer, 1, kLogicS},
  {Op::andi_rc, C::Integer, 1, kLogicS},
  {Op::andis_rc, C::Integer, 1, kLogicS},
  {Op::and_, C::Integer, 1, kLogic},
  {Op::andc, C::Integer, 1, kLogic},
  {Op::or_, C::Integer, 1, kLogic},
  {Op::orc, C::Integer, 1, kLogic},
  {Op::xor_, C::Integer, 1, kLogic},
  {Op::nor, C::Integer, 1, kLogic},
  {Op::nand, C::Integer, 1, kLogic},
  {Op::eqv, C::Integer, 1, kLogic},
  {Op::slw, C::Integer, 1, kLogic},
  {Op::srw, C::Integer, 1, kLogic},
  {Op::sraw, C::Integer, 1, kLogic | kWrCa},
  {Op::srawi, C::Integer, 1, kLogicS | kWrCa},
  {Op::cntlzw, C::Integer, 1, kLogicS},
  {Op::extsb, C::Integer, 1, kLogicS},
  {Op::extsh, C::Integer, 1, kLogicS},
  // Compares and the condition register.
  {Op::cmp, C::Integer, 1, kWrCrf | kRdRa | kRdRb | kRdSo | kIntCompare},
  {Op::cmpl, C::Integer, 1, kWrCrf | kRdRa | kRdRb | kRdSo | kIntCompare},
  {Op::cmpi, C::Integer, 1, kWrCrf | kRdRa | kRdSo | kIntCompare},
  {Op::cmpli, C::Integer, 1, kWrCrf | kRdRa | kRdSo | kIntCompare},
  {Op::mcrf, C::Integer, 1, kCrOp},
  {Op::crand, C::Integer, 1, kCrOp},
  {Op::crandc, C::Integer, 1, kCrOp},
  {Op::creqv, C::Integer, 1, kCrOp},
  {Op::crnand, C::Integer, 1, kCrOp},
  {Op::crnor, C::Integer, 1, kCrOp},
  {Op::cror, C::Integer, 1, kCrOp},
  {Op::crorc, C::Integer, 1, kCrOp},
  {Op::crxor, C::Integer, 1, kCrOp},
  {Op::mfcr, C::Integer, 1, kWrRd | kCrOp},
  {Op::mtcrf, C::Integer, 1, kRdRs | kCrOp},
  {Op::mcrxr, C::Integer, 1, kWrCrf | kCrOp | kXer},
  // Integer loads and stores.
  {Op::lwz, C::LoadStore, 1, kLoadD}, {Op::lwzu, C::LoadStore, 1, kLoadDU},
  {Op::lwzx, C::LoadStore, 1, kLoadX}, {Op::lwzux, C::LoadStore, 1, kLoadXU},
  {Op::lbz, C::LoadStore, 1, kLoadD}, {Op::lbzu, C::LoadStore, 1, kLoadDU},
  {Op::lbzx, C::LoadStore, 1, kLoadX}, {Op::lbzux, C::LoadStore, 1, kLoadXU},
  {Op::lhz, C::LoadStore, 1, kLoadD}, {Op::lhzu, C::LoadStore, 1, kLoadDU},
  {Op::lhzx, C::LoadStore, 1, kLoadX}, {Op::lhzux, C::LoadStore, 1, kLoadXU},
  {Op::lha, C::LoadStore, 1, kLoadD}, {Op::lhau, C::LoadStore, 1, kLoadDU},
  {Op::lhax, C::LoadStore, 1, kLoadX}, {Op::lhaux, C::LoadStore, 1, kLoadXU},
  {Op::lwbrx, C::LoadStore, 1, kLoadX}, {Op::lhbrx, C::LoadStore, 1, kLoadX},
  {Op::lwarx, C::LoadStore, 1, kLoadX},
  {Op::stw, C::LoadStore, 1, kStoreD}, {Op::stwu, C::LoadStore, 1, kStoreDU},
  {Op::stwx, C::LoadStore, 1, kStoreX}, {Op::stwux, C::LoadStore, 1, kStoreXU},
  {Op::stb, C::LoadStore, 1, kStoreD}, {Op::stbu, C::LoadStore, 1, kStoreDU},
  {Op::stbx, C::LoadStore, 1, kStoreX}, {Op::stbux, C::LoadStore, 1, kStoreXU},
  {Op::sth, C::LoadStore, 1, kStoreD}, {Op::sthu, C::LoadStore, 1, kStoreDU},
  {Op::sthx, C::LoadStore, 1, kStoreX}, {Op::sthux, C::LoadStore, 1, kStoreXU},
  {Op::stwbrx, C::LoadStore, 1, kStoreX}, {Op::sthbrx, C::LoadStore, 1, kStoreX},
  {Op::stwcx, C::LoadStore, 1, kStoreX | kRdSo},
  {Op::lmw, C::LoadStore, 11, kWrMulti | kRdRa0},
  {Op::stmw, C::LoadStore, 11, kRdMulti | kRdRa0},
  {Op::lswi, C::LoadStore, 1, kWrMulti | kRdRa0 | kOnRecord},
  {Op::lswx, C::LoadStore, 1, kWrMulti | kRdRa0 | kRdRb | kXer | kOnRecord},
  {Op::stswi, C::LoadStore, 1, kRdMulti | kRdRa0 | kOnRecord},
  {Op::stswx, C::LoadStore, 1, kRdMulti | kRdRa0 | kRdRb | kXer | kOnRecord},
  {Op::eciwx, C::LoadStore, 1, kLoadX | kFallback},
  {Op::ecowx, C::LoadStore, 1, kStoreX | kFallback},
  // Floating-point loads and stores.
  {Op::lfs, C::LoadStore, 1, kFLoadD | kSingleLoad | kMayLeave},
  {Op::lfsu, C::LoadStore, 1, kFLoadDU | kSingleLoad | kMayLeave},
  {Op::lfsx, C::LoadStore, 1, kFLoadX | kSingleLoad | kMayLeave},
  {Op::lfsux, C::LoadStore, 1, kFLoadXU | kSingleLoad | kMayLeave},
  {Op::lfd, C::LoadStore, 1, kFLoadD | kMayLeave}, {Op::lfdu, C::LoadStore, 1, kFLoadDU | kMayLeave},
  {Op::lfdx, C::LoadStore, 1, kFLoadX | kMayLeave}, {Op::lfdux, C::LoadStore, 1, kFLoadXU | kMayLeave},
  {Op::stfs, C::LoadStore, 1, kFStoreD | kMayLeave}, {Op::stfsu, C::LoadStore, 1, kFStoreDU | kMayLeave},
  {Op::stfsx, C::LoadStore, 1, kFStoreX | kMayLeave}, {Op::stfsux, C::LoadStore, 1, kFStoreXU | kMayLeave},
  {Op::stfd, C::LoadStore, 1, kFStoreD | kMayLeave}, {Op::stfdu, C::LoadStore, 1, kFStoreDU | kMayLeave},
  {Op::stfdx, C::LoadStore, 1, kFStoreX | kMayLeave}, {Op::stfdux, C::LoadStore, 1, kFStoreXU | kMayLeave},
  {Op::stfiwx, C::LoadStore, 1, kFStoreX | kMayLeave},
  // System: special registers, machine state, cache, barriers, traps.
  {Op::twi, C::System, 1, kSys | kRdRa},
  {Op::tw, C::System, 1, kSys | kRdRa | kRdRb},
  {Op::sc, C::System, 2, kSys | kEndsBlock},
  {Op::rfi, C::System, 2, kSys | kEndsBlock | kMsr},
  {Op::isync, C::System, 1, 0},
  {Op::sync, C::System, 3, 0},
  {Op::eieio, C::System, 1, 0},
  {Op::mfspr, C::System, 1, kWrRd | kSpr},
  {Op::mtspr, C::System, 2, kRdRs | kSpr},
  {Op::mftb, C::System, 1, kSys | kWrRd},
  {Op::mfmsr, C::System, 1, kWrRd | kMsr},
  {Op::mtmsr, C::System, 1, kRdRs | kMsr},
  {Op::mfsr, C::System, 3, kWrRd},
  {Op::dcbz, C::System, 5, kRdRa0 | kRdRb},
  {Op::dcbt, C::System, 2, kRdRa0 | kRdRb | kHint},
  {Op::dcbtst, C::System, 2, kRdRa0 | kRdRb | kHint},
  {Op::dcbz_l, C::System, 1, kSys | kRdRa0 | kRdRb},
  {Op::dcbst, C::System, 1, kFallback | kRdRa0 | kRdRb},
  {Op::dcbf, C::System, 1, kFallback | kRdRa0 | kRdRb},
  {Op::dcbi, C::System, 1, kFallback | kRdRa0 | kRdRb},
  {Op::icbi, C::System, 1, kFallback | kRdRa0 | kRdRb},
  {Op::mtsr, C::System, 1, kFallback | kRdRs},
  {Op::mtsrin, C::System, 1, kFallback | kRdRs | kRdRb},
  {Op::mfsrin, C::System, 1, kFallback | kWrRd | kRdRb},
  {Op::tlbie, C::System, 1, kFallback | kRdRb},
  {Op::tlbsync, C::System, 1, kFallback},
  // Paired singles and the quantized loads and stores.
  {Op::psq_l, C::Paired, 1, kFLoadD | kMayLeave}, {Op::psq_lu, C::Paired, 1, kFLoadDU | kMayLeave},
  {Op::psq_lx, C::Paired, 1, kFLoadX | kMayLeave}, {Op::psq_lux, C::Paired, 1, kFLoadXU | kMayLeave},
  {Op::psq_st, C::Paired, 1, kFStoreD | kMayLeave}, {Op::psq_stu, C::Paired, 1, kFStoreDU | kMayLeave},
  {Op::psq_stx, C::Paired, 1, kFStoreX | kMayLeave}, {Op::psq_stux, C::Paired, 1, kFStoreXU | kMayLeave},
  {Op::ps_cmpu0, C::Paired, 1, kF | kWrCrf | kRdFa | kRdFb | kMayLeave},
  {Op::ps_cmpo0, C::Paired, 1, kF | kWrCrf | kRdFa | kRdFb | kMayLeave},
  {Op::ps_cmpu1, C::Paired, 1, kF | kWrCrf | kRdFa | kRdFb | kMayLeave},
  {Op::ps_cmpo1, C::Paired, 1, kF | kWrCrf | kRdFa | kRdFb | kMayLeave},
  {Op::ps_neg, C::Paired, 1, kFMove | kMayLeave}, {Op::ps_mr, C::Paired, 1, kFMove | kMayLeave},
  {Op::ps_nabs, C::Paired, 1, kFMove | kMayLeave}, {Op::ps_abs, C::Paired, 1, kFMove | kMayLeave},
  {Op::ps_merge00, C::Paired, 1, kFMove | kRdFa | kMayLeave}, {Op::ps_merge01, C::Paired, 1, kFMove | kRdFa | kMayLeave},
  {Op::ps_merge10, C::Paired, 1, kFMove | kRdFa | kMayLeave}, {Op::ps_merge11, C::Paired, 1, kFMove | kRdFa | kMayLeave},
  {Op::ps_div, C::Paired, 1, kFab | kMayLeave}, {Op::ps_sub, C::Paired, 1, kFab | kMayLeave},
  {Op::ps_add, C::Paired, 1, kFab | kMayLeave}, {Op::ps_sel, C::Paired, 1, kFMove | kRdFa | kRdFc | kMayLeave},
  {Op::ps_res, C::Paired, 1, kFb | kMayLeave}, {Op::ps_rsqrte, C::Paired, 1, kFb | kMayLeave},
  {Op::ps_mul, C::Paired, 1, kFac | kMayLeave},
  {Op::ps_msub, C::Paired, 1, kFabc | kMayLeave}, {Op::ps_madd, C::Paired, 1, kFabc | kMayLeave},
  {Op::ps_nmsub, C::Paired, 1, kFabc | kMayLeave}, {Op::ps_nmadd, C::Paired, 1, kFabc | kMayLeave},
  {Op::ps_sum0, C::Paired, 1, kFabc | kMayLeave}, {Op::ps_sum1, C::Paired, 1, kFabc | kMayLeave},
  {Op::ps_muls0, C::Paired, 1, kFac | kMayLeave}, {Op::ps_muls1, C::Paired, 1, kFac | kMayLeave},
  {Op::ps_madds0, C::Paired, 1, kFabc | kMayLeave}, {Op::ps_madds1, C::Paired, 1, kFabc | kMayLeave},
  // Scalar floating point.
  {Op::fdivs, C::Float, 17, kFab | kSingleResult | kMayLeave},
  {Op::fsubs, C::Float, 1, kFab | kSingleResult | kMayLeave},
  {Op::fadds, C::Float, 1, kFab | kSingleResult | kMayLeave},
  {Op::fmuls, C::Float, 1, kFac | kSingleResult | kMayLeave},
  {Op::fmsubs, C::Float, 1, kFabc | kSingleResult | kMayLeave},
  {Op::fmadds, C::Float, 1, kFabc | kSingleResult | kMayLeave},
  {Op::fnmsubs, C::Float, 1, kFabc | kSingleResult | kMayLeave},
  {Op::fnmadds, C::Float, 1, kFabc | kSingleResult | kMayLeave},
  {Op::fres, C::Float, 1, kFb | kMayLeave},
  {Op::frsp, C::Float, 1, kFb | kSingleResult | kMayLeave},
  {Op::fdiv, C::Float, 31, kFab | kMayLeave},
  {Op::fsub, C::Float, 1, kFab | kMayLeave},
  {Op::fadd, C::Float, 1, kFab | kMayLeave},
  {Op::fmul, C::Float, 1, kFac | kMayLeave},
  {Op::fmsub, C::Float, 1, kFabc | kMayLeave},
  {Op::fmadd, C::Float, 1, kFabc | kMayLeave},
  {Op::fnmsub, C::Float, 1, kFabc | kMayLeave},
  {Op::fnmadd, C::Float, 1, kFabc | kMayLeave},
  {Op::fsel, C::Float, 1, kFMove | kRdFa | kRdFc | kMayLeave},
  {Op::frsqrte, C::Float, 1, kFb | kMayLeave},
  {Op::fctiw, C::Float, 1, kFb | kMayLeave},
  {Op::fctiwz, C::Float, 1, kFb | kMayLeave},
  {Op::fcmpu, C::Float, 1, kF | kWrCrf | kRdFa | kRdFb | kFpReadsRecord | kMayLeave},
  {Op::fcmpo, C::Float, 1, kF | kWrCrf | kRdFa | kRdFb | kFpReadsRecord | kMayLeave},
  {Op::fneg, C::Float, 1, kFMove | kMayLeave},
  {Op::fmr, C::Float, 1, kFMove | kMayLeave},
  {Op::fnabs, C::Float, 1, kFMove | kMayLeave},
  {Op::fabs, C::Float, 1, kFMove | kMayLeave},
  {Op::mffs, C::Float, 1, kF | kWrFd | kMayLeave},
  {Op::mtfsf, C::Float, 3, kF | kRdFb | kMayLeave},
  {Op::mtfsfi, C::Float, 1, kF | kMayLeave},
  {Op::mtfsb0, C::Float, 3, kF | kMayLeave},
  {Op::mtfsb1, C::Float, 3, kF | kMayLeave},
  {Op::mcrfs, C::Float, 1, kF | kWrCrf | kMayLeave},
};
// clang-format on

struct Table {
  // Indexed by the numeric value of Op, so a lookup is one array access and kRows can be grouped
  // for reading instead of following the enum order.
  std::array<OpRow, static_cast<size_t>(Op::count)> rows{};
  // Copies kRows into index order and proves that the table is complete. An operation added to
  // KORVANE_OPS without a row stops the program at the first query, instead of being answered with
  // default flags.
  Table() {
    std::array<bool, static_cast<size_t>(Op::count)> seen{};
    for (const OpRow& r : kRows) {
      const size_t i = static_cast<size_t>(r.op);
      if (seen[i]) std::abort();  // one row per operation
      seen[i] = true;
      rows[i] = r;
    }
    // Catches operations that no row named; the loop above can only catch those named twice.
    for (const bool s : seen)
      if (!s) std::abort();
  }
};

// Built on the first call and not at program start, so static objects in other sources can query
// it whatever the order of initialization. The language makes this first construction thread-safe.
const Table& table() {
  static const Table t;
  return t;
}

}  // namespace

// The index is not range-checked: op must be below Op::count. Op::invalid has its own row, so an
// undecoded word can be looked up like any other.
const OpRow& op_row(Op op) { return table().rows[static_cast<size_t>(op)]; }

// Gives the expression that stands for a special register in generated text, or an empty string
// when there is none. insn_is_fallback takes the empty result as its signal, so adding a case here
// also moves mfspr and mtspr of that register off the fallback path. The number must be the one
// with its halves already swapped back, as Insn::spr holds it.
std::string inline_spr(u16 spr) {
  switch (spr) {
    case 1: return "xer";
    case 8: return "lr";
    case 9: return "ctr";
    case 26: return "cpu->srr0";
    case 27: return "cpu->srr1";
    case 920: return "cpu->hid2";
    default:
      // The eight quantization registers are consecutive, so 914 gives cpu->gqr[2].
      if (spr >= 912 && spr <= 919) return "cpu->gqr[" + std::to_string(spr - 912u) + "]";
      return std::string();
  }
}

// For mfspr and mtspr the operation alone does not settle the answer; the register number does.
// mtspr to 9 (ctr) is inline, while a number unknown to inline_spr makes the same operation a
// fallback. For other operations the row flag decides.
bool insn_is_fallback(const Insn& in) {
  const OpRow& r = insn_row(in);
  if (r.has(kSpr)) return inline_spr(in.spr).empty();
  return r.has(kFallback);
}

// A fallback counts as able to leave even if its row lacks kMayLeave, as with dcbf or an mtspr to
// a register without an inline form.
bool insn_may_leave(const Insn& in) { return insn_is_fallback(in) || insn_row(in).has(kMayLeave); }

// The caller passes the fallback decision in, and it overrides the row: an mtspr counts 2 units
// inline but 0 as a fallback.
u32 insn_units(const Insn& in, bool is_fallback) { return is_fallback ? 0 : insn_row(in).units; }

// Tests the flag and not the class, because floating-point loads and stores belong to LoadStore
// yet must answer true.
bool touches_fp(const Insn& in) { return insn_row(in).has(kFp); }

// Branches are recognized by class, sc and rfi by their row flag. The caller's is_fallback ends
// the block whatever the row says, so it should agree with the value given to insn_units.
bool insn_ends_block(const Insn& in, bool is_fallback) {
  return in.cls == InsnClass::Branch || insn_row(in).has(kEndsBlock) || is_fallback;
}

bool insn_reads_ca(const Insn& in) { return insn_row(in).has(kRdCa); }
bool insn_writes_ca(const Insn& in) { return insn_row(in).has(kWrCa); }
// SO has no write flag in the table because it depends on the instance: add leaves it alone but
// addo may set it. mcrxr clears it after copying it out, and mtspr to register 1 replaces the
// whole XER.
bool insn_writes_so(const Insn& in) {
  return in.oe || in.op == Op::mcrxr || (in.op == Op::mtspr && in.spr == 1);
}
// Covers the operations that work on the condition register as data, such as crand, mfcr and
// mtcrf. Compares and conditional branches carry other flags and answer false here, as do record
// forms.
bool insn_uses_cr(const Insn& in) { return insn_row(in).has(kCrOp); }
// Integer compares only; fcmpu and fcmpo write a CR field too but answer false.
bool insn_is_compare(const Insn& in) { return insn_row(in).has(kIntCompare); }

namespace {

// The registers a multiple or string form moves: lmw/stmw rD to r31, lswi/
// stswi the NB bytes (32 for 0) four to a register from rD, r31 wrapping to
// r0, lswx/stswx any (the count is in XER).
u32 multi_mask(const Insn& in) {
  // With rD = 29 the shift gives 0xE0000000, which is r29 to r31.
  if (in.op == Op::lmw || in.op == Op::stmw) return ~0u << in.rd;
  // The count is known only at run time, so the mask must assume the widest case.
  if (in.op == Op::lswx || in.op == Op::stswx) return ~0u;
  // Rounds up to whole registers, since a partly filled last register is still touched. 10 bytes
  // give (10 + 3) / 4 = 3 registers, and a field of 0 gives 8.
  const u32 regs = ((in.rb == 0 ? 32u : in.rb) + 3) / 4;
  u32 m = 0;
  // The modulo makes the wrap and also keeps the shift below 32, where it is defined. Three
  // registers from r30 set bits 30, 31 and 0, giving 0xC0000001.
  for (u32 k = 0; k < regs; ++k) m |= 1u << ((in.rd + k) % 32);
  return m;
}

}  // namespace

// Collects the destination, the updated base and any multiple-load registers. lwzu r3,4(r5) gives
// 0x28, bits 3 and 5. Floating-point destinations are not included, and fallbacks are still
// reported, unlike in insn_gpr_locals_written.
u32 insn_gprs_written(const Insn& in) {
  const OpRow& r = insn_row(in);
  u32 m = 0;
  if (r.has(kWrRd)) m |= 1u << in.rd;
  if (r.has(kWrRa)) m |= 1u << in.ra;
  if (r.has(kWrMulti)) m |= multi_mask(in);
  return m;
}

namespace {

// The GPRs read; with multi clear, not the registers a multiple or string
// store moves.
u32 gprs_read(const Insn& in, bool multi) {
  const OpRow& r = insn_row(in);
  u32 m = 0;
  if (r.has(kRdRs)) m |= 1u << in.rd;
  // A zero rA counts as r0 only for operations flagged kRdRa. stwx r5,0,r6 therefore reads 0x60,
  // r5 and r6, without r0.
  if (r.has(kRdRa) || (r.has(kRdRa0) && in.ra != 0)) m |= 1u << in.ra;
  if (r.has(kRdRb)) m |= 1u << in.rb;
  // Only multiple and string stores reach this, since the loads carry kWrMulti instead. Their base
  // and index were added above and stay in the mask even when multi is false.
  if (r.has(kRdMulti) && multi) m |= multi_mask(in);
  return m;
}

}  // namespace

u32 insn_gprs_read(const Insn& in) { return gprs_read(in, true); }

// A narrower answer than insn_gprs_read. Cache hints and fallbacks report nothing, even though
// they name address registers. String stores report just their address registers, so stswi from r5
// with base r4 gives 0x10, while stmw lacks kOnRecord and keeps its full register range.
u32 insn_gpr_locals_read(const Insn& in) {
  const OpRow& r = insn_row(in);
  if (r.has(kHint) || insn_is_fallback(in)) return 0;
  return gprs_read(in, !r.has(kOnRecord));
}

// Fallbacks report no writes, matching the read side. String loads are not narrowed here: the
// registers they fill stay in the mask, and for lswx that means all 32.
u32 insn_gpr_locals_written(const Insn& in) { return insn_is_fallback(in) ? 0 : insn_gprs_written(in); }

// Steps a set of floating-point registers, one bit per register, across one instruction. It must
// be applied in execution order, with known being the set before the instruction. Starting from 0,
// lfs f3 gives 0x8, a following fadds into f3 keeps 0x8, and lfd f3 returns it to 0.
u32 insn_singles_after(const Insn& in, u32 known) {
  const OpRow& r = insn_row(in);
  // Stores, compares and integer operations have no floating-point destination. Leaving early
  // matters because their rd field means something else and must not select a bit.
  if (!r.has(kWrFd)) return known;
  const u32 d = 1u << in.rd;
  if (r.has(kSingleLoad)) return known | d;
  // The destination's bit keeps its earlier value: such a result neither adds the register to the
  // set nor removes it.
  if (r.has(kSingleResult)) return known;
  // Any other write drops the register, including paired loads, double arithmetic and the moves,
  // even when a move's source is in the set.
  return known & ~d;
}

// Both traits depend on the whole instruction and not just the operation, so two mfspr
// instructions can differ. Whenever fallback is true, may_leave is true as well.
TemplateTraits template_traits(const Insn& in) {
  TemplateTraits t;
  t.fallback = insn_is_fallback(in);
  t.may_leave = insn_may_leave(in);
  return t;
}

}  // namespace kt
