#include "tools/translate/analysis/loops.h"

#include "tools/translate/analysis/hooks.h"
#include "tools/translate/analysis/passes.h"

namespace kt {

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
      else if (hook_at(u.hooks, qs))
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
namespace {

bool chosen(const LoopInfo& l, LoopPolicy policy) {
  switch (policy) {
    case LoopPolicy::None: return false;
    case LoopPolicy::All: return true;
    case LoopPolicy::Default: return (l.back_edge - l.head) / 4 + 1 >= 6;
  }
  return false;
}

bool closes_with_bdnz(const Program& p, const LoopInfo& l) {
  const Insn& be = p.insns[slot_of(l.back_edge)];
  const u8 bo = be.bo();
  return be.op == Op::bc && !be.lk && !(bo & 4) && (bo & 16) && !(bo & 2);
}

}  // namespace

void plan_loops(Program* p, const std::vector<u8>& may_leave, LoopPolicy policy) {
  // Time-base waits and loops.
  for (u32 s = 0; s < kSlots; ++s) {
    if (!p->code[s]) continue;
    const Insn& in = p->insns[s];
    if (!insn_is_direct_branch(in) || in.lk) continue;
    const u32 a = addr_of(s), t = in.target;
    if (!in_code_range(t) || (t & 3) || t > a || unit_of(t) != unit_of(a)) continue;
    bool tb = false, ok = in.op == Op::bc;
    for (u32 q = slot_of(t); q <= s; ++q) {
      if (p->code[q] && p->insns[q].op == Op::mftb) tb = true;
      if (q == s) break;
      const Insn& bi = p->insns[q];
      if (!p->code[q] || bi.cls == InsnClass::Branch || bi.op == Op::sc || bi.op == Op::rfi ||
          bi.op == Op::mftb || may_leave[q] || touches_fp(bi))
        ok = false;
    }
    if (tb) {
      p->tb_wait[s] = 1;
      continue;
    }
    if (!ok) continue;
    LoopInfo l{t, a, 0};
    for (u32 q = slot_of(t); q <= s; ++q) l.charge += p->units[q];
    p->qualifying_loops.push_back(l);
  }
  for (const LoopInfo& l : p->qualifying_loops) {
    if (!chosen(l, policy)) continue;
    const u32 h = slot_of(l.head);
    if (p->loop_at_head[h] >= 0) continue;  // one loop function per head
    p->loop_at_head[h] = static_cast<int>(p->loops.size());
    p->loops.push_back(l);
  }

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
      ok = !(q != l.head && p.leader[qs]) && !hook_at(u.hooks, qs);
    }
    if (!ok || closes_with_bdnz(p, l)) continue;
    r.inlined.insert(l.head);
  }
}

}  // namespace kt
