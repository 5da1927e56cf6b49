// Integer load and store templates: byte, halfword, word, multiple word,
// byte-reversed, load-reserve / store-conditional and string forms, plus
// stfiwx. Each access is one call of an inline
// helper of recompiled/guest_memory.h: the RAM fast path or the accessor's
// entry stub with the instruction's address. The floating-point loads and
// stores (lfs, lfd, stfs, stfd and their forms) sit with the floating-point
// templates because their register side belongs there.
#include <string>

#include "tools/translate/backend/emitter.h"
#include "tools/translate/backend/fp.h"

namespace kt {

namespace {

using Form = EaForm;

// The inline RAM access of the plain loads and stores, for the loop
// functions, which write their registers back only on the slow path.
struct FastAccess {
  const char* helper;
  unsigned bytes;
  const char* load;   // expression of p
  const char* store;  // statement on p and v
};
const FastAccess kFast[] = {
    {"guest_ld8", 1, "*p", nullptr},
    {"guest_ld16", 2, "load_be16(p)", nullptr},
    {"guest_ld32", 4, "load_be32(p)", nullptr},
    {"guest_st8", 1, nullptr, "*p = static_cast<u8>(v);"},
    {"guest_st16", 2, nullptr, "store_be16(p, static_cast<u16>(v));"},
    {"guest_st32", 4, nullptr, "store_be32(p, v);"},
};
const FastAccess* fast_access(const char* helper) {
  for (const FastAccess& f : kFast)
    if (std::string(f.helper) == helper) return &f;
  return nullptr;
}

// rD = conv(helper(ea)); rA = ea for the update forms (after rD).
void load(Emitter& e, Form f, const char* helper, const char* conv) {
  const Insn& in = e.insn();
  const std::string pc = Emitter::hex(e.addr());
  const std::string call = std::string(helper) + "_l(" + Emitter::mem_args() + ", ea, " + pc + ")";
  e.linef("{ const u32 ea = %s;", ea_expr(e, f).c_str());
  if (e.deferred()) {
    const FastAccess* fa = fast_access(helper);
    if (fa && (e.in_ram() || e.run_fast())) {
      e.linef("  u32 v; { const u8* const p = ram + %s(ea); v = %s; }", e.in_ram() ? "guest_ram_off_in_l" : "guest_ram_off_l",
              fa->load);
      e.set_gpr(in.rd, std::string(conv) + "v", "  ");
    } else if (fa) {
      e.linef("  u32 v; if (guest_in_ram_l(ram_size, ea, %u)) { const u8* const p = ram + guest_ram_off_l(ea); v = %s; } else { %s; v = %s; GUEST_RL; }",
              fa->bytes, fa->load, e.wb().c_str(), call.c_str());
      e.set_gpr(in.rd, std::string(conv) + "v", "  ");
    } else {
      e.line("  " + e.wb() + ";");
      e.linef("  const u32 v = %s%s; GUEST_RL;", conv, call.c_str());
      e.set_gpr(in.rd, "v", "  ");
    }
  } else {
    e.set_gpr(in.rd, std::string(conv) + call, "  ");
  }
  if (ea_is_update(f)) e.set_gpr(in.ra, "ea", "  ");
  e.line("}");
}

// The source is read before the access; rA = ea afterwards for update forms.
void store(Emitter& e, Form f, const char* helper) {
  const Insn& in = e.insn();
  const std::string pc = Emitter::hex(e.addr());
  e.linef("{ const u32 ea = %s; const u32 v = %s;", ea_expr(e, f).c_str(), e.gpr(in.rd).c_str());
  const FastAccess* fa = e.deferred() ? fast_access(helper) : nullptr;
  const std::string fast = store_fast_test(e, fa ? fa->bytes : 0u);
  if (fa && e.run_fast())
    e.linef("  { u8* const p = ram + guest_ram_off_l(ea); %s }", fa->store);
  else if (fa)
    e.linef("  if (%s) { u8* const p = ram + guest_ram_off_l(ea); %s } else { %s; %s_l(%s, ea, v, %s); GUEST_RL; }",
            fast.c_str(), fa->store, e.wb().c_str(), helper, Emitter::mem_args(), pc.c_str());
  else
    e.linef("  %s%s_l(%s, ea, v, %s);%s", e.deferred() ? (e.wb() + "; ").c_str() : "", helper, Emitter::mem_args(), pc.c_str(),
            e.deferred() ? " GUEST_RL;" : "");
  if (ea_is_update(f)) e.set_gpr(in.ra, "ea", "  ");
  e.line("}");
}

// Byte-reversed forms record their address in cpu.pc first.
void load_rev(Emitter& e, const char* helper) {
  e.store_pc();
  load(e, Form::X, helper, "");
}
void store_rev(Emitter& e, const char* helper) {
  e.store_pc();
  store(e, Form::X, helper);
}

// lmw/stmw: the base is read once; registers in ascending order, each word a
// separate access with its own fast-path test.
void multiple(Emitter& e, bool is_load) {
  const Insn& in = e.insn();
  const std::string pc = Emitter::hex(e.addr());
  e.store_pc();
  e.linef("{ const u32 ea = %s;", ea_expr(e, Form::D).c_str());
  if (e.deferred()) e.line("  " + e.wb() + ";");
  for (u32 r = in.rd, k = 0; r < 32; ++r, k += 4) {
    if (is_load)
      e.set_gpr(static_cast<int>(r), "guest_ld32_l(" + std::string(Emitter::mem_args()) + ", ea + " + std::to_string(k) + "u, " + pc + ")", "  ");
    else
      e.linef("  guest_st32_l(%s, ea + %uu, %s, %s);", Emitter::mem_args(), k, e.gpr(r).c_str(), pc.c_str());
  }
  e.line("}");
}

// lwarx: the word through the load path, then the reservation (which takes
// the stores off the RAM fast path: st_lim follows the record).
void load_reserve(Emitter& e) {
  const Insn& in = e.insn();
  e.linef("{ const u32 ea = %s;", ea_expr(e, Form::X).c_str());
  if (e.deferred()) e.line("  " + e.wb() + ";");
  e.linef("  const u32 v = guest_lwarx(cpu, ea, %s);", Emitter::hex(e.addr()).c_str());
  e.reload_after_call("  ");
  e.line("  st_lim = 0u;");
  e.set_gpr(in.rd, "v", "  ");
  e.line("}");
}

// stwcx.: the conditional store, then CR0 = EQ when it stored, plus SO.
void store_conditional(Emitter& e) {
  const Insn& in = e.insn();
  e.linef("{ const u32 ea = %s; const u32 v = %s;", ea_expr(e, Form::X).c_str(), e.gpr(in.rd).c_str());
  if (e.deferred()) e.line("  " + e.wb() + ";");
  e.linef("  const bool stored = guest_stwcx(cpu, ea, v, %s);", Emitter::hex(e.addr()).c_str());
  e.reload_after_call("  ");
  e.line("  st_lim = guest_store_lim_l(cpu, ram_size);");
  e.line("  cr = (cr & 0x0FFFFFFFu) | (stored ? 0x20000000u : 0u) | ((xer >> 3) & 0x10000000u);");
  e.cr_written("  ");
  e.line("}");
}

// lswi, lswx, stswi, stswx: byte by byte on the record (guest_lsw and
// guest_stsw); lswi and stswi move NB bytes (32 for NB = 0), the indexed
// forms XER[25:31]. The registers a load may have written come back into
// the locals: lswi's range, every register for lswx.
void string_access(Emitter& e, bool is_load, bool indexed) {
  const Insn& in = e.insn();
  const u32 nb = in.rb ? in.rb : 32u;
  const std::string ea = indexed ? ea_expr(e, Form::X) : e.gpr_or0(in.ra);
  const std::string n = indexed ? std::string("(xer & 0x7Fu)") : std::to_string(nb) + "u";
  e.linef("{ const u32 ea = %s; const u32 n = %s;", ea.c_str(), n.c_str());
  e.line("  " + e.wb() + ";");
  e.linef("  %s(cpu, ea, n, %u, %s);", is_load ? "guest_lsw" : "guest_stsw", in.rd, Emitter::hex(e.addr()).c_str());
  e.line("  st_lim = guest_store_lim_l(cpu, ram_size);");
  if (is_load) {
    const u32 regs = indexed ? 32u : (nb + 3u) / 4u;
    for (u32 k = 0; k < regs; ++k) {
      const int r = static_cast<int>((in.rd + k) & 31u);
      e.set_gpr(r, "cpu->gpr[" + std::to_string(r) + "]", "  ");
    }
  }
  e.line("}");
}

}  // namespace

bool access_off_base(const Insn& in, BaseAccess* out) {
  u32 bytes = 0;
  bool store = false, update = false;
  switch (in.op) {
    case Op::lbzu: update = true; [[fallthrough]];
    case Op::lbz: bytes = 1; break;
    case Op::lhzu: case Op::lhau: update = true; [[fallthrough]];
    case Op::lhz: case Op::lha: bytes = 2; break;
    case Op::lwzu: update = true; [[fallthrough]];
    case Op::lwz: bytes = 4; break;
    case Op::stbu: update = true; [[fallthrough]];
    case Op::stb: bytes = 1; store = true; break;
    case Op::sthu: update = true; [[fallthrough]];
    case Op::sth: bytes = 2; store = true; break;
    case Op::stwu: update = true; [[fallthrough]];
    case Op::stw: bytes = 4; store = true; break;
    default: return false;
  }
  if (in.ra == 0) return false;  // a constant address, no base
  *out = BaseAccess{in.ra, in.simm, bytes, store, update, !store && in.rd == in.ra};
  return true;
}

std::string access_run_test(const std::string& base, s32 lo, u32 span, bool stores) {
  // The span [base + lo, base + lo + span) lies in cached RAM when its first
  // byte's RAM offset plus span does not pass ram_size (64-bit arithmetic,
  // ram_size below 2^32): then no address of the run wraps around, and each
  // access's own test would pass. A run that stores tests st_lim, which is
  // ram_size or 0.
  return fmt("guest_in_ram_l(%s, %s + %s, %u)", stores ? "st_lim" : "ram_size", base.c_str(),
             Emitter::hex(static_cast<u32>(lo)).c_str(), span);
}

std::string store_fast_test(const Emitter& e, u32 n) {
  return e.in_ram() ? std::string("st_lim != 0u") : fmt("guest_in_ram_l(st_lim, ea, %u)", n);
}

std::string ea_expr(const Emitter& e, EaForm f) {
  const Insn& in = e.insn();
  // The quantized loads and stores carry a 12-bit displacement of their own.
  const bool quantized = in.op == Op::psq_l || in.op == Op::psq_lu || in.op == Op::psq_st || in.op == Op::psq_stu;
  const std::string disp = Emitter::hex(static_cast<u32>(quantized ? in.ps_d : in.simm));
  switch (f) {
    case EaForm::D:
      if (in.ra == 0) return disp;
      return e.gpr(in.ra) + " + " + disp;
    case EaForm::DU:
      return e.gpr(in.ra) + " + " + disp;
    case EaForm::X:
      if (in.ra == 0) return e.gpr(in.rb);
      return e.gpr(in.ra) + " + " + e.gpr(in.rb);
    case EaForm::XU:
      return e.gpr(in.ra) + " + " + e.gpr(in.rb);
  }
  return "0u";
}

bool emit_loadstore(Emitter& e) {
  const Insn& in = e.insn();
  switch (in.op) {
    case Op::lbz: load(e, Form::D, "guest_ld8", ""); return true;
    case Op::lbzu: load(e, Form::DU, "guest_ld8", ""); return true;
    case Op::lbzx: load(e, Form::X, "guest_ld8", ""); return true;
    case Op::lbzux: load(e, Form::XU, "guest_ld8", ""); return true;
    case Op::lhz: load(e, Form::D, "guest_ld16", ""); return true;
    case Op::lhzu: load(e, Form::DU, "guest_ld16", ""); return true;
    case Op::lhzx: load(e, Form::X, "guest_ld16", ""); return true;
    case Op::lhzux: load(e, Form::XU, "guest_ld16", ""); return true;
    case Op::lha: load(e, Form::D, "guest_ld16", "(u32)(s32)(s16)"); return true;
    case Op::lhau: load(e, Form::DU, "guest_ld16", "(u32)(s32)(s16)"); return true;
    case Op::lhax: load(e, Form::X, "guest_ld16", "(u32)(s32)(s16)"); return true;
    case Op::lhaux: load(e, Form::XU, "guest_ld16", "(u32)(s32)(s16)"); return true;
    case Op::lwz: load(e, Form::D, "guest_ld32", ""); return true;
    case Op::lwzu: load(e, Form::DU, "guest_ld32", ""); return true;
    case Op::lwzx: load(e, Form::X, "guest_ld32", ""); return true;
    case Op::lwzux: load(e, Form::XU, "guest_ld32", ""); return true;
    case Op::lhbrx: load_rev(e, "guest_ld16_rev"); return true;
    case Op::lwbrx: load_rev(e, "guest_ld32_rev"); return true;
    case Op::lmw: multiple(e, true); return true;
    case Op::stb: store(e, Form::D, "guest_st8"); return true;
    case Op::stbu: store(e, Form::DU, "guest_st8"); return true;
    case Op::stbx: store(e, Form::X, "guest_st8"); return true;
    case Op::stbux: store(e, Form::XU, "guest_st8"); return true;
    case Op::sth: store(e, Form::D, "guest_st16"); return true;
    case Op::sthu: store(e, Form::DU, "guest_st16"); return true;
    case Op::sthx: store(e, Form::X, "guest_st16"); return true;
    case Op::sthux: store(e, Form::XU, "guest_st16"); return true;
    case Op::stw: store(e, Form::D, "guest_st32"); return true;
    case Op::stwu: store(e, Form::DU, "guest_st32"); return true;
    case Op::stwx: store(e, Form::X, "guest_st32"); return true;
    case Op::stwux: store(e, Form::XU, "guest_st32"); return true;
    case Op::sthbrx: store_rev(e, "guest_st16_rev"); return true;
    case Op::stwbrx: store_rev(e, "guest_st32_rev"); return true;
    case Op::stmw: multiple(e, false); return true;
    case Op::lwarx: load_reserve(e); return true;
    case Op::stwcx: store_conditional(e); return true;
    case Op::lswi: string_access(e, true, false); return true;
    case Op::lswx: string_access(e, true, true); return true;
    case Op::stswi: string_access(e, false, false); return true;
    case Op::stswx: string_access(e, false, true); return true;
    case Op::stfiwx: {
      // The low word of frS's bit pattern, stored as it stands (no rounding);
      // the floating-point availability test comes first.
      const std::string pc = Emitter::hex(e.addr());
      emit_fp_guard(e, false);
      e.linef("{ const u32 ea = %s;", ea_expr(e, Form::X).c_str());
      e.linef("  const u32 v = (u32)f64_bits(%s);", e.fpr(in.rd).c_str());
      if (e.deferred())
        e.linef("  if (%s) store_be32(ram + guest_ram_off_l(ea), v); else { %s; guest_st32_l(%s, ea, v, %s); GUEST_RL; }",
                store_fast_test(e, 4).c_str(), e.wb().c_str(), Emitter::mem_args(), pc.c_str());
      else
        e.linef("  guest_st32_l(%s, ea, v, %s);", Emitter::mem_args(), pc.c_str());
      e.line("}");
      return true;
    }
    default:
      // lfs, lfd, stfs, stfd and their update and indexed forms.
      return emit_fp_memory(e);
  }
}

}  // namespace kt
