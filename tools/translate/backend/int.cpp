// Integer and condition-register templates: results on 32-bit values with
// the carry and record rules of the Gekko. None of them calls the runtime or
// leaves the block.
#include <string>

#include "tools/translate/backend/emitter.h"
#include "tools/translate/backend/names.h"

namespace kt {

namespace {

// Bits count from the most significant: a has ones from mb to 31, b has ones from 0 to me. With mb
// <= me the mask is their overlap (24, 31 gives 0xFF); otherwise it wraps round the word and is
// their union (30, 1 gives 0xC0000003). me == 31 has its own case because a shift by 32 is
// undefined in C++.
u32 mask(u32 mb, u32 me) {
  const u32 a = 0xFFFFFFFFu >> mb;
  const u32 b = me == 31 ? 0xFFFFFFFFu : ~(0xFFFFFFFFu >> (me + 1));
  return mb <= me ? (a & b) : (a | b);
}

// Writes register n from a result held in r, then the record form.
void finish(Emitter& e, int n) {
  // The caller must have opened a block in the generated text that declares r.
  e.set_gpr(n, "r", "  ");
  if (e.insn().rc_bit) {
    e.line("  " + e.cr0());
    e.cr_written("  ");
  }
}

}  // namespace

// Returns false with nothing emitted when the operation is not one of these templates.
bool emit_int(Emitter& e) {
  const Insn& in = e.insn();
  // Operands are spelled (and so counted as read, Emitter::track_uses) only
  // where a template reads them.
  auto A = [&] { return e.gpr(in.ra); };
  auto B = [&] { return e.gpr(in.rb); };
  auto S = [&] { return e.gpr(in.rd); };  // rS shares the rD field
  auto A0 = [&] { return e.gpr_or0(in.ra); };
  const std::string simm = hx(static_cast<u32>(in.simm));
  // XO-form arithmetic: a and b are read first, r is the result; ov is the
  // overflow expression for the OE forms.
  auto arith = [&](const std::string& reads, const std::string& result, const std::string& ov) {
    const bool ca_w = insn_writes_ca(in);
    e.line("{ " + reads);
    e.line("  const u32 r = " + result + ";");
    if (in.oe) e.line("  guest_set_ov_l(xer, " + ov + ");");
    // Only one of the two notices is emitted: a form that writes the carry reports through
    // ca_written even when OE is set as well.
    if (ca_w) e.ca_written("  ");
    else if (in.oe) e.xer_written("  ");
    // The target is written after r and the overflow test are computed from the copies a and b, so
    // rD may be the same register as rA or rB.
    e.set_gpr(in.rd, "r", "  ");
    if (in.rc_bit) {
      e.line("  " + e.cr0());
      e.cr_written("  ");
    }
    e.line("}");
  };
  auto ab = [&] { return "const u32 a = " + A() + ", b = " + B() + ";"; };
  auto a_ = [&] { return "const u32 a = " + A() + ";"; };
  // The constant second term of addze/addme/subfze/subfme is named only
  // where the overflow expression needs it.
  auto bdecl = [&](const char* v) { return in.oe ? std::string(" const u32 b = ") + v + ";" : std::string(); };
  // Signed overflow of an addition: both operands have the same sign and the result has the other.
  // For a = b = 0x7FFFFFFF, r is 0xFFFFFFFE, both XORs have bit 31 set and the test is true; for 1
  // + 0xFFFFFFFF, r is 0 and it is false. The subtract forms reuse it because their a already
  // holds the inverted rA.
  const std::string add_ov = "(((a ^ r) & (b ^ r)) >> 31) != 0";
  switch (in.op) {
    // A register field of 0 means the value zero here, not r0. A negative immediate is added as
    // its 32-bit pattern, so -1 becomes 0xFFFFFFFF and the sum wraps.
    case Op::addi:
      e.set_gpr(in.rd, A0() + " + " + simm);
      return true;
    case Op::addis:
      e.set_gpr(in.rd, A0() + " + " + hx(static_cast<u32>(in.simm) << 16));
      return true;
    case Op::addic:
    case Op::addic_rc:
      e.line("{ const u32 r = guest_add_carry_l(ca, " + A() + ", " + simm + ", 0u);");
      e.ca_written("  ");
      finish(e, in.rd);
      e.line("}");
      return true;
    // Immediate minus rA, formed as ~rA + immediate + 1. With rA = 3 and immediate 5, 0xFFFFFFFC +
    // 5 + 1 leaves 2 with a carry out, which means no borrow.
    case Op::subfic:
      e.line("{ const u32 r = guest_add_carry_l(ca, ~" + A() + ", " + simm + ", 1u);");
      e.ca_written("  ");
      e.set_gpr(in.rd, "r", "  ");
      e.line("}");
      return true;
    case Op::mulli:
      e.set_gpr(in.rd, A() + " * " + simm);
      return true;
    case Op::add: arith(ab(), "a + b", add_ov); return true;
    case Op::addc: arith(ab(), "guest_add_carry_l(ca, a, b, 0u)", add_ov); return true;
    // The last argument is the carry in: the current carry for the extended forms, a constant 0 or
    // 1 for the others.
    case Op::adde: arith(ab(), "guest_add_carry_l(ca, a, b, " + e.ca() + ")", add_ov); return true;
    case Op::addze: arith(a_() + bdecl("0u"), "guest_add_carry_l(ca, a, 0u, " + e.ca() + ")", add_ov); return true;
    // Adds minus one plus the carry, so a set carry leaves the value of rA unchanged.
    case Op::addme:
      arith(a_() + bdecl("0xFFFFFFFFu"), "guest_add_carry_l(ca, a, 0xFFFFFFFFu, " + e.ca() + ")", add_ov);
      return true;
    // rB - rA as ~rA + rB + 1: 2 from 5 is 0xFFFFFFFD + 5 + 1 = 3. It is a plain sum, without the
    // carry helper, because subf must leave CA alone.
    case Op::subf: arith("const u32 a = ~" + A() + ", b = " + B() + ";", "a + b + 1u", add_ov); return true;
    case Op::subfc:
      arith("const u32 a = ~" + A() + ", b = " + B() + ";", "guest_add_carry_l(ca, a, b, 1u)", add_ov);
      return true;
    case Op::subfe:
      arith("const u32 a = ~" + A() + ", b = " + B() + ";", "guest_add_carry_l(ca, a, b, " + e.ca() + ")", add_ov);
      return true;
    case Op::subfze:
      arith("const u32 a = ~" + A() + ";" + bdecl("0u"), "guest_add_carry_l(ca, a, 0u, " + e.ca() + ")", add_ov);
      return true;
    case Op::subfme:
      arith("const u32 a = ~" + A() + ";" + bdecl("0xFFFFFFFFu"), "guest_add_carry_l(ca, a, 0xFFFFFFFFu, " + e.ca() + ")", add_ov);
      return true;
    // Only 0x80000000 overflows, since its negation is itself.
    case Op::neg: arith(a_(), "0u - a", "a == 0x80000000u"); return true;
    // The low word is the same for signed and unsigned factors. Overflow means that the full
    // signed product differs from its sign-extended low word: 0x10000 * 0x10000 has low word 0 and
    // so overflows.
    case Op::mullw:
      arith(ab(), "a * b",
            "static_cast<s64>(static_cast<s32>(a)) * static_cast<s32>(b) != static_cast<s32>(a * b)");
      return true;
    // The factors are sign-extended before the multiply, which decides the high word: 0xFFFFFFFF
    // times 2 gives 0xFFFFFFFF here but 1 in mulhwu.
    case Op::mulhw:
      arith(ab(), "static_cast<u32>(static_cast<u64>(static_cast<s64>(static_cast<s32>(a)) * static_cast<s32>(b)) >> 32)",
            "false");
      return true;
    case Op::mulhwu:
      arith(ab(), "static_cast<u32>((static_cast<u64>(a) * b) >> 32)", "false");
      return true;
    // Overflow covers a zero divisor and the most negative number divided by -1, whose quotient
    // 2^31 does not fit in 32 bits.
    case Op::divw:
      arith(ab(), "guest_divw(a, b)", "b == 0u || (a == 0x80000000u && b == 0xFFFFFFFFu)");
      return true;
    case Op::divwu: arith(ab(), "guest_divwu(a, b)", "b == 0u"); return true;

    // The compares take xer because the fourth bit of the CR field is a copy of SO.
    case Op::cmp:
      e.linef("guest_cmp_s_l(cr, xer, %d, static_cast<s32>(%s), static_cast<s32>(%s));", in.crfd(), A().c_str(), B().c_str());
      e.cr_written();
      return true;
    case Op::cmpl:
      e.linef("guest_cmp_u_l(cr, xer, %d, %s, %s);", in.crfd(), A().c_str(), B().c_str());
      e.cr_written();
      return true;
    case Op::cmpi:
      e.linef("guest_cmp_s_l(cr, xer, %d, static_cast<s32>(%s), %d);", in.crfd(), A().c_str(), in.simm);
      e.cr_written();
      return true;
    case Op::cmpli:
      e.linef("guest_cmp_u_l(cr, xer, %d, %s, %s);", in.crfd(), A().c_str(), hx(in.uimm).c_str());
      e.cr_written();
      return true;

    // The logical immediates read rS and write rA, the reverse of the arithmetic forms. The
    // shifted forms place the immediate in the upper half: 0x1234 becomes 0x12340000.
    case Op::ori: case Op::oris: case Op::xori: case Op::xoris: case Op::andi_rc: case Op::andis_rc: {
      const bool hi = in.op == Op::oris || in.op == Op::xoris || in.op == Op::andis_rc;
      const char* o = (in.op == Op::ori || in.op == Op::oris) ? " | " : (in.op == Op::xori || in.op == Op::xoris) ? " ^ " : " & ";
      const std::string imm = hx(hi ? in.uimm << 16 : in.uimm);
      if (!in.rc_bit) {
        e.set_gpr(in.ra, S() + o + imm);
      } else {
        e.line("{ const u32 r = " + S() + o + imm + "; " + e.set_gpr_text(in.ra, "r") +
               " " + e.cr0() + " }");
        e.cr_written();
      }
      return true;
    }
    case Op::and_: case Op::andc: case Op::nand: case Op::or_: case Op::orc: case Op::xor_:
    case Op::eqv: case Op::nor: case Op::slw: case Op::srw: case Op::sraw: case Op::rlwnm: {
      std::string r;
      switch (in.op) {
        case Op::and_: r = "s & b"; break;
        case Op::andc: r = "s & ~b"; break;
        case Op::nand: r = "~(s & b)"; break;
        case Op::or_: r = "s | b"; break;
        case Op::orc: r = "s | ~b"; break;
        case Op::xor_: r = "s ^ b"; break;
        case Op::eqv: r = "~(s ^ b)"; break;
        case Op::nor: r = "~(s | b)"; break;
        // The shift amount has six bits: 32 to 63 must give 0, while 64 shifts by nothing. Testing
        // bit 0x20 separately also keeps the C++ shift below 32, where it is defined.
        case Op::slw: r = "(b & 0x20u) ? 0u : s << (b & 0x1Fu)"; break;
        case Op::srw: r = "(b & 0x20u) ? 0u : s >> (b & 0x1Fu)"; break;
        case Op::sraw: r = "guest_sraw_l(ca, s, b)"; break;
        default: r = "guest_rotl(s, b & 0x1Fu) & " + hx(mask(in.mb(), in.me)); break;
      }
      e.line("{ const u32 s = " + S() + ", b = " + B() + ";");
      e.line("  const u32 r = " + r + ";");
      if (in.op == Op::sraw) e.ca_written("  ");
      finish(e, in.ra);
      e.line("}");
      return true;
    }
    case Op::extsb: case Op::extsh: case Op::cntlzw: case Op::srawi: case Op::rlwinm: case Op::rlwimi: {
      std::string r;
      const u32 m = mask(in.mb(), in.me);
      const u32 sh = in.sh();
      switch (in.op) {
        case Op::extsb: r = "static_cast<u32>(static_cast<s32>(static_cast<s8>(s & 0xFFu)))"; break;
        case Op::extsh: r = "static_cast<u32>(static_cast<s32>(static_cast<s16>(s & 0xFFFFu)))"; break;
        case Op::cntlzw: r = "guest_cntlzw(s)"; break;
        case Op::srawi: r = "guest_srawi_l(ca, s, " + std::to_string(sh) + "u)"; break;
        case Op::rlwinm:
          r = sh == 0 ? "s & " + hx(m) : "guest_rotl(s, " + std::to_string(sh) + "u) & " + hx(m);
          break;
        default:
          // Inserts the rotated bits under the mask and keeps the rest of rA. With sh = 8 and mask
          // 0xFF00, s = 0x12 and rA = 0xAABBCCDD give 0xAABB12DD.
          r = "(guest_rotl(s, " + std::to_string(sh) + "u) & " + hx(m) + ") | (" + A() + " & " + hx(~m) + ")";
          break;
      }
      e.line("{ const u32 s = " + S() + ";");
      e.line("  const u32 r = " + r + ";");
      // The carry notice has to follow the line that computes r, because the shift helper in that
      // line is given ca.
      if (in.op == Op::srawi) e.ca_written("  ");
      finish(e, in.ra);
      e.line("}");
      return true;
    }

    case Op::crand: case Op::crandc: case Op::creqv: case Op::crnand: case Op::crnor: case Op::cror:
    case Op::crorc: case Op::crxor: {
      const char* r = "";
      switch (in.op) {
        case Op::crand: r = "x & y"; break;
        case Op::crandc: r = "x & ~y"; break;
        case Op::creqv: r = "~(x ^ y)"; break;
        case Op::crnand: r = "~(x & y)"; break;
        case Op::crnor: r = "~(x | y)"; break;
        case Op::cror: r = "x | y"; break;
        case Op::crorc: r = "x | ~y"; break;
        default: r = "x ^ y"; break;
      }
      // Both source bits are copied before the target bit is set, so the three may coincide; crxor
      // of a bit with itself clears it.
      e.linef("{ const u32 x = guest_crbit_l(cr, %d), y = guest_crbit_l(cr, %d); guest_set_crbit_l(cr, %d, %s); cpu->cr = cr; }",
              in.ra, in.rb, in.rd, r);
      return true;
    }
    case Op::mcrf: {
      // Field 0 is the top four bits, so field n starts at shift 28 - 4n: field 1 is at 24.
      const int sd = 28 - 4 * in.crfd(), ss = 28 - 4 * in.crfs();
      e.linef("cr = (cr & ~(0xFu << %d)) | (((cr >> %d) & 0xFu) << %d); cpu->cr = cr;", sd, ss, sd);
      return true;
    }
    case Op::mfcr:
      e.set_gpr(in.rd, "cr");
      return true;
    case Op::mtcrf: {
      u32 m = 0;
      // Each bit of crm selects one four-bit field, the highest bit standing for field 0: crm =
      // 0x81 gives 0xF000000F.
      for (int n = 0; n < 8; ++n)
        if (in.crm & (0x80 >> n)) m |= 0xFu << (28 - 4 * n);
      // With all fields selected the old CR contributes nothing, so the text does not read it.
      if (m == 0xFFFFFFFFu)
        e.line("cr = " + S() + "; cpu->cr = cr;");
      else
        e.line("cr = (cr & " + hx(~m) + ") | (" + S() + " & " + hx(m) + "); cpu->cr = cr;");
      return true;
    }
    case Op::mcrxr: {
      const int sd = 28 - 4 * in.crfd();
      // The carry is held in ca apart from xer, so guest_xer_l is given both to form the value
      // whose top four bits go to the CR field. Those bits are then cleared in xer, and ca with
      // them; the copy must come first.
      e.linef("cr = (cr & ~(0xFu << %d)) | ((guest_xer_l(xer, ca) >> 28) << %d); cpu->cr = cr; xer &= 0x0FFFFFFFu; ca = 0; cpu->xer = xer;", sd, sd);
      return true;
    }
    default:
      return false;
  }
}

}  // namespace kt
