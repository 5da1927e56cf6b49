#include "tools/translate/analysis/bodies.h"

#include <algorithm>
#include <cstdlib>

#include "shared/link_blocks.h"
#include "tools/translate/analysis/loops.h"

namespace kt {

namespace {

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
    if (const JumpTable* jt = body_switch(u, r, s)) n += switch_cases(r, *jt).size();
    if (n == 0) continue;
    if (cases + n > kMaxInPlaceCases)
      r.dispatched.insert(a);
    else
      cases += n;
  }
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
        if ((u.p.nested_call[s] || ctr_call_nests(u.p, u.ctr_calls, s)) && r.contains(a + 4)) r.labels.insert(a + 4);
        // Direct branches and calls that stay in the body (a time-base wait
        // always leaves), and the table targets of a switch that jumps in
        // place (body_switch) that lie in it.
        const bool in_place = body_switch(u, r, s) != nullptr;
        for (const Successor& e : successors(u.p, s)) {
          const u32 t = addr_of(e.slot);
          const bool jump = (e.kind == EdgeKind::Table && in_place) ||
                            ((e.kind == EdgeKind::Branch || e.kind == EdgeKind::Call) && !u.p.tb_wait[s]);
          if (jump && r.contains(t)) r.labels.insert(t);
        }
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
    for (Region& r : out)
      if (!r.plain) plan_loop_copies(u, r);
}

}  // namespace

Transfer classify_transfer(const UnitCtx& u, const Region& r, const Window& w, u32 a, u32 t) {
  if (t - u.start >= u.end - u.start || (t & 3u)) return Transfer::Leave;
  if (u.p.tb_wait[slot_of(a)]) return Transfer::WaitExit;
  if (t >= w.start && t < w.end) return Transfer::SameWindow;
  if (r.contains(t)) return Transfer::Region;
  return Transfer::Chunk;
}

// The link-set members inside body r that the return at slot s goes back to
// in place, ascending: the members of its return set (Program::return_sets,
// the members whose call may reach it) that lie in the body. The return's
// switch and the flow behind the entry loads both take this one list, so a
// register that a member's code needs is loaded wherever that return can be
// entered, or in the return's case (plan_entry_loads). Empty for every other
// slot and in bodies that leave every return to the dispatcher.
std::vector<u32> local_returns(const UnitCtx& u, const Region& r, u32 s) {
  std::vector<u32> out;
  const int i = u.p.return_set_at[s];
  if (!r.returns_in_place || i < 0 || r.dispatched.count(addr_of(s))) return out;
  for (const u32 m : u.p.return_sets[static_cast<size_t>(i)].targets)
    if (r.contains(m)) out.push_back(m);
  return out;
}

// A bctr goes on at a table target in place only as the link the dispatch
// chain would take at the fresh dispatch of that target, so only to targets
// in blocks that such a link may enter directly.
bool switch_links_to(const Region& r, u32 t) { return r.contains(t) && link_block_clear(t); }

std::set<u32> switch_cases(const Region& r, const JumpTable& jt) {
  std::set<u32> cases;
  for (const u32 t : jt.targets)
    if (switch_links_to(r, t)) cases.insert(t);
  return cases;
}

// The table of the bctr at slot s when some of its targets lie in body r
// (switch_links_to; the bctr is then a host switch over the loaded target,
// with a case for each of those that takes the link in place where the
// chain grants it; everything else leaves as before), else nullptr; always
// nullptr in a translation with tables off. Only a bctr without link has a
// table (Program::jump_table_at), so any slot may ask.
const JumpTable* body_switch(const UnitCtx& u, const Region& r, u32 s) {
  const int i = u.p.jump_table_at[s];
  if (!u.tables || i < 0 || r.dispatched.count(addr_of(s))) return nullptr;
  const JumpTable& jt = u.p.jump_tables[static_cast<size_t>(i)];
  for (const u32 t : jt.targets)
    if (switch_links_to(r, t)) return &jt;
  return nullptr;
}

// A call through CTR whose return address lies in the unit (so in its link
// set): in a translation with CTR calls on, made in place where its target
// lies in the unit at run time (emit_branch).
bool ctr_call_nests(const Program& p, bool ctr_calls, u32 s) {
  const Insn& in = p.insns[s];
  return ctr_calls && p.code[s] && in.op == Op::bcctr && in.lk && addr_of(s) + 4 < unit_end(unit_of(addr_of(s)));
}

