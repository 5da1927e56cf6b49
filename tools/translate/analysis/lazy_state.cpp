#include "tools/translate/analysis/lazy_state.h"

#include <algorithm>
#include <iterator>

#include "tools/translate/analysis/bodies.h"
#include "tools/translate/analysis/hooks.h"
#include "tools/translate/analysis/registers.h"

namespace kt {

namespace {

// Carry links: a CA writer whose carry the next instruction touching XER
// reads, with only integer instructions between that neither touch CA nor
// read XER beyond SO (they never write the record back), and nothing
// between that may (no leader, hook site or illegal word, no window edge:
// both lie in [lo, hi), the callers' window or copy). The writer leaves CA
// in the local ca alone and the reader takes it from there; elsewhere a
// carrying instruction merges ca into the local xer at once (but where its
// carry is replaced soon, carry_apart) and CA is read from xer. ca always
// holds CA (every entry and reload sets it), so a reader entered from the
// switch finds it too.
constexpr u32 kCarryReach = 8;  // instructions from a writer to its reader

bool carry_between(const Program& p, u32 s) {
  const Insn& in = p.insns[s];
  return p.code[s] && !p.illegal[s] && in.cls == InsnClass::Integer && !insn_writes_ca(in) && !insn_reads_ca(in) &&
         !insn_row(in).has(kXer);
}
bool carry_hooks(const UnitCtx& u, u32 s) { return hook_at(u.hooks, s); }

}  // namespace

// The slot of the writer the reader at slot s takes CA from, or -1.
s64 carry_source(const UnitCtx& u, u32 s, u32 lo) {
  const Program& p = u.p;
  if (!p.code[s] || p.illegal[s] || !insn_reads_ca(p.insns[s])) return -1;
  for (u32 t = s; t > lo && s - t < kCarryReach;) {
    if (p.leader[t] || p.loop_at_head[t] >= 0 || carry_hooks(u, t)) return -1;
    --t;
    if (carry_hooks(u, t)) return -1;
    if (p.code[t] && !p.illegal[t] && insn_writes_ca(p.insns[t])) return t;
    if (!carry_between(p, t)) return -1;
  }
  return -1;
}
// Whether the writer at slot s leaves CA in ca alone for its reader.
bool carry_to_reader(const UnitCtx& u, u32 s, u32 lo, u32 hi) {
  const Program& p = u.p;
  if (!p.code[s] || p.illegal[s] || !insn_writes_ca(p.insns[s])) return false;
  for (u32 t = s + 1; t < hi && t - s <= kCarryReach; ++t) {
    if (p.code[t] && !p.illegal[t] && insn_reads_ca(p.insns[t])) return carry_source(u, t, lo) == static_cast<s64>(s);
    if (!carry_between(p, t)) return false;
  }
  return false;
}

namespace {

// How far the search for the carry's next writer looks (slots).
constexpr u32 kApartReach = 12;

// A plain integer load or store: its code writes back on its slow path
// alone.
bool plain_access(const Insn& in) {
  const OpRow& row = insn_row(in);
  return in.cls == InsnClass::LoadStore && in.op != Op::lwarx && in.op != Op::stwcx && !row.has(kFp) &&
         !row.has(kWrMulti) && !row.has(kRdMulti) && !row.has(kOnRecord) && !row.has(kMayLeave) &&
         !row.has(kFallback) && !row.has(kXer);
}

}  // namespace

bool carry_apart(const UnitCtx& u, u32 s, u32 lo, u32 hi) {
  const Program& p = u.p;
  if (!p.code[s] || p.illegal[s] || !insn_writes_ca(p.insns[s]) || carry_to_reader(u, s, lo, hi)) return false;
  for (u32 t = s + 1; t < hi && t - s <= kApartReach; ++t) {
    if (!p.code[t] || p.illegal[t] || hook_at(u.hooks, t) || p.loop_at_head[t] >= 0) return false;
    const Insn& in = p.insns[t];
    if (insn_writes_ca(in)) return true;
    if (insn_row(in).has(kXer) || (in.cls != InsnClass::Integer && !plain_access(in))) return false;
  }
  return false;
}

bool carry_after_apart(const UnitCtx& u, u32 s, u32 lo, u32 hi) {
  const Program& p = u.p;
  if (!p.code[s] || p.illegal[s] || !insn_reads_ca(p.insns[s])) return false;
  for (u32 t = s; t > lo && s - t <= kApartReach;) {
    --t;
    if (!p.code[t] || p.illegal[t] || hook_at(u.hooks, t)) return false;
    const Insn& in = p.insns[t];
    // The writer decides (carry_apart), at a loop's head too: a loop
    // function's head is the loop's first instruction, and carry_apart
    // leaves its carry apart there as anywhere.
    if (insn_writes_ca(in)) return carry_apart(u, t, lo, hi);
    if (p.loop_at_head[t] >= 0) return false;
    if (insn_row(in).has(kXer) || (in.cls != InsnClass::Integer && !plain_access(in))) return false;
  }
  return false;
}

namespace {

// How far the search for the next write of a field looks (slots).
constexpr u32 kCrReach = 16;

}  // namespace

// Dead: the field is written before anything that reads CR, may write the
// record back (every slot that is not an integer template, a loop call, a
// hook site), or lies past a window edge (whose exit writes back) or the
// body's end. The run follows fall-through only; a label on it is harmless,
// since whatever enters there finds the field written before it is read.
bool cr_field_dead(const UnitCtx& u, const Region& r, u32 a, int f) {
  const Program& p = u.p;
  for (u32 t = a; t - a < 4 * kCrReach; t += 4) {
    if (!r.contains(t) || (t != a && window_of(r, t).start == t)) return false;
    const u32 s = slot_of(t);
    if (!p.code[s] || p.illegal[s] || hook_at(u.hooks, s)) return false;
    if (p.loop_at_head[s] >= 0 && !r.inlined.count(t)) return false;
    const Insn& in = p.insns[s];
    if (in.cls != InsnClass::Integer || insn_uses_cr(in)) return false;
    if (insn_is_compare(in) && in.crfd() == f) return true;
    if (f == 0 && in.rc_bit) return true;
  }
  return false;
}

namespace {

// The most slots between a linked compare and its branch, and past the
// branch up to the next write of the field.
constexpr u32 kCrBetween = 4;
constexpr u32 kCrAfter = 6;

// Whether the slot at address t may stand between a linked compare and its
// branch, printed again in the compare's slot: an integer template that
// touches neither CR, nor CA, nor SO, nor XER whole, or a plain integer
// load or store (whose slow path writes back: the copy's write-back builds
// the field first). No loop call or hook site, and before the branch no
// leader (past it a leader's charge is printed again with it).
bool cr_between(const UnitCtx& u, u32 t, bool leader) {
  const Program& p = u.p;
  const u32 s = slot_of(t);
  if (!p.code[s] || p.illegal[s] || (p.leader[s] && !leader) || hook_at(u.hooks, s) || p.loop_at_head[s] >= 0)
    return false;
  const Insn& in = p.insns[s];
  const OpRow& row = insn_row(in);
  if (in.rc_bit || insn_is_compare(in) || row.has(kXer) || row.has(kCrOp) || row.has(kRdCa) || row.has(kWrCa) ||
      insn_writes_so(in))
    return false;
  if (in.cls == InsnClass::Integer) return true;
  return in.cls == InsnClass::LoadStore && in.op != Op::lwarx && in.op != Op::stwcx && !row.has(kFp) &&
         !row.has(kWrMulti) && !row.has(kRdMulti) && !row.has(kOnRecord) && !row.has(kMayLeave) &&
         !row.has(kFallback);
}

// The link of the compare at address a of body r, if it has one.
CrLink cr_link_at(const UnitCtx& u, const Region& r, u32 a) {
  const Program& p = u.p;
  const u32 s = slot_of(a);
  CrLink k;
  if (!p.code[s] || p.illegal[s] || !insn_is_compare(p.insns[s]) || hook_at(u.hooks, s)) return k;
  const Insn& cmp = p.insns[s];
  // The branch, the slots before it and the one after it in the compare's
  // window.
  u32 b = a + 4;
  for (; b - a <= 4 * kCrBetween && r.contains(b) && window_of(r, b).start != b && cr_between(u, b, false); b += 4) {
  }
  const u32 on = b + 4;
  if (!r.contains(on) || window_of(r, b).start == b || window_of(r, on).start == on) return k;
  const Window& w = window_of(r, b);
  const u32 bs = slot_of(b);
  if (!p.code[bs] || p.illegal[bs] || p.leader[bs] || hook_at(u.hooks, bs) || p.loop_at_head[bs] >= 0) return k;
  const Insn& br = p.insns[bs];
  const u8 bo = br.bo();
  if (br.op != Op::bc || br.lk || !(bo & 4) || (bo & 16) || br.bi() / 4 != cmp.crfd() || (br.bi() & 3) == 3) return k;
  k.fused = true;
  k.between = static_cast<u8>((b - a) / 4 - 1);
  k.build_on = !cr_field_dead(u, r, on, cmp.crfd());
  // Where a few slots from the way on that could stand between lead to a
  // place in the window where the field is dead, that way prints them again
  // (their slow paths building the field) and goes on there, the field
  // unbuilt: the number of them, or 0.
  auto in_window = [&](u32 t) { return t > w.start && t < w.end; };
  auto run_to_dead = [&](u32 from) -> u8 {
    u32 t = from;
    for (; t - from < 4 * kCrAfter && in_window(t) && cr_between(u, t, true); t += 4) {
    }
    return t != from && in_window(t) && cr_field_dead(u, r, t, cmp.crfd()) ? static_cast<u8>((t - from) / 4) : 0;
  };
  if (k.build_on) {
    k.after = run_to_dead(on);
    k.build_on = k.after == 0;
  }
  // A taken branch inside the body jumps there (behind a budget stop or a
  // window edge, whose write-backs build the field themselves); any other
  // leaves, writing back. A plain jump forward in the window may take slots
  // from its target along the same way.
  const Transfer to = classify_transfer(u, r, w, b, br.target);
  const bool jump = to == Transfer::SameWindow || to == Transfer::Region;
  k.build_taken = jump && !cr_field_dead(u, r, br.target, cmp.crfd());
  if (k.build_taken && to == Transfer::SameWindow && br.target > b && !r.copy_at.count(br.target)) {
    k.taken_after = run_to_dead(br.target);
    k.build_taken = k.taken_after == 0;
  }
  return k;
}

// Lazy CR over a large body's flow, and over a small routine's own body's
// (entered by direct calls at its start alone, its one entry). What a slot
// does with the pending fields: lets them through (an integer template
// that touches neither CR nor SO nor XER whole, a plain integer load or
// store, whose slow path builds them in its write-back, a move from or to
// LR or CTR, a word without code), makes its field
// pending (a compare), builds field 0 itself (a record form), branches on
// them (a direct branch or bc without link, whose exits build them in their
// write-backs), or builds them all first (everything else: CR read as CR,
// SO changed, calls, returns, switches, loop calls, system instructions).
// With only the record forms over the flow (cr_flow_compares off) a
// compare linked to its branch (cr_links) goes on at its link's ways with
// its field built or dead there and the others let through (its write-backs
// build them), and any other compare builds its field in cr.
enum class CrUse { Through, Compare, Record, Branch, Settle, Linked, Write };

CrUse cr_use(const UnitCtx& u, const Region& r, u32 a) {
  const Program& p = u.p;
  const u32 s = slot_of(a);
  if (p.illegal[s]) return CrUse::Settle;
  if (!p.code[s]) return CrUse::Through;
  if (hook_at(u.hooks, s) || (p.loop_at_head[s] >= 0 && !r.inlined.count(a))) return CrUse::Settle;
  const Insn& in = p.insns[s];
  if (in.cls == InsnClass::Branch)
    return (in.op == Op::b || in.op == Op::bc) && !in.lk && !p.nested_call[s] ? CrUse::Branch : CrUse::Settle;
  if (insn_uses_cr(in) || insn_writes_so(in) || insn_row(in).has(kXer)) return CrUse::Settle;
  // LR and CTR moves are plain local copies that never write back (the
  // prologue's mflr, the epilogue's mtlr, a call through CTR's mtctr).
  if ((in.op == Op::mfspr || in.op == Op::mtspr) && (in.spr == 8 || in.spr == 9)) return CrUse::Through;
  if (in.cls == InsnClass::Integer && insn_is_compare(in)) {
    if (u.cr_flow_compares) return CrUse::Compare;
    return !r.cr_links.empty() && r.cr_links[(a - r.start) / 4].fused ? CrUse::Linked : CrUse::Write;
  }
  if (in.cls == InsnClass::Integer && in.rc_bit) return CrUse::Record;
  if (in.cls == InsnClass::Integer) return CrUse::Through;
  return cr_between(u, a, true) ? CrUse::Through : CrUse::Settle;
}

// The fields of mask m dead at address a of body r (cr_field_dead).
u8 cr_dead_fields(const UnitCtx& u, const Region& r, u32 a, u8 m) {
  u8 d = 0;
  for (int f = 0; f < 8; ++f)
    if ((m & (1u << f)) && cr_field_dead(u, r, a, f)) d |= static_cast<u8>(1u << f);
  return d;
}

// A forward dataflow over the body's flow: fall-through and the jumps of
// its branches inside it carry the kinds; every entry, every slot a loop
// copy leaves for (built or dropped on the way out) and every place a slot
// that builds everything goes on at (its loop call's way on, its returns in
// place, its switch) starts built. Where predecessors disagree the field is
// built: each pending predecessor builds it on its way there, unless the
// field is dead there (a write-back on the way builds it there).
//
// With eager given, the record forms it marks build field 0 at once and
// the compares it marks are linked to their branch where they have a link,
// else build their field (their slots let the other fields through). With
// drops given, it is set for every record form and compare left pending
// whose field some way from it drops unbuilt: overwritten, or dead where a
// way goes on, before anything builds it (a write-back or way out of the
// body on the way counts as a build; the slow paths do not, being rare).
// One whose field every way builds gains nothing from leaving it pending.
// With hands set, a field handed to a loop copy on a branch's taken way
// counts as dropped there (the copy takes it pending, unbuilt).
std::vector<CrFlowSlot> plan_cr_flow(const UnitCtx& u, const Region& r, const std::vector<bool>* eager,
                                     std::vector<bool>* drops, bool hands) {
  const Program& p = u.p;
  const size_t n = (r.end - r.start) / 4;
  constexpr u8 kUnseen = 0xFF;
  std::vector<CrFlowSlot> slots(n);
  std::vector<CrUse> use(n);
  for (CrFlowSlot& c : slots) std::fill(std::begin(c.in), std::end(c.in), kUnseen);
  auto index_of = [&](u32 a) { return static_cast<size_t>((a - r.start) / 4); };
  auto force_built = [&](u32 a) {
    if (r.contains(a)) std::fill(std::begin(slots[index_of(a)].in), std::end(slots[index_of(a)].in), kCrBuilt);
  };
  for (size_t i = 0; i < n; ++i) {
    use[i] = cr_use(u, r, r.start + 4 * static_cast<u32>(i));
    if (eager && (*eager)[i] && use[i] == CrUse::Record) use[i] = CrUse::Write;
    if (eager && (*eager)[i] && use[i] == CrUse::Compare)
      use[i] = !r.cr_links.empty() && r.cr_links[i].fused ? CrUse::Linked : CrUse::Write;
  }
  for (const u32 a : r.entries) force_built(a);
  for (const LoopCopy& c : r.copies) {
    for (u32 a = c.head; a <= c.back_edge; a += 4) {
      for (const Successor& e : successors(p, slot_of(a)))
        if (addr_of(e.slot) < c.head || addr_of(e.slot) > c.back_edge) force_built(addr_of(e.slot));
      for (const u32 m : local_returns(u, r, slot_of(a))) force_built(m);
    }
    force_built(c.back_edge + 4);
  }
  for (size_t i = 0; i < n; ++i) {
    if (use[i] != CrUse::Settle) continue;
    const u32 a = r.start + 4 * static_cast<u32>(i), s = slot_of(a);
    for (const Successor& e : successors(p, s)) force_built(addr_of(e.slot));
    for (const u32 m : local_returns(u, r, s)) force_built(m);
    if (p.loop_at_head[s] >= 0 && !r.inlined.count(a)) force_built(p.loops[static_cast<size_t>(p.loop_at_head[s])].back_edge + 4);
  }
  // The kinds after slot i (on both ways of a branch), from its start.
  auto after = [&](size_t i, u8* k) {
    const Insn& in = p.insns[slot_of(r.start + 4 * static_cast<u32>(i))];
    switch (use[i]) {
      case CrUse::Settle: std::fill(k, k + 8, kCrBuilt); break;
      case CrUse::Compare: k[in.crfd()] = in.op == Op::cmp || in.op == Op::cmpi ? kCrSigned : kCrUnsigned; break;
      case CrUse::Record: k[0] = kCrSigned; break;  // its result against 0
      case CrUse::Linked:
      case CrUse::Write: k[insn_is_compare(in) ? in.crfd() : 0] = kCrBuilt; break;  // built, or dead where a link goes on unbuilt
      case CrUse::Branch:
        if (!(in.bo() & 16) && (in.bi() & 3) == 3) k[in.bi() / 4] = kCrBuilt;  // SO: built from XER first
        break;
      case CrUse::Through: break;
    }
  };
  // The jump of branch slot i to a label inside the body (a loop copy's
  // head jumps into the copy, which starts built), or 0.
  auto jump_of = [&](size_t i) -> u32 {
    const u32 a = r.start + 4 * static_cast<u32>(i);
    const Insn& in = p.insns[slot_of(a)];
    const Transfer t = classify_transfer(u, r, window_of(r, a), a, in.target);
    return t == Transfer::SameWindow || t == Transfer::Region ? in.target : 0u;
  };
  // A linked compare's ways: where it goes on past its branch, and where
  // its taken way lands inside the body (0 for none).
  auto link_on = [&](size_t i) {
    const CrLink& k = r.cr_links[i];
    return r.start + 4 * static_cast<u32>(i + k.between + 2u + k.after);
  };
  auto link_taken = [&](size_t i) -> u32 {
    const CrLink& k = r.cr_links[i];
    const u32 b = r.start + 4 * static_cast<u32>(i + k.between + 1u);
    const u32 t = p.insns[slot_of(b)].target;
    const Transfer to = classify_transfer(u, r, window_of(r, b), b, t);
    return to == Transfer::SameWindow || to == Transfer::Region ? t + 4 * k.taken_after : 0u;
  };
  auto falls = [&](size_t i) {
    const u32 s = slot_of(r.start + 4 * static_cast<u32>(i));
    if (use[i] == CrUse::Linked) return false;
    if (use[i] != CrUse::Branch) return true;
    for (const Successor& e : successors(p, s))
      if (e.kind == EdgeKind::Fall) return true;
    return false;
  };
  auto meet = [&](size_t j, const u8* k) {
    bool changed = false;
    for (int f = 0; f < 8; ++f) {
      u8& x = slots[j].in[f];
      const u8 v = x == kUnseen ? k[f] : x == k[f] ? x : kCrBuilt;
      changed = changed || v != x;
      x = v;
    }
    return changed;
  };
  for (bool changed = true; changed;) {
    changed = false;
    for (size_t i = 0; i < n; ++i) {
      if (slots[i].in[0] == kUnseen) continue;
      u8 k[8];
      std::copy(std::begin(slots[i].in), std::end(slots[i].in), k);
      after(i, k);
      if (i + 1 < n && falls(i)) changed = meet(i + 1, k) || changed;
      if (use[i] == CrUse::Branch)
        if (const u32 t = jump_of(i); t && !r.copy_at.count(t)) changed = meet(index_of(t), k) || changed;
      if (use[i] == CrUse::Linked) {
        changed = meet(index_of(link_on(i)), k) || changed;
        const u32 t = link_taken(i);
        if (t && (r.cr_links[i].taken_after || !r.copy_at.count(t))) changed = meet(index_of(t), k) || changed;
      }
    }
  }
  for (CrFlowSlot& c : slots)
    if (c.in[0] == kUnseen) std::fill(std::begin(c.in), std::end(c.in), kCrBuilt);  // never reached
  // The builds on the ways out of each slot.
  for (size_t i = 0; i < n; ++i) {
    CrFlowSlot& c = slots[i];
    const u32 a = r.start + 4 * static_cast<u32>(i);
    // A slot that builds everything first leaves alone the fields dead at
    // it (an integer template that changes SO or XER whole: the compare or
    // record form that writes such a field comes before any reader).
    if (use[i] == CrUse::Settle) c.first = cr_pending(c.in) & ~cr_dead_fields(u, r, a, cr_pending(c.in));
    u8 k[8];
    std::copy(std::begin(c.in), std::end(c.in), k);
    after(i, k);
    if (use[i] == CrUse::Branch) c.first = cr_pending(c.in) & ~cr_pending(k);
    std::copy(k, k + 8, std::begin(c.out));
    c.compare = use[i] == CrUse::Compare;
    c.record = use[i] == CrUse::Record;
    // The fields pending in k that the slot at address t does not take
    // pending, where they are live. A way that writes back on the way (a
    // budget stop, a window edge's exit) builds in its write-back what the
    // jump leaves unbuilt, so only a loop copy (which starts built) takes
    // them all.
    auto builds_to = [&](u32 t, bool quiet, bool copy) {
      u8 m = 0;
      for (int f = 0; f < 8; ++f) {
        if (k[f] == kCrBuilt || (r.contains(t) && !copy && slots[index_of(t)].in[f] == k[f])) continue;
        if (quiet && cr_field_dead(u, r, t, f)) continue;
        m |= static_cast<u8>(1u << f);
      }
      return m;
    };
    if (falls(i)) c.on = builds_to(a + 4, true, false);
    if (use[i] == CrUse::Branch)
      if (const u32 t = jump_of(i)) {
        const bool copy = r.copy_at.count(t) != 0;
        c.taken = builds_to(t, !copy, copy);
        // A loop copy takes the fields it keeps pending itself in its own
        // locals, of the same kind.
        if (copy && u.lazy_cr) {
          c.hand = c.taken & static_cast<u8>(copy_lazy_fields(u, r, r.copy_at.at(t)));
          c.taken &= static_cast<u8>(~c.hand);
        }
      }
    // A linked compare's ways on past slots whose slow paths build every
    // pending field; one that goes on at a slot past the target
    // (taken_after) is a plain jump in the window, never into a copy.
    if (use[i] == CrUse::Linked) {
      c.on = builds_to(link_on(i), true, false);
      if (const u32 t = link_taken(i)) {
        const bool copy = !r.cr_links[i].taken_after && r.copy_at.count(t) != 0;
        c.taken = builds_to(t, !copy, copy);
        if (copy && u.lazy_cr) {
          c.hand = c.taken & static_cast<u8>(copy_lazy_fields(u, r, r.copy_at.at(t)));
          c.taken &= static_cast<u8>(~c.hand);
        }
      }
    }
  }
  if (drops) {
    // may[i]: field f, pending where slot i starts, may be dropped unbuilt
    // on some way from there (a least fixpoint), for each field in turn.
    drops->assign(n, false);
    std::vector<bool> may(n);
    for (int f = 0; f < 8; ++f) {
      const u8 bit = static_cast<u8>(1u << f);
      std::fill(may.begin(), may.end(), false);
      auto way = [&](u32 t, u8 built) {
        if ((built & bit) || !r.contains(t)) return false;
        return slots[index_of(t)].in[f] == kCrBuilt || may[index_of(t)];  // dead there, or on
      };
      // Whether field f, pending after slot i, may be dropped on its ways.
      auto ways = [&](size_t i) {
        const CrFlowSlot& c = slots[i];
        const u32 a = r.start + 4 * static_cast<u32>(i);
        if (use[i] == CrUse::Linked) {
          const u32 t = link_taken(i);
          return way(link_on(i), c.on) ||
                 (t && (hands ? (c.hand & bit) || way(t, c.taken) : way(t, c.taken | c.hand)));
        }
        if (use[i] == CrUse::Branch)
          if (const u32 t = jump_of(i); t && (hands ? (c.hand & bit) || way(t, c.taken) : way(t, c.taken | c.hand)))
            return true;
        return falls(i) && i + 1 < n && way(a + 4, c.on);
      };
      // The slot makes field f pending anew.
      auto writes = [&](size_t i) {
        const Insn& in = p.insns[slot_of(r.start + 4 * static_cast<u32>(i))];
        return (use[i] == CrUse::Record && f == 0) || (use[i] == CrUse::Compare && in.crfd() == f);
      };
      for (bool changed = true; changed;) {
        changed = false;
        for (size_t i = n; i-- > 0;) {
          const CrFlowSlot& c = slots[i];
          if (c.in[f] == kCrBuilt || may[i]) continue;
          // Overwritten, or built over (unbuilt where it was dead), or on.
          if (writes(i) || (c.out[f] == kCrBuilt ? !(c.first & bit) : ways(i))) changed = true, may[i] = true;
        }
      }
      for (size_t i = 0; i < n; ++i)
        if (writes(i)) (*drops)[i] = ways(i);
    }
  }
  return slots;
}

}  // namespace

bool copy_record_pends(const UnitCtx& u, const Insn& in, u32 fields) {
  return u.lazy_cr && (fields & 1u) && in.cls == InsnClass::Integer && in.rc_bit && !insn_may_leave(in);
}

u32 copy_lazy_fields(const UnitCtx& u, const Region& r, size_t n) {
  const Program& p = u.p;
  const LoopCopy& c = r.copies[n];
  u32 m = 0;
  if (!r.deferred || c.fp_locals) return 0;
  for (u32 a = c.head; a <= c.back_edge; a += 4) {
    const u32 s = slot_of(a);
    if (insn_is_compare(p.insns[s])) m |= 1u << p.insns[s].crfd();
    if (p.code[s] && !p.illegal[s] && copy_record_pends(u, p.insns[s], ~0u)) m |= 1u;
  }
  return m;
}

void plan_cr_links(const UnitCtx& u, std::vector<Region>& bodies) {
  if (!u.lazy_cr) return;
  for (Region& r : bodies) {
    if (!loads_at_entries(u, r)) continue;  // the bodies whose entries will load what they need
    std::vector<CrLink> links((r.end - r.start) / 4);
    bool any = false;
    for (u32 a = r.start; a < r.end; a += 4) {
      links[(a - r.start) / 4] = cr_link_at(u, r, a);
      any = any || links[(a - r.start) / 4].fused;
    }
    if (any) r.cr_links = std::move(links);
    // The flow after the links, which it takes as they are. A compare or
    // record form whose field every way builds gains nothing from leaving
    // it pending: it builds it at once instead (a compare as its link where
    // it has one); that changes the kinds where its ways join others, so
    // the flow is planned again until none changes.
    if ((!r.large && !r.routine) || !u.cr_flow) continue;
    // A field handed to a loop copy on a branch's taken way saves that
    // way's build; a compare whose link goes on unbuilt past its branch
    // where the flow would build it there stays linked unless it gains
    // from being pending otherwise.
    auto on_unbuilt = [&](size_t i) {
      if (r.cr_links.empty() || !r.cr_links[i].fused || r.cr_links[i].build_on) return false;
      const size_t b = i + r.cr_links[i].between + 1u;
      return b < r.cr_flow.size() && (r.cr_flow[b].on & (1u << u.p.insns[slot_of(r.start + 4 * static_cast<u32>(i))].crfd()));
    };
    std::vector<bool> eager((r.end - r.start) / 4, false), drops, plain;
    for (int round = 0; round < 4; ++round) {
      r.cr_flow = plan_cr_flow(u, r, &eager, &drops, true);
      bool linked = false;
      for (size_t i = 0; i < eager.size() && !linked; ++i) linked = r.cr_flow[i].compare && drops[i] && on_unbuilt(i);
      if (linked) plan_cr_flow(u, r, &eager, &plain, false);
      bool changed = false;
      for (size_t i = 0; i < eager.size(); ++i)
        if ((r.cr_flow[i].record || r.cr_flow[i].compare) &&
            (!drops[i] || (linked && r.cr_flow[i].compare && on_unbuilt(i) && !plain[i])))
          eager[i] = changed = true;
      if (!changed) break;
    }
    // A compare left pending is no link.
    any = false;
    for (size_t i = 0; i < r.cr_links.size(); ++i) {
      if (r.cr_flow[i].compare) r.cr_links[i].fused = false;
      any = any || r.cr_links[i].fused;
    }
    if (!any) r.cr_links.clear();
  }
}

}  // namespace kt
