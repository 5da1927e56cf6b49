// Scalar floating-point templates: the floating-point loads and stores, the
// arithmetic with its two paths (host arithmetic while fast_float is set,
// the exact routines otherwise), the multiply-add family, rounding and
// conversion, compares, sign and move operations and the FPSCR moves. Every
// template starts with the floating-point guard; the bodies are calls of the
// inline helpers in recompiled/guest_fp.h.
#include <string>

#include "tools/translate/backend/emitter.h"
#include "tools/translate/backend/fp.h"

namespace kt {

namespace {

using Form = EaForm;

enum class Kind { LoadSingle, LoadDouble, StoreSingle, StoreDouble };

// Guard, address, access, register side; rA = ea last for the update forms.
// In a body that defers register writes, the RAM fast path is inline and the
// slow path writes the registers back first (an I/O handler may read them).
void fp_memory(Emitter& e, Form f, Kind k) {
  const Insn& in = e.insn();
  const std::string pc = Emitter::hex(e.addr());
  const bool wide = k == Kind::LoadDouble || k == Kind::StoreDouble;
  const char* const bytes = wide ? "8" : "4";
  emit_fp_guard(e, false);
  e.linef("{ const u32 ea = %s;", ea_expr(e, f).c_str());
  if (k == Kind::LoadSingle || k == Kind::LoadDouble) {
    const std::string call = std::string(wide ? "guest_ld64_l(" : "guest_ld32_l(") + Emitter::mem_args() + ", ea, " + pc + ")";
    std::string v = call;
    if (e.deferred() && e.in_ram()) {
      e.linef("  const %s v = %s(ram + guest_ram_off_in_l(ea));", wide ? "u64" : "u32", wide ? "load_be64" : "load_be32");
      v = "v";
    } else if (e.deferred()) {
      e.linef("  %s v; if (guest_in_ram_l(ram_size, ea, %s)) v = %s(ram + guest_ram_off_l(ea)); else { %s; v = %s; GUEST_RL; }",
              wide ? "u64" : "u32", bytes, wide ? "load_be64" : "load_be32", e.wb().c_str(), call.c_str());
      v = "v";
    }
    if (k == Kind::LoadSingle && e.fp_locals()) {
      // The runtime's conversion (denormals, infinities, NaNs) is a call:
      // the locals are written back before it and reloaded after it. The
      // hot path tests for a normal single only; zeros take the plain
      // widening on the way to the call.
      e.line("  f64 x; if (__builtin_expect(guest_single_is_normal(v), 1)) x = guest_lfs_plain(v); else if (guest_single_is_zero(v)) x = guest_lfs_plain(v); else { " + e.wb() + "; x = ppc_single_to_double(v); GUEST_RL; }");
      e.set_fpr(in.rd, "x", true, "  ");
    } else if (k == Kind::LoadSingle) {
      e.set_fpr(in.rd, "guest_lfs_value(" + v + ")", true, "  ");
    } else {
      e.set_fpr(in.rd, "bits_f64(" + v + ")", false, "  ");
    }
  } else {
    const std::string value = k == Kind::StoreSingle ? "guest_stfs_word(" + e.fpr(in.rd) + ")" : "f64_bits(" + e.fpr(in.rd) + ")";
    const char* const helper = wide ? "guest_st64_l" : "guest_st32_l";
    if (e.deferred()) {
      if (k == Kind::StoreSingle && e.fp_locals()) {
        // The runtime's denormalisation is a call, as for lfs.
        e.linef("  const f64 x = %s; u32 v; if (guest_stfs_plain(x)) v = guest_stfs_select(x); else { %s; v = ppc_double_to_single(x); GUEST_RL; }",
                e.fpr(in.rd).c_str(), e.wb().c_str());
      } else {
        e.linef("  const %s v = %s;", wide ? "u64" : "u32", value.c_str());
      }
      e.linef("  if (%s) %s(ram + guest_ram_off_l(ea), v); else { %s; %s(%s, ea, v, %s); }",
              store_fast_test(e, wide ? 8u : 4u).c_str(), wide ? "store_be64" : "store_be32", e.wb().c_str(), helper, Emitter::mem_args(), pc.c_str());
    } else {
      e.linef("  %s(%s, ea, %s, %s);", helper, Emitter::mem_args(), value.c_str(), pc.c_str());
    }
  }
  if (ea_is_update(f)) e.set_gpr(in.ra, "ea", "  ");
  e.line("}");
}

// The single-precision add, subtract, multiply and multiply-add on the
// locals: the inline path of guest_fp.h, else the routine on the record.
// op: "ADD", "SUB" or "MUL".
void single_arith(Emitter& e, const char* op) {
  const Insn& in = e.insn();
  const int d = in.rd;
  const std::string a = e.fpr(in.ra);
  const std::string mode = e.fp_fast_arg() + ", " + e.fp_ni_arg();
  emit_fp_guard(e, false);
  if (std::string(op) == "MUL" && e.fpr_single(in.rc)) {
    // A multiplicand known to be a single is its own rounding.
    const std::string c = e.fpr(in.rc);
    e.linef("{ f64 v; if (__builtin_expect(guest_fmuls_single_l(%s, fpx, fpk, fpa, fpb, %s, %s, &v), 1)) {", mode.c_str(), a.c_str(),
            c.c_str());
    e.set_fpr(d, "v", true, "    ");
    e.line("  } else {");
    e.fp_sync_before("    ");
    e.linef("    ppc_fp_single_slow(cpu, %d, %s, %s, PPC_FP_MUL);", d, a.c_str(), c.c_str());
  } else if (std::string(op) == "MUL") {
    const std::string c = e.fpr(in.rc);
    e.linef("{ f64 v, m = %s; if (__builtin_expect(guest_fmuls_l(%s, fpx, fpk, fpa, fpb, %s, %s, &m, &v), 1)) {", c.c_str(),
            mode.c_str(), a.c_str(), c.c_str());
    e.set_fpr(d, "v", true, "    ");
    e.line("  } else {");
    e.fp_sync_before("    ");
    e.linef("    ppc_fp_single_slow(cpu, %d, %s, m, PPC_FP_MUL);", d, a.c_str());
  } else {
    const std::string b = e.fpr(in.rb);
    e.linef("{ f64 v; if (__builtin_expect(guest_single_l(%s, fpx, fpk, fpa, fpb, %s, %s, PPC_FP_%s, &v), 1)) {", mode.c_str(),
            a.c_str(), b.c_str(), op);
    e.set_fpr(d, "v", true, "    ");
    e.line("  } else {");
    e.fp_sync_before("    ");
    e.linef("    ppc_fp_single_slow(cpu, %d, %s, %s, PPC_FP_%s);", d, a.c_str(), b.c_str(), op);
  }
  e.fp_sync_after(d, "    ");
  e.line("} }");
}

void single_fma(Emitter& e, bool msub, bool nm) {
  const Insn& in = e.insn();
  const char* const ms = msub ? "true" : "false";
  const char* const n = nm ? "true" : "false";
  emit_fp_guard(e, true);
  e.linef("{ f64 v; if (__builtin_expect(guest_fmadds_l(%s, fpscr, fpk, fpa, fpb, fpm, fpv, %s, %s, %s, %s, %s, &v), 1)) {", e.fp_fast_arg().c_str(),
          e.fpr(in.ra).c_str(), e.fpr(in.rc).c_str(),
          e.fpr(in.rb).c_str(), ms, n);
  e.set_fpr(in.rd, "v", true, "    ");
  e.line("  } else {");
  e.fp_sync_before("    ");
  e.linef("    guest_fmadd_single(cpu, %s, %s, %s);", reg_list({in.rd, in.ra, in.rc, in.rb}).c_str(), ms, n);
  e.fp_sync_after(in.rd, "    ");
  e.line("} }");
}

// fcmpu / fcmpo: numbers inline, NaN operands through ppc_fcmp.
void compare(Emitter& e, bool ordered) {
  const Insn& in = e.insn();
  emit_fp_guard(e, true);
  e.linef("{ const f64 x = %s, y = %s; if (__builtin_expect(!guest_fcmp_l(cr, fpk, fpa, fpb, fpm, fpv, %u, x, y), 0)) {", e.fpr(in.ra).c_str(),
          e.fpr(in.rb).c_str(), in.crfd());
  e.linef("    %s; ppc_fcmp(cpu, %u, x, y, %s); GUEST_RL;", e.wb().c_str(), in.crfd(), ordered ? "true" : "false");
  e.line("} }");
  e.cr_written();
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

namespace {

// The operation of one floating-point instruction, its record form aside.
bool emit_fp_op(Emitter& e) {
  const Insn& in = e.insn();
  const int d = in.rd, a = in.ra, b = in.rb, c = in.rc;
  const bool l = e.fp_locals();
  switch (in.op) {
    // Two paths, chosen by fast_float inside the helper.
    case Op::fadds:
      if (l) single_arith(e, "ADD");
      else emit_fp_call(e, false, "guest_fadds", reg_list({d, a, b}), d);
      return true;
    case Op::fsubs:
      if (l) single_arith(e, "SUB");
      else emit_fp_call(e, false, "guest_fsubs", reg_list({d, a, b}), d);
      return true;
    case Op::fmuls:
      if (l) single_arith(e, "MUL");
      else emit_fp_call(e, false, "guest_fmuls", reg_list({d, a, c}), d);
      return true;
    case Op::fdivs: emit_fp_call(e, false, "guest_fdivs", reg_list({d, a, b}), d); return true;
    case Op::fadd: emit_fp_call(e, false, "guest_fadd", reg_list({d, a, b}), d); return true;
    case Op::fsub: emit_fp_call(e, false, "guest_fsub", reg_list({d, a, b}), d); return true;
    case Op::fmul: emit_fp_call(e, false, "guest_fmul", reg_list({d, a, c}), d); return true;
    case Op::fdiv: emit_fp_call(e, false, "guest_fdiv", reg_list({d, a, b}), d); return true;
    case Op::frsp: emit_fp_call(e, false, "guest_frsp", reg_list({d, b}), d); return true;
    // Multiply-add: operands in the order frA, frC, frB, then msub and nm.
    case Op::fmadds:
    case Op::fmsubs:
    case Op::fnmadds:
    case Op::fnmsubs: {
      const bool msub = in.op == Op::fmsubs || in.op == Op::fnmsubs;
      const bool nm = in.op == Op::fnmadds || in.op == Op::fnmsubs;
      if (l)
        single_fma(e, msub, nm);
      else
        emit_fp_call(e, true, "guest_fmadd_single",
                     reg_list({d, a, c, b}) + (msub ? ", true" : ", false") + (nm ? ", true" : ", false"), d);
      return true;
    }
    case Op::fmadd: emit_fp_call(e, true, "guest_fmadd_double", reg_list({d, a, c, b}) + ", false, false", d); return true;
    case Op::fmsub: emit_fp_call(e, true, "guest_fmadd_double", reg_list({d, a, c, b}) + ", true, false", d); return true;
    case Op::fnmadd: emit_fp_call(e, true, "guest_fmadd_double", reg_list({d, a, c, b}) + ", false, true", d); return true;
    case Op::fnmsub: emit_fp_call(e, true, "guest_fmadd_double", reg_list({d, a, c, b}) + ", true, true", d); return true;
    // One path.
    case Op::fctiwz: emit_fp_call(e, true, "guest_fctiw", reg_list({d, b}) + ", true", d); return true;
    case Op::fctiw: emit_fp_call(e, true, "guest_fctiw", reg_list({d, b}) + ", false", d); return true;
    case Op::fres: emit_fp_call(e, true, "guest_fres", reg_list({d, b}), d); return true;
    case Op::frsqrte: emit_fp_call(e, true, "guest_frsqrte", reg_list({d, b}), d); return true;
    case Op::fcmpu:
    case Op::fcmpo:
      if (l) {
        compare(e, in.op == Op::fcmpo);
        return true;
      }
      emit_fp_guard(e, true);
      // The compare writes CR (and FPSCR) in the record: the local follows.
      e.linef("ppc_fcmp(cpu, %u, cpu->fpr[%d], cpu->fpr[%d], %s); cr = cpu->cr;", in.crfd(), a, b,
              in.op == Op::fcmpo ? "true" : "false");
      return true;
    case Op::fmr:
      emit_fp_guard(e, false);
      e.set_fpr(d, e.fpr(b), false);
      return true;
    // Sign and selection moves: 64-bit patterns, so NaN payloads pass
    // unchanged (guest_fneg and its neighbours on the record).
    case Op::fneg:
      if (!l) { emit_fp_call(e, true, "guest_fneg", reg_list({d, b}), d); return true; }
      emit_fp_guard(e, true);
      e.set_fpr(d, "bits_f64(f64_bits(" + e.fpr(b) + ") ^ 0x8000000000000000ull)", false);
      return true;
    case Op::fabs:
      if (!l) { emit_fp_call(e, false, "guest_fabs", reg_list({d, b}), d); return true; }
      emit_fp_guard(e, false);
      e.set_fpr(d, "bits_f64(f64_bits(" + e.fpr(b) + ") & 0x7FFFFFFFFFFFFFFFull)", false);
      return true;
    case Op::fnabs:
      if (!l) { emit_fp_call(e, true, "guest_fnabs", reg_list({d, b}), d); return true; }
      emit_fp_guard(e, true);
      e.set_fpr(d, "bits_f64(f64_bits(" + e.fpr(b) + ") | 0x8000000000000000ull)", false);
      return true;
    case Op::fsel:
      if (!l) { emit_fp_call(e, false, "guest_fsel", reg_list({d, a, c, b}), d); return true; }
      emit_fp_guard(e, false);
      e.set_fpr(d, e.fpr(a) + " >= 0.0 ? " + e.fpr(c) + " : " + e.fpr(b), false);
      return true;
    case Op::mffs:
      if (!l) { emit_fp_call(e, true, "guest_mffs", reg_list({d}), d); return true; }
      emit_fp_guard(e, true);
      e.set_fpr(d, "bits_f64(0xFFF8000000000000ull | GUEST_FPSCR_VALUE)", false);
      return true;
    case Op::mtfsf: {
      u32 mask = 0;
      for (u32 i = 0; i < 8; ++i)
        if (in.fm & (0x80u >> i)) mask |= 0xF0000000u >> (4 * i);
      if (!l) { emit_fp_call(e, true, "guest_mtfsf", Emitter::hex(mask) + ", " + std::to_string(b), -1); return true; }
      emit_fp_guard(e, true);
      e.line("GUEST_FPSCR_SETTLE;");
      e.linef("fpscr = ppc_fpscr_move_fields(fpscr, %s, static_cast<u32>(f64_bits(%s)));", Emitter::hex(mask).c_str(),
              e.fpr(b).c_str());
      return true;
    }
    case Op::mtfsfi: {
      // The immediate into field crfD, as mtfsf moves a field (FEX and VX
      // recomputed, the host environment follows at the runtime's next
      // application of the FPSCR).
      const u32 shift = 28u - 4u * in.crfd();
      const u32 imm = (in.word >> 12) & 0xFu;
      const char* const f = l ? "fpscr" : "cpu->fpscr";
      emit_fp_guard(e, true);
      if (l) e.line("GUEST_FPSCR_SETTLE;");
      e.linef("%s = ppc_fpscr_move_fields(%s, %s, %s);", f, f, Emitter::hex(0xFu << shift).c_str(),
              Emitter::hex(imm << shift).c_str());
      return true;
    }
    case Op::mcrfs: {
      // CR field crfD := FPSCR field crfS; the exception bits it copied are
      // cleared and the summaries recomputed.
      const u32 sd = 28u - 4u * in.crfd();
      const char* const f = l ? "fpscr" : "cpu->fpscr";
      emit_fp_guard(e, true);
      if (l) e.line("GUEST_FPSCR_SETTLE;");
      e.linef("cr = (cr & ~(0xFu << %u)) | (ppc_fpscr_field(%s, %u) << %u); %s = ppc_fpscr_after_mcrfs(%s, %u);", sd, f,
              in.crfs(), sd, f, f, in.crfs());
      e.cr_written();
      return true;
    }
    case Op::mtfsb0:
    case Op::mtfsb1: {
      const std::string m = Emitter::hex(0x80000000u >> d);
      const char* const f = l ? "fpscr" : "cpu->fpscr";
      // The named bit, then the VX and FEX summaries from the new value, as
      // mtfsf keeps them (a summary bit itself cannot be set or cleared).
      emit_fp_guard(e, true);
      if (l) e.line("GUEST_FPSCR_SETTLE;");
      if (in.op == Op::mtfsb0)
        e.linef("%s = ppc_fpscr_summaries(%s & ~%s);", f, f, m.c_str());
      else
        e.linef("%s = ppc_fpscr_summaries(%s | %s);", f, f, m.c_str());
      return true;
    }
    default:
      return false;
  }
}

}  // namespace

bool emit_fp(Emitter& e) {
  if (!emit_fp_op(e)) return false;
  if (e.insn().rc_bit) emit_fp_record(e);
  return true;
}

void emit_fp_record(Emitter& e) {
  // On locals the FPSCR is a base value with the pending effect of the
  // inline operations: CR1 reads the folded value.
  const char* const fpscr = e.fp_locals() ? "GUEST_FPSCR_VALUE" : "cpu->fpscr";
  e.linef("cr = (cr & ~0x0F000000u) | ((%s >> 4) & 0x0F000000u);", fpscr);
  e.cr_written();
}

void emit_fp_call(Emitter& e, bool store_pc, const char* fn, const std::string& args, int dest) {
  emit_fp_guard(e, store_pc);
  e.fp_sync_before();
  e.linef("%s(cpu, %s);", fn, args.c_str());
  e.fp_sync_after(dest);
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
  // With the floating-point registers in locals, fp_ok caches MSR.FP; the
  // runtime test (which raises the exception) runs only when it is clear.
  // fp_ok always equals MSR.FP there (nothing inside a loop copy changes the
  // MSR without refreshing it), so a clear fp_ok means the exception: the
  // copy's one shared exit (GUEST_FPU_EXIT) raises it for the instruction in
  // fp_pc; should MSR.FP be set after all, the instruction runs again from
  // the dispatcher.
  // A guard behind another one in the same straight run of a copy is left
  // out: the run ends at every label and at every instruction that may
  // change the MSR (mtmsr above all), and the reloads inside it read an MSR
  // that the slow-path routines never write, so fp_ok still holds what the
  // first guard tested.
  if (e.fp_locals()) {
    if (e.fp_tested()) return;
    e.leave_via("if (__builtin_expect(!fp_ok, 0)) { fp_pc = " + Emitter::hex(e.addr()) + "; goto GUEST_FPU_EXIT; }");
    e.set_fp_tested();
    return;
  }
  e.linef("if (!ppc_fp_available_inline(cpu, %s)) {", Emitter::hex(e.addr()).c_str());
  e.leave();
  e.line("}");
}

}  // namespace kt