bool ctr_call_crosses(const Program& p, bool ctr_calls, u32 s) {
  return ctr_call_nests(p, ctr_calls, s) && link_block_clear(addr_of(s) + 4);
}

// Cuts the code windows of a unit into regions of at most kMaxRegionWindows
// consecutive windows (one window each when regions are off). A cut falls,
// where it can, at a window edge that no short backward branch spans, so
// hot loops stay inside one body.
std::vector<Region> cut_regions(const Program& p, u32 unit, bool on, bool large) {
  const u32 start = unit_start(unit);
  std::vector<const Window*> ws;
  for (const Window& w : p.windows)
    if (w.unit == unit) ws.push_back(&w);
  // With large bodies an integer window's own body is the window alone,
  // and floating-point windows are cut among themselves.
  auto joins = [&](size_t from, size_t k) {
    return ws[k]->has_code && (!large || (window_has_fp(p, *ws[from]) && window_has_fp(p, *ws[k])));
  };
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
    while (on && limit < ws.size() && limit - i < kMaxRegionWindows && joins(i, limit)) ++limit;
    size_t end = limit;
    if (limit < ws.size() && joins(i, limit) && spans[limit] != 0) {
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

bool window_has_fp(const Program& p, const Window& w) {
  for (u32 a = w.start; a < w.end; a += 4)
    if (p.code[slot_of(a)] && touches_fp(p.insns[slot_of(a)])) return true;
  return false;
}

namespace {

// Where control may arrive in the large bodies of a unit from anything but
// the fall-through and direct branches inside each: its start, the targets
// of direct calls and switch tables, return addresses, the slots after an
// unconditional branch or return and after sc and rfi (where a call through
// a register, a return from an exception or a resumed run may land), the
// targets of backward branches (a budget stop resumes there) and of every
// transfer from outside the body (foreign: the targets of direct branches
// from other units).
void plan_large_entries(const Program& p, u32 unit, const std::set<u32>& foreign, std::vector<Region>& bodies) {
  const u32 us = unit_start(unit);
  std::vector<int> body_at((unit_end(unit) >> 7) - (us >> 7) + 1, -1);  // per window of the unit
  for (size_t k = 0; k < bodies.size(); ++k)
    for (const Window* w : bodies[k].windows) body_at[(w->start >> 7) - (us >> 7)] = static_cast<int>(k);
  // The body that holds t; none past the unit's end (the slot after a
  // branch in its last slot) or in a window no large body holds.
  auto holder = [&](u32 t) -> Region* {
    if (t - us >= unit_end(unit) - us || (t & 3u)) return nullptr;
    const int k = body_at[(t >> 7) - (us >> 7)];
    Region* r = k < 0 ? nullptr : &bodies[static_cast<size_t>(k)];
    return r && r->contains(t) ? r : nullptr;
  };
  for (Region& r : bodies) r.entries.insert(r.start);
  for (const u32 m : p.link_sets[unit])
    if (Region* r = holder(m)) r->entries.insert(m);
  for (auto it = foreign.lower_bound(us); it != foreign.end() && *it < unit_end(unit); ++it)
    if (Region* r = holder(*it)) r->entries.insert(*it), r->call_entries.insert(*it);
  for (u32 s = slot_of(us); s < slot_of(unit_end(unit)); ++s) {
    if (!p.code[s]) continue;
    const u32 a = addr_of(s);
    const Insn& in = p.insns[s];
    const bool always = in.op == Op::b || ((in.op == Op::bclr || in.op == Op::bcctr) && (in.bo() & 0x14) == 0x14);
    if ((always && !in.lk) || in.op == Op::sc || in.op == Op::rfi)
      if (Region* r = holder(a + 4)) {
        r->entries.insert(a + 4);
        if (always && !in.lk) r->call_entries.insert(a + 4);
      }
    for (const Successor& e : successors(p, s)) {
      const u32 t = addr_of(e.slot);
      Region* r = holder(t);
      if (r && (e.kind == EdgeKind::Call || e.kind == EdgeKind::Table || !r->contains(a) ||
                (e.kind == EdgeKind::Branch && t <= a)))
        r->entries.insert(t);
      if (r && e.kind == EdgeKind::Call) r->call_entries.insert(t);
    }
  }
}

}  // namespace

std::set<u32> foreign_branch_targets(const Program& p) {
  std::set<u32> out;
  for (u32 s = 0; s < kSlots; ++s) {
    if (!p.code[s] || !insn_is_direct_branch(p.insns[s])) continue;
    const u32 t = p.insns[s].target;
    if (in_code_range(t) && unit_of(t) != unit_of(addr_of(s))) out.insert(t);
  }
  return out;
}

// Cuts the integer code windows of a unit into large bodies: each run of
// consecutive code windows without floating point, cut where it passes
// kMaxLargeWindows at the window edge in the back half of the limit that
// the fewest flow edges (fall-through, branches, switch tables, direct
// calls) cross, so a function, the blocks placed after its end and the
// functions it calls stay together where they can.
std::vector<Region> cut_large_bodies(const Program& p, u32 unit, const std::set<u32>& foreign) {
  std::vector<const Window*> ws;
  for (const Window& w : p.windows)
    if (w.unit == unit) ws.push_back(&w);
  std::vector<u8> integer(ws.size(), 0);
  // Windows of illegal words alone keep their own bodies.
  for (size_t i = 0; i < ws.size(); ++i) {
    bool code = false;
    for (u32 a = ws[i]->start; a < ws[i]->end && !code; a += 4) code = p.code[slot_of(a)] && !p.illegal[slot_of(a)];
    integer[i] = code && !window_has_fp(p, *ws[i]);
  }
  // crossing[k]: the flow edges and calls between windows on both sides of the edge
  // in front of window k (a difference array over the window indices).
  std::vector<long> crossing(ws.size() + 1, 0);
  const u32 us = unit_start(unit);
  for (u32 s = slot_of(us); s < slot_of(unit_end(unit)); ++s)
    for (const Successor& e : successors(p, s)) {
      if (e.kind == EdgeKind::CallReturn) continue;
      const u32 t = addr_of(e.slot);
      if (unit_of(t) != unit) continue;
      size_t x = (addr_of(s) >> 7) - (us >> 7), y = (t >> 7) - (us >> 7);
      if (x > y) std::swap(x, y);
      if (x == y) continue;
      crossing[x + 1] += 1;
      crossing[y + 1] -= 1;
    }
  for (size_t k = 1; k <= ws.size(); ++k) crossing[k] += crossing[k - 1];
  std::vector<Region> out;
  size_t i = 0;
  while (i < ws.size()) {
    if (!integer[i]) {
      ++i;
      continue;
    }
    size_t limit = i + 1;
    while (limit < ws.size() && limit - i < kMaxLargeWindows && integer[limit]) ++limit;
    size_t end = limit;
    if (limit < ws.size() && integer[limit]) {
      for (size_t e = limit; e > i + kMaxLargeWindows / 2; --e)
        if (crossing[e] < crossing[end]) end = e;
    }
    Region r;
    r.start = ws[i]->start;
    r.end = ws[end - 1]->end;
    r.large = true;
    for (size_t k = i; k < end; ++k) r.windows.push_back(ws[k]);
    out.push_back(std::move(r));
    i = end;
  }
  plan_large_entries(p, unit, foreign, out);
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

// The unit's bodies from its cut (cut_regions).
std::vector<Region> plan_regions(const UnitCtx& u, std::vector<Region> out, bool on) {
  plan_region_facts(u, out, on);
  return out;
}

// The bodies of the unit's small routines that direct calls enter: each the
// routine's slots alone, in a window of its own that the tables never name.
std::vector<Region> plan_routine_bodies(const UnitCtx& u, std::deque<Window>* windows) {
  std::vector<Region> out;
  for (const u32 t : u.plan.routine_bodies) {
    if (unit_of(t) != u.unit) continue;
    const u32 end = u.p.routines.at(t) + 4;
    windows->push_back(Window{t, end, u.unit, 0, true});
    Region r;
    r.start = t;
    r.end = end;
    r.routine = true;
    r.entries.insert(t);
    r.windows.push_back(&windows->back());
    out.push_back(std::move(r));
  }
  plan_region_facts(u, out, true);
  return out;
}

const Window& window_of(const Region& r, u32 a) {
  for (const Window* w : r.windows)
    if (a >= w->start && a < w->end) return *w;
  std::abort();
}

}  // namespace kt
