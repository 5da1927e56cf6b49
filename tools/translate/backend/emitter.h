// Interface between the printer (printer.cpp) and the instruction
// template modules (int.cpp, loadstore.cpp, fp.cpp, ps.cpp, system.cpp in
// this folder). See ../README.md.
//
// A template module receives one decoded instruction through an Emitter and
// appends the C++ statements that carry it out. Templates run inside a guest
// block function or a guest loop function whose parameter is `cpu`
// (CpuState*); they must be self-contained statements (wrap temporaries in
// `{ ... }`, since case labels follow), never touch `next`, and leave the
// function only through leave() / leave_if_exception() / fallback().
#pragma once

#include <initializer_list>
#include <string>

#include "tools/translate/isa/decode.h"
#include "tools/translate/isa/semantics.h"

namespace kt {

// What the printer tells the templates of the slot being printed and what it
// collects from them; the printer owns it, so nothing lives outside a call.
struct SlotContext {
  u32* gpr_uses = nullptr;       // GPRs spelled through gpr(): the ones GUEST_RL reloads
  u32* fpr_uses = nullptr;       // FPRs spelled through fpr() on locals
  u32* fpr_deferred = nullptr;   // FPR writes left in locals for GUEST_WB (set_fpr)
  const u32* singles = nullptr;  // FPRs known to hold a single-precision value here
  // A copy on floating-point locals: true where every way from the copy's
  // last join passed a floating-point guard and nothing since can change
  // the MSR, so the next guard would test fp_ok again for nothing.
  bool* fp_tested = nullptr;
  // The second form of such a copy, entered only with fp_ok set, of a loop
  // in which nothing can change the MSR: no guard is needed anywhere in it.
  bool fp_held = false;
  // Where the loop holds arithmetic that reads fast_float, that form is
  // printed twice, once for each value of fp_fast (read at the copy's
  // entry), which its arithmetic then spells as a constant: fp_fast_known
  // in both, fp_fast_held in the one for fast_float.
  bool fp_fast_known = false;
  bool fp_fast_held = false;
  // A copy entered only while FPSCR.NI is clear, which nothing inside it
  // changes: its inline arithmetic does not test it.
  bool fp_no_ni = false;
  bool ca_from_prev = false;     // the carry links of the slot (lazy_state)
  bool ca_to_next = false;
  bool ca_leave_apart = false;   // the slot's carrying instruction leaves CA apart (carry_apart)
  bool ca_after_apart = false;   // the slot's CA reader may follow such a writer (carry_after_apart)
  bool in_copy = false;          // a loop copy is printed (no carry apart there)
  // The slot's access is known to lie in cached RAM (the second form of a
  // loop, LoopVersion): its fast path takes RAM without the bound test.
  bool in_ram = false;
  // The slot's access is printed in the copy of a run of accesses off one
  // base register (access_off_base) that runs where the run's head found
  // the run's whole span in cached RAM (against st_lim where the run stores):
  // it takes RAM at once, with no test.
  bool run_fast = false;
  // Set by a carrying instruction that left CA apart from xer: the
  // function's GUEST_WB then stores XER with ca merged.
  bool ca_apart = false;
  // GPRs whose writes store the record at once even where the others wait
  // for the write-back (EntryForm::write_through).
  u32 write_through = 0;
  // The write-back macro the slot's code names: GUEST_WB, or in a body whose
  // entries load what they need the slot's own set (GUEST_WB_<k>).
  std::string wb = "GUEST_WB";
  // A record form's write of field 0 from its result r; over a large body's
  // flow (plan_cr_links) it may leave the field pending instead.
  std::string cr0 = "guest_cr0_l(cr, xer, r);";
};

class Emitter {
 public:
  // gpr_writes, when given, collects the GPRs the template writes (loop
  // functions write them back together, see set_gpr).
  // deferred: register writes are left in the locals and GUEST_WB writes
  // them back (loop functions and region bodies without floating point).
  // fp_locals: the floating-point registers and the FPSCR are in locals
  // (f0..f31, written through to the record; fpscr, written back by
  // GUEST_WB and around every routine call).
  Emitter(const Insn& in, std::string* out, SlotContext* ctx, bool in_loop, u32* gpr_writes = nullptr,
          bool deferred = false, bool fp_locals = false)
      : in_(in), out_(out), ctx_(ctx), in_loop_(in_loop), deferred_(deferred || in_loop), fp_locals_(fp_locals),
        gpr_writes_(gpr_writes) {}

