#include "tools/translate/analysis/loops.h"

#include <array>
#include <optional>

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
    u32 charge = 0;
    for (u32 q = h; q <= a; q += 4) charge += p.leader[slot_of(q)] ? p.charge[slot_of(q)] : 0u;
    r.copy_at[h] = r.copies.size();
    r.copies.push_back({h, a, fp && u.fp_locals, plan_loop_version(p, u.hooks, h, a, charge, false, r.inlined)});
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

namespace {

// A register's value inside a pass, from the registers' values where the
// pass began: reg's value there plus off, or unknown.
struct PassValue {
  bool known = false;
  u8 reg = 0;
  u32 off = 0;
  bool operator==(const PassValue&) const = default;
};
using PassState = std::array<PassValue, 32>;

// The plain loads and stores with a displacement (their update forms too)
// and the bytes each accesses.
u8 displacement_access_size(Op op) {
  switch (op) {
    case Op::lbz: case Op::lbzu: case Op::stb: case Op::stbu: return 1;
    case Op::lhz: case Op::lhzu: case Op::lha: case Op::lhau: case Op::sth: case Op::sthu: return 2;
    case Op::lwz: case Op::lwzu: case Op::stw: case Op::stwu: case Op::lfs: case Op::lfsu: case Op::stfs:
    case Op::stfsu: return 4;
    case Op::lfd: case Op::lfdu: case Op::stfd: case Op::stfdu: return 8;
    default: return 0;
  }
}
bool displacement_update(Op op) {
  switch (op) {
    case Op::lbzu: case Op::stbu: case Op::lhzu: case Op::lhau: case Op::sthu: case Op::lwzu: case Op::stwu:
    case Op::lfsu: case Op::stfsu: case Op::lfdu: case Op::stfdu: return true;
    default: return false;
  }
}

// The registers after in, from those before it.
void pass_step(const Insn& in, PassState& st) {
  const PassValue ra = st[in.ra];
  PassValue result;
  int to = -1;
  if ((in.op == Op::addi || in.op == Op::addis) && in.ra != 0 && ra.known) {
    to = in.rd;
    result = ra;
    result.off += in.op == Op::addi ? static_cast<u32>(in.simm) : static_cast<u32>(in.simm) << 16;
  } else if (in.op == Op::or_ && !in.rc_bit && in.rd == in.rb) {  // mr
    to = in.ra;
    result = st[in.rd];
  }
  const u32 written = insn_gprs_written(in);
  for (int r = 0; r < 32; ++r)
    if (written & (1u << r)) st[r] = PassValue{};
  if (to >= 0) st[to] = result;
  if (displacement_update(in.op) && in.ra != 0 && ra.known) {
    st[in.ra] = ra;
    st[in.ra].off += static_cast<u32>(in.simm);
  }
}

}  // namespace

LoopVersion plan_loop_version(const Program& p, const HookPlan& hooks, u32 head, u32 back_edge, u32 charge,
                              bool function, const std::set<u32>& inlined) {
  LoopVersion v;
  if (back_edge < head || (back_edge - head) / 4 + 1 > kMaxVersionedInsns || charge == 0) return v;
  if (!closes_with_bdnz(p, LoopInfo{head, back_edge, 0}) || p.insns[slot_of(back_edge)].target != head) return v;
  // Every pass runs from the head to the back edge with forward jumps only
  // (or leaves): its charge is at most the charges of its slots, and
  // nothing but the back edge counts CTR. The slow paths of what may run
  // (the memory accessors, the floating-point routines) change neither the
  // budget nor CTR nor a register they were not written back with.
  const size_t n = (back_edge - head) / 4 + 1;
  std::vector<std::optional<PassState>> at(n + 1);
  PassState start;
  for (int r = 0; r < 32; ++r) start[r] = PassValue{true, static_cast<u8>(r), 0};
  at[0] = start;
  auto meet = [&](size_t i, const PassState& st) {
    if (!at[i]) {
      at[i] = st;
      return;
    }
    for (int r = 0; r < 32; ++r)
      if (!((*at[i])[r] == st[r])) (*at[i])[r] = PassValue{};
  };
  struct Access {
    u32 addr;
    PassValue base;
    u32 disp;
    u8 size;
  };
  std::vector<Access> accesses;
  for (size_t i = 0; i + 1 < n; ++i) {
    const u32 a = head + 4 * static_cast<u32>(i);
    const u32 s = slot_of(a);
    if (!p.code[s] || p.illegal[s] || p.tb_wait[s] || hook_at(hooks, s)) return v;
    if (!function && p.loop_at_head[s] >= 0 && !inlined.count(a)) return v;
    const Insn& in = p.insns[s];
    if (insn_is_fallback(in)) return v;
    if (in.cls != InsnClass::Integer && in.cls != InsnClass::LoadStore && in.cls != InsnClass::Float &&
        in.cls != InsnClass::Branch)
      return v;
    if (!at[i]) continue;  // reached by no way from the head
    PassState st = *at[i];
    if (in.cls == InsnClass::Branch) {
      if ((in.op != Op::b && in.op != Op::bc) || in.lk || in.target <= a || (in.op == Op::bc && !(in.bo() & 4)))
        return v;
      if (in.target <= back_edge) meet((in.target - head) / 4, st);
      if (in.op == Op::b) continue;
      meet(i + 1, st);
      continue;
    }
    if (const u8 size = displacement_access_size(in.op); size && in.ra != 0)
      accesses.push_back({a, st[in.ra], static_cast<u32>(in.simm), size});
    pass_step(in, st);
    meet(i + 1, st);
  }
  if (!at[n - 1]) return v;
  const PassState& end = *at[n - 1];
  v.on = true;
  v.charge = charge;
  // An access whose base advances by the same amount every pass.
  constexpr s64 kMaxStride = 1 << 20;
  for (const Access& k : accesses) {
    if (!k.base.known) continue;
    const PassValue& e = end[k.base.reg];
    if (!e.known || e.reg != k.base.reg) continue;
    const s32 stride = static_cast<s32>(e.off);
    if (stride > kMaxStride || stride < -kMaxStride) continue;
    v.spans.push_back({k.addr, k.base.reg, k.base.off + k.disp, stride, k.size});
  }
  return v;
}

}  // namespace kt
