// Calls: link sets, return sets, the calls made as nested host calls, the
// small routines, and the body each direct call enters.
#include "tools/translate/analysis/calls.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>

#include "shared/link_blocks.h"
#include "tools/translate/analysis/bodies.h"
#include "tools/translate/analysis/hooks.h"
#include "tools/translate/analysis/passes.h"
#include "tools/translate/analysis/registers.h"

namespace kt {

namespace {

// The body that the call at slot s enters by a direct host call: the small
// routine's own body where its target has one (routine_bodies), else the
// body of its target's window (none where that window has none). None where
// the target lies in the calling body, so that the call is a jump inside
// it: for a call from a routine's own body (routine: [from, to)) that body,
// for one from a cut body the body of the call's window.
// With large bodies a target that is an entry of one enters it there (as
// the chunk loop would), any other its window's own body.
CallTarget call_target(const Program& p, const BodyPlan& plan, const std::set<u32>& routine_bodies, u32 s,
                       bool routine, u32 from = 0, u32 to = 0) {
  if (!p.nested_call[s]) return {};
  const std::map<u32, std::pair<u32, u32>>& bodies = plan.windows;
  const u32 t = p.insns[s].target;
  const u32 b = body_holding(bodies, t);
  if (routine ? t - from < to - from : p.nested_call[s] == kNestedInChunk && b == body_holding(bodies, addr_of(s)))
    return {};
  if (routine_bodies.count(t)) return {t, true};
  if (plan.large_entries.count(t)) return {body_holding(plan.large_windows, t), false, true};
  return {b, false};
}

// The small routines (Program::routines) that some direct call enters, from a
// cut body or from the body of another of them, without hook sites: each
// gets a body of its own (plan_routine_bodies).
std::set<u32> plan_routine_entries(const Program& p, const HookPlan& hooks, const BodyPlan& bodies) {
  std::set<u32> out;
  std::vector<u32> work;
  auto take = [&](u32 s, const CallTarget& c) {
    if (!c.body) return;
    const u32 t = p.insns[s].target;
    const auto it = p.routines.find(t);
    if (it == p.routines.end() || out.count(t)) return;
    for (u32 a = t; a <= it->second; a += 4)
      if (hook_at(hooks, slot_of(a))) return;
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


// The return sets of one unit. Each slot's set of reachable returns is a
// row of bits; the rows are gathered over the strongly connected parts of
// the unit's flow in one pass (Tarjan's order closes a part after every part
// it reaches), so the work is the unit's flow edges times the words of a row,
// whatever the shape of the code.
void unit_return_sets(Program* p, u32 unit, size_t first) {
  const u32 us = slot_of(unit_start(unit)), ue = slot_of(unit_end(unit)), n = ue - us;
  const size_t nr = p->return_sets.size() - first;
  const size_t words = (nr + 63) / 64;
  std::vector<u32> start(n + 1, 0), edges;
  for (u32 i = 0; i < n; ++i) {
    for (const Successor& e : successors(*p, us + i))
      if (e.kind != EdgeKind::Call && e.slot >= us && e.slot < ue) edges.push_back(e.slot - us);
    start[i + 1] = static_cast<u32>(edges.size());
  }
  constexpr u32 kNone = ~0u;
  std::vector<u32> index(n, kNone), low(n, 0), comp(n, kNone), stack;
  std::vector<u64> rows;  // per part, words apiece
  struct Frame {
    u32 v, e;
  };
  std::vector<Frame> frames;
  u32 counter = 0, parts = 0;
  for (u32 root = 0; root < n; ++root) {
    if (index[root] != kNone) continue;
    frames.push_back({root, start[root]});
    index[root] = low[root] = counter++;
    stack.push_back(root);
    while (!frames.empty()) {
      Frame& f = frames.back();
      const u32 v = f.v;
      if (f.e < start[v + 1]) {
        const u32 w = edges[f.e++];
        if (index[w] == kNone) {
          index[w] = low[w] = counter++;
          stack.push_back(w);
          frames.push_back({w, start[w]});
        } else if (comp[w] == kNone) {
          low[v] = std::min(low[v], index[w]);
        }
        continue;
      }
      frames.pop_back();
      if (!frames.empty()) low[frames.back().v] = std::min(low[frames.back().v], low[v]);
      if (low[v] != index[v]) continue;
      // v closes a part: its members are the stack down to v.
      const u32 c = parts++;
      rows.resize(rows.size() + words, 0);
      size_t top = stack.size();
      while (stack[top - 1] != v) --top;
      --top;
      for (size_t k = top; k < stack.size(); ++k) comp[stack[k]] = c;
      u64* row = &rows[c * words];
      for (size_t k = top; k < stack.size(); ++k) {
        const u32 x = stack[k];
        const int ri = p->return_set_at[us + x];
        if (ri >= 0) {
          const size_t b = static_cast<size_t>(ri) - first;
          row[b / 64] |= 1ull << (b % 64);
        }
        for (u32 e = start[x]; e < start[x + 1]; ++e)
          if (comp[edges[e]] != c)
            for (size_t q = 0; q < words; ++q) row[q] |= rows[comp[edges[e]] * words + q];
      }
      stack.resize(top);
    }
  }
  // The members, ascending, into the sets of the returns they reach. A set
  // that would pass kMaxReturnSetMembers is dropped (ReturnSet::capped) and
  // takes no more: each return is visited at most kMaxReturnSetMembers + 1
  // times, so the lists stay linear in the unit whatever the shape of the code.
  std::vector<u64> capped(words, 0);
  auto cap = [&](size_t b) {
    ReturnSet& rs = p->return_sets[first + b];
    rs.capped = true;
    std::vector<u32>().swap(rs.targets);
    capped[b / 64] |= 1ull << (b % 64);
  };
  auto add = [&](size_t b, u32 m) {
    std::vector<u32>& t = p->return_sets[first + b].targets;
    if (t.size() < kMaxReturnSetMembers)
      t.push_back(m);
    else
      cap(b);
  };
  size_t unknown = 0;  // calls whose target is not known come back to every return
  for (const u32 m : p->link_sets[unit]) unknown += !insn_is_direct_branch(p->insns[slot_of(m - 4)]);
  if (unknown > kMaxReturnSetMembers)
    for (size_t b = 0; b < nr; ++b) cap(b);
  for (const u32 m : p->link_sets[unit]) {
    const Insn& call = p->insns[slot_of(m - 4)];
    const u64* row = nullptr;
    if (insn_is_direct_branch(call)) {
      const u32 t = call.target;
      if (!in_code_range(t) || (t & 3u) || slot_of(t) < us || slot_of(t) >= ue) continue;
      row = &rows[comp[slot_of(t) - us] * words];
    }
    for (size_t q = 0; q < words; ++q) {
      u64 bits = (row ? row[q] : ~0ull) & ~capped[q];
      while (bits) {
        const size_t b = q * 64 + static_cast<size_t>(__builtin_ctzll(bits));
        bits &= bits - 1;
        if (b < nr) add(b, m);
      }
    }
  }
}

}  // namespace

void plan_link_sets(Program* p) {
  // Link sets.
  for (u32 s = 0; s < kSlots; ++s) {
    if (!p->code[s] || !insn_is_call(p->insns[s])) continue;
    const u32 a = addr_of(s), ret = a + 4;
    const u32 u = unit_of(a);
    if (ret < unit_end(u)) p->link_sets[u].push_back(ret);
  }
}

void plan_return_sets(Program* p) {
  // Return sets: the members each return may go back to in place.
  p->return_sets.clear();
  p->return_set_at.assign(kSlots, -1);
  for (u32 u = 0; u < kUnits; ++u) {
    const size_t first = p->return_sets.size();
    for (u32 s = slot_of(unit_start(u)); s < slot_of(unit_end(u)); ++s)
      if (p->code[s] && p->insns[s].op == Op::bclr) {
        p->return_set_at[s] = static_cast<int>(p->return_sets.size());
        p->return_sets.push_back({addr_of(s), {}});
      }
    if (p->return_sets.size() > first && !p->link_sets[u].empty()) unit_return_sets(p, u, first);
  }
}

void plan_nested_calls(Program* p) {
  // Calls made as nested host calls.
  for (u32 s = 0; s < kSlots; ++s) {
    if (!p->code[s]) continue;
    const Insn& in = p->insns[s];
    if (!insn_is_direct_branch(in) || !in.lk) continue;
    const u32 a = addr_of(s), t = in.target, ret = a + 4;
    if (!in_code_range(t) || (t & 3u) || ret >= unit_end(unit_of(a))) continue;
    if (unit_of(t) == unit_of(a))
      p->nested_call[s] = kNestedInChunk;
    else if (link_block_clear(t) && link_block_clear(ret))
      p->nested_call[s] = kNestedAcross;
  }
}

void plan_routines(Program* p) {
  // Small routines at direct call targets.
  p->routines.clear();
  for (u32 s = 0; s < kSlots; ++s) {
    if (!p->code[s]) continue;
    const Insn& in = p->insns[s];
    if (!insn_is_direct_branch(in) || !in.lk || !in_code_range(in.target) || (in.target & 3u)) continue;
    const u32 t = in.target;
    if (p->routines.count(t)) continue;
    // Its return: the first unconditional blr that no branch before it
    // passes.
    const u32 end = unit_end(unit_of(t));
    u32 reach = t;  // the furthest branch target so far
    bool calls = false;
    for (u32 a = t, n = 0; a < end && n < kMaxLeafRoutineInsns && (n < kMaxRoutineInsns || !calls); a += 4, ++n) {
      const u32 q = slot_of(a);
      if (!p->code[q] || p->illegal[q] || p->fallback[q] || p->tb_wait[q] || p->loop_at_head[q] >= 0) break;
      const Insn& li = p->insns[q];
      if (touches_fp(li) || li.op == Op::sc || li.op == Op::rfi || li.op == Op::mtmsr) break;
      if (li.cls != InsnClass::Branch) continue;
      if (li.lk) {
        if (!insn_is_direct_branch(li) || (li.bo() & 0x14) != 0x14) break;
        calls = true;
        continue;  // a call: the routine goes on after it
      }
      if (li.op == Op::bclr) {
        if ((li.bo() & 0x14) != 0x14 || a < reach) continue;  // a conditional return, or code after it is reached
        p->routines[t] = a;
        break;
      }
      if (!insn_is_direct_branch(li) || li.target < t || (li.target & 3u) || li.target - t >= kMaxLeafRoutineInsns * 4) break;
      reach = std::max(reach, li.target);
    }
  }

}

// What a nested call's run may do before it comes back at the return
// address ret with success: from the target, the callee's code over the
// flow, until a return through the link register. Its run is a chunk
// dispatcher's loop (recompiled/chunk_runner.cpp) that follows next and the
// returns into the link set, and the links in place out of the chunk; a
// budget stop or an exception ends it and the caller leaves without
// reloading. So a return goes to ret only while LR still holds what the
// call put there: a write of LR on the way (a call, mtlr) may send a later
// return to another member of a link set or, through a link, to any code,
// which then runs before something returns to ret. The same holds for
// everything else the flow cannot follow or the rows do not describe: any
// branch through CTR (a switch's table is only a hint, the guest may
// rewrite it), rfi, sc, mtmsr, a fallback instruction, an illegal word, a
// branch out of the code ranges, a native hook site, and a block a link
// may not enter directly (where the replacement table or the runner acts).
// Each makes it kAllGprs, and so does a callee of more than kMaxCalleeSlots
// slots, which bounds the work by the number of call targets.
namespace {
constexpr size_t kMaxCalleeSlots = 1024;

bool writes_lr(const Insn& in) { return insn_is_call(in) || (in.op == Op::mtspr && in.spr == 8); }

// The stack pointer a slot leaves, as an offset from the one the callee was
// entered with (the offset before it: at): stwu r1,d(r1) and addi r1,r1,d
// move it by a constant; any other write of r1 (a load of the back chain,
// stwux, a move) leaves it unknown (nullopt). Nothing read from memory is
// trusted to give the old value back: a store through another pointer may
// have changed the slot.
std::optional<s64> stack_after(const Insn& in, s64 at) {
  if (!(insn_gprs_written(in) & (1u << 1))) return at;
  if ((in.op == Op::stwu && in.ra == 1) || (in.op == Op::addi && in.rd == 1 && in.ra == 1)) return at + in.simm;
  return std::nullopt;
}
}  // namespace

u32 callee_writes(const Program& p, const HookPlan& hooks, u32 t, std::vector<u32>* returns, CalleeWalk* walk) {
  if (!in_code_range(t) || (t & 3u)) return kAllGprs;
  if (walk->seen.empty()) walk->seen.assign(kSlots, 0);
  const u32 mark = ++walk->mark;
  std::vector<u32>& work = walk->work;
  if (walk->stack.empty()) walk->stack.assign(kSlots, 0);
  work.assign(1, slot_of(t));
  walk->seen[slot_of(t)] = mark;
  walk->stack[slot_of(t)] = 0;
  size_t seen = 1;
  u32 m = 0;
  // Whether r1 is back where it was at every return: the same constant
  // offset on every way into a slot, and none at a return.
  bool stack_kept = true;
  while (!work.empty()) {
    const u32 s = work.back();
    work.pop_back();
    if (!link_block_clear(addr_of(s)) || hook_at(hooks, s) || p.illegal[s]) return kAllGprs;
    std::optional<s64> after = walk->stack[s];
    if (p.code[s]) {
      const Insn& in = p.insns[s];
      if (p.fallback[s] || writes_lr(in) || in.op == Op::bcctr || in.op == Op::rfi || in.op == Op::sc ||
          in.op == Op::mtmsr)
        return kAllGprs;
      if (insn_is_direct_branch(in) && (!in_code_range(in.target) || (in.target & 3u))) return kAllGprs;
      m |= insn_gprs_written(in);
      if (in.op == Op::bclr) returns->push_back(addr_of(s)), stack_kept = stack_kept && walk->stack[s] == 0;
      after = stack_after(in, walk->stack[s]);
      stack_kept = stack_kept && after.has_value();
    }
    // A branch that always goes on elsewhere has no fall-through edge; any
    // other slot but the last of the code ranges has one.
    if (s + 1 >= kSlots) return kAllGprs;
    for (const Successor& e : successors(p, s)) {
      if (walk->seen[e.slot] != mark) {
        walk->seen[e.slot] = mark;
        if (++seen > kMaxCalleeSlots) return kAllGprs;
        walk->stack[e.slot] = after.value_or(0);
        work.push_back(e.slot);
      } else if (after && walk->stack[e.slot] != *after) {
        stack_kept = false;
      }
    }
  }
  return stack_kept ? m & ~(1u << 1) : m;
}

namespace {

bool enters_nested(const UnitCtx& u, const Region& r, u32 s) {
  if (!u.p.code[s] || !u.p.nested_call[s]) return false;
  return u.p.nested_call[s] != kNestedInChunk || call_enters(u, r, s).body != 0;
}

// What the leaf routine at t reads and writes, where a call may run its
// code in the caller's body: a small routine with a body of its own that
// makes no call, never writes LR (so every return of it goes to the
// caller's return address), holds no hook site and no branch through CTR,
// and has at most kMaxInlineInsns instructions.
std::optional<InlineRoutine> inline_routine(const Program& p, const HookPlan& hooks, u32 t) {
  const auto it = p.routines.find(t);
  if (it == p.routines.end() || (it->second - t) / 4 + 1 > kMaxInlineInsns) return std::nullopt;
  InlineRoutine ir;
  ir.start = t;
  ir.end = it->second;
  for (u32 a = t; a <= ir.end; a += 4) {
    const u32 q = slot_of(a);
    const Insn& in = p.insns[q];
    if (!p.code[q] || hook_at(hooks, q) || (in.cls == InsnClass::Branch && (in.lk || in.op == Op::bcctr)) ||
        (in.op == Op::mtspr && in.spr == 8))
      return std::nullopt;
    ir.gprs |= insn_gpr_locals_read(in) | insn_gpr_locals_written(in);
    ir.writes |= insn_gpr_locals_written(in);
    ir.cr_xer_writes |= insn_cr_xer_written(in);
  }
  if (ir.cr_xer_writes & (kXerLocal | kCaLocal)) ir.cr_xer_writes |= kXerLocal | kCaLocal;
  return ir;
}

}  // namespace

const InlineRoutine* inline_call_at(const UnitCtx& u, const Region& r, u32 s) {
  if (!r.inline_sites.count(addr_of(s))) return nullptr;
  return &u.plan.inline_routines.at(u.p.insns[s].target);
}

void plan_body_inlines(const UnitCtx& u, std::vector<Region>& bodies) {
  for (Region& r : bodies) {
    r.inline_sites.clear();
    if (u.plan.inline_call.empty() || !loads_at_entries(u, r)) continue;
    // In address order, while the body's share lasts.
    u32 left = kMaxInlinedPerBody;
    for (u32 a = r.start; a < r.end; a += 4) {
      const u32 s = slot_of(a);
      if (!u.plan.inline_call[s] || !enters_nested(u, r, s) || !call_enters(u, r, s).routine) continue;
      const InlineRoutine& ir = u.plan.inline_routines.at(u.p.insns[s].target);
      const u32 n = (ir.end - ir.start) / 4 + 1;
      if (n > left) continue;
      left -= n;
      r.inline_sites.insert(a);
    }
  }
}

bool nested_call_made(const UnitCtx& u, const Region& r, u32 s) {
  return enters_nested(u, r, s) && !inline_call_at(u, r, s);
}

void plan_inline_calls(const Program& p, const HookPlan& hooks, BodyPlan* plan) {
  plan->inline_call.assign(kSlots, 0);
  std::map<u32, bool> qualifies;
  for (u32 s = 0; s < kSlots; ++s) {
    if (!p.code[s] || !p.nested_call[s]) continue;
    const Insn& in = p.insns[s];
    const u32 t = in.target;
    if (in.op != Op::b || !in.lk || !plan->routine_bodies.count(t)) continue;
    auto q = qualifies.find(t);
    if (q == qualifies.end()) {
      const std::optional<InlineRoutine> ir = inline_routine(p, hooks, t);
      if (ir) plan->inline_routines[t] = *ir;
      q = qualifies.emplace(t, ir.has_value()).first;
    }
    plan->inline_call[s] = q->second;
  }
}

void plan_calls(const Program& p, const HookPlan& hooks, BodyPlan* plan) {
  plan->routine_bodies = plan_routine_entries(p, hooks, *plan);
  plan->call_any.assign(kSlots, CallTarget{});
  plan->call_cut.assign(kSlots, CallTarget{});
  plan->call_writes.assign(kSlots, kAllGprs);
  // The body that holds an address (its window with regions off).
  auto holder = [&](u32 a) {
    const u32 b = body_holding(plan->windows, a);
    return b ? b : a & ~0x7Fu;
  };
  // Per call target: what its code may write, and its returns.
  std::map<u32, std::pair<u32, std::vector<u32>>> callees;
  CalleeWalk walk;
  for (u32 s = 0; s < kSlots; ++s) {
    if (!p.nested_call[s]) continue;
    // A routine body's caller outside the routine: the in-body rule never applies.
    plan->call_any[s] = call_target(p, *plan, plan->routine_bodies, s, true, 0, 0);
    plan->call_cut[s] = call_target(p, *plan, plan->routine_bodies, s, false);
    const u32 t = p.insns[s].target;
    auto it = callees.find(t);
    if (it == callees.end()) {
      std::vector<u32> returns;
      const u32 m = callee_writes(p, hooks, t, &returns, &walk);
      it = callees.emplace(t, std::make_pair(m, std::move(returns))).first;
    }
    // A return that may go on at the return address inside the nested run,
    // running the caller's code there before anything comes back to it:
    // one in a body that holds it too (in place, local_returns: a region,
    // or with large bodies a large body), and for a call to another unit
    // one in the unit that holds it (where the return address is a member
    // of the link set the run follows).
    const u32 ret = addr_of(s) + 4;
    const u32 ret_large = body_holding(plan->large_windows, ret);
    bool early = false;
    for (const u32 a : it->second.second)
      early = early || holder(a) == holder(ret) || (ret_large && body_holding(plan->large_windows, a) == ret_large) ||
              (p.nested_call[s] == kNestedAcross && unit_of(a) == unit_of(ret));
    if (!early) plan->call_writes[s] = it->second.first;
  }
}

CallTarget call_enters(const UnitCtx& u, const Region& r, u32 s) {
  if (!r.routine && !u.large_bodies) return u.plan.call_cut[s];
  const u32 t = u.p.insns[s].target;
  return t - r.start < r.end - r.start ? CallTarget{} : u.plan.call_any[s];
}

}  // namespace kt