  const Insn& insn() const { return in_; }
  u32 addr() const { return in_.addr; }
  // True when the template is emitted into a guest loop function.
  bool in_loop() const { return in_loop_; }
  // The write-back macro to name wherever the code may write the locals
  // back (the slot context's; GUEST_WB below stands for it).
  const std::string& wb() const { return ctx_->wb; }
  // A record form's write of field 0 from its result, a local r.
  const std::string& cr0() const { return ctx_->cr0; }

  // Appends one statement line (a newline is added).
  void line(const std::string& text);
  // printf-style line.
  void linef(const char* fmt, ...) __attribute__((format(printf, 2, 3)));

  // Operand spellings. Generated code keeps the GPRs, CR, XER, CTR, LR and
  // the budget in locals (recompiled/guest_locals.h): read the locals, and
  // write a register only through the setters, which store it into the
  // record as well.
  // The local "gN"; counted in the context's gpr_uses.
  std::string gpr(int n) const;
  // Whether FPR n is known to hold a single-precision value (a loop copy on
  // floating-point locals).
  bool fpr_single(int n) const;
  // The floating-point guard of a copy on floating-point locals: whether an
  // earlier guard of the same straight run covers this instruction, and the
  // note that this one has tested.
  bool fp_tested() const { return ctx_->fp_held || (ctx_->fp_tested && *ctx_->fp_tested); }
  void set_fp_tested() {
    if (ctx_->fp_tested) *ctx_->fp_tested = true;
  }
  // The FPSCR value the NI test of the inline arithmetic on locals reads:
  // "0u" in a copy whose entry made sure NI is clear.
  std::string fp_ni_arg() const { return ctx_->fp_no_ni ? "0u" : "fpscr"; }
  // fast_float as the inline arithmetic on locals reads it.
  std::string fp_fast_arg() const { return !ctx_->fp_fast_known ? "fp_fast" : ctx_->fp_fast_held ? "true" : "false"; }
  // After a call on a slow path of a body that defers its register writes
  // (GUEST_WB before the call): every local the body uses again from the
  // record, so that no local lives across a call and the hot path keeps them
  // in any register. Nothing in a body that stores every write at once.
  void reload_after_call(const char* indent = "");
  std::string gpr_or0(int n) const;  // "0u" for n == 0, else gpr(n)
  static std::string hex(u32 v);   // "0x...u"
  // Statement "gN = expr; cpu->gpr[N] = gN;" (with an optional indent).
  // Inside a loop function the record is written back only where it can be
  // observed (GUEST_WB before the slow path of an access, a call and every
  // return), so there the store is left out, as in a deferring body but for
  // the registers it writes through (SlotContext::write_through). Every
  // template writes its destinations through here.
  std::string set_gpr_text(int n, const std::string& expr);
  void set_gpr(int n, const std::string& expr, const char* indent = "");
  // True when register writes are deferred to GUEST_WB.
  bool deferred() const { return deferred_; }
  // Stores the local cr, xer, ctr or lr into the record after a template
  // changed it.
  void cr_written(const char* indent = "");
  void xer_written(const char* indent = "");
  // Whether a carrying instruction may leave CA in the local ca alone (code
  // that defers its writes, but the loop copies on floating-point locals):
  // there the local xer's CA bit may be stale, ca is read for CA, and XER
  // whole is guest_xer_l(xer, ca) wherever it is read (mfxer, mcrxr, the
  // write-backs after such an instruction).
  bool lazy_ca() const { return deferred_ && !fp_locals_; }
  // After a template set the local ca (XER's carry): nothing where the slot
  // leaves CA apart (lazy_ca and SlotContext::ca_leave_apart); else ca into
  // the local xer, unless the next instruction takes CA from ca (a carry
  // link), then xer into the record if the body stores every write at once.
  void ca_written(const char* indent = "");
  // The carry as a template reads it: the local ca with lazy_ca or where
  // the slot's carry link says its writer left it there, else from xer.
  std::string ca() const;
  // Floating-point operands: the local "fN" with fp_locals, else the record.
  bool fp_locals() const { return fp_locals_; }
  std::string fpr(int n) const;
  // Writes expr to FPR n (and to its second paired-single slot when single
  // is set): the local and the record, or the record alone.
  void set_fpr(int n, const std::string& expr, bool single, const char* indent = "");
  // Around a runtime routine that takes the record: GUEST_WB (the FPSCR
  // value included) before it, GUEST_RL after it, with FPR dest (>= 0)
  // among the reloaded registers, so that no local lives across the call.
  // Nothing without fp_locals.
  void fp_sync_before(const char* indent = "");
  void fp_sync_after(int dest, const char* indent = "");

