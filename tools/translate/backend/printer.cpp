// The printer: one body's C++ from its form, the slots through the
// templates and the branches through the exits, every form by one slot loop
// (print_slots). Region bodies (with their loop copies and the entry-load
// form) and loop functions.
#include "tools/translate/backend/printer.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>

#include "tools/translate/analysis/bodies.h"
#include "tools/translate/analysis/calls.h"
#include "tools/translate/analysis/lazy_state.h"
#include "tools/translate/analysis/loops.h"
#include "tools/translate/analysis/registers.h"
#include "tools/translate/backend/exits.h"
#include "tools/translate/backend/hooks.h"
#include "tools/translate/backend/names.h"

namespace kt {

namespace {

// While set, every register spelled through gpr() and fpr() is added to
// these masks: the registers a function's GUEST_RL reloads.
void track_uses(PrintState& cnt, u32* gprs, u32* fprs) {
  cnt.ctx.gpr_uses = gprs;
  cnt.ctx.fpr_uses = fprs;
}
// The carry links of the slot printed next (carry_source, carry_to_reader):
// it reads CA from the local ca, it leaves CA in ca alone for its reader.
void set_carry_links(PrintState& cnt, bool from_prev, bool to_next) {
  cnt.ctx.ca_from_prev = from_prev;
  cnt.ctx.ca_to_next = to_next;
}
// A register spelled by the printer itself (a pending compare's operands).
std::string spell_gpr(PrintState& cnt, int n) {
  if (cnt.ctx.gpr_uses) *cnt.ctx.gpr_uses |= 1u << n;
  return "g" + std::to_string(n);
}

void emit_insn(const Insn& in, bool in_loop, std::string* out, PrintState& cnt, u32* gpr_writes = nullptr,
               bool deferred = false, bool fp_locals = false) {
  Emitter e(in, out, &cnt.ctx, in_loop, gpr_writes, deferred, fp_locals);
  if (!emit_template(e)) (*cnt.untranslated)[in.addr] = {in.addr, in.word, insn_text(in)};
  // The analysis took the exits from insn_may_leave: a template that leaves
  // where the description says it cannot would break its loop and region
  // plans, so the translator stops rather than emit them.
  if (e.leaves() && !insn_may_leave(in)) {
    std::fprintf(stderr, "[Translate] %s at 0x%08X leaves but its class is described as never leaving\n",
                 insn_text(in).c_str(), in.addr);
    std::abort();
  }
}

// The record copy of a hook site may write anything: every local again.
void emit_hook_after(const UnitCtx& u, u32 s, std::string* out, const std::string& wb) {
  const std::string h = hook_code_after(u.hooks, s);
  if (h.empty()) return;
  *out += "      " + wb + ";\n";
  *out += h;
  *out += "      GUEST_LOCALS_RELOAD;\n";
}

// A leader's charge. Where GUEST_WB stores the budget (bodies and copies
// that defer their writes, loop functions) it stays in its local until then:
// everything that reads cpu.budget runs behind a GUEST_WB (a stop, a slow
// path, a loop function, a hook site). A body that stores every write at
// once stores it here.
std::string charge_text(u32 charge, bool deferred) {
  return deferred ? fmt("      bud -= %u;\n", charge) : fmt("      bud -= %u; cpu->budget = bud;\n", charge);
}

// The instructions whose inline arithmetic on floating-point locals reads
// fast_float (single_arith, single_fma).
bool reads_fast_float(Op op) {
  return op == Op::fadds || op == Op::fsubs || op == Op::fmuls || op == Op::fmadds || op == Op::fmsubs ||
         op == Op::fnmadds || op == Op::fnmsubs;
}

// Whether the code of slot s may go on at the next slot.
bool falls_into(const Program& p, u32 s) {
  for (const Successor& e : successors(p, s))
    if (e.kind == EdgeKind::Fall) return true;
  return false;
}

// Whether a template leaves MSR.FP as it found it on every way that goes on
// to the next slot: the integer, load and store, floating-point and branch
// templates, whose slow paths call the memory accessors and the
// floating-point routines, and none of those writes the MSR. A system
// instruction (mtmsr, rfi, sc, the fallback) or a paired single (its
// quantized routines raise exceptions) ends a run of guards.
bool keeps_msr(const Insn& in) {
  return in.cls == InsnClass::Integer || in.cls == InsnClass::LoadStore || in.cls == InsnClass::Float ||
         in.cls == InsnClass::Branch;
}

// The head of a slot: the instruction as a comment and the charge that
// stands there (0 for none).
void print_slot_head(const Insn& in, u32 charge, bool deferred, std::string* out) {
  *out += "      // " + insn_text(in) + "\n";
  if (charge) *out += charge_text(charge, deferred);
}

// One non-branch instruction in every body form: the record-copy hook's pc,
// the template with the slot's carry links (inside slots [lo, hi): the
// window, copy or loop being printed), and the hook's record copy.
void print_insn(const UnitCtx& u, u32 s, u32 lo, u32 hi, bool in_loop, std::string* out, PrintState& cnt, u32* writes,
                bool deferred, bool fp_locals) {
  *out += hook_code_store_pc(u.hooks, s);
  set_carry_links(cnt, carry_source(u, s, lo) >= 0, carry_to_reader(u, s, lo, hi));
  // A loop copy merges every carry: it is entered by jumps alone, so its
  // write-back stores xer as it is.
  cnt.ctx.ca_leave_apart = !cnt.ctx.in_copy && carry_apart(u, s, lo, hi);
  cnt.ctx.ca_after_apart = !cnt.ctx.in_copy && carry_after_apart(u, s, lo, hi);
  // A slot of a body's cases (printed again behind a linked compare too)
  // stores the writes its body keeps in the record at once.
  if (const Region* b = cnt.through_body; b && !cnt.ctx.in_copy && b->contains(addr_of(s)))
    cnt.ctx.write_through = b->entry.write_through[(addr_of(s) - b->start) / 4];
  emit_insn(u.p.insns[s], in_loop, out, cnt, writes, deferred, fp_locals);
  cnt.ctx.write_through = 0;
  set_carry_links(cnt, false, false);
  cnt.ctx.ca_leave_apart = cnt.ctx.ca_after_apart = false;
  emit_hook_after(u, s, out, cnt.ctx.wb);
}

// XER as a function's GUEST_WB stores it: with ca merged where a carrying
// instruction of the function left CA in ca alone (Emitter::lazy_ca), else
// the local xer, whose CA bit is then current.
std::string xer_value(const PrintState& cnt) { return cnt.ctx.ca_apart ? "guest_xer_l(xer, ca)" : "xer"; }

// GUEST_RL of a function: the locals it uses, from the record (after a
// GUEST_WB and a call that writes none of them); under another name, a
// narrower set of GPRs. The sets after nested calls (ram clear) keep ram
// and ram_size: the record's RAM and its size are set when the record is
// made (cpu_init) and nothing a callee runs moves them. st_lim is read
// again after every call: the callee may take or drop a reservation, and a
// device it reaches may set a write watch.
std::string reload_macro(const std::string& name, u32 gprs, u32 fprs, bool fp, const std::string& extra = std::string(),
                         bool ram = true) {
  std::string t = "#define " + name + " do {" + gpr_loads(gprs);
  t += " cr = cpu->cr; xer = cpu->xer; ca = guest_ca_l(xer); ctr = cpu->ctr; lr = cpu->lr; bud = cpu->budget;";
  if (ram) t += " ram = cpu->ram; ram_size = cpu->ram_size;";
  t += " st_lim = guest_store_lim_l(cpu, ram_size);";
  for (int r = 0; r < 32; ++r)
    if (fprs & (1u << r)) t += fmt(" f%d = cpu->fpr[%d];", r, r);
  if (fp) t += " GUEST_FPSCR_RELOAD; fp_ok = (cpu->msr & MSR_FP) != 0;";
  return t + extra + " } while (0)\n";
}

// The truth of CR bit bi (LT, GT or EQ) from a compare of kind k of a
// against b.
std::string compare_bit(int bi, CrField k, const std::string& a, const std::string& b) {
  const bool sg = k == CrField::Signed;
  const std::string x = sg ? "static_cast<s32>(" + a + ")" : a;
  const std::string y = sg ? "static_cast<s32>(" + b + ")" : b;
  switch (bi & 3) {
    case 0: return x + " < " + y;
    case 1: return x + " > " + y;
    default: return a + " == " + b;
  }
}
// The truth of CR bit bi from field f's pending compare.
std::string lazy_bit(int bi, CrField k) {
  const int f = bi / 4;
  if (k == CrField::Either) return fmt("guest_crbit_lazy_l(cr, %d, crk%d, cra%d, crb%d)", bi, f, f, f);
  return compare_bit(bi, k, fmt("cra%d", f), fmt("crb%d", f));
}
// A compare's kind and its second operand as the printer spells them.
CrField compare_kind(const Insn& in) { return in.op == Op::cmp || in.op == Op::cmpi ? CrField::Signed : CrField::Unsigned; }
std::string compare_b(PrintState& cnt, const Insn& in) {
  return in.op == Op::cmp || in.op == Op::cmpl ? spell_gpr(cnt, in.rb)
         : in.op == Op::cmpi                   ? hx(static_cast<u32>(in.simm))
                                               : hx(in.uimm);
}

// The fields in mask m built from their pending compares (kinds k, over a
// large body's flow: plan_cr_links), as statements.
std::string cr_builds(u8 m, const u8* k) {
  std::string t;
  for (int f = 0; f < 8; ++f)
    if (m & (1u << f))
      t += k[f] == kCrSigned
               ? fmt("guest_cmp_s_l(cr, xer, %d, static_cast<s32>(crfa%d), static_cast<s32>(crfb%d)); ", f, f, f)
               : fmt("guest_cmp_u_l(cr, xer, %d, crfa%d, crfb%d); ", f, f, f);
  return t;
}

// The fields in mask m, pending with kinds k over a large body's flow,
// handed to a loop copy's own pending locals (the copy's head is a join,
// where it tests the kinds), as statements.
std::string cr_hands(u8 m, const u8* k) {
  std::string t;
  for (int f = 0; f < 8; ++f)
    if (m & (1u << f)) t += fmt("cra%d = crfa%d; crb%d = crfb%d; crk%d = %d; ", f, f, f, f, f, k[f] == kCrSigned ? 1 : 2);
  return t;
}

// The compares a loop copy leaves pending: per CR field what the emitter
// knows of it at the slot being printed.
struct PendingCr {
  u32 fields = 0;  // CR fields a compare of the copy leaves pending
  CrField cf[8] = {CrField::Built, CrField::Built, CrField::Built, CrField::Built,
                   CrField::Built, CrField::Built, CrField::Built, CrField::Built};
  bool pending() const {
    for (const CrField k : cf)
      if (k != CrField::Built) return true;
    return false;
  }
  // Every pending field into cr.
  void settle(std::string* o) {
    if (!pending()) return;
    *o += "      GUEST_CR_SETTLE;\n";
    for (CrField& k : cf) k = CrField::Built;
  }
  // A join (a label): a pending field's kind is no longer known.
  void join() {
    for (int f = 0; f < 8; ++f)
      if (fields & (1u << f)) cf[f] = CrField::Either;
  }
};

// The forms a run of slots is printed in, all by the one slot loop
// (print_slots): the cases of a body (every slot entered from the body's
// switch, window by window), a loop copy inside a body (entered at its
// head), and a loop function (its loop as a function of its own: a body of
// one window entered at its head, whose exits leave with cpu.pc).
enum class SlotForm { Cases, Copy, LoopFunction };

struct SlotRun {
  SlotForm form;
  const Region& r;                 // the body printed into
  u32 lo, hi;                      // the slots, [lo, hi)
  const Labels& lab;               // where its jumps go
  bool deferred_charges = false;   // the budget waits for GUEST_WB
  bool deferred_writes = false;    // register writes wait for GUEST_WB
  bool fp_locals = false;          // floating point on locals (a copy's own)
  u32 pass_charge = 0;             // a loop function: the charge of a pass, at its head
  u32* writes = nullptr;           // the GPRs the templates write
  std::vector<SlotPiece>* pieces = nullptr;  // cases with entry loads: a piece per slot
  u32* uses = nullptr;             // with pieces: the body's registers, each slot's added
  u32* fuses = nullptr;
  const std::set<u32>* targets = nullptr;  // a copy: where its jumps land (its labels)
  PendingCr* cr = nullptr;         // a copy: its pending compares
  u32* singles = nullptr;          // a copy on floating-point locals: FPRs known to hold singles
  const LoopVersion* version = nullptr;  // the second form of a loop (its labels, its accesses in RAM, its back edge)
};

// The charge at slot a of f: a loop function charges a whole pass at its
// head (its loop is one block for the budget), the bodies each leader's
// block.
u32 slot_charge(const UnitCtx& u, const SlotRun& f, u32 a) {
  if (f.form == SlotForm::LoopFunction) return a == f.lo ? f.pass_charge : 0u;
  return u.p.leader[slot_of(a)] ? u.p.charge[slot_of(a)] : 0u;
}

// A straight run of accesses off one base register (access_off_base), from
// its first access (head) to its last: nothing between branches, leaves,
// calls out (integer instructions, compares, record forms and carries,
// moves of LR and CTR, other accesses off the same base), ends the window
// (but where the run goes on across a window's start: plan_access_run) or
// writes the base but by a known constant (update forms, addi of the
// base to itself: the addresses after it count from the head's base plus
// the sum); a load into the base is the run's last access. At the head one
// test of the bytes of every access of the run (against st_lim where the
// run stores) chooses a copy of the run whose accesses take RAM at once, which
// goes on past the run's last slot; where it fails, and wherever a way
// enters the run behind its head, the slots run as they stand, each access
// with its own test and slow path. In the copy no access takes a slow
// path, so st_lim holds over it. The instructions between have no slow path
// and the copy prints them as the slot loop does (their charges, the
// pending compares and record forms over a large body's flow and the
// fields built around them), so that the copy is the slots' own code.
struct AccessRun {
  u32 head = 0, last = 0;  // the first and last access (last 0: none open)
  u8 base = 0;
  s64 lo = 0, hi = 0;      // the bytes [base + lo, base + hi)
  bool stores = false;
  u32 label = 0;           // run_label past the run
};

// Whether slot a may stand inside a run printed by f: printed by the plain
// template path (or, over a large body's flow, as a pending compare or
// record form) with nothing around it but its charge and the fields built
// in front of and behind it, and its code neither branches nor leaves.
bool run_may_hold(const UnitCtx& u, const SlotRun& f, u32 a) {
  const Program& p = u.p;
  const Region& r = f.r;
  const u32 s = slot_of(a);
  if (p.illegal[s] || !p.code[s]) return false;
  const Insn& in = p.insns[s];
  if (in.cls == InsnClass::Branch || insn_may_leave(in) || insn_is_fallback(in)) return false;
  if (f.form != SlotForm::LoopFunction && p.loop_at_head[s] >= 0 && !r.inlined.count(a)) return false;
  if (f.pieces && !r.cr_links.empty() && r.cr_links[(a - r.start) / 4].fused) return false;
  if (f.version && f.version->unchecked(a)) return false;
  if (!hook_code_store_pc(u.hooks, s).empty() || !hook_code_after(u.hooks, s).empty()) return false;
  return f.form == SlotForm::LoopFunction || hook_code_before(u.hooks, s).empty();
}
// An instruction a run may hold between its accesses: integer code, whose
// templates neither call out nor leave, or a move from or to LR or CTR (a
// local and the record). A loop copy's compares wait in its own locals
// (PendingCr), which what reads CR or XER settles: there the run holds
// only code that neither reads nor writes CR, XER or the carry.
bool runs_past(const Insn& in, bool pending_cr) {
  if (in.op == Op::mfspr || in.op == Op::mtspr) return in.spr == 8 || in.spr == 9;
  if (in.cls != InsnClass::Integer) return false;
  return !pending_cr || (!insn_is_compare(in) && !in.rc_bit && !in.oe && !insn_reads_ca(in) && !insn_writes_ca(in) &&
                         !insn_writes_so(in) && !insn_uses_cr(in) && !insn_row(in).has(kXer));
}

// The run that begins at slot a, among the slots before end (with windows,
// across the starts of windows); none (last 0) where fewer than two
// accesses would share the test.
AccessRun plan_access_run(const UnitCtx& u, const SlotRun& f, u32 a, u32 end, bool windows) {
  AccessRun run;
  BaseAccess x;
  // The inline fast path stands only where register writes are deferred.
  if (!(f.deferred_writes || f.form == SlotForm::LoopFunction) || !access_off_base(u.p.insns[slot_of(a)], &x) ||
      !run_may_hold(u, f, a))
    return run;
  const bool pending_cr = f.cr && f.cr->fields;
  // The base here is the head's plus shift.
  s64 shift = x.update ? x.offset : 0;
  s64 lo = x.offset, hi = static_cast<s64>(x.offset) + x.bytes;
  bool stores = x.store;
  u32 last = a;
  int accesses = 1;
  // Accesses are added while the slots before them may stand inside.
  for (u32 t = a + 4; !x.loads_base && t < end; t += 4) {
    if ((!windows && window_of(f.r, t).start == t) || !run_may_hold(u, f, t)) break;
    const Insn& in = u.p.insns[slot_of(t)];
    BaseAccess y;
    if (access_off_base(in, &y)) {
      if (y.base != x.base) break;
      lo = std::min<s64>(lo, shift + y.offset);
      hi = std::max<s64>(hi, shift + y.offset + y.bytes);
      if (y.update) shift += y.offset;
      stores = stores || y.store;
      last = t;
      ++accesses;
      x.loads_base = y.loads_base;
      continue;
    }
    if (!runs_past(in, pending_cr)) break;
    if (insn_gpr_locals_written(in) >> x.base & 1u) {
      if (in.op != Op::addi || in.ra != x.base) break;
      shift += in.simm;
    }
  }
  if (accesses < 2) return run;
  run.head = a;
  run.last = last;
  run.base = x.base;
  run.lo = lo;
  run.hi = hi;
  run.stores = stores;
  return run;
}

// A slot over a large body's flow (cf, given with the body's pieces) whose
// compare or record form leaves its field pending: the compare's operands
// into the field's locals, the record form's result against 0.
void print_pending_compare(PrintState& cnt, const Insn& in, std::string* out) {
  const int fd = in.crfd();
  const std::string b = compare_b(cnt, in);
  *out += fmt("      crfa%d = %s; crfb%d = %s;\n", fd, spell_gpr(cnt, in.ra).c_str(), fd, b.c_str());
}
void print_pending_record(const UnitCtx& u, const SlotRun& f, u32 s, u32 lo, u32 hi, std::string* out, PrintState& cnt,
                          u32* writes) {
  cnt.ctx.cr0 = "crfa0 = r; crfb0 = 0u;";
  print_insn(u, s, lo, hi, false, out, cnt, writes, f.deferred_writes, f.fp_locals);
  cnt.ctx.cr0 = SlotContext().cr0;
}

// The exit at a window's start a (not f's first slot) for the slot before it
// falling through, with pieces the slot of piece prev: it names that slot's
// set, and over a large body's flow the fields still pending there are
// built on it (the way on left unbuilt those dead here).
std::string edge_exit(const SlotRun& f, u32 a, size_t prev) {
  const Region& r = f.r;
  Labels edge = f.lab;
  if (f.pieces && r.entry.set_of[prev] >= 0) edge.wb = write_back_name(r.entry.set_of[prev]);
  if (f.pieces && !r.cr_flow.empty()) {
    const CrFlowSlot& before = r.cr_flow[(a - 4 - r.start) / 4];
    edge.wb = cr_builds(cr_pending(before.out) & ~before.on, before.out) + edge.wb;
  }
  return "      " + window_edge_exit(edge, a) + "\n";
}

// The runs of one straight stretch of slots as the slot loop prints them
// (the window [lo, hi) of their carry links, printed as print_insn's
// arguments): in front of a run's head, its test and its copy in RAM;
// behind its last slot, the label the copy goes on at. With flow the slots
// are printed over the large body's flow as the slot loop prints them (the
// fields built in front of a slot but the head, behind one but the last,
// whose builds the slot loop prints outside the copy). With windows a run
// goes on across the start of a window: the copy takes the exit there as
// the slots do, and each slot's carry links stand in its own window.
struct RunPrinter {
  AccessRun run;
  bool flow = false;
  bool windows = false;
  void before(const UnitCtx& u, const SlotRun& f, u32 a, u32 end, u32 lo, u32 hi, bool in_loop, std::string* out,
              PrintState& cnt) {
    if (run.last >= a) return;
    run = plan_access_run(u, f, a, end, windows);
    if (!run.last) return;
    run.label = ++cnt.runs;
    *out += "      if (" + access_run_test(spell_gpr(cnt, run.base), static_cast<s32>(run.lo),
                                          static_cast<u32>(run.hi - run.lo), run.stores) + ") {\n";
    // The copy's registers are the slots' own, which their printing below
    // tracks.
    u32 uses = 0, fuses = 0, writes = 0;
    u32* const gprs = cnt.ctx.gpr_uses;
    u32* const fprs = cnt.ctx.fpr_uses;
    track_uses(cnt, &uses, &fuses);
    const size_t head_piece = f.pieces ? f.pieces->size() - 1 : 0;
    for (u32 t = run.head; t <= run.last; t += 4) {
      const u32 s = slot_of(t);
      const Insn& in = u.p.insns[s];
      const CrFlowSlot* cf = flow ? &f.r.cr_flow[(t - f.r.start) / 4] : nullptr;
      if (const Window& w = window_of(f.r, t); windows && t != run.head && t == w.start) {
        *out += edge_exit(f, t, head_piece + (t - 4 - run.head) / 4);
        lo = slot_of(std::max(f.lo, w.start));
        hi = slot_of(std::min(f.hi, w.end));
      }
      if (cf && t != run.head && cf->first) *out += "      " + cr_builds(cf->first, cf->in) + "\n";
      *out += "      // " + insn_text(in) + " (the run in RAM)\n";
      if (const u32 charge = t != run.head ? slot_charge(u, f, t) : 0u) *out += charge_text(charge, f.deferred_charges);
      BaseAccess x;
      cnt.ctx.run_fast = access_off_base(in, &x);
      if (cf && cf->compare)
        print_pending_compare(cnt, in, out);
      else if (cf && cf->record)
        print_pending_record(u, f, s, lo, hi, out, cnt, &writes);
      else
        print_insn(u, s, lo, hi, in_loop, out, cnt, &writes, f.deferred_writes, f.fp_locals);
      cnt.ctx.run_fast = false;
      if (cf && t != run.last && cf->on) *out += "      " + cr_builds(cf->on, cf->out) + "\n";
    }
    track_uses(cnt, gprs, fprs);
    *out += "      goto " + run_label(run.label) + "; }\n";
  }
  void after(u32 a, std::string* out) {
    if (!run.last || run.last != a) return;
    *out += "    " + run_label(run.label) + ":;\n";
    run = AccessRun();
  }
};

// A compare linked to its branch (plan_cr_links), at slot index i of the
// body's pieces: its operands captured, the slots between printed again
// (their registers tracked apart: each slot's own piece holds them) and
// the branch on the operands, then the way on past the branch; the field is
// built where it is live. Every write-back names the set of the slot it
// stands for (those slots may write back, the compare's does not) and builds
// the field first, but on a taken way that has built it already. In a large
// body whose record forms leave field 0 pending over its flow (cf given),
// the other fields pending there are built in every write-back too, and on
// each way on as the flow has them built (CrFlowSlot: on, taken).
void print_cr_link(const UnitCtx& u, const SlotRun& f, const Window& w, u32 a, const CrLink& k, const CrFlowSlot* cf,
                   Labels lab, std::string* out, PrintState& cnt, u32* uses, u32* fuses) {
  const Region& r = f.r;
  const Insn& cmp = u.p.insns[slot_of(a)];
  const u32 b = a + 4 * (k.between + 1u);
  const Insn& br = u.p.insns[slot_of(b)];
  const size_t i = f.pieces->size() - 1;
  const CrField kind = compare_kind(cmp);
  const std::string x = kind == CrField::Signed ? "static_cast<s32>(cmp_a)" : "cmp_a";
  const std::string y = kind == CrField::Signed ? "static_cast<s32>(cmp_b)" : "cmp_b";
  const std::string built = fmt("guest_cmp_%s_l(cr, xer, %d, %s, %s);", kind == CrField::Signed ? "s" : "u",
                                cmp.crfd(), x.c_str(), y.c_str());
  // The other pending fields, but those of mask m, built.
  auto others = [&](u8 m) { return cf ? cr_builds(cr_pending(cf->out) & ~m, cf->out) : std::string(); };
  const std::string taken_builds = cf ? cr_builds(cf->taken, cf->out) + cr_hands(cf->hand, cf->out) : std::string();
  const std::string on_builds = cf ? cr_builds(cf->on, cf->out) : std::string();
  // A taken jump into a loop copy that keeps the field pending itself
  // hands it the operands instead of building the field (its write-backs
  // on the way build it).
  const auto copy = k.build_taken && !k.taken_after ? r.copy_at.find(br.target) : r.copy_at.end();
  const bool hand = u.lazy_cr && copy != r.copy_at.end() && (copy_lazy_fields(u, r, copy->second) & (1u << cmp.crfd()));
  const std::string taken_first =
      !k.build_taken ? std::string()
      : hand ? fmt("cra%d = cmp_a; crb%d = cmp_b; crk%d = %d; ", cmp.crfd(), cmp.crfd(), cmp.crfd(), kind == CrField::Signed ? 1 : 2)
             : built + " ";
  *out += "      { const u32 cmp_a = " + spell_gpr(cnt, cmp.ra) + ", cmp_b = " + compare_b(cnt, cmp) + ";\n";
  // The slots in [from, to) again, each slow path building the field.
  auto again = [&](u32 from, u32 to, const char* where) {
    u32 between_uses = 0, between_fuses = 0, between_writes = 0;
    track_uses(cnt, &between_uses, &between_fuses);
    RunPrinter runs;
    for (u32 t = from; t < to; t += 4) {
      const u32 s = slot_of(t);
      const int set = r.entry.set_of[i + (t - a) / 4];
      cnt.ctx.wb = set >= 0 ? built + " " + others(0) + write_back_name(set) : lab.wb;
      *out += "      // " + insn_text(u.p.insns[s]) + where;
      if (u.p.leader[s]) *out += charge_text(u.p.charge[s], f.deferred_charges);
      runs.before(u, f, t, to, slot_of(w.start), slot_of(w.end), false, out, cnt);
      print_insn(u, s, slot_of(w.start), slot_of(w.end), false, out, cnt, &between_writes, f.deferred_writes,
                 f.fp_locals);
      runs.after(t, out);
    }
    cnt.ctx.wb = lab.wb;
    track_uses(cnt, uses, fuses);
  };
  again(a + 4, b, " (behind the compare)\n");
  lab.wb = (k.build_taken && !hand ? std::string() : built + " ") + others(cf ? cf->taken : 0) +
           write_back_name(r.entry.set_of[i + (b - a) / 4]);
  *out += "      // " + insn_text(br) + " (on the compare)\n";
  const std::string bit = compare_bit(br.bi(), kind, "cmp_a", "cmp_b");
  if (k.taken_after) {
    *out += "      if (" + branch_cond(br, bit).cond + ") {\n";
    const u32 to = br.target + 4 * k.taken_after;
    again(br.target, to, " (at the compare's target)\n");
    *out += "      " + taken_builds + "goto " + entry_label(to) + "; }\n";
  } else {
    emit_branch(u, r, w, br, out, lab, bit, taken_first + taken_builds);
  }
  const u32 on = b + 4 + 4 * k.after;
  again(b + 4, on, " (past the compare's branch)\n");
  *out += "      " + (k.build_on ? built + " " : std::string()) + on_builds + "goto " + entry_label(on) + "; }\n";
}

// The entry of a loop with a second form (LoopVersion): from CTR (0 means
// 2^32 passes: the first form), the budget and the registers here, the
// passes m that may run in it, and whether each access it takes RAM for
// lies there in all of them; then loop_lim (CTR after the m-th pass) and
// the jump to its head at to.
// Accesses from one base register share one test of the bytes from the
// lowest to the highest of them in a pass.
// With fp_held (a copy on floating-point locals whose second form needs no
// guard) fp_ok is tested too, and the second form's copy for fast_float is
// at fast_to.
std::string loop_version_test(PrintState& cnt, const LoopVersion& v, const std::string& to, bool fp_held = false,
                              const std::string& fast_to = std::string()) {
  struct Group {
    u8 base;
    s32 stride;
    s64 lo, hi;
  };
  std::vector<Group> groups;
  constexpr s64 kNear = 1 << 20;  // offsets of one test: small displacements from the base
  for (const LoopSpan& k : v.spans) {
    const s64 off = static_cast<s32>(k.offset);
    bool joined = false;
    for (Group& g : groups)
      if (g.base == k.base && g.stride == k.stride && off > -kNear && off < kNear && g.lo > -kNear && g.hi < kNear) {
        g.lo = std::min(g.lo, off);
        g.hi = std::max(g.hi, off + k.size);
        joined = true;
        break;
      }
    if (!joined) groups.push_back({k.base, k.stride, off, off + k.size});
  }
  std::vector<std::string> tests;
  for (const Group& g : groups)
    tests.push_back(fmt("guest_span_in_ram_l(ram_size, %s + %s, %d, m, %u)", spell_gpr(cnt, g.base).c_str(),
                        hx(static_cast<u32>(g.lo)).c_str(), g.stride, static_cast<u32>(g.hi - g.lo)));
  if (fp_held) tests.push_back("fp_ok");
  if (tests.empty()) tests.push_back("true");
  std::string t = fmt("      { const u64 n = ctr; if (n != 0u) { const u64 m = guest_loop_passes_l(n, bud, %uu);\n        if (",
                      v.charge);
  for (size_t i = 0; i < tests.size(); ++i) t += (i ? " &&\n            " : "") + tests[i];
  t += ") { loop_lim = static_cast<u32>(n - m); ";
  if (!fast_to.empty()) t += "if (fp_fast) goto " + fast_to + "; ";
  return t + "goto " + to + "; } } }\n";
}

// The one slot loop of every body form. With pieces given, each slot's text
// goes to a piece of its own, headed by the slot's entry label instead of
// its case (the entry switch is emitted apart), and the registers the slot
// spells are tracked per slot and added to uses and fuses. A copy and a loop
// function end with their fall-through past the last slot.
void print_slots(const UnitCtx& u, const SlotRun& f, std::string* body, PrintState& cnt) {
  const Program& p = u.p;
  const Region& r = f.r;
  std::string* out = body;
  u32* writes = f.writes;
  u32 slot_writes = 0, slot_fuses = 0;
  bool open_piece = false;
  // Where the jumps go and what the exits write back: with pieces, each
  // slot's own set (EntryForm), which the window-edge exit behind it names
  // too.
  Labels lab = f.lab;
  // The finished slot's registers into the body's.
  auto close_piece = [&] {
    SlotPiece& k = f.pieces->back();
    k.defs = slot_writes;
    *f.uses |= k.uses;
    *f.writes |= slot_writes;
    *f.fuses |= slot_fuses;
    track_uses(cnt, f.uses, f.fuses);
  };
  // Over a large body's flow (plan_cr_links): the slot's kinds, the
  // builds its write-backs spell before the slot's set, and that set.
  const bool flow = f.pieces && !r.cr_flow.empty();
  u8 kinds[8] = {};
  std::string set_wb;
  RunPrinter runs;
  runs.flow = flow;
  runs.windows = true;
  for (u32 a = f.lo; a < f.hi; a += 4) {
    const u32 s = slot_of(a);
    const Window& w = window_of(r, a);
    const CrFlowSlot* cf = flow ? &r.cr_flow[(a - r.start) / 4] : nullptr;
    if (a != f.lo && a == w.start) {
      *out += edge_exit(f, a, f.pieces ? f.pieces->size() - 1 : 0);
      if (f.pieces) f.pieces->back().write_back = true;
    }
    if (f.pieces) {
      if (open_piece) close_piece();
      open_piece = true;
      f.pieces->push_back(SlotPiece{a, std::string(), 0, 0, false, 0, 0});
      const int set = r.entry.set_of[f.pieces->size() - 1];
      lab.wb = set >= 0 ? write_back_name(set) : f.lab.wb;
      cnt.ctx.wb = lab.wb;
      out = &f.pieces->back().text;
      slot_writes = slot_fuses = 0;
      writes = &slot_writes;
      track_uses(cnt, &f.pieces->back().uses, &slot_fuses);
      *out += "    " + entry_label(a) + ":\n";
    } else if (f.form == SlotForm::Cases && r.large) {
      if (r.entries.count(a)) *out += "    " + entry_label(a) + ":\n";
    } else if (f.form == SlotForm::Cases) {
      *out += fmt("    case 0x%Xu:\n", a - r.start);
    }
    if (f.form == SlotForm::Copy ? f.targets->count(a) != 0 : r.labels.count(a) != 0) {
      *out += "    " + (f.version ? version_label(lab.copy, a, lab.fast_form)
                          : f.form == SlotForm::Copy ? copy_label(static_cast<size_t>(lab.copy), a)
                                                     : label(a)) + ":\n";
      if (f.singles) *f.singles = 0;  // a join: nothing known
      if (cnt.ctx.fp_tested) *cnt.ctx.fp_tested = false;
      if (f.cr) f.cr->join();
    }
    if (cf) {
      std::copy(std::begin(cf->in), std::end(cf->in), kinds);
      if (cf->first) *out += "      " + cr_builds(cf->first, kinds) + "\n";
      for (int fd = 0; fd < 8; ++fd)
        if (cf->first & (1u << fd)) kinds[fd] = kCrBuilt;
      set_wb = lab.wb;
      lab.wb = cr_builds(cr_pending(kinds), kinds) + set_wb;
      cnt.ctx.wb = lab.wb;
    }
    if (p.illegal[s]) {
      // A text word that is no instruction: reaching it raises the program
      // exception there, as on the processor. It carries no charge.
      *out += fmt("      // 0x%08X: not an instruction\n", p.words[s]);
      *out += "      " + raise_illegal(a, lab.wb) + "\n";
      if (f.pieces) f.pieces->back().write_back = true;
      continue;
    }
    if (!p.code[s]) {
      if (cf && cf->on) *out += "      " + cr_builds(cf->on, cf->out) + "\n";
      continue;
    }
    const Insn& in = p.insns[s];
    const int li = p.loop_at_head[s];
    if (f.form != SlotForm::LoopFunction && li >= 0 && !r.inlined.count(a)) {
      const LoopInfo& l = p.loops[static_cast<size_t>(li)];
      const u32 after = l.back_edge + 4;
      *out += "      " + lab.wb + "; " + loop_name(l.head) + "(cpu); GUEST_LOCALS_RELOAD; if (cpu->pc != " + hx(after) + ") return; " +
              continue_at(r, w, after, u, lab) + "\n";
      if (f.pieces) {
        // The loop runs on the record; every local is reloaded after it.
        f.pieces->back().write_back = true;
        f.pieces->back().kills = ~0u;
        f.pieces->back().then = after;
      }
      continue;
    }
    print_slot_head(in, slot_charge(u, f, a), f.deferred_charges, out);
    // Block-entry and direct-call hooks stand in bodies only (no loop copy
    // or loop function holds a hook site's slot but a record copy's).
    const std::string before = f.form == SlotForm::LoopFunction ? std::string() : hook_code_before(u.hooks, s);
    if (!before.empty()) *out += "      " + lab.wb + ";\n" + before + "      GUEST_LOCALS_RELOAD;\n";
    PendingCr* const cr = f.cr && f.cr->fields ? f.cr : nullptr;
    if (in.cls == InsnClass::Branch) {
      std::string bit, taken_first;
      if (cr && !(in.bo() & 16)) {
        const CrField k = cr->cf[in.bi() / 4];
        if (k != CrField::Built && (in.bi() & 3) == 3) cr->settle(out);  // SO: built from XER
        else if (k != CrField::Built) bit = lazy_bit(in.bi(), k);
      }
      if (cf && !(in.bo() & 16) && kinds[in.bi() / 4] != kCrBuilt) {
        const int fd = in.bi() / 4;
        bit = compare_bit(in.bi(), kinds[fd] == kCrSigned ? CrField::Signed : CrField::Unsigned, fmt("crfa%d", fd),
                          fmt("crfb%d", fd));
      }
      // The taken way's exits build what its jump has not built already.
      Labels taken = lab;
      if (cf) {
        taken_first = cr_builds(cf->taken, cf->out) + cr_hands(cf->hand, cf->out);
        taken.wb = cr_builds(cr_pending(kinds) & ~cf->taken, kinds) + set_wb;
      }
      if (f.version && a == f.hi - 4) {
        // The second form's passes but the last need no budget test; past
        // the last the loop goes on in the first form, through its test.
        taken.version = false;
        *out += "      { ctr -= 1u; " + std::string(lab.deferred_stores ? "" : "cpu->ctr = ctr; ") +
                "if (ctr != loop_lim) goto " + version_label(lab.copy, f.lo, lab.fast_form) + "; if (ctr != 0u) { " +
                budget_stop(taken, f.lo) + " " + continue_at(r, w, f.lo, u, taken) + " } }\n";
      } else {
        emit_branch(u, r, w, in, out, taken, bit, taken_first);
      }
      if (f.pieces) f.pieces->back().write_back = true;
      // A call whose callee's code runs here names the registers that code
      // reads and writes (the locals it takes by reference).
      if (const InlineRoutine* ir = f.pieces && f.form == SlotForm::Cases ? inline_call_at(u, r, s) : nullptr) {
        f.pieces->back().uses |= ir->gprs;
        *writes |= ir->writes;
      }
    } else if (cf && cf->compare) {
      print_pending_compare(cnt, in, out);
      f.pieces->back().kills = slot_writes;
    } else if (cr && insn_is_compare(in)) {
      const int fd = in.crfd();
      const CrField kind = compare_kind(in);
      const std::string b = compare_b(cnt, in);
      *out += fmt("      cra%d = %s; crb%d = %s; crk%d = %d;\n", fd, spell_gpr(cnt, in.ra).c_str(), fd, b.c_str(), fd,
                  kind == CrField::Signed ? 1 : 2);
      cr->cf[fd] = kind;
    } else {
      if (cr && (insn_writes_so(in) || insn_uses_cr(in))) cr->settle(out);
      const u32 lo = slot_of(std::max(f.lo, w.start)), hi = slot_of(std::min(f.hi, w.end));
      const CrLink* link = f.pieces && !r.cr_links.empty() && r.cr_links[(a - r.start) / 4].fused
                               ? &r.cr_links[(a - r.start) / 4] : nullptr;
      const bool cr_record = cr && !link && !(cf && cf->record) && copy_record_pends(u, in, cr->fields);
      if (link)
        print_cr_link(u, f, w, a, *link, cf, lab, out, cnt, &f.pieces->back().uses, &slot_fuses);
      else if (cf && cf->record)
        print_pending_record(u, f, s, lo, hi, out, cnt, writes);
      else {
        // In a copy an integer record form leaves field 0 pending as its
        // result against 0, signed, like a compare.
        if (cr_record) cnt.ctx.cr0 = "cra0 = r; crb0 = 0u; crk0 = 1;";
        cnt.ctx.in_ram = f.version && f.version->unchecked(a);
        runs.before(u, f, a, f.hi, lo, hi, f.form == SlotForm::LoopFunction, out, cnt);
        if (f.pieces && runs.run.head == a) f.pieces->back().run_last = runs.run.last;
        print_insn(u, s, lo, hi, f.form == SlotForm::LoopFunction, out, cnt, writes, f.deferred_writes, f.fp_locals);
        runs.after(a, out);
        cnt.ctx.in_ram = false;
        cnt.ctx.cr0 = SlotContext().cr0;
      }
      if (f.pieces) {
        // The integer templates neither call out nor return, and write
        // their destination on every path; everything else may write back.
        // The loads write theirs on every path too, after their slow path.
        const bool integer = in.cls == InsnClass::Integer && !cnt.untranslated->count(a);
        f.pieces->back().write_back = !integer;
        if (integer || (loads_after_write_back(in.op) && !cnt.untranslated->count(a)))
          f.pieces->back().kills = slot_writes;
      }
      if (f.singles) *f.singles = insn_singles_after(in, *f.singles);
      if (cnt.ctx.fp_tested && !keeps_msr(in)) *cnt.ctx.fp_tested = false;
      const bool record = in.rc_bit && (in.cls == InsnClass::Integer || in.op == Op::stwcx);
      if (cr_record && !cnt.untranslated->count(a)) {
        cr->cf[0] = CrField::Signed;
      } else if (cr && record && cr->cf[0] != CrField::Built) {
        *out += "      crk0 = 0;\n";  // the record form built field 0 in cr
        cr->cf[0] = CrField::Built;
      }
    }
    // (A linked compare builds them on its way on itself.)
    if (cf && cf->on && !(!r.cr_links.empty() && r.cr_links[(a - r.start) / 4].fused))
      *out += "      " + cr_builds(cf->on, cf->out) + "\n";
    // The original code of a body that stores every write at once, falling
    // into the head of a loop whose copy runs on floating-point locals,
    // enters the copy as its branches there do: the first pass runs in the
    // copy too. (Its state is all in the record; the copy's entry loads
    // its own locals.)
    if (f.form == SlotForm::Cases && !f.pieces && !r.deferred && a + 4 < w.end && a + 4 < f.hi) {
      const auto it = r.copy_at.find(a + 4);
      if (it != r.copy_at.end() && r.copies[it->second].fp_locals && falls_into(p, s))
        *out += "      " + lab.jump(a + 4) + "\n";
    }
  }
  if (open_piece) close_piece();
  cnt.ctx.wb = f.lab.wb;
  if (f.form == SlotForm::Cases) return;
  if (r.contains(f.hi))
    *out += "      " + continue_at(r, window_of(r, f.hi - 4), f.hi, u, lab) + "\n";
  else
    *out += "      " + leave_for(u, lab, f.hi) + "\n";
}

}  // namespace

// A loop function keeps the registers in locals without storing each write:
// GUEST_WB (defined for this function from the registers its body writes)
// writes them back before every slow-path access, every call and both
// returns, so the record is current wherever anything can read it. Its slots
// print as a body of one window, [head, back edge], entered at its head: the
// back edge is a jump inside it behind the budget stop, and its ways out
// (the stop, the fall-through past the back edge) leave with cpu.pc at the
// address, which is where the calling body goes on or stops.
void emit_loop_function(const UnitCtx& u, const LoopInfo& l, std::string* out, PrintState& cnt) {
  const u32 after = l.back_edge + 4;
  const Window w{l.head, after, u.unit, 0, true};
  Region r;
  r.start = l.head;
  r.end = after;
  r.windows = {&w};
  r.labels = {l.head};
  r.deferred = true;
  Labels lab{r};
  lab.deferred_stores = true;  // CTR and the budget too
  lab.loop_function = true;
  std::string body;
  u32 writes = 0, uses = 0, fuses = 0;
  track_uses(cnt, &uses, &fuses);
  cnt.ctx.ca_apart = false;
  cnt.runs = 0;
  const LoopVersion v = plan_loop_version(u.p, u.hooks, l.head, l.back_edge, l.charge, true, {});
  if (v.on) body += loop_version_test(cnt, v, version_label(-1, l.head));
  Labels second = lab;
  second.version = true;
  for (const bool in_version : {false, true}) {
    if (in_version && !v.on) break;
    print_slots(u,
                SlotRun{.form = SlotForm::LoopFunction, .r = r, .lo = l.head, .hi = after, .lab = in_version ? second : lab,
                        .deferred_charges = true, .deferred_writes = true, .pass_charge = l.charge, .writes = &writes,
                        .version = in_version ? &v : nullptr},
                &body, cnt);
  }
  track_uses(cnt, nullptr, nullptr);
  *out += "// loop " + hx(l.head) + " .. " + hx(l.back_edge) + "\n";
  *out += "#define GUEST_WB do {" + gpr_stores(writes) +
          " cpu->cr = cr; cpu->xer = " + xer_value(cnt) + "; cpu->ctr = ctr; cpu->budget = bud; } while (0)\n";
  *out += reload_macro("GUEST_RL", uses | writes, 0, false);
  *out += "static void " + loop_name(l.head) + "(CpuState* cpu) {\n  GUEST_LOCALS\n" + body +
          "}\n#undef GUEST_WB\n#undef GUEST_RL\n\n";
}

namespace {

void emit_loop_copy(const UnitCtx& u, const Region& r, size_t n, std::string* result, PrintState& cnt, u32* writes,
                    u32* lazy_fields) {
  const Program& p = u.p;
  const LoopCopy& c = r.copies[n];
  PendingCr cr;
  cr.fields = copy_lazy_fields(u, r, n);
  *lazy_fields |= cr.fields;
  // A copy on floating-point locals whose templates all read the registers
  // through the locals (no compare, which reads the record, and no paired
  // single) keeps its register, CTR and budget writes for GUEST_WB.
  bool defer = c.fp_locals;
  for (u32 a = c.head; a <= c.back_edge && defer; a += 4) {
    const Insn& in = p.insns[slot_of(a)];
    defer = in.cls != InsnClass::Paired && !insn_row(in).has(kFpReadsRecord);
  }
  Labels lab{r, static_cast<int>(n), cr.fields != 0};
  // Where the entries load what they need, each copy stores its own set.
  if (r.entry.on) lab.wb = copy_write_back_name(n);
  const std::string outer_wb = cnt.ctx.wb;
  cnt.ctx.wb = lab.wb;
  // The ways out of the copy (its fall-through, its branches to the rest of
  // the body) where every field it leaves pending is dead.
  std::set<u32> cr_dead, cr_carry;
  auto dead_at = [&](u32 t) {
    if (!r.contains(t) || (t >= c.head && t <= c.back_edge)) return;
    bool dead = true;
    for (int fd = 0; fd < 8 && dead; ++fd)
      if (cr.fields & (1u << fd)) dead = cr_field_dead(u, r, t, fd);
    if (dead) cr_dead.insert(t);
  };
  if (cr.fields && u.lazy_cr) {
    dead_at(c.back_edge + 4);
    for (u32 a = c.head; a <= c.back_edge; a += 4)
      for (const Successor& e : successors(p, slot_of(a)))
        if (e.kind == EdgeKind::Branch) {
          dead_at(addr_of(e.slot));
          // With lazy CR the head of another copy that keeps every field
          // this one leaves pending pending itself takes them as they are
          // (its head is a join, where it tests the kinds).
          const auto it = r.copy_at.find(addr_of(e.slot));
          if (u.lazy_cr && it != r.copy_at.end() && it->second != n &&
              (cr.fields & ~copy_lazy_fields(u, r, it->second)) == 0)
            cr_carry.insert(it->first);
        }
    lab.cr_dead = &cr_dead;
    lab.cr_carry = &cr_carry;
  }
  lab.deferred_stores = defer;
  u32 fpr_writes = 0;
  if (defer) cnt.ctx.fpr_deferred = &fpr_writes;
  std::string text;
  u32 own_writes = 0, own_uses = 0, own_fuses = 0;
  if (c.fp_locals) {
    writes = &own_writes;
    track_uses(cnt, &own_uses, &own_fuses);
  }
  u32 singles = 0;
  bool fp_tested = false;
  // A copy that writes no FPSCR control bit is entered only with NI clear
  // (as its entry finds it in the record); with NI set the loop runs in the
  // original cases, from the head's own label, where every operation takes
  // its routine, as it would in the copy.
  bool no_ni = c.fp_locals && r.labels.count(c.head) != 0;
  for (u32 a = c.head; a <= c.back_edge && no_ni; a += 4) {
    const Op op = p.insns[slot_of(a)].op;
    no_ni = op != Op::mtfsf && op != Op::mtfsfi && op != Op::mtfsb0 && op != Op::mtfsb1;
  }
  if (c.fp_locals) {
    cnt.ctx.singles = &singles;
    cnt.ctx.fp_tested = &fp_tested;
    cnt.ctx.fp_no_ni = no_ni;
  }
  text += fmt("  // loop copy %zu: 0x%08X .. 0x%08X\n", n, c.head, c.back_edge);
  std::set<u32> targets{c.head};
  for (u32 a = c.head; a <= c.back_edge; a += 4) {
    const bool in_place = body_switch(u, r, slot_of(a)) != nullptr;
    for (const Successor& e : successors(p, slot_of(a))) {
      const u32 t = addr_of(e.slot);
      const bool jump = e.kind == EdgeKind::Branch || e.kind == EdgeKind::Call || (e.kind == EdgeKind::Table && in_place);
      if (jump && t >= c.head && t <= c.back_edge) targets.insert(t);
    }
  }
  // A second form on floating-point locals of a loop that keeps the MSR is
  // entered only with fp_ok set, which then holds in all of it (its slow
  // paths reload an MSR they never write): its guards are left out. With
  // fp_ok clear the first form raises the exception where it falls due.
  // Such a form is printed twice when the loop holds arithmetic that reads
  // fast_float, which each of the two then spells as a constant.
  bool fp_held = c.fp_locals && c.version.on, fast_reader = false;
  for (u32 a = c.head; a <= c.back_edge && fp_held; a += 4) {
    const Insn& in = p.insns[slot_of(a)];
    fp_held = keeps_msr(in);
    fast_reader = fast_reader || reads_fast_float(in.op);
  }
  const bool fast_form = fp_held && fast_reader;
  // With a second form the entry decides which form runs (a copy on
  // floating-point locals has its entry label already).
  if (c.version.on) {
    if (!c.fp_locals) text += "    " + copy_test_label(n) + ":\n";
    text += loop_version_test(cnt, c.version, version_label(static_cast<int>(n), c.head), fp_held,
                              fast_form ? version_label(static_cast<int>(n), c.head, true) : std::string());
  }
  Labels second = lab;
  second.version = true;
  Labels second_fast = second;
  second_fast.fast_form = true;
  enum class Form { First, Second, SecondFast };
  for (const Form form : {Form::First, Form::Second, Form::SecondFast}) {
    const bool in_version = form != Form::First;
    if (in_version && !c.version.on) break;
    if (form == Form::SecondFast && !fast_form) break;
    cnt.ctx.fp_held = in_version && fp_held;
    cnt.ctx.fp_fast_known = in_version && fast_form;
    cnt.ctx.fp_fast_held = form == Form::SecondFast;
    print_slots(u,
                SlotRun{.form = SlotForm::Copy, .r = r, .lo = c.head, .hi = c.back_edge + 4,
                        .lab = form == Form::First ? lab : form == Form::Second ? second : second_fast,
                        .deferred_charges = defer || r.deferred, .deferred_writes = c.fp_locals || r.deferred,
                        .fp_locals = c.fp_locals, .writes = writes, .targets = &targets, .cr = &cr,
                        .singles = c.fp_locals ? &singles : nullptr, .version = in_version ? &c.version : nullptr},
                &text, cnt);
  }
  cnt.ctx.wb = outer_wb;
  cnt.ctx.fpr_deferred = nullptr;
  cnt.ctx.singles = nullptr;
  cnt.ctx.fp_tested = nullptr;
  cnt.ctx.fp_held = false;
  cnt.ctx.fp_fast_known = false;
  cnt.ctx.fp_fast_held = false;
  cnt.ctx.fp_no_ni = false;
  if (!c.fp_locals) {
    *result += text;
    return;
  }
  // The copy's own write-back and reload; its entry loads the
  // floating-point locals (the rest of the body keeps them in the record)
  // and its floating-point unavailable exit raises for fp_pc. Deferred
  // registers keep both slots in locals (p holds the second slot, loaded at
  // entry, replaced by single results).
  track_uses(cnt, nullptr, nullptr);
  std::string wb = gpr_stores(own_writes), slots;
  for (int f = 0; f < 32; ++f)
    if (fpr_writes & (1u << f)) {
      wb += fmt(" cpu->fpr[%d] = f%d; cpu->ps1[%d] = p%d;", f, f, f, f);
      slots += fmt(" p%d = cpu->ps1[%d];", f, f);
    }
  if (defer) wb += " cpu->ctr = ctr; cpu->budget = bud;";
  *result += "#undef GUEST_WB\n#define GUEST_WB do {" + wb + " GUEST_FPSCR_STORE; cpu->cr = cr; cpu->xer = xer; } while (0)\n";
  *result += reload_macro("GUEST_RL", own_uses | own_writes, own_fuses, true, slots + " fp_fast = ppc_fast_float();");
  *result += fmt("#define GUEST_FPU_EXIT C%zu_fpu\n", n);
  *result += "    " + copy_entry_label(n) + ":\n";
  if (no_ni) *result += "      if (cpu->fpscr & FPSCR_NI) goto " + label(c.head) + ";\n";
  *result += "     " + slots;
  for (int f = 0; f < 32; ++f)
    if (own_fuses & (1u << f)) *result += fmt(" f%d = cpu->fpr[%d];", f, f);
  *result += " GUEST_FPSCR_RELOAD; fp_ok = (cpu->msr & MSR_FP) != 0; fp_fast = ppc_fast_float();\n";
  *result += text;
  *result += fmt("    C%zu_fpu:\n      GUEST_WB; if (ppc_fp_available(cpu, fp_pc)) cpu->pc = fp_pc; return;\n", n);
  *result += "#undef GUEST_FPU_EXIT\n#undef GUEST_RL\n#undef GUEST_WB\n#define GUEST_WB do { } while (0)\n";
}

// A large body with entry loads loads cr, xer and ca once in front of its
// entries (the compiler drops them where nothing reads them): its entries
// are many, and loads of them at each cost the host compiler's allocation
// more than they save.
bool large_cr_xer(const Region& r) { return r.large && r.entry.on; }

// The entry switch and the slots of a body whose entries load what they
// need (plan_entry_loads): each own entry loads its set and jumps to its
// slot, the others share one entry.
void print_entry_loads(const Region& r, const std::vector<SlotPiece>& slots, std::string* entries, std::string* body) {
  const EntryForm& f = r.entry;
  const size_t n = slots.size();
  std::string shared_cases, shared_jumps;
  if (r.large) {
    // Each entry's own label loads its set (the entry table names it); an
    // entry that loads nothing is its slot's label itself.
    for (size_t i = 0; i < n; ++i)
      if (f.own[i] && f.need[i] & ~kCrXerLocals)
        *entries += "    " + stub_label(slots[i].addr) + ":" + local_loads(f.need[i] & ~kCrXerLocals) + " goto " +
                    entry_label(slots[i].addr) + ";\n";
    for (const SlotPiece& k : slots) *body += k.text;
    return;
  }
  if (r.routine) {
    // Entered by direct calls at its start alone: no switch.
    *entries += "   " + local_loads(f.need[0]) + " goto " + entry_label(r.start) + ";\n";
    for (const SlotPiece& k : slots) *body += k.text;
    return;
  }
  for (size_t i = 0; i < n; ++i) {
    const u32 a = slots[i].addr;
    if (f.own[i]) {
      *entries += fmt("    case 0x%Xu:", a - r.start) + local_loads(f.need[i]) + " goto " +
                  entry_label(a) + ";\n";
      continue;
    }
    shared_cases += fmt(" case 0x%Xu:", a - r.start);
    shared_jumps += fmt("    case 0x%Xu: goto ", a - r.start) + entry_label(a) + ";\n";
  }
  if (!shared_cases.empty()) *entries += "   " + shared_cases + " goto guest_enter_any;\n";
  *entries += "  }\n";
  if (!shared_cases.empty())
    *entries += "guest_enter_any:\n " + local_loads(f.others) + "\n  switch (pc - " + hx(r.start) + ") {\n    default:\n      return;\n" +
                shared_jumps + "  }\n";
  for (const SlotPiece& k : slots) *body += k.text;
}

// The entry table of a large body: per slot the offset of its entry's label
// (the one that loads its set where entries load what they need and there
// is any) from the body's trap label, 0 (the trap) where the body has no
// entry.
std::string large_entry_table(const Region& r, bool entry_loads) {
  std::string t = fmt("  static const int kEnter[%u] = {", (r.end - r.start) / 4);
  for (u32 a = r.start; a < r.end; a += 4) {
    if ((a - r.start) % 32 == 0) t += "\n     ";
    const bool loads = entry_loads && (r.entry.need[(a - r.start) / 4] & ~kCrXerLocals) != 0;
    t += r.entries.count(a) ? " GUEST_ENTRY_OFFSET(" + (loads ? stub_label(a) : entry_label(a)) + ")," : " 0,";
  }
  return t + "\n  };\n";
}

// The numbers of a large body's call entries (Region::call_entries, from 1
// in ascending order) per slot, 0 where none begins: the index the calls
// through CTR into the body switch over (enter_in_body).
std::string call_entry_table(const Region& r) {
  std::string t = fmt("  static const u8 kCallAt[%u] = {", (r.end - r.start) / 4);
  int k = 0;
  for (u32 a = r.start; a < r.end; a += 4) {
    if ((a - r.start) % 128 == 0) t += "\n     ";
    t += r.call_entries.count(a) ? " " + std::to_string(++k) + "," : " 0,";
  }
  return t + "\n  };\n  (void)kCallAt;\n";
}

// The numbers of the targets that body r's switches go on at in place
// (switch_numbers) per slot from the first of them to the last, the
// element type's largest value between them (above every number, so no
// switch's range test lets it through): the index the switches test and
// jump over (emit_branch). Empty where no switch of the body goes on in
// place.
std::string switch_entry_table(const UnitCtx& u, const Region& r) {
  const std::map<u32, u32> at = switch_numbers(u, r);
  if (at.empty()) return std::string();
  const u32 lo = at.begin()->first, hi = at.rbegin()->first;
  const bool wide = at.size() > 0xFFu;
  const std::string none = wide ? " 65535," : " 255,";
  std::string t = fmt("  static const %s kSwitchAt[%u] = {", wide ? "u16" : "u8", (hi - lo) / 4 + 1);
  for (u32 a = lo; a <= hi; a += 4) {
    if ((a - lo) % 128 == 0) t += "\n     ";
    const auto it = at.find(a);
    t += it != at.end() ? " " + std::to_string(it->second) + "," : none;
  }
  return t + "\n  };\n";
}

// The write-back sets of a body whose entries load what they need, each
// once (GUEST_WB_<k>, in front of the body), and their #undefs behind it.
// A set stores cr and xer only where some path to it writes them (outside
// the loop copies no compare is pending: the local cr is the value).
// first: what each runs before its stores.
std::string define_write_back_sets(const EntryForm& f, const std::string& first) {
  std::string t;
  for (size_t k = 0; k < f.sets.size(); ++k)
    t += "#define " + write_back_name(static_cast<int>(k)) + " do {" + first + local_stores(f.sets[k]) +
         " cpu->budget = bud; } while (0)\n";
  return t;
}
std::string undefine_write_back_sets(const EntryForm& f) {
  std::string t;
  for (size_t k = 0; k < f.sets.size(); ++k) t += "#undef " + write_back_name(static_cast<int>(k)) + "\n";
  return t;
}

// The locals cr (kCrLocal) and xer or ca (kXerLocal) a slot's text names,
// outside its comments (the record's fields cpu->cr and cpu->xer are not
// the locals).
u64 cr_xer_spelled(const std::string& text) {
  auto ident = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
  u64 m = 0;
  size_t at = 0;
  while (at < text.size()) {
    size_t eol = text.find('\n', at);
    if (eol == std::string::npos) eol = text.size();
    const size_t first = text.find_first_not_of(' ', at);
    const bool comment = first < eol && text.compare(first, 2, "//") == 0;
    for (size_t i = at; !comment && i < eol;) {
      if (!ident(text[i])) {
        ++i;
        continue;
      }
      size_t j = i;
      while (j < eol && ident(text[j])) ++j;
      const bool field = i >= 2 && text.compare(i - 2, 2, "->") == 0;
      const std::string w = text.substr(i, j - i);
      if (!field && w == "cr") m |= kCrLocal;
      if (!field && w == "xer") m |= kXerLocal;
      if (!field && w == "ca") m |= kCaLocal;
      i = j;
    }
    at = eol + 1;
  }
  return m;
}

// The facts the entry-load pass took from the rows (body_facts) against the
// registers the templates spelled and set while the body was printed: a
// register some code reads that the pass does not know of would be loaded
// at no entry, so the translator stops rather than emit the body. A program
// with an instruction that has no translation is refused anyway.
void check_body_facts(const Region& r, const BodyFacts& known, const std::vector<SlotPiece>& printed, u32 writes,
                      u32 copy_regs, const PrintState& cnt) {
  if (!cnt.untranslated->empty()) return;
  auto fail = [&](u32 a, const char* what, u32 row, u32 code) {
    std::fprintf(stderr, "[Translate] body 0x%08X, slot 0x%08X: %s 0x%08X from the rows, 0x%08X printed\n", r.start,
                 a, what, row, code);
    std::abort();
  };
  if (known.slots.size() != printed.size()) fail(r.start, "slots", static_cast<u32>(known.slots.size()),
                                                 static_cast<u32>(printed.size()));
  for (size_t i = 0; i < printed.size(); ++i) {
    const SlotFacts& k = known.slots[i];
    const SlotPiece& q = printed[i];
    if (k.addr != q.addr) fail(q.addr, "address", k.addr, q.addr);
    if (k.uses != q.uses) fail(q.addr, "uses", k.uses, q.uses);
    if (k.defs != q.defs) fail(q.addr, "defs", k.defs, q.defs);
    if (k.kills != q.kills) fail(q.addr, "kills", k.kills, q.kills);
    if (k.write_back != q.write_back) fail(q.addr, "write-back", k.write_back, q.write_back);
    if (k.then != q.then) fail(q.addr, "then", k.then, q.then);
  }
  if (known.writes != writes) fail(r.start, "writes", known.writes, writes);
  for (size_t i = 0; i < printed.size(); ++i) {
    // A run's copy in the head's text spells the locals of the run's slots.
    u64 known_cr_xer = 0;
    for (size_t j = i; j < printed.size() && (j == i || printed[j].addr <= printed[i].run_last); ++j)
      known_cr_xer |= known.slots[j].cr_xer_uses | known.slots[j].cr_xer_defs;
    const u64 spelled = cr_xer_spelled(printed[i].text);
    if (spelled & ~known_cr_xer)
      fail(printed[i].addr, "CR/XER locals", static_cast<u32>(known_cr_xer >> 32), static_cast<u32>(spelled >> 32));
  }
  if (known.copy_regs != copy_regs) fail(r.start, "copy registers", known.copy_regs, copy_regs);
}

// The reload set planned from the rows (Region::reload) against the
// registers the templates and exits spelled and set while the body was
// printed: a register the code uses that GUEST_RL leaves out would live
// across a call, so the translator stops rather than emit the body.
void check_reload_set(const Region& r, u32 printed, u32 fprs, const PrintState& cnt) {
  if (!cnt.untranslated->empty() || (printed == r.reload.all && fprs == 0)) return;
  std::fprintf(stderr, "[Translate] body 0x%08X: reload set 0x%08X from the rows, 0x%08X (FPRs 0x%08X) printed\n", r.start,
               r.reload.all, printed, fprs);
  std::abort();
}

}  // namespace

// A region body: entered at any slot of its windows. With alone set it is
// the body of one block function and every transfer to another window leaves
// through next, as the block function of that window alone would; otherwise
// (entered from the chunk dispatcher) such a transfer is a local jump.
//
// A routine's own body in its inline form (inline_to set: the routine's
// facts and the unit whose bodies call it) is the code those calls run on
// their locals: a function the host compiler inlines at each call, taking
// the caller's locals by reference and entered at the routine's start
// alone, with no loads there. Each of its write-backs first runs the
// caller's (outer_wb, the call's set), so the record is exact at every
// stop; its returns leave next at kGuestInlineBack (emit_branch).
struct InlineTo {
  const InlineRoutine& ir;
  u32 unit;
};
static void emit_body(const UnitCtx& u, const Region& r, bool dispatch_entry, const InlineTo* inline_to,
                      std::string* out, PrintState& cnt) {
  std::string body;
  u32 writes = 0, uses = 0, fuses = 0;
  track_uses(cnt, &uses, &fuses);
  cnt.ctx.ca_apart = false;
  cnt.runs = 0;
  const bool entry_loads = r.entry.on;
  std::vector<SlotPiece> pieces;
  const Labels lab{r};
  // The writes stored at once (EntryForm::write_through), in its cases.
  cnt.through_body = entry_loads && !r.entry.write_through.empty() ? &r : nullptr;
  print_slots(u,
              SlotRun{.form = SlotForm::Cases, .r = r, .lo = r.start, .hi = r.end, .lab = lab,
                      .deferred_charges = r.deferred, .deferred_writes = r.deferred, .writes = &writes,
                      .pieces = entry_loads ? &pieces : nullptr, .uses = &uses, .fuses = &fuses},
              &body, cnt);
  // The exit after the body's last slot writes back with that slot's set.
  Labels end = lab;
  if (entry_loads) {
    pieces.back().write_back = true;
    end.wb = write_back_name(r.entry.set_of[pieces.size() - 1]);
  }
  // Where the slots name their own sets, GUEST_WB serves the copies alone,
  // which merge every carry.
  if (entry_loads) cnt.ctx.ca_apart = false;
  std::string copies;
  u32 lazy = 0;  // CR fields some copy leaves pending
  u32 copy_regs = 0;  // registers the copies read or write
  for (size_t n = 0; n < r.copies.size(); ++n) {
    u32 copy_uses = 0, copy_writes = 0;
    track_uses(cnt, &copy_uses, &fuses);
    cnt.ctx.in_copy = true;
    emit_loop_copy(u, r, n, &copies, cnt, &copy_writes, &lazy);
    cnt.ctx.in_copy = false;
    uses |= copy_uses;
    writes |= copy_writes;
    copy_regs |= copy_uses | copy_writes;
  }
  cnt.through_body = nullptr;
  track_uses(cnt, nullptr, nullptr);
  std::string entries;
  if (entry_loads) {
    check_body_facts(r, body_facts(u, r), pieces, writes, copy_regs, cnt);
    print_entry_loads(r, pieces, &entries, &body);
    if (!inline_to) cnt.entry_loads->push_back(r.entry.loads);
  }
  // A deferring body keeps register writes in the locals and GUEST_WB
  // writes back what the body writes (and the FPSCR local of a body with
  // floating point) wherever the record can be observed; otherwise each
  // write is stored at once and GUEST_WB is empty.
  const std::string wb = r.deferred ? gpr_stores(writes) : std::string();
  // With pending compares in its copies, GUEST_WB stores CR with every
  // pending field built (outside the copies none is pending, and the host
  // compiler sees that) and GUEST_CR_SETTLE builds them in the local.
  std::string crv = "cr", crk;
  for (int f = 0; f < 8; ++f)
    if (lazy & (1u << f)) {
      crv = fmt("guest_cr_lazy_l(%s, xer, %d, crk%d, cra%d, crb%d)", crv.c_str(), f, f, f, f);
      crk += fmt(" crk%d = 0;", f);
    }
  // GUEST_CR_DROP forgets them where they are dead (lazy_cr).
  if (lazy)
    *out += "#define GUEST_CR_VALUE " + crv + "\n#define GUEST_CR_SETTLE do { cr = GUEST_CR_VALUE;" + crk + " } while (0)\n" +
            (u.lazy_cr ? "#define GUEST_CR_DROP do {" + crk + " } while (0)\n" : std::string());
  // Where the entries load what they need, the slots name their own sets and
  // each loop copy its own (GUEST_WB_C<n>: the registers written on a way to
  // it or in it, plan_entry_loads), with CR and XER as GUEST_WB stores them.
  const std::string cr_xer_wb = std::string(" cpu->cr = ") + (lazy ? "GUEST_CR_VALUE" : "cr") +
                                "; cpu->xer = " + xer_value(cnt) + "; cpu->budget = bud; } while (0)\n";
  const std::string first_wb = inline_to ? " outer_wb();" : "";
  if (entry_loads) {
    *out += define_write_back_sets(r.entry, first_wb);
    for (size_t n = 0; n < r.copies.size(); ++n)
      *out += "#define " + copy_write_back_name(n) + " do {" + first_wb + gpr_stores(r.entry.copy_sets[n]) + cr_xer_wb;
  }
  if (!entry_loads)
    *out += r.deferred ? "#define GUEST_WB do {" + wb + cr_xer_wb : std::string("#define GUEST_WB do { } while (0)\n");
  if (r.deferred) {
    check_reload_set(r, uses | writes, fuses, cnt);
    *out += reload_macro("GUEST_RL", r.reload.all, 0, false);
    for (size_t k = 0; k < r.reload.sets.size(); ++k)
      *out += reload_macro(reload_name(static_cast<int>(k)), r.reload.sets[k], 0, false, std::string(), false);
  }
  // A large body and a routine's own body are never run alone: the
  // function the chunk loop and the calls name is the body itself.
  const bool never_alone = r.large || r.routine;
  if (inline_to) {
    std::string gprs;
    for (int g = 0; g < 32; ++g)
      if (inline_to->ir.gprs & (1u << g)) gprs += fmt(", u32& g%d", g);
    *out += "template <typename W>\n[[gnu::always_inline]] static inline void " + inline_name(r.start, inline_to->unit) +
            "(CpuState* cpu, u32* next, const W& outer_wb, u32& cr, u32& xer, u32& ca, u32& ctr, u32& lr, s64& bud, "
            "u8* ram, u64 ram_size, u64& st_lim" + gprs + ") {\n  constexpr bool alone = false;\n"
            "  (void)alone; (void)next; (void)cr; (void)xer; (void)ca; (void)ctr; (void)lr; (void)ram; (void)ram_size; "
            "(void)st_lim;\n  [[maybe_unused]] u32 loop_lim = 0;\n";
  } else {
    *out += never_alone ? "__attribute__((noinline)) void " + body_name(r) +
                              "_entry(CpuState* cpu, u32 pc, u32* next) {\n  constexpr bool alone = false;\n"
                        : "__attribute__((noinline)) static void " + body_name(r) +
                              "(CpuState* cpu, u32 pc, u32* next, bool alone) {\n";
  }
  if (r.large) *out += large_entry_table(r, entry_loads);
  // A call through CTR to this body enters it afresh (L_reenter), or in
  // place at its call entries (emit_branch).
  bool reenter = false;
  for (u32 a = r.start; a < r.end; a += 4) reenter = reenter || ctr_call_nests(u.p, u.ctr_calls, slot_of(a));
  if (reenter && calls_enter_in_place(r)) *out += call_entry_table(r);
  *out += switch_entry_table(u, r);
  if (!inline_to)
    *out += std::string("  (void)alone; (void)next;\n") + (reenter ? "L_reenter: __attribute__((unused));\n" : "") + "  " +
            (entry_loads ? "GUEST_LOCALS_AT_ENTRIES" : "GUEST_LOCALS") + (large_cr_xer(r) ? " " + local_loads(kCrXerLocals) : "") +
            // The calls before flagged return addresses that have run since the
            // body was entered (emit_branch).
            (entry_loads && !r.entry.flagged.empty() ? " [[maybe_unused]] u64 calls_made = 0;" : "") + "\n";
  for (int f = 0; f < 8; ++f)
    if (lazy & (1u << f)) *out += fmt("  u32 crk%d = 0, cra%d = 0, crb%d = 0;\n", f, f, f);
  // The operands of the compares and record forms left pending over a large
  // body's flow (a record form's field that every way drops is set and
  // never read).
  u32 flow_fields = 0;
  for (u32 a = r.start; a < r.end && !r.cr_flow.empty(); a += 4)
    if (const CrFlowSlot& c = r.cr_flow[(a - r.start) / 4]; c.compare || c.record)
      flow_fields |= c.record ? 1u : 1u << u.p.insns[slot_of(a)].crfd();
  for (int f = 0; f < 8; ++f)
    if (flow_fields & (1u << f))
      *out += fmt("  u32 crfa%d __attribute__((unused)) = 0, crfb%d __attribute__((unused)) = 0;\n", f, f);
  // (In the inline form the routine's last slot is its return, so the way
  // past it is never taken; it names no leave record, which the calling
  // unit's file may not declare.)
  const std::string end_exit = inline_to ? leave_with_pc(end, hx(r.end)) : leave_for(u, end, r.end);
  if (r.large)
    *out += fmt("  const u32 slot = guest_entry_slot(pc, %s);\n  if (slot >= %uu) return;\n  GUEST_ENTER(kEnter[slot]);\nG_trap:\n  return;\n",
                hx(r.start).c_str(), (r.end - r.start) / 4) +
            entries + body + "  " + end_exit + "\n";
  else if (inline_to)
    *out += body + "  " + end_exit + "\n";
  else if (entry_loads && r.routine)
    *out += "  (void)pc;\n" + entries + body + "  " + end_exit + "\n";
  else if (entry_loads)
    *out += "  switch (pc - " + hx(r.start) + ") {\n    default:\n      return;\n" + entries + body + "  " + end_exit + "\n";
  else
    *out += "  switch (pc - " + hx(r.start) + ") {\n    default:\n      return;\n" + body + "      break;\n  }\n  " +
            end_exit + "\n";
  *out += copies;
  *out += r.deferred ? "}\n#undef GUEST_WB\n#undef GUEST_RL\n" : "}\n#undef GUEST_WB\n";
  for (size_t k = 0; k < r.reload.sets.size(); ++k) *out += "#undef " + reload_name(static_cast<int>(k)) + "\n";
  if (entry_loads) {
    *out += undefine_write_back_sets(r.entry);
    for (size_t n = 0; n < r.copies.size(); ++n) *out += "#undef " + copy_write_back_name(n) + "\n";
  }
  *out += lazy ? std::string("#undef GUEST_CR_VALUE\n#undef GUEST_CR_SETTLE\n") + (u.lazy_cr ? "#undef GUEST_CR_DROP\n" : "") + "\n"
                : std::string("\n");
  for (const Window* w : r.windows) {
    if (r.routine || r.large) break;
    *out += "void " + block_name(w->start) + "(CpuState* cpu, u32 pc, u32* next) {\n";
    *out += fmt("  if (pc - %s >= %uu) return;\n", hx(w->start).c_str(), w->end - w->start);
    *out += "  " + region_name(r.start) + "(cpu, pc, next, true);\n}\n\n";
  }
  if (dispatch_entry && !never_alone)
    *out += "void " + body_name(r) + "_entry(CpuState* cpu, u32 pc, u32* next) {\n  " + body_name(r) +
            "(cpu, pc, next, false);\n}\n\n";
}

void emit_region(const UnitCtx& u, const Region& r, bool dispatch_entry, std::string* out, PrintState& cnt) {
  emit_body(u, r, dispatch_entry, nullptr, out, cnt);
}

void emit_inline_routine(const UnitCtx& u, const Region& r, const InlineRoutine& ir, u32 caller_unit, std::string* out,
                         PrintState& cnt) {
  Region form = r;
  form.inline_form = true;
  const InlineTo to{ir, caller_unit};
  emit_body(u, form, false, &to, out, cnt);
}

}  // namespace kt
