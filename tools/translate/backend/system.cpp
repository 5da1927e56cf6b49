// System instruction templates: moves of the special registers CpuState
// holds, the machine state and segment registers, the time base, sc, rfi,
// the traps tw and twi, the barriers and the cache instructions dcbz,
// dcbz_l, dcbt and dcbtst. Every other special register, dcbst, dcbf, dcbi,
// icbi and the segment, TLB and external-control instructions are fallbacks
// (insn_is_fallback): this module returns false for them and the emitter
// hands the word to ppc_unhandled_instruction.
#include <cstdint>
#include <cstdio>
#include <string>

#include "tools/translate/backend/emitter.h"

namespace kt {

namespace {

// The trap condition of tw / twi on the operand expressions a and b (u32):
// the TO bits 16 signed less, 8 signed greater, 4 equal, 2 unsigned less,
// 1 unsigned greater, any of them traps. Empty when none can hold. With an
// immediate b (twi) the terms that cannot hold for it are left out (no
// value is unsigned-less than 0, and so on).
std::string trap_condition(u8 to, const std::string& a, const std::string& b, const s64* imm) {
  static const struct {
    u8 bit;
    const char* cmp;
    bool is_signed;
  } kTerms[] = {{16, "<", true}, {8, ">", true}, {4, "==", false}, {2, "<", false}, {1, ">", false}};
  std::string c;
  for (const auto& t : kTerms) {
    if (!(to & t.bit)) continue;
    if (imm) {
      const u32 u = static_cast<u32>(*imm);
      const s32 v = static_cast<s32>(u);
      if ((t.bit == 16 && v == INT32_MIN) || (t.bit == 8 && v == INT32_MAX) || (t.bit == 2 && u == 0) ||
          (t.bit == 1 && u == 0xFFFFFFFFu))
        continue;
    }
    if (!c.empty()) c += " || ";
    c += t.is_signed ? "static_cast<s32>(" + a + ") " + t.cmp + " static_cast<s32>(" + b + ")"
                     : a + " " + t.cmp + " " + b;
  }
  return c;
}

// tw / twi: when the condition holds, the program exception with the trap
// reason at the instruction, then leave; otherwise nothing. With one
// register on both sides (GCC's trap is tw 31,0,0) only the equal condition
// can hold, and it always does.
void trap(Emitter& e, const std::string& b, const s64* imm) {
  const Insn& in = e.insn();
  const std::string a = e.gpr(in.ra);
  const std::string raise = "{ " + e.wb() + "; ppc_raise_program(cpu, PROGRAM_TRAP, " + Emitter::hex(e.addr()) + "); return; }";
  if (a == b) {
    if (in.rd & 4) e.leave_via(raise);
    return;
  }
  const std::string cond = trap_condition(in.rd, a, b, imm);
  if (!cond.empty()) e.leave_via("if (" + cond + ") " + raise);
}

}  // namespace

bool emit_system(Emitter& e) {
  const Insn& in = e.insn();
  const std::string pc = Emitter::hex(e.addr());
  switch (in.op) {
    case Op::mfspr: {
      const std::string f = inline_spr(in.spr);
      if (f.empty()) return false;
      e.set_gpr(in.rd, in.spr == 1 ? "guest_xer_l(xer, ca)" : f);  // CA is ca's (lazy_ca)
      return true;
    }
    case Op::mtspr: {
      const std::string f = inline_spr(in.spr);
      if (f.empty()) return false;
      // XER, LR and CTR live in locals: the local, then the record (CA
      // into its own local too).
      if (in.spr == 1)
        e.linef("xer = %s; ca = guest_ca_l(xer); cpu->xer = xer;", e.gpr(in.rd).c_str());
      else if (f.rfind("cpu->", 0) != 0)
        e.linef("%s = %s; cpu->%s = %s;", f.c_str(), e.gpr(in.rd).c_str(), f.c_str(), f.c_str());
      else
        e.linef("%s = %s;", f.c_str(), e.gpr(in.rd).c_str());
      return true;
    }
    case Op::mfmsr:
      e.set_gpr(in.rd, "cpu->msr");
      return true;
    case Op::mtmsr:
      // Takes effect where later code reads the MSR (interrupts switched
      // off end the links on credit); the block goes on.
      e.linef("cpu_write_msr(cpu, %s);", e.gpr(in.rd).c_str());
      if (e.fp_locals()) e.line("fp_ok = (cpu->msr & MSR_FP) != 0;");
      return true;
    case Op::mfsr:
      e.store_pc();
      e.set_gpr(in.rd, "cpu->sr[" + std::to_string(in.ra & 15u) + "]");
      return true;
    case Op::mftb:
      // The register is written even when the read raised (it then gets 0).
      e.store_pc();
      e.line(e.wb() + ";");
      e.set_gpr(in.rd, "ppc_mftb(cpu, " + std::to_string(in.spr) + ", " + pc + ")");
      e.leave_if_exception();
      return true;
    case Op::sc:
      // Raised inline; handle_guest_exception completes it and the guest
      // resumes after the sc.
      e.line("{ const u32 m = cpu->msr;");
      e.line("  cpu->exception |= EXC_SYSCALL;");
      e.line("  chain_links_revoke();");
      e.line("  cpu->srr1 = m & 0x87C0FFFFu;");
      e.linef("  cpu->srr0 = %s;", Emitter::hex(e.addr() + 4).c_str());
      e.line("  cpu->msr = (m & ~0x0004EF37u) | ((m >> 16) & 1u);");
      e.line("  cpu->pc = (m & MSR_IP) ? 0xFFF00C00u : 0x00000C00u;");
      e.line("}");
      e.leave();
      return true;
    case Op::rfi:
      e.store_pc();
      e.line(e.wb() + ";");
      e.linef("ppc_rfi(cpu, %s);", pc.c_str());
      e.leave();
      return true;
    case Op::tw:
      trap(e, e.gpr(in.rb), nullptr);
      return true;
    case Op::twi: {
      const s64 imm = in.simm;
      trap(e, Emitter::hex(static_cast<u32>(in.simm)), &imm);
      return true;
    }
    case Op::eieio:
      return true;  // one guest thread and no device ordering to keep: nothing to do
    case Op::sync:
    case Op::isync:
      e.store_pc();
      e.line("__atomic_thread_fence(__ATOMIC_SEQ_CST);");
      return true;
    case Op::dcbz:
      e.store_pc();
      if (e.deferred()) e.line(e.wb() + ";");
      e.linef("guest_dcbz_l(%s, %s, %s);", Emitter::mem_args(), ea_expr(e, EaForm::X).c_str(), pc.c_str());
      e.reload_after_call();
      return true;
    case Op::dcbz_l:
      e.store_pc();
      e.linef("ppc_dcbz_l(cpu, %s, %s);", ea_expr(e, EaForm::X).c_str(), pc.c_str());
      e.store_ok_reload();
      e.leave_if_exception();
      return true;
    case Op::dcbt:
    case Op::dcbtst:
      return true;  // cache-touch hints: no host work
    default:
      return false;
  }
}

}  // namespace kt
