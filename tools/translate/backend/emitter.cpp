// The Emitter the templates print through (the spellings of operands, the
// register writes and the ways out), and the one entry from the printer into
// the template modules.
#include "tools/translate/backend/emitter.h"

#include <cstdarg>
#include <cstdio>

#include "tools/translate/backend/names.h"

namespace kt {

void Emitter::line(const std::string& text) {
  *out_ += "      ";
  *out_ += text;
  *out_ += '\n';
}

// Formats through vfmt, then hands the result to line, so it gets the same base indent and
// newline.
void Emitter::linef(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  line(vfmt(fmt, ap));
  va_end(ap);
}

std::string Emitter::ca() const {
  // && binds before ||, so ca_from_prev alone selects the local ca, even in a body where lazy_ca()
  // is false.
  return (lazy_ca() && ctx_->ca_after_apart) || ctx_->ca_from_prev ? "ca" : "guest_ca_l(xer)";
}
void Emitter::ca_written(const char* indent) {
  // Neither the local xer nor the record receives the new carry on this path; ca_apart is what
  // makes the later write-back merge it.
  if (lazy_ca() && ctx_->ca_leave_apart) {
    ctx_->ca_apart = true;
    return;
  }
  // The merge is dropped only if both conditions hold. A body that stores at once needs it even
  // with a carry link, because xer_written then copies the local xer into the record.
  if (!ctx_->ca_to_next || !deferred_) line(std::string(indent) + "xer = guest_xer_l(xer, ca);");
  xer_written(indent);
}
bool Emitter::fpr_single(int n) const { return ctx_->singles && (*ctx_->singles & (1u << n)); }
std::string Emitter::gpr(int n) const {
  // Mutates the context although the method is const: gpr(5) sets bit 0x20, whether or not the
  // caller prints the returned name.
  if (ctx_->gpr_uses) *ctx_->gpr_uses |= 1u << n;
  return "g" + std::to_string(n);
}
void Emitter::reload_after_call(const char* indent) {
  if (deferred_) line(std::string(indent) + "GUEST_RL;");
}
std::string Emitter::set_gpr_text(int n, const std::string& expr) {
  // A write, not a use: the written set is tracked apart (gpr_writes).
  const std::string g = "g" + std::to_string(n);
  if (gpr_writes_) *gpr_writes_ |= 1u << n;
  // With write_through 0x2, a deferring body prints "g3 = g4;" for register 3 but adds the store
  // to cpu->gpr[1] for register 1.
  if (deferred_ && !(ctx_->write_through & (1u << n))) return g + " = " + expr + ";";
  return g + " = " + expr + "; cpu->gpr[" + std::to_string(n) + "] = " + g + ";";
}
void Emitter::set_gpr(int n, const std::string& expr, const char* indent) { line(indent + set_gpr_text(n, expr)); }
void Emitter::cr_written(const char* indent) {
  if (!deferred_) line(std::string(indent) + "cpu->cr = cr;");
}
void Emitter::xer_written(const char* indent) {
  if (!deferred_) line(std::string(indent) + "cpu->xer = xer;");
}
std::string Emitter::fpr(int n) const {
  if (!fp_locals_) return "cpu->fpr[" + std::to_string(n) + "]";
  if (ctx_->fpr_uses) *ctx_->fpr_uses |= 1u << n;
  return "f" + std::to_string(n);
}
void Emitter::set_fpr(int n, const std::string& expr, bool single, const char* indent) {
  const std::string r = std::to_string(n);
  if (!fp_locals_) {
    if (single)
      line(std::string(indent) + "guest_set_single(cpu, " + r + ", " + expr + ");");
    else
      line(std::string(indent) + "cpu->fpr[" + r + "] = " + expr + ";");
    return;
  }
  // Unlike set_gpr_text, which leaves gpr_uses alone, a write here also counts as a use.
  if (ctx_->fpr_uses) *ctx_->fpr_uses |= 1u << n;
  // This choice hangs on the context pointer, not on deferred_. The record stays stale until the
  // write-back, and a single result also goes into the local pN.
  if (ctx_->fpr_deferred) {
    *ctx_->fpr_deferred |= 1u << n;
    line(std::string(indent) + "f" + r + " = " + expr + ";" + (single ? " p" + r + " = f" + r + ";" : ""));
    return;
  }
  std::string t = std::string(indent) + "f" + r + " = " + expr + "; cpu->fpr[" + r + "] = f" + r + ";";
  if (single) t += " cpu->ps1[" + r + "] = f" + r + ";";
  line(t);
}
void Emitter::fp_sync_before(const char* indent) {
  if (fp_locals_) line(std::string(indent) + wb() + ";");
}
void Emitter::fp_sync_after(int dest, const char* indent) {
  if (!fp_locals_) return;
  // Called for its side effect on fpr_uses; the returned name is dropped.
  if (dest >= 0) fpr(dest);  // the routine's destination is reloaded too
  line(std::string(indent) + "GUEST_RL;");
}
void Emitter::store_ok_reload() { line("st_lim = guest_store_lim_l(cpu, ram_size);"); }
// For n == 0 gpr() is not called, so r0 is not counted among the used registers.
std::string Emitter::gpr_or0(int n) const { return n == 0 ? std::string("0u") : gpr(n); }

std::string Emitter::hex(u32 v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08Xu", v);
  return buf;
}

void Emitter::store_pc() { line("cpu->pc = " + hex(in_.addr) + ";"); }

void Emitter::leave() {
  leaves_ = true;
  // The write-back has to precede the return, since the locals end with the function.
  line(wb() + "; return;");
}

void Emitter::leave_via(const std::string& text) {
  leaves_ = true;
  line(text);
}

void Emitter::leave_if_exception() {
  // Set even though the exit is conditional: leaves() reports that the code may leave, not that it
  // must.
  leaves_ = true;
  line("if (cpu->exception) { " + wb() + "; return; }");
}

void Emitter::fallback() {
  leaves_ = true;
  // The pc and the locals reach the record before the call, because the routine gets only cpu and
  // two constants. No reload follows, as the function returns at once.
  linef("cpu->pc = %s; %s; ppc_unhandled_instruction(cpu, %s, %s); return;", hex(in_.addr).c_str(), wb().c_str(),
        hex(in_.word).c_str(), hex(in_.addr).c_str());
}

void Emitter::illegal() {
  leaves_ = true;
  line(raise_illegal(in_.addr, wb()));
}

// Emits one non-branch instruction; returns false when it has no
// translation. Such an instruction gets the illegal-instruction raise as a
// stand-in, but the translator refuses the program: under the runtime's
// fallback hook it would silently do nothing.
bool emit_template(Emitter& e) {
  const Insn& in = e.insn();
  bool done = false;
  switch (in.cls) {
    case InsnClass::Integer: done = emit_int(e); break;
    case InsnClass::LoadStore: done = emit_loadstore(e); break;
    case InsnClass::Float: done = emit_fp(e); break;
    case InsnClass::Paired: done = emit_ps(e); break;
    case InsnClass::System: done = emit_system(e); break;
    // Classes without a module here, branches among them, leave done false and go on to the checks
    // below.
    default: break;
  }
  if (done) return true;
  // Tested only after the module has declined, so a template takes precedence over the fallback.
  if (insn_is_fallback(in)) {
    e.fallback();
    return true;
  }
  e.illegal();
  return false;
}

}  // namespace kt