  // Whether the slot's access is known to lie in cached RAM (SlotContext::
  // in_ram): its fast path takes RAM without the bound test.
  bool in_ram() const { return ctx_->in_ram; }
  // Whether it is printed in a run's copy in RAM (SlotContext::run_fast).
  bool run_fast() const { return ctx_->run_fast; }
  // Leading arguments of the guest_*_l memory helpers.
  static const char* mem_args() { return "cpu, ram, ram_size, st_lim"; }
  // After a runtime call that may change the reservation or install a write
  // watch (memory through the runtime): st_lim again.
  void store_ok_reload();

  // cpu->pc = the instruction's address.
  void store_pc();
  // Leaves the function at once (cpu.pc must already name where to resume).
  void leave();
  // A line that leaves the function in a way of its own.
  void leave_via(const std::string& text);
  // if (cpu->exception) leave.
  void leave_if_exception();
  // The fallback steps: cpu.pc = A, ppc_unhandled_instruction(cpu, word, A),
  // leave. Instructions whose template ends with this are charged nothing;
  // their class must report them through insn_is_fallback().
  void fallback();
  // Raises the illegal-instruction program exception at the instruction and
  // leaves: what the processor does for a word it cannot execute.
  void illegal();

  // Set when the template may leave the function.
  bool leaves() const { return leaves_; }

 private:
  const Insn& in_;
  std::string* out_;
  SlotContext* ctx_;
  bool in_loop_;
  bool deferred_;
  bool fp_locals_;
  u32* gpr_writes_;
  bool leaves_ = false;
};

// Addressing forms of the loads and stores: displacement or indexed, plain or
// update. For the plain forms an rA field of 0 means the value 0, not r0.
enum class EaForm { D, DU, X, XU };
inline bool ea_is_update(EaForm f) { return f == EaForm::DU || f == EaForm::XU; }
// The effective address of every memory access (the loads and stores, the
// quantized ones with their 12-bit displacement, and the dcbz forms as X) as
// a C++ expression of the registers before the instruction
// (loadstore.cpp).
std::string ea_expr(const Emitter& e, EaForm f);

// A load or store whose inline fast path a run off one base may cover: the
// byte, halfword and word integer accesses of the displacement forms (and
// their update forms) with a base register (loadstore.cpp).
struct BaseAccess {
  u8 base;            // rA
  s32 offset;         // the displacement
  u32 bytes;
  bool store;
  bool update;        // rA = the address afterwards
  bool loads_base;    // a load into its own base
};
bool access_off_base(const Insn& in, BaseAccess* out);
// The condition at a run's head: the bytes [base + lo, base + lo + span)
// lie in cached RAM (below st_lim, where the run stores).
std::string access_run_test(const std::string& base, s32 lo, u32 span, bool stores);
// The one test of a store's RAM fast path for an access of n bytes at ea:
// against the bound st_lim, which is 0 while stores must take the slow
// path (in a loop's second form, where the address is known to lie in RAM,
// only that).
std::string store_fast_test(const Emitter& e, u32 n);

// The floating-point guard in front of every floating-point and paired-single
// instruction, after an optional store of the instruction's address into
// cpu.pc: with MSR.FP clear the block leaves before the instruction has any
// effect (fp.cpp).
void emit_fp_guard(Emitter& e, bool store_pc);
// The guard, then one call `fn(cpu, args)` of a routine that may write FPR
// dest (-1: none) and the FPSCR (fp.cpp).
void emit_fp_call(Emitter& e, bool store_pc, const char* fn, const std::string& args, int dest);
// Register numbers as a comma-separated argument list (fp.cpp).
std::string reg_list(std::initializer_list<int> regs);

// Prints one non-branch instruction through its class's template module;
// false when it has no translation. Such an instruction gets the
// illegal-instruction raise as a stand-in, but the translator refuses the
// program: under the runtime's fallback hook it would silently do nothing.
bool emit_template(Emitter& e);

// Template modules. Each returns true when it emitted the instruction and
// false when it has no template for it: the emitter then hands a fallback
// instruction (insn_is_fallback) to ppc_unhandled_instruction and reports
// every other one as untranslatable, so the translator refuses the program.
bool emit_int(Emitter& e);
bool emit_loadstore(Emitter& e);
bool emit_fp(Emitter& e);
bool emit_ps(Emitter& e);
bool emit_system(Emitter& e);

}  // namespace kt
