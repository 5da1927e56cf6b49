// The function emitter: guest block functions, guest loop functions, chunk
// dispatchers, the tables and the manifest. Instruction bodies come from the
// template modules; branches are emitted here because they shape the exits.
#include "tools/translate/emit.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <utility>

#include "tools/translate/emit_hooks.h"
#include "tools/translate/translate.h"
#include "tools/translate/units.h"

namespace kt {

// ---------------------------------------------------------------- Emitter

void Emitter::line(const std::string& text) {
  *out_ += in_loop_ ? "    " : "      ";
  *out_ += text;
  *out_ += '\n';
}

void Emitter::linef(const char* fmt, ...) {
  char buf[512];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  line(buf);
}

namespace {
u32* g_gpr_uses = nullptr;
u32* g_fpr_uses = nullptr;
u32* g_fpr_deferred = nullptr;
const u32* g_fpr_singles = nullptr;
bool g_ca_from_prev = false;
bool g_ca_to_next = false;
}  // namespace

void Emitter::set_carry_links(bool from_prev, bool to_next) {
  g_ca_from_prev = from_prev;
  g_ca_to_next = to_next;
}
std::string Emitter::ca() { return g_ca_from_prev ? "ca" : "guest_ca_l(xer)"; }
void Emitter::ca_written(const char* indent) {
  if (!g_ca_to_next || !deferred_) line(std::string(indent) + "xer = guest_xer_l(xer, ca);");
  xer_written(indent);
}

void Emitter::track_uses(u32* gprs, u32* fprs) {
  g_gpr_uses = gprs;
  g_fpr_uses = fprs;
}
void Emitter::defer_fpr_writes(u32* fprs) { g_fpr_deferred = fprs; }
void Emitter::track_singles(const u32* known) { g_fpr_singles = known; }
bool Emitter::fpr_single(int n) { return g_fpr_singles && (*g_fpr_singles & (1u << n)); }
std::string Emitter::gpr(int n) {
  if (g_gpr_uses) *g_gpr_uses |= 1u << n;
  return "g" + std::to_string(n);
}
void Emitter::reload_after_call(const char* indent) {
  if (deferred_) line(std::string(indent) + "GUEST_RL;");
}
std::string Emitter::set_gpr_text(int n, const std::string& expr) {
  // A write, not a use: the written set is tracked apart (gpr_writes).
  const std::string g = "g" + std::to_string(n);
  if (gpr_writes_) *gpr_writes_ |= 1u << n;
  if (deferred_) return g + " = " + expr + ";";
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
  if (g_fpr_uses) *g_fpr_uses |= 1u << n;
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
  if (g_fpr_uses) *g_fpr_uses |= 1u << n;
  if (g_fpr_deferred) {
    *g_fpr_deferred |= 1u << n;
    line(std::string(indent) + "f" + r + " = " + expr + ";" + (single ? " p" + r + " = f" + r + ";" : ""));
    return;
  }
  std::string t = std::string(indent) + "f" + r + " = " + expr + "; cpu->fpr[" + r + "] = f" + r + ";";
  if (single) t += " cpu->ps1[" + r + "] = f" + r + ";";
  line(t);
}
void Emitter::fp_sync_before(const char* indent) {
  if (fp_locals_) line(std::string(indent) + "GUEST_WB;");
}
void Emitter::fp_sync_after(int dest, const char* indent) {
  if (!fp_locals_) return;
  if (dest >= 0) fpr(dest);  // the routine's destination is reloaded too
  line(std::string(indent) + "GUEST_RL;");
}
void Emitter::store_ok_reload() { line("st_ok = guest_store_ok(cpu);"); }
std::string Emitter::gpr_or0(int n) const { return n == 0 ? std::string("0u") : gpr(n); }

std::string Emitter::hex(u32 v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08Xu", v);
  return buf;
}

void Emitter::store_pc() { line("cpu->pc = " + hex(in_.addr) + ";"); }

void Emitter::leave() {
  leaves_ = true;
  line("GUEST_WB; return;");
}

void Emitter::leave_via(const std::string& text) {
  leaves_ = true;
  line(text);
}

void Emitter::leave_if_exception() {
  leaves_ = true;
  line("if (cpu->exception) { GUEST_WB; return; }");
}

void Emitter::fallback() {
  leaves_ = true;
  linef("cpu->pc = %s; GUEST_WB; ppc_unhandled_instruction(cpu, %s, %s); return;", hex(in_.addr).c_str(),
        hex(in_.word).c_str(), hex(in_.addr).c_str());
}

namespace {

// The illegal-instruction program exception at address a, then leave.
std::string raise_illegal(u32 a) {
  return "GUEST_WB; ppc_raise_program(cpu, PROGRAM_ILLEGAL, " + Emitter::hex(a) + "); return;";
}

}  // namespace

void Emitter::illegal() {
  leaves_ = true;
  line(raise_illegal(in_.addr));
}

// ---------------------------------------------------------- classification

bool insn_is_fallback(const Insn& in) {
  switch (in.op) {
    case Op::mfspr: case Op::mtspr: return inline_spr(in.spr).empty();
    case Op::dcbst: case Op::dcbf: case Op::dcbi: case Op::icbi:
    // Segment, TLB and external-control instructions: the runtime keeps no
    // such state (the segment registers stay 0), the hook makes them no-ops.
    case Op::mtsr: case Op::mtsrin: case Op::mfsrin: case Op::tlbie: case Op::tlbsync:
    case Op::eciwx: case Op::ecowx:
      return true;
    default:
      return false;
  }
}

namespace {

// Emits one non-branch instruction; returns false when it has no
// translation. Such an instruction gets the illegal-instruction raise as a
// stand-in, but the translator refuses the program: under the runtime's
// fallback hook it would silently do nothing.
bool emit_body(Emitter& e) {
  const Insn& in = e.insn();
  bool done = false;
  switch (in.cls) {
    case InsnClass::Integer: done = emit_int(e); break;
    case InsnClass::LoadStore: done = emit_loadstore(e); break;
    case InsnClass::Float: done = emit_fp(e); break;
    case InsnClass::Paired: done = emit_ps(e); break;
    case InsnClass::System: done = emit_system(e); break;
    default: break;
  }
  if (done) return true;
  if (insn_is_fallback(in)) {
    e.fallback();
    return true;
  }
  e.illegal();
  return false;
}

}  // namespace

// Whether an instruction's code may leave the function, by class. Branches
// shape the exits; every floating-point and paired-single template (and the
// floating-point loads and stores) opens with the floating-point guard;
// integer templates and the other loads and stores never leave. Of the
// system instructions, the ones that call the runtime
// (mftb, sc, rfi, dcbz_l) leave after it, as a taken trap (tw, twi) leaves
// after its program exception. emit_insn checks every template
// against this description.
bool insn_may_leave(const Insn& in) {
  if (insn_is_fallback(in)) return true;
  switch (in.cls) {
    case InsnClass::Branch: case InsnClass::Float: case InsnClass::Paired: return true;
    case InsnClass::Integer: return false;
    case InsnClass::LoadStore: return touches_fp(in);
    case InsnClass::System:
      switch (in.op) {
        case Op::mfspr: case Op::mtspr: case Op::mfmsr: case Op::mtmsr: case Op::mfsr: case Op::isync:
        case Op::sync: case Op::eieio: case Op::dcbz: case Op::dcbt: case Op::dcbtst:
          return false;
        default:
          return true;
      }
    default:
      return true;
  }
}

TemplateTraits template_traits(const Insn& in) {
  TemplateTraits t;
  t.fallback = insn_is_fallback(in);
  t.may_leave = insn_may_leave(in);
  return t;
}

// ------------------------------------------------------------- functions

namespace {

std::string hx(u32 v) { return Emitter::hex(v); }

std::string fmt(const char* f, ...) __attribute__((format(printf, 1, 2)));
std::string fmt(const char* f, ...) {
  char buf[1024];
  va_list ap;
  va_start(ap, f);
  std::vsnprintf(buf, sizeof buf, f, ap);
  va_end(ap);
  return buf;
}

std::string label(u32 a) { return fmt("L_%08X", a); }
std::string copy_label(size_t n, u32 a) { return fmt("C%zu_%08X", n, a); }
std::string copy_entry_label(size_t n) { return fmt("C%zu_entry", n); }
std::string block_name(u32 a) { return fmt("guest_block_%08X", a); }
std::string loop_name(u32 a) { return fmt("guest_loop_%08X", a); }
std::string empty_name(u32 u) { return u == 0 ? std::string("guest_empty_init") : "guest_empty_chunk_" + unit_suffix(u); }
std::string dispatcher_name(u32 u) {
  return u == 0 ? std::string("init_chunk_dispatcher") : "guest_chunk_dispatch_" + unit_suffix(u);
}
std::string chunk_info_name(u32 u) { return "guest_chunk_info_" + unit_suffix(u); }

// The condition of a conditional branch: statements to run first (the CTR
// decrement) and the truth expression, on the locals.
struct BranchCond {
  std::string pre;
  std::string cond;  // empty: always taken
};

// cr_bit, when given, is the truth of the tested CR bit (a pending compare
// of a loop copy) in place of the bit of the local cr.
// store_ctr: the decrement is stored at once (else GUEST_WB stores CTR).
BranchCond branch_cond(const Insn& in, const std::string& cr_bit = std::string(), bool store_ctr = true) {
  BranchCond c;
  if (in.op == Op::b) return c;
  const u8 bo = in.bo();
  std::string parts;
  if (!(bo & 4)) {
    c.pre = store_ctr ? "ctr -= 1u; cpu->ctr = ctr; " : "ctr -= 1u; ";
    parts = (bo & 2) ? "ctr == 0u" : "ctr != 0u";
  }
  if (!(bo & 16)) {
    const std::string bit = fmt("(cr & 0x%08Xu)", 0x80000000u >> in.bi());
    const std::string t = !cr_bit.empty() ? ((bo & 8) ? "(" + cr_bit + ")" : "!(" + cr_bit + ")")
                                          : (bo & 8) ? bit + " != 0u" : bit + " == 0u";
    parts = parts.empty() ? t : "(" + parts + ") && (" + t + ")";
  }
  c.cond = parts;
  return c;
}

// ------------------------------------------------------------ region form
//
// The per-region form between the analysis and the C++: which windows a
// region body holds, and which of its addresses are jump targets (labels),
// known before any code is emitted.

constexpr u32 kMaxRegionWindows = 8;

// An inner loop of a region body emitted a second time, entered only at its
// head: the back edges of the loop jump into this copy, so the host compiler
// sees a loop with one entry (the original instructions are also entered
// from the body's switch at every slot, which hides the loop from its
// register allocator). Every exit of the copy continues in the original
// code, so both copies run the same templates in the same order.
//
// In a body with floating point the copy of a loop that holds floating-point
// instructions is also where those run on locals (`fp_locals`): the rest of
// such a body keeps the floating-point registers and the FPSCR in the record
// and stores every register write at once (on locals the switch over every
// slot multiplies the host compiler's work several times over), while the
// copy defers its writes with macros of its own, loads the floating-point
// locals at its entry label and writes everything back on every way out.
struct LoopCopy {
  u32 head = 0, back_edge = 0;  // [head, back_edge], the back edge a direct branch to head
  bool fp_locals = false;
};

struct Region {
  u32 start = 0, end = 0;             // [start, end): consecutive code windows of one unit
  std::vector<const Window*> windows;
  std::set<u32> labels;               // addresses some transfer of the body jumps to
  std::vector<LoopCopy> copies;       // inner loops with a single-entry copy
  std::map<u32, size_t> copy_at;      // head address -> index into copies
  bool returns_in_place = false;      // returns to link-set members inside the body jump there (local_returns)
  std::set<u32> dispatched;           // returns and switches past the body's in-place cases (plan_in_place_cases)
  std::set<u32> inlined;              // loop-function heads whose loop runs in a copy instead
  bool deferred = false;              // register writes stay in locals (GUEST_WB writes them back)
  bool fp = false;                    // holds floating-point instructions
  bool routine = false;               // a small routine's own body (Program::routines), entered by direct calls only
  bool contains(u32 a) const { return a - start < end - start; }
};

struct UnitCtx {
  const Program& p;
  u32 unit;
  u32 start, end;
  const HookPlan& hooks;
  bool fp_locals;  // floating-point registers and FPSCR in locals
  // Window start -> (window end, start of the body that holds it), over
  // every unit (empty with regions off): where a direct call into another
  // chunk enters.
  const std::map<u32, std::pair<u32, u32>>& bodies;
  // The small routines (Program::routines) that direct calls enter through a
  // body of their own, over every unit.
  const std::set<u32>& routine_bodies;
};

// Where a taken direct branch at a (target t) goes inside region r.
enum class Transfer { Leave, WaitExit, SameWindow, Region, Chunk };

Transfer classify_transfer(const UnitCtx& u, const Region& r, const Window& w, u32 a, u32 t) {
  if (t - u.start >= u.end - u.start || (t & 3u)) return Transfer::Leave;
  if (u.p.tb_wait[slot_of(a)]) return Transfer::WaitExit;
  if (t >= w.start && t < w.end) return Transfer::SameWindow;
  if (r.contains(t)) return Transfer::Region;
  return Transfer::Chunk;
}

constexpr u32 kMaxLoopCopyInsns = 12;

// Whether slot s holds a native hook site (code before it, a stored pc, or
// code after it).
bool is_hook_site(const HookPlan& hooks, u32 s) {
  return !hook_code_before(hooks, s).empty() || !hook_code_store_pc(hooks, s, false).empty() ||
         !hook_code_after(hooks, s, false).empty();
}

// The inner loops of a region that get a single-entry copy: a direct
// backward branch B to H inside the region, with no other backward branch
// in H..B that targets H or later (so the loop is innermost), at most
// kMaxLoopCopyInsns instructions (longer copies cost the host compiler more
// than they gain), all of them code without illegal words,
// hook sites, loop-function heads or time-base waits, and no call: a pass
// that calls leaves the copy for its callee (or, for a callee in the same
// body, jumps to the original code), so the copy holds the host compiler's
// registers for nothing and its second entry costs more than it gains.
void plan_loop_copies(const UnitCtx& u, Region& r) {
  const Program& p = u.p;
  for (u32 a = r.start; a < r.end; a += 4) {
    const u32 s = slot_of(a);
    if (!p.code[s] || p.illegal[s] || p.tb_wait[s]) continue;
    const Insn& in = p.insns[s];
    if ((in.op != Op::b && in.op != Op::bc) || in.lk || in.target > a || !r.contains(in.target) || (in.target & 3u))
      continue;
    const u32 h = in.target;
    if ((a - h) / 4 + 1 > kMaxLoopCopyInsns || r.copy_at.count(h)) continue;
    bool ok = true;
    for (u32 q = h; q <= a && ok; q += 4) {
      const u32 qs = slot_of(q);
      if (!p.code[qs] || p.illegal[qs] || (p.loop_at_head[qs] >= 0 && !r.inlined.count(q)) || p.tb_wait[qs] ||
          insn_is_call(p.insns[qs]))
        ok = false;
      else if (is_hook_site(u.hooks, qs))
        ok = false;
      else if (q < a) {
        const Insn& bi = p.insns[qs];
        if ((bi.op == Op::b || bi.op == Op::bc) && !bi.lk && bi.target <= q && bi.target >= h) ok = false;
      }
    }
    if (!ok) continue;
    bool fp = false;
    for (u32 q = h; q <= a; q += 4) fp = fp || touches_fp(p.insns[slot_of(q)]);
    r.copy_at[h] = r.copies.size();
    r.copies.push_back({h, a, fp && u.fp_locals});
    // The copy's fall-through past its back edge continues in the original.
    if (r.contains(a + 4)) r.labels.insert(a + 4);
  }
}

// A loop closed by a plain bdnz: decrement CTR, branch while it is not zero,
// CR ignored.
bool closes_with_bdnz(const Program& p, const LoopInfo& l) {
  const Insn& be = p.insns[slot_of(l.back_edge)];
  const u8 bo = be.bo();
  return be.op == Op::bc && !be.lk && !(bo & 4) && (bo & 16) && !(bo & 2);
}

// In a body without floating point, a loop function of a loop that can run
// as a loop copy instead: each call of a loop function writes back, reloads
// and spills the locals, which costs more than the few passes of a typical
// scan. The loop must be one basic block (so its charge stands at the head
// in both forms and a stop inside a pass sees the same budget), fit a copy
// and lie in the body. A counted loop (closed by bdnz) keeps its function:
// it typically runs many passes per call, and in its own small function the
// host compiler keeps its locals in registers better than in the body.
void plan_inlined_loops(const UnitCtx& u, Region& r) {
  const Program& p = u.p;
  for (const LoopInfo& l : p.loops) {
    if (!r.contains(l.head) || !r.contains(l.back_edge)) continue;
    if ((l.back_edge - l.head) / 4 + 1 > kMaxLoopCopyInsns) continue;
    bool ok = true;
    for (u32 q = l.head; q <= l.back_edge && ok; q += 4) {
      const u32 qs = slot_of(q);
      ok = !(q != l.head && p.leader[qs]) && !is_hook_site(u.hooks, qs);
    }
    if (!ok || closes_with_bdnz(p, l)) continue;
    r.inlined.insert(l.head);
  }
}

// The link-set members inside body r that the return at slot s goes back to
// in place, ascending: the members of its return set (Program::return_sets,
// the members whose call may reach it) that lie in the body. The return's
// switch and the flow behind the entry loads both take this one list, so a
// register that a member's code needs is loaded wherever that return can be
// entered. Empty for every other slot and in bodies that leave every return
// to the dispatcher.
std::vector<u32> local_returns(const UnitCtx& u, const Region& r, u32 s) {
  std::vector<u32> out;
  const int i = u.p.return_set_at[s];
  if (!r.returns_in_place || i < 0 || r.dispatched.count(addr_of(s))) return out;
  for (const u32 m : u.p.return_sets[static_cast<size_t>(i)].targets)
    if (r.contains(m)) out.push_back(m);
  return out;
}

// The table of the bctr at slot s when some of its targets lie in body r
// (the bctr is then a host switch over the loaded target, with a case for
// each of those; the others leave as before), else nullptr. Only a bctr
// without link has a table (Program::jump_table_at), so any slot may ask.
const JumpTable* body_switch(const UnitCtx& u, const Region& r, u32 s) {
  const int i = u.p.jump_table_at[s];
  if (i < 0 || r.dispatched.count(addr_of(s))) return nullptr;
  const JumpTable& jt = u.p.jump_tables[static_cast<size_t>(i)];
  for (const u32 t : jt.targets)
    if (r.contains(t)) return &jt;
  return nullptr;
}

// Bounds the in-place cases of body r (kMaxInPlaceCases): in address order, each return
// (local_returns) and each table switch (body_switch) adds its cases while
// the body's count stays within kMaxInPlaceCases; one that would pass it
// takes none (Region::dispatched) and leaves for the dispatcher with every
// target, as it does for a target outside the body. Called before anything
// asks local_returns or body_switch, which then answer for the bounded body.
void plan_in_place_cases(const UnitCtx& u, Region& r) {
  size_t cases = 0;
  for (u32 a = r.start; a < r.end; a += 4) {
    const u32 s = slot_of(a);
    size_t n = local_returns(u, r, s).size();
    if (const JumpTable* jt = body_switch(u, r, s)) {
      std::set<u32> in_body;
      for (const u32 t : jt->targets)
        if (r.contains(t)) in_body.insert(t);
      n += in_body.size();
    }
    if (n == 0) continue;
    if (cases + n > kMaxInPlaceCases)
      r.dispatched.insert(a);
    else
      cases += n;
  }
}

// Cuts the code windows of a unit into regions of at most kMaxRegionWindows
// consecutive windows (one window each when regions are off). A cut falls,
// where it can, at a window edge that no short backward branch spans, so
// hot loops stay inside one body.
std::vector<Region> cut_regions(const Program& p, u32 unit, bool on) {
  const u32 start = unit_start(unit);
  std::vector<const Window*> ws;
  for (const Window& w : p.windows)
    if (w.unit == unit) ws.push_back(&w);
  // spans[i]: backward branches of at most kMaxRegionWindows windows that
  // cross the edge in front of window i.
  std::vector<u32> spans(ws.size() + 1, 0);
  if (on) {
    for (size_t i = 0; i < ws.size(); ++i)
      for (u32 a = ws[i]->start; a < ws[i]->end; a += 4) {
        const u32 s = slot_of(a);
        if (!p.code[s]) continue;
        const Insn& in = p.insns[s];
        if ((in.op != Op::b && in.op != Op::bc) || in.target > a || in.target < start) continue;
        size_t j = i;
        while (j > 0 && ws[j]->start > in.target) --j;
        if (i - j >= kMaxRegionWindows) continue;
        for (size_t k = j + 1; k <= i; ++k) ++spans[k];
      }
  }
  std::vector<Region> out;
  size_t i = 0;
  while (i < ws.size()) {
    if (!ws[i]->has_code) {
      ++i;
      continue;
    }
    size_t limit = i + 1;
    while (on && limit < ws.size() && limit - i < kMaxRegionWindows && ws[limit]->has_code) ++limit;
    size_t end = limit;
    if (limit < ws.size() && ws[limit]->has_code && spans[limit] != 0) {
      for (size_t e = limit - 1; e > i; --e)
        if (spans[e] == 0) {
          end = e;
          break;
        }
    }
    Region r;
    r.start = ws[i]->start;
    r.end = ws[end - 1]->end;
    for (size_t k = i; k < end; ++k) r.windows.push_back(ws[k]);
    out.push_back(std::move(r));
    i = end;
  }
  return out;
}

// Window start -> (window end, start of its body), over every unit's cut.
std::map<u32, std::pair<u32, u32>> plan_bodies(const std::vector<std::vector<Region>>& cuts, bool on) {
  std::map<u32, std::pair<u32, u32>> bodies;
  if (!on) return bodies;
  for (const std::vector<Region>& cut : cuts)
    for (const Region& r : cut)
      for (const Window* w : r.windows) bodies[w->start] = {w->end, r.start};
  return bodies;
}

// The start of the body whose window holds t, or 0.
u32 body_holding(const std::map<u32, std::pair<u32, u32>>& bodies, u32 t) {
  auto it = bodies.upper_bound(t);
  if (it == bodies.begin()) return 0;
  --it;
  return t < it->second.first ? it->second.second : 0;
}

// The body that the call at slot s enters by a direct host call: the small
// routine's own body where its target has one (routine_bodies), else the
// body of its target's window (none where that window has none). None where
// the target lies in the calling body, so that the call is a jump inside
// it: for a call from a routine's own body (routine: [from, to)) that body,
// for one from a cut body the body of the call's window.
struct CallTarget {
  u32 body = 0;       // start of the body entered, 0 for none
  bool routine = false;  // a small routine's own body
};
CallTarget call_target(const Program& p, const std::map<u32, std::pair<u32, u32>>& bodies,
                       const std::set<u32>& routine_bodies, u32 s, bool routine, u32 from = 0, u32 to = 0) {
  if (!p.nested_call[s]) return {};
  const u32 t = p.insns[s].target;
  const u32 b = body_holding(bodies, t);
  if (routine ? t - from < to - from : p.nested_call[s] == kNestedInChunk && b == body_holding(bodies, addr_of(s)))
    return {};
  if (routine_bodies.count(t)) return {t, true};
  return {b, false};
}

// What the emitter needs to know of each body: floating point, labels,
// returns taken inside, loop copies.
void plan_region_facts(const UnitCtx& u, std::vector<Region>& out, bool on) {
  // Floating-point routines take the record at every instruction, so a body
  // with floating point stores every register write at once (its loop
  // copies with floating point excepted, see LoopCopy).
  for (Region& r : out) {
    for (u32 a = r.start; a < r.end; a += 4)
      if (u.p.code[slot_of(a)] && touches_fp(u.p.insns[slot_of(a)])) r.fp = true;
    r.deferred = !r.fp;
    if (on && r.deferred) plan_inlined_loops(u, r);
    r.returns_in_place = on;
    plan_in_place_cases(u, r);
  }
  // Labels: the targets of direct branches that stay in the body, and the
  // exit addresses of loop functions.
  for (Region& r : out)
    for (const Window* w : r.windows)
      for (u32 a = w->start; a < w->end; a += 4) {
        const u32 s = slot_of(a);
        if (!u.p.code[s] || u.p.illegal[s]) continue;
        const int li = u.p.loop_at_head[s];
        if (li >= 0 && !r.inlined.count(a)) {
          const u32 after = u.p.loops[static_cast<size_t>(li)].back_edge + 4;
          if (r.contains(after)) r.labels.insert(after);
          continue;
        }
        // A nested call goes on at its return address in place.
        if (u.p.nested_call[s] && r.contains(a + 4)) r.labels.insert(a + 4);
        // A switch jumps to the table targets that lie in the body.
        if (const JumpTable* jt = body_switch(u, r, s))
          for (const u32 t : jt->targets)
            if (r.contains(t)) r.labels.insert(t);
        const Insn& in = u.p.insns[s];
        if (in.op != Op::b && in.op != Op::bc) continue;
        const Transfer k = classify_transfer(u, r, *w, a, in.target);
        if (k == Transfer::SameWindow || k == Transfer::Region) r.labels.insert(in.target);
      }
  // Returns through the link register that the chunk dispatcher would
  // follow into this same body are taken inside it (emit_branch): their
  // targets get labels.
  if (on)
    for (Region& r : out) {
      for (u32 a = r.start; a < r.end; a += 4)
        for (const u32 m : local_returns(u, r, slot_of(a))) r.labels.insert(m);
    }
  if (on)
    for (Region& r : out) plan_loop_copies(u, r);
}

// The unit's bodies from its cut (cut_regions).
std::vector<Region> plan_regions(const UnitCtx& u, std::vector<Region> out, bool on) {
  plan_region_facts(u, out, on);
  return out;
}

// The small routines (Program::routines) that some direct call enters, from a
// cut body or from the body of another of them, without hook sites: each
// gets a body of its own (plan_routine_bodies).
std::set<u32> plan_routine_entries(const Program& p, const HookPlan& hooks,
                                const std::map<u32, std::pair<u32, u32>>& bodies) {
  std::set<u32> out;
  std::vector<u32> work;
  auto take = [&](u32 s, const CallTarget& c) {
    if (!c.body) return;
    const u32 t = p.insns[s].target;
    const auto it = p.routines.find(t);
    if (it == p.routines.end() || out.count(t)) return;
    for (u32 a = t; a <= it->second; a += 4)
      if (is_hook_site(hooks, slot_of(a))) return;
    out.insert(t);
    work.push_back(t);
  };
  const std::set<u32> none;
  for (u32 s = 0; s < kSlots; ++s) take(s, call_target(p, bodies, none, s, false));
  while (!work.empty()) {
    const u32 t = work.back(), end = p.routines.at(t) + 4;
    work.pop_back();
    for (u32 a = t; a < end; a += 4) take(slot_of(a), call_target(p, bodies, none, slot_of(a), true, t, end));
  }
  return out;
}

// The bodies of the unit's small routines that direct calls enter: each the
// routine's slots alone, in a window of its own that the tables never name.
std::vector<Region> plan_routine_bodies(const UnitCtx& u, std::deque<Window>* windows) {
  std::vector<Region> out;
  for (const u32 t : u.routine_bodies) {
    if (unit_of(t) != u.unit) continue;
    const u32 end = u.p.routines.at(t) + 4;
    windows->push_back(Window{t, end, u.unit, 0, true});
    Region r;
    r.start = t;
    r.end = end;
    r.routine = true;
    r.windows.push_back(&windows->back());
    out.push_back(std::move(r));
  }
  plan_region_facts(u, out, true);
  return out;
}

std::string region_name(u32 a) { return fmt("guest_region_%08X", a); }
std::string routine_name(u32 a) { return fmt("guest_routine_%08X", a); }
std::string body_name(const Region& r) { return r.routine ? routine_name(r.start) : region_name(r.start); }

// ------------------------------------------------------------ branches

const char* kStopTest = "if (bud <= -256) { GUEST_WB; cpu->pc = ";

// Where code emitted for region r jumps to reach address t: the original
// instruction, or in a loop copy the copy's own instruction when t lies in
// the copy, and the copy of the loop at t when t is a copied loop's head.
struct Labels {
  const Region& r;
  int copy = -1;  // the copy being emitted, or -1 for the original code
  bool lazy_cr = false;  // the copy leaves compares pending (GUEST_CR_SETTLE on the way out)
  bool deferred_stores = false;  // the copy leaves CTR, the budget and the FPRs to its GUEST_WB
  bool inside(u32 t) const {
    if (copy < 0) return false;
    const LoopCopy& c = r.copies[static_cast<size_t>(copy)];
    return t >= c.head && t <= c.back_edge;
  }
  std::string at(u32 t) const {
    if (inside(t)) return copy_label(static_cast<size_t>(copy), t);
    const auto it = r.copy_at.find(t);
    if (it != r.copy_at.end())
      return r.copies[it->second].fp_locals ? copy_entry_label(it->second) : copy_label(it->second, t);
    return label(t);
  }
  // The jump to t: out of a copy on floating-point locals its state goes
  // back into the record first, out of a copy with pending compares the CR
  // fields into the local cr.
  std::string jump(u32 t) const {
    const bool flush = copy >= 0 && r.copies[static_cast<size_t>(copy)].fp_locals && !inside(t);
    if (copy >= 0 && lazy_cr && !inside(t)) return "{ GUEST_CR_SETTLE; goto " + at(t) + "; }";
    return flush ? "{ GUEST_WB; goto " + at(t) + "; }" : "goto " + at(t) + ";";
  }
  // The jump to t as the original code makes it (a copy has labels only at
  // its own branch targets), flushing a copy on floating-point locals.
  std::string jump_original(u32 t) const {
    const std::string to = Labels{r}.at(t);
    const bool flush = copy >= 0 && r.copies[static_cast<size_t>(copy)].fp_locals;
    return flush ? "{ GUEST_WB; goto " + to + "; }" : "goto " + to + ";";
  }
};

// The continuation at address t in region r (window w) for a transfer that
// has already made its budget test: a local jump or the next-window exit.
std::string continue_at(const Region& r, const Window& w, u32 t, const UnitCtx& u, const Labels& lab) {
  if (t >= w.start && t < w.end) return lab.jump(t);
  if (r.contains(t)) return "if (!alone) " + lab.jump(t) + " else { GUEST_WB; *next = " + hx(t) + "; return; }";
  if (t < u.end) return "GUEST_WB; *next = " + hx(t) + "; return;";
  return "GUEST_WB; return;";
}

// Where a slot's code begins in a body whose entries load what they need.
std::string entry_label(u32 a) { return fmt("E_%08X", a); }

// The exit of a taken direct branch from A to T.
std::string direct_exit(const UnitCtx& u, const Region& r, const Window& w, const Insn& in, const Labels& lab) {
  const u32 a = in.addr, t = in.target;
  const std::string stop = kStopTest + hx(t) + "; return; } ";
  switch (classify_transfer(u, r, w, a, t)) {
    case Transfer::Leave:
    case Transfer::WaitExit:
      return "GUEST_WB; cpu->pc = " + hx(t) + "; return;";
    default:
      return (t > a ? std::string() : stop) + continue_at(r, w, t, u, lab);
  }
}

// The name of a body's entry.
std::string entry_name(const CallTarget& c) { return (c.routine ? routine_name(c.body) : region_name(c.body)) + "_entry"; }

// The taken exit of a call made as a nested host call (Program::
// nested_call; call_target names the callee's body where there is one). When the callee comes back at the return address where the run
// would go on there (for a call to another chunk, with the link there
// taken), every local is reloaded and the body goes on after the call.
// Otherwise the body leaves as the exit without nesting would: with cpu.pc
// at the target for a call to another chunk (guest_call_nested and
// guest_call_nested_body change nothing then), with next as the callee
// left it for one inside the chunk (guest_call_in_chunk).
std::string nested_call_exit(const UnitCtx& u, const Region& r, const Window& w, const Insn& in, const Labels& lab) {
  const u32 a = in.addr, t = in.target, ret = a + 4;
  const CallTarget c = call_target(u.p, u.bodies, u.routine_bodies, slot_of(a), r.routine, r.start, r.end);
  const std::string reload = (r.deferred ? "GUEST_RL; " : "GUEST_LOCALS_RELOAD; ") + continue_at(r, w, ret, u, lab);
  if (u.p.nested_call[slot_of(a)] == kNestedInChunk) {
    if (!c.body) return direct_exit(u, r, w, in, lab);
    const std::string stop = t > a ? std::string() : kStopTest + hx(t) + "; return; } ";
    return stop + "GUEST_WB; if (alone) { *next = " + hx(t) + "; return; } if (guest_call_in_chunk(cpu, " + hx(t) +
           ", " + hx(ret) + ", " + entry_name(c) + ", &" + chunk_info_name(u.unit) + ", next)) { " + reload +
           " } return;";
  }
  const std::string call = c.body ? "guest_call_nested_body(cpu, " + hx(ret) + ", " + entry_name(c) + ", &" +
                                      chunk_info_name(unit_of(t)) + ")"
                                : "guest_call_nested(cpu, " + hx(ret) + ")";
  return "GUEST_WB; cpu->pc = " + hx(t) + "; if (!alone && " + call + ") { " + reload + " } return;";
}

void emit_branch(const UnitCtx& u, const Region& r, const Window& w, const Insn& in, std::string* out,
                 const Labels& lab, const std::string& cr_bit = std::string()) {
  const BranchCond c = branch_cond(in, cr_bit, !lab.deferred_stores);
  const std::string link = in.lk ? "lr = " + hx(in.addr + 4) + "; cpu->lr = lr; " : std::string();
  std::string taken;
  std::string pre = c.pre;
  switch (in.op) {
    case Op::b:
    case Op::bc:
      pre += link;
      if (u.p.nested_call[slot_of(in.addr)] && lab.copy < 0) {
        taken = nested_call_exit(u, r, w, in, lab);
        break;
      }
      taken = direct_exit(u, r, w, in, lab);
      break;
    case Op::bclr:
      pre += "const u32 t = lr & ~3u; " + link;
      // What the chunk dispatcher does with next = 1 (budget test, then the
      // link set), done here for the members of this return's set inside
      // this body: it would call this same body at t. Other targets go to
      // the dispatcher.
      if (const std::vector<u32> ms = local_returns(u, r, slot_of(in.addr)); !ms.empty()) {
        taken = "if (!alone && bud > -256) switch (t) {";
        for (const u32 m : ms) taken += " case " + hx(m) + ": " + lab.jump_original(m);
        taken += " default: break; } ";
      }
      taken += "GUEST_WB; cpu->pc = t; *next = 1u; return;";
      break;
    default:  // bcctr
      pre = "const u32 t = ctr & ~3u; " + pre + link;
      // A switch through a table: the targets the table names inside this
      // body jump in place (each is a leader with its own charge); any
      // other value leaves as every branch through CTR does.
      if (const JumpTable* jt = body_switch(u, r, slot_of(in.addr))) {
        std::set<u32> seen;
        taken = "switch (t) {";
        for (const u32 t : jt->targets) {
          if (!r.contains(t) || !seen.insert(t).second) continue;
          const std::string stop = t > in.addr ? std::string() : kStopTest + hx(t) + "; return; } ";
          taken += " case " + hx(t) + ": " + stop + continue_at(r, w, t, u, lab);
        }
        taken += " default: break; } ";
      }
      taken += "GUEST_WB; cpu->pc = t; return;";
      break;
  }
  *out += "      { " + pre;
  if (c.cond.empty())
    *out += taken;
  else
    *out += "if (" + c.cond + ") { " + taken + " }";
  *out += " }\n";
}

// The registers the entries of a body with loads at entries load: its own
// entries (leaders, window starts, its start) each, the others one set.
struct EntryLoads {
  u32 body = 0;
  bool routine = false;
  std::vector<std::pair<u32, u32>> own;  // entry address, register mask
  u32 others = 0;                        // the mask of the shared entry
  bool has_others = false;
};

struct Counters {
  std::map<u32, UntranslatedInsn>* untranslated;  // by address
  std::set<u32>* inlined_loops;                    // loop-function heads run in loop copies instead
  std::map<u32, u32>* loop_copies;                 // head -> back edge of every loop copy
  std::vector<EntryLoads>* entry_loads;            // per body with loads at entries, in emission order
  std::set<u32>* dispatched;                       // returns and switches past a body's in-place cases
};

void emit_insn(const Insn& in, bool in_loop, std::string* out, Counters& cnt, u32* gpr_writes = nullptr,
               bool deferred = false, bool fp_locals = false) {
  Emitter e(in, out, in_loop, gpr_writes, deferred, fp_locals);
  if (!emit_body(e)) (*cnt.untranslated)[in.addr] = {in.addr, in.word, insn_text(in)};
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
void emit_hook_after(const UnitCtx& u, u32 s, bool in_loop, std::string* out) {
  const std::string h = hook_code_after(u.hooks, s, in_loop);
  if (h.empty()) return;
  const std::string ind = in_loop ? "    " : "      ";
  *out += ind + "GUEST_WB;\n";
  *out += h;
  *out += ind + "GUEST_LOCALS_RELOAD;\n";
}

// A leader's charge. Where GUEST_WB stores the budget (bodies and copies
// that defer their writes) it stays in its local until then: everything
// that reads cpu.budget runs behind a GUEST_WB (a stop, a slow path, a loop
// function, a hook site). A body that stores every write at once stores it
// here.
std::string charge_text(u32 charge, bool deferred) {
  return deferred ? fmt("      bud -= %u;\n", charge) : fmt("      bud -= %u; cpu->budget = bud;\n", charge);
}

// Statements that store the GPR locals of a set into the record, and that
// load them from it.
std::string gpr_stores(u32 set) {
  std::string t;
  for (int g = 0; g < 32; ++g)
    if (set & (1u << g)) t += fmt(" cpu->gpr[%d] = g%d;", g, g);
  return t;
}
std::string gpr_loads(u32 set) {
  std::string t;
  for (int g = 0; g < 32; ++g)
    if (set & (1u << g)) t += fmt(" g%d = cpu->gpr[%d];", g, g);
  return t;
}

// Instructions that read CA.
bool reads_ca(const Insn& in) {
  switch (in.op) {
    case Op::adde: case Op::addze: case Op::addme: case Op::subfe: case Op::subfze: case Op::subfme:
      return true;
    default:
      return false;
  }
}

// Instructions that write CA.
bool writes_ca(const Insn& in) {
  switch (in.op) {
    case Op::addc: case Op::adde: case Op::addze: case Op::addme: case Op::subfc: case Op::subfe:
    case Op::subfze: case Op::subfme: case Op::addic: case Op::addic_rc: case Op::subfic: case Op::srawi:
    case Op::sraw:
      return true;
    default:
      return false;
  }
}

// Carry links: a CA writer whose carry the next instruction touching XER
// reads, with only integer instructions between that neither touch CA nor
// read XER beyond SO (they never write the record back), and nothing
// between that may (no leader, hook site or illegal word, no window edge:
// both lie in [lo, hi), the callers' window or copy). The writer leaves CA
// in the local ca alone and the reader takes it from there; everywhere else
// a carrying instruction merges ca into the local xer at once and CA is read
// from xer, so ca lives only from a writer to its reader. ca always holds
// CA (every entry and reload sets it), so a reader entered from the switch
// finds it too.
constexpr u32 kCarryReach = 8;  // instructions from a writer to its reader

bool carry_between(const Program& p, u32 s) {
  const Insn& in = p.insns[s];
  return p.code[s] && !p.illegal[s] && in.cls == InsnClass::Integer && !writes_ca(in) && !reads_ca(in) &&
         in.op != Op::mcrxr;
}
bool carry_hooks(const UnitCtx& u, u32 s) {
  for (const bool in_loop : {false, true})
    if (!hook_code_store_pc(u.hooks, s, in_loop).empty() || !hook_code_after(u.hooks, s, in_loop).empty())
      return true;
  return !hook_code_before(u.hooks, s).empty();
}
// The slot of the writer the reader at slot s takes CA from, or -1.
s64 carry_source(const UnitCtx& u, u32 s, u32 lo) {
  const Program& p = u.p;
  if (!p.code[s] || p.illegal[s] || !reads_ca(p.insns[s])) return -1;
  for (u32 t = s; t > lo && s - t < kCarryReach;) {
    if (p.leader[t] || p.loop_at_head[t] >= 0 || carry_hooks(u, t)) return -1;
    --t;
    if (carry_hooks(u, t)) return -1;
    if (p.code[t] && !p.illegal[t] && writes_ca(p.insns[t])) return t;
    if (!carry_between(p, t)) return -1;
  }
  return -1;
}
// Whether the writer at slot s leaves CA in ca alone for its reader.
bool carry_to_reader(const UnitCtx& u, u32 s, u32 lo, u32 hi) {
  const Program& p = u.p;
  if (!p.code[s] || p.illegal[s] || !writes_ca(p.insns[s])) return false;
  for (u32 t = s + 1; t < hi && t - s <= kCarryReach; ++t) {
    if (p.code[t] && !p.illegal[t] && reads_ca(p.insns[t])) return carry_source(u, t, lo) == static_cast<s64>(s);
    if (!carry_between(p, t)) return false;
  }
  return false;
}

// GUEST_RL of a function: the locals it uses, from the record (after a
// GUEST_WB and a call that writes none of them).
std::string reload_macro(u32 gprs, u32 fprs, bool fp, const std::string& extra = std::string()) {
  std::string t = "#define GUEST_RL do {" + gpr_loads(gprs);
  t += " cr = cpu->cr; xer = cpu->xer; ca = guest_ca_l(xer); ctr = cpu->ctr; lr = cpu->lr; bud = cpu->budget; ram = cpu->ram;"
       " ram_size = cpu->ram_size; st_ok = guest_store_ok(cpu);";
  for (int r = 0; r < 32; ++r)
    if (fprs & (1u << r)) t += fmt(" f%d = cpu->fpr[%d];", r, r);
  if (fp) t += " GUEST_FPSCR_RELOAD; fp_ok = (cpu->msr & MSR_FP) != 0;";
  return t + extra + " } while (0)\n";
}

// A loop function keeps the registers in locals without storing each write:
// GUEST_WB (defined for this function from the registers its body writes)
// writes them back before every slow-path access, every call and both
// returns, so the record is current wherever anything can read it.
void emit_loop_function(const UnitCtx& u, const LoopInfo& l, std::string* out, Counters& cnt) {
  std::string body;
  u32 writes = 0, uses = 0, fuses = 0;
  Emitter::track_uses(&uses, &fuses);
  for (u32 a = l.head; a < l.back_edge; a += 4) {
    body += hook_code_store_pc(u.hooks, slot_of(a), true);
    const u32 lo = slot_of(l.head), hi = slot_of(l.back_edge);
    Emitter::set_carry_links(carry_source(u, slot_of(a), lo) >= 0, carry_to_reader(u, slot_of(a), lo, hi));
    emit_insn(u.p.insns[slot_of(a)], true, &body, cnt, &writes);
    Emitter::set_carry_links(false, false);
    emit_hook_after(u, slot_of(a), true, &body);
  }
  Emitter::track_uses(nullptr, nullptr);
  const std::string wb = gpr_stores(writes);
  *out += "// loop " + hx(l.head) + " .. " + hx(l.back_edge) + "\n";
  *out += "#define GUEST_WB do {" + wb + " cpu->cr = cr; cpu->xer = xer; cpu->ctr = ctr; cpu->budget = bud; } while (0)\n";
  *out += reload_macro(uses | writes, 0, false);
  *out += "static void " + loop_name(l.head) + "(CpuState* cpu) {\n  GUEST_LOCALS\n  for (;;) {\n";
  *out += fmt("    bud -= %u;\n", l.charge);
  *out += body;
  BranchCond c = branch_cond(u.p.insns[slot_of(l.back_edge)]);
  if (!c.pre.empty()) c.pre = "ctr -= 1u; ";
  *out += "    " + c.pre + "if (!(" + (c.cond.empty() ? std::string("true") : c.cond) + ")) { cpu->pc = " +
          hx(l.back_edge + 4) + "; GUEST_WB; return; }\n";
  *out += "    if (bud <= -256) { cpu->pc = " + hx(l.head) + "; GUEST_WB; return; }\n  }\n}\n#undef GUEST_WB\n#undef GUEST_RL\n\n";
}

// One slot of a body whose entries load only what they need (emit_region):
// the slot's text and the registers its code spells and writes.
struct SlotPiece {
  u32 addr = 0;
  std::string text;
  u32 uses = 0, defs = 0;  // registers read, registers written
  bool write_back = false;  // the text may write the locals back (GUEST_WB)
  u32 kills = 0;            // registers every path through the slot writes (or reloads)
  u32 then = 0;             // a loop call: where the body goes on after the loop
};


// One window's cases inside its region body. With pieces given, each slot's
// text goes to a piece of its own, headed by the slot's entry label instead
// of its case (the entry switch is emitted apart), and the registers the
// slot spells are tracked per slot and added to uses and fuses.
void emit_window_cases(const UnitCtx& u, const Region& r, const Window& w, std::string* body, Counters& cnt,
                       u32* writes, std::vector<SlotPiece>* pieces = nullptr, u32* uses = nullptr,
                       u32* fuses = nullptr) {
  const Program& p = u.p;
  std::string* out = body;
  u32* const region_writes = writes;
  u32 slot_writes = 0, slot_fuses = 0;
  bool open_piece = false;
  // The finished slot's registers into the body's.
  auto close_piece = [&] {
    SlotPiece& k = pieces->back();
    k.defs = slot_writes;
    *uses |= k.uses;
    *region_writes |= slot_writes;
    *fuses |= slot_fuses;
    Emitter::track_uses(uses, fuses);
  };
  for (u32 a = w.start; a < w.end; a += 4) {
    const u32 s = slot_of(a);
    if (pieces) {
      if (open_piece) close_piece();
      open_piece = true;
      pieces->push_back(SlotPiece{a, std::string(), 0, 0, false, 0, 0});
      out = &pieces->back().text;
      slot_writes = slot_fuses = 0;
      writes = &slot_writes;
      Emitter::track_uses(&pieces->back().uses, &slot_fuses);
      *out += "    " + entry_label(a) + ":\n";
    } else {
      *out += fmt("    case 0x%Xu:\n", a - r.start);
    }
    if (r.labels.count(a)) *out += "    " + label(a) + ":\n";
    if (p.illegal[s]) {
      // A text word that is no instruction: reaching it raises the program
      // exception there, as on the processor. It carries no charge.
      *out += fmt("      // 0x%08X: not an instruction\n", p.words[s]);
      *out += "      " + raise_illegal(a) + "\n";
      if (pieces) pieces->back().write_back = true;
      continue;
    }
    if (!p.code[s]) continue;
    const Insn& in = p.insns[s];
    const int li = p.loop_at_head[s];
    if (li >= 0 && !r.inlined.count(a)) {
      const LoopInfo& l = p.loops[static_cast<size_t>(li)];
      const u32 after = l.back_edge + 4;
      *out += "      GUEST_WB; " + loop_name(l.head) + "(cpu); GUEST_LOCALS_RELOAD; if (cpu->pc != " + hx(after) + ") return; " +
              continue_at(r, w, after, u, Labels{r}) + "\n";
      if (pieces) {
        // The loop runs on the record; every local is reloaded after it.
        pieces->back().write_back = true;
        pieces->back().kills = ~0u;
        pieces->back().then = after;
      }
      continue;
    }
    *out += "      // " + insn_text(in) + "\n";
    if (p.leader[s] && p.charge[s]) *out += charge_text(p.charge[s], r.deferred);
    const std::string before = hook_code_before(u.hooks, s);
    if (!before.empty()) *out += "      GUEST_WB;\n" + before + "      GUEST_LOCALS_RELOAD;\n";
    if (in.cls == InsnClass::Branch) {
      emit_branch(u, r, w, in, out, Labels{r});
      if (pieces) pieces->back().write_back = true;
    } else {
      *out += hook_code_store_pc(u.hooks, s, false);
      Emitter::set_carry_links(carry_source(u, s, slot_of(w.start)) >= 0,
                               carry_to_reader(u, s, slot_of(w.start), slot_of(w.end)));
      emit_insn(in, false, out, cnt, writes, r.deferred, false);
      Emitter::set_carry_links(false, false);
      emit_hook_after(u, s, false, out);
      if (pieces) {
        // The integer templates neither call out nor return, and write
        // their destination on every path; everything else may write back.
        const bool integer = in.cls == InsnClass::Integer && !cnt.untranslated->count(a);
        pieces->back().write_back = !integer;
        if (integer) pieces->back().kills = slot_writes;
      }
    }
  }
  if (open_piece) close_piece();
}

const Window& window_of(const Region& r, u32 a) {
  for (const Window* w : r.windows)
    if (a >= w->start && a < w->end) return *w;
  std::abort();
}

// The single-entry copy n of an inner loop: the same per-instruction code as
// the original cases (charges, window edges, branches), its labels private,
// and its fall-through past the back edge continuing in the original code.
// Lazy CR in the copies of a body without floating point: a compare leaves
// its operands pending (guest_locals.h) and a branch on one of its bits
// tests them. What the emitter knows of each field along the copy's text:
// built (in cr), pending from a compare of known kind, or either (after a
// label, where the back edge joins the entry).
enum class CrField { Built, Signed, Unsigned, Either };

bool is_compare(const Insn& in) {
  return in.op == Op::cmp || in.op == Op::cmpl || in.op == Op::cmpi || in.op == Op::cmpli;
}

// Instructions that change XER's SO bit, which the pending fields read when
// they are built.
bool writes_so(const Insn& in) {
  return in.oe || in.op == Op::mcrxr || (in.op == Op::mtspr && in.spr == 1);
}

// Instructions of a body without floating point whose templates read the
// local cr, or write more of it than a record form's field 0: the CR
// operations and moves. (Compares are emitted by the copy itself; the
// floating-point compares never stand in such a body.)
bool uses_cr(const Insn& in) {
  switch (in.op) {
    case Op::crand: case Op::crandc: case Op::creqv: case Op::crnand: case Op::crnor: case Op::cror:
    case Op::crorc: case Op::crxor: case Op::mcrf: case Op::mfcr: case Op::mtcrf: case Op::mcrxr:
      return true;
    default:
      return false;
  }
}

// The truth of CR bit bi from field f's pending compare.
std::string lazy_bit(int bi, CrField k) {
  const int f = bi / 4;
  if (k == CrField::Either) return fmt("guest_crbit_lazy_l(cr, %d, crk%d, cra%d, crb%d)", bi, f, f, f);
  const bool sg = k == CrField::Signed;
  const std::string a = sg ? fmt("static_cast<s32>(cra%d)", f) : fmt("cra%d", f);
  const std::string b = sg ? fmt("static_cast<s32>(crb%d)", f) : fmt("crb%d", f);
  switch (bi & 3) {
    case 0: return a + " < " + b;
    case 1: return a + " > " + b;
    default: return fmt("cra%d == crb%d", f, f);
  }
}

// The registers known to hold a single-precision value after in, from the
// ones known before it. A single load always leaves a single (the plain
// widening or the runtime's exact conversion). The single-precision
// arithmetic and frsp leave a single whenever they write frD (the inline
// paths and the routines round their result to single, NI flushing to a
// signed zero); a suppressed invalid operation leaves frD as it was, so frD
// is known only where it was known before. Every other floating-point or
// paired-single instruction may write frD with anything; no other class
// writes a floating-point register.
u32 singles_after(const Insn& in, u32 known) {
  if (in.cls != InsnClass::Float && in.cls != InsnClass::Paired && in.cls != InsnClass::LoadStore) return known;
  const u32 d = 1u << in.rd;
  switch (in.op) {
    case Op::lfs:
    case Op::lfsu:
    case Op::lfsx:
    case Op::lfsux: return known | d;
    case Op::fadds:
    case Op::fsubs:
    case Op::fmuls:
    case Op::fdivs:
    case Op::fmadds:
    case Op::fmsubs:
    case Op::fnmadds:
    case Op::fnmsubs:
    case Op::frsp: return known;
    case Op::stfs:
    case Op::stfsu:
    case Op::stfsx:
    case Op::stfsux:
    case Op::stfd:
    case Op::stfdu:
    case Op::stfdx:
    case Op::stfdux:
    case Op::stfiwx:
    case Op::fcmpu:
    case Op::fcmpo:
    case Op::mtfsf:
    case Op::mtfsfi:
    case Op::mtfsb0:
    case Op::mtfsb1:
    case Op::mcrfs: return known;
    default: break;
  }
  if (in.cls == InsnClass::LoadStore && in.op != Op::lfd && in.op != Op::lfdu && in.op != Op::lfdx && in.op != Op::lfdux)
    return known;  // integer loads and stores
  return known & ~d;
}

void emit_loop_copy(const UnitCtx& u, const Region& r, size_t n, std::string* result, Counters& cnt, u32* writes,
                    u32* lazy_fields) {
  const Program& p = u.p;
  const LoopCopy& c = r.copies[n];
  const bool lazy = r.deferred && !c.fp_locals;
  u32 fields = 0;  // CR fields a compare of this copy leaves pending
  if (lazy)
    for (u32 a = c.head; a <= c.back_edge; a += 4)
      if (is_compare(p.insns[slot_of(a)])) fields |= 1u << p.insns[slot_of(a)].crfd();
  *lazy_fields |= fields;
  // A copy on floating-point locals whose templates all read the registers
  // through the locals (no compare, which reads the record, and no paired
  // single) keeps its register, CTR and budget writes for GUEST_WB.
  bool defer = c.fp_locals;
  for (u32 a = c.head; a <= c.back_edge && defer; a += 4) {
    const Insn& in = p.insns[slot_of(a)];
    defer = in.cls != InsnClass::Paired && in.op != Op::fcmpu && in.op != Op::fcmpo;
  }
  Labels lab{r, static_cast<int>(n), fields != 0};
  lab.deferred_stores = defer;
  u32 fpr_writes = 0;
  if (defer) Emitter::defer_fpr_writes(&fpr_writes);
  CrField cf[8];
  for (CrField& k : cf) k = CrField::Built;
  auto pending = [&] {
    for (const CrField k : cf)
      if (k != CrField::Built) return true;
    return false;
  };
  // Every pending field into cr.
  auto settle = [&](std::string* o) {
    if (!pending()) return;
    *o += "      GUEST_CR_SETTLE;\n";
    for (CrField& k : cf) k = CrField::Built;
  };
  std::string text;
  std::string* const out = &text;
  u32 own_writes = 0, own_uses = 0, own_fuses = 0;
  if (c.fp_locals) {
    writes = &own_writes;
    Emitter::track_uses(&own_uses, &own_fuses);
  }
  const bool deferred = c.fp_locals || r.deferred;
  u32 singles = 0;
  if (c.fp_locals) Emitter::track_singles(&singles);
  *out += fmt("  // loop copy %zu: 0x%08X .. 0x%08X\n", n, c.head, c.back_edge);
  std::set<u32> targets{c.head};
  for (u32 a = c.head; a <= c.back_edge; a += 4) {
    const Insn& in = p.insns[slot_of(a)];
    if ((in.op == Op::b || in.op == Op::bc) && in.target >= c.head && in.target <= c.back_edge) targets.insert(in.target);
    if (const JumpTable* jt = body_switch(u, r, slot_of(a)))
      for (const u32 t : jt->targets)
        if (t >= c.head && t <= c.back_edge) targets.insert(t);
  }
  for (u32 a = c.head; a <= c.back_edge; a += 4) {
    const u32 s = slot_of(a);
    const Window& w = window_of(r, a);
    if (a != c.head && a == w.start) *out += "      if (alone) { GUEST_WB; *next = " + hx(a) + "; return; }\n";
    if (targets.count(a)) {
      *out += "    " + copy_label(n, a) + ":\n";
      singles = 0;  // a join: nothing known
      for (int f = 0; f < 8; ++f)
        if (fields & (1u << f)) cf[f] = CrField::Either;
    }
    const Insn& in = p.insns[s];
    *out += "      // " + insn_text(in) + "\n";
    if (p.leader[s] && p.charge[s]) *out += charge_text(p.charge[s], defer || r.deferred);
    if (in.cls == InsnClass::Branch) {
      std::string bit;
      if (fields && !(in.bo() & 16)) {
        const CrField k = cf[in.bi() / 4];
        if (k != CrField::Built && (in.bi() & 3) == 3) settle(out);  // SO: built from XER
        else if (k != CrField::Built) bit = lazy_bit(in.bi(), k);
      }
      emit_branch(u, r, w, in, out, lab, bit);
    } else if (fields && is_compare(in)) {
      const int f = in.crfd();
      const bool sg = in.op == Op::cmp || in.op == Op::cmpi;
      const std::string b = in.op == Op::cmp || in.op == Op::cmpl ? Emitter::gpr(in.rb)
                            : in.op == Op::cmpi                   ? hx(static_cast<u32>(in.simm))
                                                                  : hx(in.uimm);
      *out += fmt("      cra%d = %s; crb%d = %s; crk%d = %d;\n", f, Emitter::gpr(in.ra).c_str(), f, b.c_str(), f, sg ? 1 : 2);
      cf[f] = sg ? CrField::Signed : CrField::Unsigned;
    } else {
      if (fields && (writes_so(in) || uses_cr(in))) settle(out);
      const u32 lo = slot_of(std::max(c.head, w.start)), hi = slot_of(std::min(c.back_edge + 4, w.end));
      Emitter::set_carry_links(carry_source(u, s, lo) >= 0, carry_to_reader(u, s, lo, hi));
      emit_insn(in, false, out, cnt, writes, deferred, c.fp_locals);
      Emitter::set_carry_links(false, false);
      singles = singles_after(in, singles);
      const bool record = in.rc_bit && (in.cls == InsnClass::Integer || in.op == Op::stwcx);
      if (fields && record && cf[0] != CrField::Built) {
        *out += "      crk0 = 0;\n";  // the record form built field 0 in cr
        cf[0] = CrField::Built;
      }
    }
  }
  const u32 after = c.back_edge + 4;
  if (r.contains(after))
    *out += "      " + continue_at(r, window_of(r, c.back_edge), after, u, lab) + "\n";
  else
    *out += std::string("      ") + (after < u.end ? "GUEST_WB; *next = " + hx(after) + "; return;" : "GUEST_WB; cpu->pc = " + hx(after) + "; return;") + "\n";
  Emitter::defer_fpr_writes(nullptr);
  Emitter::track_singles(nullptr);
  if (!c.fp_locals) {
    *result += text;
    return;
  }
  // The copy's own write-back and reload; its entry loads the
  // floating-point locals (the rest of the body keeps them in the record)
  // and its floating-point unavailable exit raises for fp_pc. Deferred
  // registers keep both slots in locals (p holds the second slot, loaded at
  // entry, replaced by single results).
  Emitter::track_uses(nullptr, nullptr);
  std::string wb = gpr_stores(own_writes), slots;
  for (int f = 0; f < 32; ++f)
    if (fpr_writes & (1u << f)) {
      wb += fmt(" cpu->fpr[%d] = f%d; cpu->ps1[%d] = p%d;", f, f, f, f);
      slots += fmt(" p%d = cpu->ps1[%d];", f, f);
    }
  if (defer) wb += " cpu->ctr = ctr; cpu->budget = bud;";
  *result += "#undef GUEST_WB\n#define GUEST_WB do {" + wb + " GUEST_FPSCR_STORE; cpu->cr = cr; cpu->xer = xer; } while (0)\n";
  *result += reload_macro(own_uses | own_writes, own_fuses, true, slots + " fp_fast = ppc_fast_float();");
  *result += fmt("#define GUEST_FPU_EXIT C%zu_fpu\n", n);
  *result += "    " + copy_entry_label(n) + ":\n     " + slots;
  for (int f = 0; f < 32; ++f)
    if (own_fuses & (1u << f)) *result += fmt(" f%d = cpu->fpr[%d];", f, f);
  *result += " GUEST_FPSCR_RELOAD; fp_ok = (cpu->msr & MSR_FP) != 0; fp_fast = ppc_fast_float();\n";
  *result += text;
  *result += fmt("    C%zu_fpu:\n      GUEST_WB; if (ppc_fp_available(cpu, fp_pc)) cpu->pc = fp_pc; return;\n", n);
  *result += "#undef GUEST_FPU_EXIT\n#undef GUEST_RL\n#undef GUEST_WB\n#define GUEST_WB do { } while (0)\n";
}

// Entries that load only what they need. A body without loop calls, loop
// copies and hook sites declares its integer registers without loading
// them; each entry of its switch loads the registers the code reachable
// from it may read or write back, and every point of the body writes back
// only the registers some path to it may have written (each slot redefines
// GUEST_WB). Both sets come from the body's flow: fall-through, direct
// branches inside the body, returns to the members of their return sets
// (local_returns) and the ways into and out of its loop copies. Every
// register written back at a point is therefore either written on the way
// there or loaded at the entry it was reached from.
bool loads_at_entries(const UnitCtx& u, const Region& r) {
  if (!r.deferred) return false;
  for (const LoopCopy& c : r.copies)
    if (c.fp_locals) return false;
  for (u32 a = r.start; a < r.end; a += 4)
    if (is_hook_site(u.hooks, slot_of(a))) return false;
  return true;
}

// Whether control can go on from slot s to the next slot of the body.
bool falls_through(const Program& p, u32 s) {
  if (p.illegal[s]) return false;
  if (!p.code[s]) return true;
  const Insn& in = p.insns[s];
  if (in.cls != InsnClass::Branch) return true;
  if (in.op == Op::b) return false;
  return (in.bo() & 0x14) != 0x14;  // conditional: the not-taken path goes on
}

// writes: every register the body and its copies write; copy_regs: the
// ones the copies read or write.
void assemble_entry_loads(const UnitCtx& u, const Region& r, const std::vector<SlotPiece>& slots, u32 writes,
                          u32 copy_regs, std::string* entries, std::string* body, EntryLoads* loads) {
  const Program& p = u.p;
  // The flow facts of the slots, then one node per loop copy: a copy needs
  // everything the body writes (its write-back stores it all), writes what
  // the copies write, and goes on where its branches leave it.
  struct Node {
    u32 uses, defs, kills;
    bool write_back;
  };
  const size_t n = slots.size(), copies = r.copies.size(), nodes = n + copies;
  std::vector<Node> pieces;
  pieces.reserve(nodes);
  for (const SlotPiece& k : slots) pieces.push_back({k.uses, k.defs, k.kills, k.write_back});
  for (size_t c = 0; c < copies; ++c) pieces.push_back({copy_regs | writes, copy_regs & writes, 0, true});
  auto index_of = [&](u32 a) { return static_cast<size_t>((a - r.start) / 4); };
  // A transfer to t in the original code: the copy of a copied loop's head.
  auto node_of = [&](u32 t) {
    const auto it = r.copy_at.find(t);
    return it != r.copy_at.end() ? n + it->second : index_of(t);
  };
  std::vector<std::vector<size_t>> succ(nodes);
  for (size_t i = 0; i < n; ++i) {
    const u32 a = slots[i].addr, s = slot_of(a);
    if (i + 1 < n && falls_through(p, s)) succ[i].push_back(i + 1);
    if (slots[i].then != 0 && r.contains(slots[i].then)) succ[i].push_back(node_of(slots[i].then));
    if (!p.code[s] || p.illegal[s]) continue;
    const Insn& in = p.insns[s];
    if ((in.op == Op::b || in.op == Op::bc) && r.contains(in.target) && (in.target & 3u) == 0)
      succ[i].push_back(node_of(in.target));
    for (const u32 m : local_returns(u, r, s)) succ[i].push_back(index_of(m));
    if (const JumpTable* jt = body_switch(u, r, s))
      for (const u32 t : jt->targets)
        if (r.contains(t)) succ[i].push_back(node_of(t));
  }
  // A copy goes on where its branches leave it (to original code, or to
  // another copy), after its back edge, and, from a return inside it, at the
  // body's link-set members.
  for (size_t c = 0; c < copies; ++c) {
    const LoopCopy& lc = r.copies[c];
    for (u32 a = lc.head; a <= lc.back_edge; a += 4) {
      const u32 s = slot_of(a);
      if (!p.code[s] || p.illegal[s]) continue;
      const Insn& in = p.insns[s];
      if ((in.op == Op::b || in.op == Op::bc) && r.contains(in.target) && (in.target & 3u) == 0 &&
          (in.target < lc.head || in.target > lc.back_edge))
        succ[n + c].push_back(node_of(in.target));
      for (const u32 m : local_returns(u, r, s)) succ[n + c].push_back(index_of(m));
      if (const JumpTable* jt = body_switch(u, r, s))
        for (const u32 t : jt->targets)
          if (r.contains(t) && (t < lc.head || t > lc.back_edge)) succ[n + c].push_back(node_of(t));
    }
    const u32 after = lc.back_edge + 4;
    if (r.contains(after)) succ[n + c].push_back(node_of(after));
  }
  // Written on some path from an entry to the slot (forward). A slot that
  // may write back stores what is written there or before; the registers a
  // slot needs at its entry are the ones it reads or stores, and the ones
  // needed after it that it does not write on every path (backward).
  std::vector<u32> dirty(nodes, 0), need(nodes, 0);
  for (bool changed = true; changed;) {
    changed = false;
    for (size_t i = 0; i < nodes; ++i)
      for (const size_t j : succ[i]) {
        const u32 d = dirty[j] | dirty[i] | pieces[i].defs;
        if (d != dirty[j]) dirty[j] = d, changed = true;
      }
  }
  auto stored = [&](size_t k) { return pieces[k].write_back ? dirty[k] | pieces[k].defs : 0u; };
  for (bool changed = true; changed;) {
    changed = false;
    for (size_t k = nodes; k-- > 0;) {
      u32 after = 0;
      for (const size_t j : succ[k]) after |= need[j];
      after &= ~pieces[k].kills;
      const u32 v = pieces[k].uses | stored(k) | after;
      if (v != need[k]) need[k] = v, changed = true;
    }
  }
  // Entries at leaders (where branches and returns arrive) and window
  // starts load their own set; entries anywhere else share one entry that
  // loads what any slot needs and then finds its slot.
  std::set<u32> own;
  for (size_t i = 0; i < n; ++i) {
    const u32 a = slots[i].addr;
    if (p.leader[slot_of(a)] || (a & 0x7Fu) == 0 || a == r.start) own.insert(a);
  }
  u32 any = 0;
  std::string shared_cases, shared_jumps;
  loads->body = r.start;
  loads->routine = r.routine;
  for (size_t i = 0; i < n; ++i) {
    const u32 a = slots[i].addr;
    if (r.routine && a != r.start) continue;  // entered by direct calls only
    if (own.count(a)) {
      *entries += fmt("    case 0x%Xu:", a - r.start) + gpr_loads(need[i]) + " goto " +
                  entry_label(a) + ";\n";
      loads->own.push_back({a, need[i]});
      continue;
    }
    loads->has_others = true;
    any |= need[i];
    shared_cases += fmt(" case 0x%Xu:", a - r.start);
    shared_jumps += fmt("    case 0x%Xu: goto ", a - r.start) + entry_label(a) + ";\n";
  }
  loads->others = any;
  if (!shared_cases.empty()) *entries += "   " + shared_cases + " goto guest_enter_any;\n";
  *entries += "  }\n";
  if (!shared_cases.empty())
    *entries += "guest_enter_any:\n " + gpr_loads(any) + "\n  switch (pc - " + hx(r.start) + ") {\n    default:\n      return;\n" +
                shared_jumps + "  }\n";
  std::string prev;
  bool defined = false;
  for (size_t i = 0; i < n; ++i) {
    if (pieces[i].write_back) {
      const std::string wb = gpr_stores(stored(i));
      if (!defined || wb != prev)
        *body += "#undef GUEST_WB\n#define GUEST_WB do {" + wb + " cpu->cr = cr; cpu->xer = xer; cpu->budget = bud; } while (0)\n";
      prev = wb;
      defined = true;
    }
    *body += slots[i].text;
  }
}

// A region body: entered at any slot of its windows. With alone set it is
// the body of one block function and every transfer to another window leaves
// through next, as the block function of that window alone would; otherwise
// (entered from the chunk dispatcher) such a transfer is a local jump.
void emit_region(const UnitCtx& u, const Region& r, bool dispatch_entry, std::string* out, Counters& cnt) {
  std::string body;
  u32 writes = 0, uses = 0, fuses = 0;
  Emitter::track_uses(&uses, &fuses);
  const bool entry_loads = loads_at_entries(u, r);
  std::vector<SlotPiece> pieces;
  for (size_t i = 0; i < r.windows.size(); ++i) {
    const Window& w = *r.windows[i];
    emit_window_cases(u, r, w, &body, cnt, &writes, entry_loads ? &pieces : nullptr, &uses, &fuses);
    if (i + 1 < r.windows.size()) {
      (entry_loads ? pieces.back().text : body) += "      if (alone) { GUEST_WB; *next = " + hx(w.end) + "; return; }\n";
      if (entry_loads) pieces.back().write_back = true;
    }
  }
  // The exit after the body's last slot writes back with that slot's set.
  if (entry_loads) pieces.back().write_back = true;
  std::string copies;
  u32 lazy = 0;  // CR fields some copy leaves pending
  u32 copy_regs = 0;  // registers the copies read or write
  for (size_t n = 0; n < r.copies.size(); ++n) {
    u32 copy_uses = 0, copy_writes = 0;
    Emitter::track_uses(&copy_uses, &fuses);
    emit_loop_copy(u, r, n, &copies, cnt, &copy_writes, &lazy);
    uses |= copy_uses;
    writes |= copy_writes;
    copy_regs |= copy_uses | copy_writes;
  }
  Emitter::track_uses(nullptr, nullptr);
  std::string entries;
  if (entry_loads) {
    cnt.entry_loads->emplace_back();
    assemble_entry_loads(u, r, pieces, writes, copy_regs, &entries, &body, &cnt.entry_loads->back());
    // The copies write back everything the body writes: each way into a
    // copy needs all of it (assemble_entry_loads).
    if (!r.copies.empty())
      copies = "#undef GUEST_WB\n#define GUEST_WB do {" + gpr_stores(writes) + " cpu->cr = " +
               (lazy ? "GUEST_CR_VALUE" : "cr") + "; cpu->xer = xer; cpu->budget = bud; } while (0)\n" + copies;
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
  if (lazy)
    *out += "#define GUEST_CR_VALUE " + crv + "\n#define GUEST_CR_SETTLE do { cr = GUEST_CR_VALUE;" + crk + " } while (0)\n";
  *out += r.deferred ? "#define GUEST_WB do {" + wb + " cpu->cr = " + (lazy ? "GUEST_CR_VALUE" : "cr") +
                           "; cpu->xer = xer; cpu->budget = bud; } while (0)\n"
                     : std::string("#define GUEST_WB do { } while (0)\n");
  if (r.deferred) *out += reload_macro(uses | writes, fuses, false);
  *out += "__attribute__((noinline)) static void " + body_name(r) +
          "(CpuState* cpu, u32 pc, u32* next, bool alone) {\n";
  *out += std::string("  (void)alone; (void)next;\n  ") + (entry_loads ? "GUEST_LOCALS_AT_ENTRIES" : "GUEST_LOCALS") + "\n";
  for (int f = 0; f < 8; ++f)
    if (lazy & (1u << f)) *out += fmt("  u32 crk%d = 0, cra%d = 0, crb%d = 0;\n", f, f, f);
  *out += "  switch (pc - " + hx(r.start) + ") {\n    default:\n      return;\n";
  const std::string end_exit =
      r.end < u.end ? "GUEST_WB; *next = " + hx(r.end) + "; return;" : "GUEST_WB; cpu->pc = " + hx(r.end) + "; return;";
  if (entry_loads)
    *out += entries + body + "  " + end_exit + "\n";
  else
    *out += body + "      break;\n  }\n  " + end_exit + "\n";
  *out += copies;
  *out += r.deferred ? "}\n#undef GUEST_WB\n#undef GUEST_RL\n" : "}\n#undef GUEST_WB\n";
  *out += lazy ? "#undef GUEST_CR_VALUE\n#undef GUEST_CR_SETTLE\n\n" : "\n";
  for (const Window* w : r.windows) {
    if (r.routine) break;
    *out += "void " + block_name(w->start) + "(CpuState* cpu, u32 pc, u32* next) {\n";
    *out += fmt("  if (pc - %s >= %uu) return;\n", hx(w->start).c_str(), w->end - w->start);
    *out += "  " + region_name(r.start) + "(cpu, pc, next, true);\n}\n\n";
  }
  if (dispatch_entry)
    *out += "void " + body_name(r) + "_entry(CpuState* cpu, u32 pc, u32* next) {\n  " + body_name(r) +
            "(cpu, pc, next, false);\n}\n\n";
}

// A chunk without code gets no file: its empty-window handler and
// dispatcher stand in tables.cpp (units.h).
bool unit_in_tables(const Program& p, u32 unit) { return !unit_has_file(p, unit); }

// The empty-window handler of a unit: whatever slot of the unit it is entered
// at, execution goes on with the next window, or past the unit's end.
std::string emit_empty_handler(u32 unit) {
  return "void " + empty_name(unit) + "(CpuState* cpu, u32 pc, u32* next) {\n  guest_empty_window(cpu, pc, next, " +
         hx(unit_start(unit)) + ", " + hx(unit_end(unit)) + ");\n}\n\n";
}

// The dispatcher of a unit over the given window table and link set.
// link_set names the chunk's link bits (one per instruction slot), link_words their count of words.
std::string emit_dispatcher(const Program& p, u32 unit, const std::string& blocks, const char* link_set,
                            size_t link_words) {
  u32 windows = 0;
  for (const Window& w : p.windows) windows += w.unit == unit;
  std::string out = fmt("extern const GuestChunkInfo %s;\n", chunk_info_name(unit).c_str());
  out += fmt("const GuestChunkInfo %s = {%s, %s, %uu, 0u, %s, %s, %zuu, 0u};\n", chunk_info_name(unit).c_str(),
             hx(unit_start(unit)).c_str(), hx(unit_end(unit) - 4).c_str(), windows, blocks.c_str(), link_set,
             link_words);
  out += "void " + dispatcher_name(unit) + "(CpuState* cpu) { guest_run_chunk(cpu, " + chunk_info_name(unit) + "); }\n";
  return out;
}

std::string emit_unit_file(const Program& p, const HookPlan& hooks, u32 unit, const TranslateOptions& options,
                           std::vector<Region> cut, const std::map<u32, std::pair<u32, u32>>& bodies,
                           const std::set<u32>& routine_bodies, Counters& cnt) {
  const bool regions = options.regions;
  const UnitCtx u{p, unit, unit_start(unit), unit_end(unit), hooks, options.fp_locals, bodies, routine_bodies};
  std::string out;
  out += "// Translated guest code of " +
         (unit == 0 ? std::string("the init chunk") : fmt("chunk %u", unit - 1)) + fmt(" (0x%08X-0x%08X).\n", u.start, u.end - 4);
  out += "// Generated by korvane_translate; do not edit. Included by a compile unit (unit_NNN.cpp).\n";
  out += "#include \"recompiled/guest_support.h\"\n" + hook_includes(hooks, unit) + "\n";
  const std::vector<Region> rs = plan_regions(u, std::move(cut), regions);
  // The body entries that this unit's nested calls enter directly, and the
  // chunk information of other units they need.
  std::deque<Window> routine_windows;
  const std::vector<Region> routines = plan_routine_bodies(u, &routine_windows);
  std::set<std::string> entries;
  std::set<u32> chunks;
  auto declare = [&](u32 s, const CallTarget& c) {
    if (!c.body) return;
    entries.insert(entry_name(c));
    chunks.insert(unit_of(p.insns[s].target));
    chunks.insert(unit);
  };
  for (u32 a = u.start; a < u.end; a += 4) declare(slot_of(a), call_target(p, bodies, routine_bodies, slot_of(a), false));
  for (const Region& r : routines)
    for (u32 a = r.start; a < r.end; a += 4)
      declare(slot_of(a), call_target(p, bodies, routine_bodies, slot_of(a), true, r.start, r.end));
  for (const std::string& e : entries) out += "void " + e + "(CpuState*, u32, u32*);\n";
  for (const u32 c : chunks) out += "extern const GuestChunkInfo " + chunk_info_name(c) + ";\n";
  if (!chunks.empty()) out += "\n";
  for (const Region& r : rs) {
    cnt.inlined_loops->insert(r.inlined.begin(), r.inlined.end());
    for (const LoopCopy& c : r.copies) (*cnt.loop_copies)[c.head] = c.back_edge;
  }
  for (const std::vector<Region>* bs : {&rs, &routines})
    for (const Region& r : *bs) cnt.dispatched->insert(r.dispatched.begin(), r.dispatched.end());
  for (const LoopInfo& l : p.loops)
    if (unit_of(l.head) == unit && !cnt.inlined_loops->count(l.head)) emit_loop_function(u, l, &out, cnt);
  for (const Region& r : rs) emit_region(u, r, regions, &out, cnt);
  for (const Region& r : routines) emit_region(u, r, true, &out, cnt);
  out += emit_empty_handler(unit);
  // The link set as one bit per instruction slot (GuestChunkInfo).
  const std::vector<u32>& ls = p.link_sets[unit];
  std::vector<u32> link_bits(ls.empty() ? 0 : ((u.end - u.start) / 4 + 31) / 32, 0);
  for (const u32 m : ls) link_bits[(m - u.start) / 4 / 32] |= 1u << ((m - u.start) / 4 % 32);
  if (!ls.empty()) {
    out += "static const u32 kLinkBits_" + unit_suffix(unit) + "[] = {";
    for (size_t i = 0; i < link_bits.size(); ++i) out += (i % 8 == 0 ? "\n    " : " ") + hx(link_bits[i]) + ",";
    out += "\n};\n\n";
  }
  u32 windows = 0;
  for (const Window& w : p.windows) windows += w.unit == unit;
  std::string blocks = fmt("&guest_block_table[%u]", table_index_of(u.start));
  if (regions) {
    // The dispatcher enters the region bodies: per window, the body of its
    // region (or the empty-window handler).
    std::map<u32, u32> region_of;  // window start -> region start
    for (const Region& r : rs)
      for (const Window* w : r.windows) region_of[w->start] = r.start;
    out += fmt("static const GuestBlockFn kRegionTable_%s[%u] = {\n", unit_suffix(unit).c_str(), windows);
    for (const Window& w : p.windows) {
      if (w.unit != unit) continue;
      const auto it = region_of.find(w.start);
      out += "    " + (it == region_of.end() ? empty_name(unit) : region_name(it->second) + "_entry") + ",\n";
    }
    out += "};\n\n";
    blocks = "kRegionTable_" + unit_suffix(unit);
  }
  const std::string link_name = ls.empty() ? "nullptr" : "kLinkBits_" + unit_suffix(unit);
  out += emit_dispatcher(p, unit, blocks, link_name.c_str(), link_bits.size());
  return out;
}

std::string emit_tables_file(const Program& p) {
  std::string out;
  out += "// Block table and chunk dispatcher tables of the translated guest code.\n";
  out += "// Generated by korvane_translate; do not edit.\n";
  out += "#include \"recompiled/guest_support.h\"\n\n";
  for (const Window& w : p.windows)
    if (w.has_code) out += "void " + block_name(w.start) + "(CpuState*, u32, u32*);\n";
  for (u32 u = 0; u < kUnits; ++u) {
    out += "void " + empty_name(u) + "(CpuState*, u32, u32*);\n";
    if (u) out += "void " + dispatcher_name(u) + "(CpuState*);\n";
    out += "extern const GuestChunkInfo " + chunk_info_name(u) + ";\n";
  }
  std::vector<std::string> table(kTableEntries, "nullptr");
  for (const Window& w : p.windows) table[w.table_index] = w.has_code ? block_name(w.start) : empty_name(w.unit);
  out += fmt("\nconst GuestBlockFn guest_block_table[%u] = {\n", kTableEntries);
  for (u32 i = 0; i < kTableEntries; ++i) out += "    " + table[i] + ",\n";
  out += "};\n\n";
  // The chunks without code: each keeps its own handler and dispatcher (so
  // each still refuses a cpu.pc outside its chunk), over its part of the
  // block table, which holds only its empty-window handler.
  for (u32 u = 1; u < kUnits; ++u)
    if (unit_in_tables(p, u))
      out += emit_empty_handler(u) +
             emit_dispatcher(p, u, fmt("&guest_block_table[%u]", table_index_of(unit_start(u))), "nullptr", 0) + "\n";
  for (const char* name : {"guest_chunk_dispatch_table", "guest_chunk_dispatch_table_ref"}) {
    out += fmt("const ChunkDispatcherFn %s[%u] = {\n", name, kChunks);
    for (u32 u = 1; u < kUnits; ++u) out += "    " + dispatcher_name(u) + ",\n";
    out += "};\n\n";
  }
  // What each dispatcher passes to the shared loop, for a run that goes on
  // into another chunk.
  out += fmt("const GuestChunkInfo* const guest_chunk_infos[%u] = {\n", kUnits);
  for (u32 u = 0; u < kUnits; ++u) out += "    &" + chunk_info_name(u) + ",\n";
  out += "};\n";
  return out;
}

// The shortest list of the manifest that names an equal one listed before
// ("same_as") instead of being repeated: shorter ones cost little to repeat.
constexpr size_t kSharedListLength = 64;

bool emit_manifest(std::string* text, const Program& p, const TranslateResult& r, const TranslateOptions& options,
                          const std::set<u32>& inlined_loops, const std::map<u32, u32>& loop_copies,
                          const std::map<u32, std::pair<u32, u32>>& bodies, const std::set<u32>& routine_bodies,
                          const std::vector<EntryLoads>& entry_loads, const std::set<u32>& dispatched,
                          const std::vector<std::vector<u32>>& compile_units) {
  std::ostringstream o;
  auto h = [](u32 v) { return fmt("\"0x%08X\"", v); };
  auto on = [](bool b) { return b ? "\"on\"" : "\"off\""; };
  const char* loops = p.policy == LoopPolicy::None ? "none" : p.policy == LoopPolicy::All ? "all" : "default";
  // The options the translation was made with, as the command line spells them.
  o << "{\n  \"options\": {\"loops\": \"" << loops << "\", \"regions\": " << on(options.regions)
    << ", \"fp_locals\": " << on(options.fp_locals) << ", \"hooks\": " << (options.hooks ? "\"on\"" : "\"none\"")
    << ", \"units\": " << options.units << "},\n";
  // The chunks each compile unit includes (unit_NNN.cpp, in order).
  o << "  \"compile_units\": [";
  for (size_t i = 0; i < compile_units.size(); ++i) {
    o << (i ? ",\n    [" : "\n    [");
    for (size_t k = 0; k < compile_units[i].size(); ++k) o << (k ? ", \"" : "\"") << unit_suffix(compile_units[i][k]) << "\"";
    o << "]";
  }
  o << "\n  ],\n";
  o << "  \"windows\": " << p.windows.size() << ",\n  \"code_windows\": " << r.code_windows << ",\n";
  o << "  \"entry\": " << h(p.entry) << ",\n";
  o << "  \"code_free_windows\": [";
  bool first = true;
  for (const Window& w : p.windows)
    if (!w.has_code) {
      o << (first ? "" : ",") << h(w.start);
      first = false;
    }
  o << "],\n  \"leaders\": [";
  first = true;
  for (u32 s = 0; s < kSlots; ++s)
    if (p.leader[s] && p.code[s]) {
      o << (first ? "\n    " : ",\n    ") << "{\"address\": " << h(addr_of(s)) << ", \"charge\": " << p.charge[s] << "}";
      first = false;
    }
  o << "\n  ],\n  \"link_sets\": [";
  for (u32 u = 0; u < kUnits; ++u) {
    o << (u ? ",\n    " : "\n    ") << "{\"chunk\": \"" << unit_suffix(u) << "\", \"returns\": [";
    for (size_t i = 0; i < p.link_sets[u].size(); ++i) o << (i ? "," : "") << h(p.link_sets[u][i]);
    o << "]}";
  }
  o << "\n  ],\n  \"return_sets\": [";
  first = true;
  // A long set equal to the one listed just before (many returns of a
  // chunk may share one) names that return instead of repeating the list.
  const ReturnSet* listed = nullptr;
  for (const ReturnSet& rs : p.return_sets) {
    o << (first ? "\n    " : ",\n    ") << "{\"return\": " << h(rs.ret);
    if (listed && rs.targets.size() >= kSharedListLength && rs.targets == listed->targets &&
        unit_of(rs.ret) == unit_of(listed->ret)) {
      o << ", \"same_as\": " << h(listed->ret);
    } else {
      o << ", \"targets\": [";
      for (size_t i = 0; i < rs.targets.size(); ++i) o << (i ? "," : "") << h(rs.targets[i]);
      o << "]";
      listed = &rs;
    }
    o << (rs.capped ? ", \"capped\": true" : "") << "}";
    first = false;
  }
  o << (first ? "" : "\n  ") << "],\n  \"nested_calls\": [";
  first = true;
  for (u32 s = 0; s < kSlots; ++s)
    if (p.nested_call[s] == kNestedAcross) {
      o << (first ? "" : ",") << h(addr_of(s));
      first = false;
    }
  // Each call of a cut body made as a direct host call of a body
  // (call_target): to another chunk, or inside the chunk to another body.
  o << "],\n  \"direct_calls\": [";
  first = true;
  for (u32 s = 0; s < kSlots; ++s)
    if (const CallTarget c = call_target(p, bodies, routine_bodies, s, false); c.body) {
      o << (first ? "\n    " : ",\n    ") << "{\"call\": " << h(addr_of(s)) << ", \"body\": " << h(c.body)
        << ", \"routine\": " << (c.routine ? "true" : "false") << "}";
      first = false;
    }
  // The small routines that direct calls enter through a body of their own.
  o << (first ? "" : "\n  ") << "],\n  \"routine_bodies\": [";
  first = true;
  for (const u32 t : routine_bodies) {
    o << (first ? "\n    " : ",\n    ") << "{\"entry\": " << h(t) << ", \"return\": " << h(p.routines.at(t)) << "}";
    first = false;
  }
  // What each entry of a body with loads at entries loads (a mask of the
  // integer registers; the shared entry of the other slots one mask).
  o << (first ? "" : "\n  ") << "],\n  \"entry_loads\": [";
  first = true;
  for (const EntryLoads& e : entry_loads) {
    o << (first ? "\n    " : ",\n    ") << "{\"body\": " << h(e.body) << ", \"routine\": " << (e.routine ? "true" : "false")
      << ", \"entries\": [";
    for (size_t i = 0; i < e.own.size(); ++i) o << (i ? ", [" : "[") << h(e.own[i].first) << ", " << h(e.own[i].second) << "]";
    o << "]";
    if (e.has_others) o << ", \"others\": " << h(e.others);
    o << "}";
    first = false;
  }
  // Only where a body's bound was reached (plan_in_place_cases).
  if (!dispatched.empty()) {
    o << (first ? "" : "\n  ") << "],\n  \"cases_capped\": [";
    first = true;
    for (const u32 a : dispatched) {
      o << (first ? "" : ",") << h(a);
      first = false;
    }
  }
  o << (first ? "" : "\n  ") << "],\n  \"jump_tables\": [";
  first = true;
  // A long table that an earlier switch already listed (the same table, read
  // the same way, so the same targets) names that switch's bctr instead.
  std::map<std::pair<u32, bool>, const JumpTable*> tables;
  for (const JumpTable& jt : p.jump_tables) {
    o << (first ? "\n    " : ",\n    ") << "{\"bctr\": " << h(jt.bctr) << ", \"table\": " << h(jt.table)
      << ", \"relative\": " << (jt.relative ? "true" : "false");
    const JumpTable*& seen = tables[{jt.table, jt.relative}];
    if (seen && jt.targets.size() >= kSharedListLength && seen->targets == jt.targets) {
      o << ", \"same_as\": " << h(seen->bctr) << "}";
    } else {
      o << ", \"targets\": [";
      for (size_t i = 0; i < jt.targets.size(); ++i) o << (i ? "," : "") << h(jt.targets[i]);
      o << "]}";
      seen = &jt;
    }
    first = false;
  }
  o << (first ? "" : "\n  ") << "],\n  \"loop_functions\": [";
  first = true;
  for (const LoopInfo& l : p.loops) {
    if (inlined_loops.count(l.head)) continue;
    o << (first ? "\n    " : ",\n    ") << "{\"head\": " << h(l.head) << ", \"back_edge\": " << h(l.back_edge)
      << ", \"charge\": " << l.charge << "}";
    first = false;
  }
  o << "\n  ],\n  \"loop_copies\": [";
  first = true;
  for (const auto& [head, back_edge] : loop_copies) {
    o << (first ? "\n    " : ",\n    ") << "{\"head\": " << h(head) << ", \"back_edge\": " << h(back_edge) << "}";
    first = false;
  }
  o << "\n  ],\n  \"qualifying_loops\": " << p.qualifying_loops.size() << ",\n  \"time_base_waits\": [";
  first = true;
  for (u32 s = 0; s < kSlots; ++s)
    if (p.tb_wait[s]) {
      o << (first ? "\n    " : ",\n    ") << "{\"branch\": " << h(addr_of(s)) << ", \"target\": " << h(p.insns[s].target) << "}";
      first = false;
    }
  o << "\n  ]\n}\n";
  // A stream that ran out of memory stops taking text and only says so here.
  if (!o) return false;
  *text = o.str();
  return true;
}

}  // namespace

void translate_program(const Program& p, TranslateResult* r, const TranslateOptions& options) {
  r->files.clear();
  r->untranslated.clear();
  r->code_windows = 0;
  HookPlan hooks;
  plan_hooks(p, options.hooks, &hooks);
  r->errors = hooks.errors;
  for (const Window& w : p.windows) r->code_windows += w.has_code;
  std::map<u32, UntranslatedInsn> untranslated;
  std::set<u32> inlined_loops;
  std::map<u32, u32> loop_copies;
  std::vector<EntryLoads> entry_loads;
  std::set<u32> dispatched;
  Counters cnt{&untranslated, &inlined_loops, &loop_copies, &entry_loads, &dispatched};
  // Every unit is cut into bodies once, before any is emitted: a call
  // enters the body that holds its target.
  std::vector<std::vector<Region>> cuts(kUnits);
  for (u32 u = 0; u < kUnits; ++u) cuts[u] = cut_regions(p, u, options.regions);
  const std::map<u32, std::pair<u32, u32>> bodies = plan_bodies(cuts, options.regions);
  const std::set<u32> routine_bodies = plan_routine_entries(p, hooks, bodies);
  std::vector<size_t> file_of(kUnits);  // index in r->files of a unit's chunk file
  for (u32 u = 0; u < kUnits; ++u)
    if (unit_has_file(p, u)) {
      file_of[u] = r->files.size();
      r->files.push_back({chunk_file_name(u), emit_unit_file(p, hooks, u, options, std::move(cuts[u]), bodies, routine_bodies, cnt)});
    }
  const std::vector<std::vector<u32>> compile_units = plan_compile_units(p, options.units);
  std::vector<GeneratedFile> unit_files;
  for (u32 i = 0; i < options.units; ++i) {
    std::vector<const std::string*> texts;
    for (const u32 u : compile_units[i]) texts.push_back(&r->files[file_of[u]].text);
    unit_files.push_back({compile_unit_file_name(i), emit_compile_unit(i, options.units, compile_units[i], texts)});
  }
  r->files.insert(r->files.end(), unit_files.begin(), unit_files.end());
  for (const auto& [addr, insn] : untranslated) r->untranslated.push_back(insn);
  r->files.push_back({"tables.cpp", emit_tables_file(p)});
  std::string manifest;
  if (!emit_manifest(&manifest, p, *r, options, inlined_loops, loop_copies, bodies, routine_bodies, entry_loads,
                     dispatched, compile_units))
    r->failure = "manifest.json could not be built (out of memory)";
  r->files.push_back({"manifest.json", std::move(manifest)});
}

bool write_if_changed(const std::string& path, const std::string& text, bool* written) {
  *written = false;
  {
    std::ifstream in(path, std::ios::binary);
    if (in) {
      std::ostringstream ss;
      ss << in.rdbuf();
      if (ss && ss.str() == text) return true;
    }
  }
  // The text goes to a temporary name and is renamed over the file only
  // when every byte reached it, so the file holds the old or the new text.
  const std::string tmp = path + ".tmp";
  auto fail = [&tmp]() {
    const int e = errno ? errno : EIO;
    std::remove(tmp.c_str());
    errno = e;
    return false;
  };
  errno = 0;
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) return fail();
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.close();
    if (!out) return fail();
  }
  if (std::rename(tmp.c_str(), path.c_str()) != 0) return fail();
  *written = true;
  return true;
}

}  // namespace kt
