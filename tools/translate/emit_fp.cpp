// Scalar floating-point templates: the floating-point loads and stores, the
// arithmetic with its two paths (host arithmetic while fast_float is set,
// the exact routines otherwise), the multiply-add family, rounding and
// conversion, compares, sign and move operations and the FPSCR moves. Every
// template starts with the floating-point guard; the bodies are calls of the
// inline helpers in recompiled/guest_fp.h.
#include <string>

#include "tools/translate/emit.h"
#include "tools/translate/emit_fp.h"

namespace kt {

namespace {

using Form = EaForm;

enum class Kind { LoadSingle, LoadDouble, StoreSingle, StoreDouble };

// Guard, address, access, register side; rA = ea last for the update forms.
void fp_memory(Emitter& e, Form f, Kind k) {
  const Insn& in = e.insn();
  const std::string pc = Emitter::hex(e.addr());
  emit_fp_guard(e, false);
  e.linef("{ const u32 ea = %s;", ea_expr(in, f).c_str());
  switch (k) {
    case Kind::LoadSingle:
      e.linef("  guest_set_single(cpu, %u, guest_lfs_value(guest_ld32_l(%s, ea, %s)));", in.rd, Emitter::mem_args(), pc.c_str());
      break;
    case Kind::LoadDouble:
      e.linef("  cpu->fpr[%u] = bits_f64(guest_ld64_l(%s, ea, %s));", in.rd, Emitter::mem_args(), pc.c_str());
      break;
    case Kind::StoreSingle:
      e.linef("  guest_st32_l(%s, ea, guest_stfs_word(cpu->fpr[%u]), %s);", Emitter::mem_args(), in.rd, pc.c_str());
      break;
    case Kind::StoreDouble:
      e.linef("  guest_st64_l(%s, ea, f64_bits(cpu->fpr[%u]), %s);", Emitter::mem_args(), in.rd, pc.c_str());
      break;
  }
  if (ea_is_update(f)) e.set_gpr(in.ra, "ea", "  ");
  e.line("}");
}


}  // namespace

bool emit_fp_memory(Emitter& e) {
  switch (e.insn().op) {
    case Op::lfs: fp_memory(e, Form::D, Kind::LoadSingle); return true;
    case Op::lfsu: fp_memory(e, Form::DU, Kind::LoadSingle); return true;
    case Op::lfsx: fp_memory(e, Form::X, Kind::LoadSingle); return true;
    case Op::lfsux: fp_memory(e, Form::XU, Kind::LoadSingle); return true;
    case Op::lfd: fp_memory(e, Form::D, Kind::LoadDouble); return true;
    case Op::lfdu: fp_memory(e, Form::DU, Kind::LoadDouble); return true;
    case Op::lfdx: fp_memory(e, Form::X, Kind::LoadDouble); return true;
    case Op::lfdux: fp_memory(e, Form::XU, Kind::LoadDouble); return true;
    case Op::stfs: fp_memory(e, Form::D, Kind::StoreSingle); return true;
    case Op::stfsu: fp_memory(e, Form::DU, Kind::StoreSingle); return true;
    case Op::stfsx: fp_memory(e, Form::X, Kind::StoreSingle); return true;
    case Op::stfsux: fp_memory(e, Form::XU, Kind::StoreSingle); return true;
    case Op::stfd: fp_memory(e, Form::D, Kind::StoreDouble); return true;
    case Op::stfdu: fp_memory(e, Form::DU, Kind::StoreDouble); return true;
    case Op::stfdx: fp_memory(e, Form::X, Kind::StoreDouble); return true;
    case Op::stfdux: fp_memory(e, Form::XU, Kind::StoreDouble); return true;
    default: return false;
  }
}

bool emit_fp(Emitter& e) {
  const Insn& in = e.insn();
  // The record forms (CR1 from the FPSCR) have no template.
  if (in.rc_bit) return false;
  const int d = in.rd, a = in.ra, b = in.rb, c = in.rc;
  switch (in.op) {
    // Two paths, chosen by fast_float inside the helper.
    case Op::fadds: emit_fp_call(e, false, "guest_fadds", reg_list({d, a, b})); return true;
    case Op::fsubs: emit_fp_call(e, false, "guest_fsubs", reg_list({d, a, b})); return true;
    case Op::fmuls: emit_fp_call(e, false, "guest_fmuls", reg_list({d, a, c})); return true;
    case Op::fdivs: emit_fp_call(e, false, "guest_fdivs", reg_list({d, a, b})); return true;
    case Op::fadd: emit_fp_call(e, false, "guest_fadd", reg_list({d, a, b})); return true;
    case Op::fsub: emit_fp_call(e, false, "guest_fsub", reg_list({d, a, b})); return true;
    case Op::fmul: emit_fp_call(e, false, "guest_fmul", reg_list({d, a, c})); return true;
    case Op::fdiv: emit_fp_call(e, false, "guest_fdiv", reg_list({d, a, b})); return true;
    case Op::frsp: emit_fp_call(e, false, "guest_frsp", reg_list({d, b})); return true;
    // Multiply-add: operands in the order frA, frC, frB, then msub and nm.
    case Op::fmadds: emit_fp_call(e, true, "guest_fmadd_single", reg_list({d, a, c, b}) + ", false, false"); return true;
    case Op::fmsubs: emit_fp_call(e, true, "guest_fmadd_single", reg_list({d, a, c, b}) + ", true, false"); return true;
    case Op::fnmadds: emit_fp_call(e, true, "guest_fmadd_single", reg_list({d, a, c, b}) + ", false, true"); return true;
    case Op::fnmsubs: emit_fp_call(e, true, "guest_fmadd_single", reg_list({d, a, c, b}) + ", true, true"); return true;
    case Op::fmadd: emit_fp_call(e, true, "guest_fmadd_double", reg_list({d, a, c, b}) + ", false, false"); return true;
    case Op::fmsub: emit_fp_call(e, true, "guest_fmadd_double", reg_list({d, a, c, b}) + ", true, false"); return true;
    case Op::fnmadd: emit_fp_call(e, true, "guest_fmadd_double", reg_list({d, a, c, b}) + ", false, true"); return true;
    case Op::fnmsub: emit_fp_call(e, true, "guest_fmadd_double", reg_list({d, a, c, b}) + ", true, true"); return true;
    // One path.
    case Op::fctiwz: emit_fp_call(e, true, "guest_fctiw", reg_list({d, b}) + ", true"); return true;
    case Op::fctiw: emit_fp_call(e, true, "guest_fctiw", reg_list({d, b}) + ", false"); return true;
    case Op::fres: emit_fp_call(e, true, "guest_fres", reg_list({d, b})); return true;
    case Op::frsqrte: emit_fp_call(e, true, "guest_frsqrte", reg_list({d, b})); return true;
    case Op::fcmpu:
    case Op::fcmpo:
      emit_fp_guard(e, true);
      // The compare writes CR (and FPSCR) in the record: the local follows.
      e.linef("ppc_fcmp(cpu, %u, cpu->fpr[%d], cpu->fpr[%d], %s); cr = cpu->cr;", in.crfd(), a, b,
              in.op == Op::fcmpo ? "true" : "false");
      return true;
    case Op::fmr:
      emit_fp_guard(e, false);
      e.linef("cpu->fpr[%d] = cpu->fpr[%d];", d, b);
      return true;
    case Op::fneg: emit_fp_call(e, true, "guest_fneg", reg_list({d, b})); return true;
    case Op::fabs: emit_fp_call(e, false, "guest_fabs", reg_list({d, b})); return true;
    case Op::fnabs: emit_fp_call(e, true, "guest_fnabs", reg_list({d, b})); return true;
    case Op::fsel: emit_fp_call(e, false, "guest_fsel", reg_list({d, a, c, b})); return true;
    case Op::mffs: emit_fp_call(e, true, "guest_mffs", reg_list({d})); return true;
    case Op::mtfsf: {
      u32 mask = 0;
      for (u32 i = 0; i < 8; ++i)
        if (in.fm & (0x80u >> i)) mask |= 0xF0000000u >> (4 * i);
      emit_fp_call(e, true, "guest_mtfsf", Emitter::hex(mask) + ", " + std::to_string(b));
      return true;
    }
    case Op::mtfsb0:
    case Op::mtfsb1: {
      const std::string m = Emitter::hex(0x80000000u >> d);
      // The named bit, then the VX and FEX summaries from the new value, as
      // mtfsf keeps them (a summary bit itself cannot be set or cleared).
      emit_fp_guard(e, true);
      if (in.op == Op::mtfsb0)
        e.linef("cpu->fpscr = ppc_fpscr_summaries(cpu->fpscr & ~%s);", m.c_str());
      else
        e.linef("cpu->fpscr = ppc_fpscr_summaries(cpu->fpscr | %s);", m.c_str());
      return true;
    }
    default:
      return false;
  }
}

void emit_fp_call(Emitter& e, bool store_pc, const char* fn, const std::string& args) {
  emit_fp_guard(e, store_pc);
  e.linef("%s(cpu, %s);", fn, args.c_str());
}

std::string reg_list(std::initializer_list<int> regs) {
  std::string s;
  for (int v : regs) {
    if (!s.empty()) s += ", ";
    s += std::to_string(v);
  }
  return s;
}

void emit_fp_guard(Emitter& e, bool store_pc) {
  if (store_pc) e.store_pc();
  e.linef("if (!ppc_fp_available_inline(cpu, %s)) {", Emitter::hex(e.addr()).c_str());
  e.leave();
  e.line("}");
}

}  // namespace kt
