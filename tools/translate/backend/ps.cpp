// Paired-single templates: the quantized loads (inline path for float-typed
// GQRs in guest RAM, else the runtime's quantized load) and stores (always
// the runtime), the arithmetic (one runtime call by register numbers), and
// ps_mr, the merges and ps_neg done inline. Every template starts with the
// floating-point guard; helpers are in recompiled/guest_fp.h.
#include <string>

#include "tools/translate/backend/emitter.h"
#include "tools/translate/backend/fp.h"

namespace kt {

namespace {

// Quantized load or store: the access, the exception test (any pending bit
// ends the block, so a faulting update form keeps rA), then rA = EA.
void quantized(Emitter& e, bool load, EaForm f) {
  const Insn& in = e.insn();
  const bool indexed = f == EaForm::X || f == EaForm::XU;
  const std::string pc = Emitter::hex(e.addr());
  emit_fp_guard(e, true);
  e.linef("{ const u32 ea = %s;", ea_expr(e, f).c_str());
  // The access may take a handler's slow path, which may read the
  // registers: in bodies that defer their writes GUEST_WB before it and
  // GUEST_RL (the destination among the reloaded registers) after it.
  if (e.deferred()) e.line("  " + e.wb() + ";");
  e.linef("  %s(cpu, %u, ea, %s, %u, %s, %s);", load ? "guest_psq_load" : "ppc_psq_store_inline", in.rd,
          in.ps_w ? "true" : "false", in.ps_i, indexed ? "true" : "false", pc.c_str());
  if (e.deferred() && load) e.fpr(in.rd);
  e.reload_after_call("  ");
  e.store_ok_reload();
  e.leave_if_exception();
  if (ea_is_update(f)) e.set_gpr(in.ra, "ea", "  ");
  e.line("}");
}

// After a template that wrote FPR d in the record: its local again.
void reload_fpr(Emitter& e, int d) {
  if (e.fp_locals()) e.linef("f%d = cpu->fpr[%d];", d, d);
}

// Plain 64-bit slot copies; both sources are read before either destination
// slot is written, so overlapping registers behave as the instruction says.
void copy(Emitter& e, const char* src0, const char* src1) {
  emit_fp_guard(e, false);
  e.linef("{ const f64 s0 = %s; const f64 s1 = %s; cpu->fpr[%u] = s0; cpu->ps1[%u] = s1; }", src0, src1,
          e.insn().rd, e.insn().rd);
  reload_fpr(e, e.insn().rd);
}

std::string slot(const char* file, int r) { return std::string("cpu->") + file + "[" + std::to_string(r) + "]"; }

// The operation of one paired-single instruction, its record form aside.
bool emit_ps_op(Emitter& e);

}  // namespace

bool emit_ps(Emitter& e) {
  const Insn& in = e.insn();
  // The locked-cache line clear shares primary opcode 4.
  if (in.op == Op::dcbz_l) return emit_system(e);
  if (!emit_ps_op(e)) return false;
  if (in.rc_bit) emit_fp_record(e);
  return true;
}

namespace {

bool emit_ps_op(Emitter& e) {
  const Insn& in = e.insn();
  const int d = in.rd, a = in.ra, b = in.rb, c = in.rc;
  switch (in.op) {
    case Op::psq_l: quantized(e, true, EaForm::D); return true;
    case Op::psq_lu: quantized(e, true, EaForm::DU); return true;
    case Op::psq_lx: quantized(e, true, EaForm::X); return true;
    case Op::psq_lux: quantized(e, true, EaForm::XU); return true;
    case Op::psq_st: quantized(e, false, EaForm::D); return true;
    case Op::psq_stu: quantized(e, false, EaForm::DU); return true;
    case Op::psq_stx: quantized(e, false, EaForm::X); return true;
    case Op::psq_stux: quantized(e, false, EaForm::XU); return true;

    case Op::ps_add: emit_fp_call(e, true, "ppc_ps_add", reg_list({d, a, b}), d); return true;
    case Op::ps_sub: emit_fp_call(e, true, "ppc_ps_sub", reg_list({d, a, b}), d); return true;
    case Op::ps_mul: emit_fp_call(e, true, "ppc_ps_mul", reg_list({d, a, c}), d); return true;
    case Op::ps_madd: emit_fp_call(e, true, "ppc_ps_madd", reg_list({d, a, c, b}) + ", false, false", d); return true;
    case Op::ps_msub: emit_fp_call(e, true, "ppc_ps_madd", reg_list({d, a, c, b}) + ", true, false", d); return true;
    case Op::ps_nmadd: emit_fp_call(e, true, "ppc_ps_madd", reg_list({d, a, c, b}) + ", false, true", d); return true;
    case Op::ps_nmsub: emit_fp_call(e, true, "ppc_ps_madd", reg_list({d, a, c, b}) + ", true, true", d); return true;
    case Op::ps_madds0: emit_fp_call(e, true, "ppc_ps_madds0", reg_list({d, a, c, b}), d); return true;
    case Op::ps_madds1: emit_fp_call(e, true, "ppc_ps_madds1", reg_list({d, a, c, b}), d); return true;
    case Op::ps_sum0: emit_fp_call(e, true, "ppc_ps_sum0", reg_list({d, a, c, b}), d); return true;
    case Op::ps_sum1: emit_fp_call(e, true, "ppc_ps_sum1", reg_list({d, a, c, b}), d); return true;
    case Op::ps_muls0: emit_fp_call(e, true, "ppc_ps_muls0", reg_list({d, a, c}), d); return true;
    case Op::ps_muls1: emit_fp_call(e, true, "ppc_ps_muls1", reg_list({d, a, c}), d); return true;
    case Op::ps_rsqrte:
      // The operand values are read before the call, so D = B is safe.
      emit_fp_guard(e, true);
      e.fp_sync_before();
      e.linef("{ const f64 x0 = cpu->fpr[%d]; const f64 x1 = cpu->ps1[%d];", b, b);
      e.linef("  ppc_ps_rsqrte(cpu, x0, x1, &cpu->fpr[%d], &cpu->ps1[%d]); }", d, d);
      e.fp_sync_after(d);
      return true;

    case Op::ps_mr: copy(e, slot("fpr", b).c_str(), slot("ps1", b).c_str()); return true;
    case Op::ps_merge00: copy(e, slot("fpr", a).c_str(), slot("fpr", b).c_str()); return true;
    case Op::ps_merge01: copy(e, slot("fpr", a).c_str(), slot("ps1", b).c_str()); return true;
    case Op::ps_merge10: copy(e, slot("ps1", a).c_str(), slot("fpr", b).c_str()); return true;
    case Op::ps_merge11: copy(e, slot("ps1", a).c_str(), slot("ps1", b).c_str()); return true;
    case Op::ps_neg:
      emit_fp_guard(e, true);
      e.linef("guest_ps_neg(cpu, %d, %d);", d, b);
      reload_fpr(e, d);
      return true;
    default:
      return false;
  }
}

}  // namespace

}  // namespace kt
