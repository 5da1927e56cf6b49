#include "tools/translate/backend/exits.h"

#include <algorithm>
#include <map>
#include <set>
#include <vector>

#include "tools/translate/analysis/calls.h"

namespace kt {

// cr_bit, when given, is the truth of the tested CR bit (a pending compare
// of a loop copy) in place of the bit of the local cr.
// store_ctr: the decrement is stored at once (else GUEST_WB stores CTR).
BranchCond branch_cond(const Insn& in, const std::string& cr_bit, bool store_ctr) {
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

// The exits every form prints, one spelling each. GUEST_WB stores locals
// into the record and never touches cpu.pc or next (the printer's
// definitions; GUEST_FPSCR_STORE, guest_cr_lazy_l and guest_fpscr_value in
// recompiled/ compute from locals only), so the order of a store of cpu.pc
// or next and GUEST_WB changes nothing the runtime sees.
std::string leave_with_pc(const Labels& lab, const std::string& t) { return lab.wb + "; cpu->pc = " + t + "; return;"; }

std::string budget_stop(const Labels& lab, u32 t) {
  return "if (" + budget_stopped() + ") { " + leave_with_pc(lab, hx(t)) + " }";
}

std::string window_edge_exit(const Labels& lab, u32 edge) {
  return "if (alone) { " + lab.wb + "; *next = " + hx(edge) + "; return; }";
}

// Leaving with cpu.pc at address t: where t has a leave record, the body
// names it, so that a link in place there needs no lookup.
std::string leave_to(const UnitCtx& u, const Labels& lab, u32 t) {
  if (unit_of(t) == u.unit || !u.plan.leave_records.count(t)) return leave_with_pc(lab, hx(t));
  return lab.wb + "; cpu->pc = " + hx(t) + "; chain_links.leave = &" + leave_name(t) + "; return;";
}

std::string leave_for(const UnitCtx& u, const Labels& lab, u32 t) {
  return t < u.end && !lab.loop_function ? lab.wb + "; *next = " + hx(t) + "; return;" : leave_to(u, lab, t);
}

// The continuation at address t in region r (window w) for a transfer that
// has already made its budget test: a local jump, behind the window-edge
// exit for another window of the body, or the way out.
std::string continue_at(const Region& r, const Window& w, u32 t, const UnitCtx& u, const Labels& lab) {
  if (t >= w.start && t < w.end) return lab.jump(t);
  if (r.contains(t)) return window_edge_exit(lab, t) + " " + lab.jump(t);
  if (t < u.end || lab.loop_function) return leave_for(u, lab, t);
  return lab.wb + "; return;";  // past the unit: after a nested call that came back there, cpu.pc is t already
}

std::map<u32, u32> switch_numbers(const UnitCtx& u, const Region& r) {
  std::map<u32, u32> at;
  for (u32 a = r.start; a < r.end; a += 4)
    if (const JumpTable* jt = body_switch(u, r, slot_of(a)))
      for (const u32 t : switch_cases(r, *jt)) at.emplace(t, static_cast<u32>(at.size()));
  return at;
}

constexpr size_t kMaxCallEntriesInPlace = 64;
bool calls_enter_in_place(const Region& r) {
  return r.large && !r.call_entries.empty() && r.call_entries.size() <= kMaxCallEntriesInPlace;
}

namespace {

// What the locals hold where the code of slot a runs under lab (EntryForm::
// need: loaded or written on every way there; in a loop copy the copy's
// set): everything in a body that loads every local at its start.
u64 need_where(const Region& r, const Labels& lab, u32 a) {
  if (!r.entry.on) return ~u64{0};
  return lab.copy >= 0 ? r.entry.copy_need[static_cast<size_t>(lab.copy)] : r.entry.need[(a - r.start) / 4];
}

// The loads of the GPRs that the code at t needs beyond have, for a
// transfer in place to t with the record exact in every GPR outside have
// (none is written on a way to a slot outside its set: its write-back
// would store it).
std::string loads_beyond(const Region& r, u64 have, u32 t) {
  return r.entry.on ? gpr_loads(gprs_of(r.entry.need[(t - r.start) / 4] & ~have)) : std::string();
}

// The bit of calls_made that the call before return address m sets
// (EntryForm::flagged), or 0.
u64 return_flag(const Region& r, u32 m) {
  const std::vector<u32>& f = r.entry.flagged;
  const auto it = std::lower_bound(f.begin(), f.end(), m);
  return it != f.end() && *it == m ? u64{1} << (it - f.begin()) : 0;
}

// The exit of a taken direct branch from A to T.
std::string direct_exit(const UnitCtx& u, const Region& r, const Window& w, const Insn& in, const Labels& lab) {
  const u32 a = in.addr, t = in.target;
  const std::string stop = budget_stop(lab, t) + " ";
  switch (classify_transfer(u, r, w, a, t)) {
    case Transfer::Leave:
      return leave_to(u, lab, t);
    case Transfer::WaitExit:  // a time-base wait leaves for the slice loop
      return leave_with_pc(lab, hx(t));
    default:
      return (t > a ? std::string() : stop) + continue_at(r, w, t, u, lab);
  }
}

// The way on after a nested call that came back at its return address ret:
// the locals reloaded (in a deferring body those the callee of the call
// before ret may write where that is known, Region::reload), then the
// continuation at ret.
std::string back_from_call(const UnitCtx& u, const Region& r, const Window& w, u32 ret, const Labels& lab) {
  std::string reload = "GUEST_LOCALS_RELOAD";
  if (r.deferred) {
    const auto it = r.reload.at_call.find(ret - 4);
    reload = it != r.reload.at_call.end() ? reload_name(it->second) : "GUEST_RL";
  }
  return reload + "; " + continue_at(r, w, ret, u, lab);
}

// What the return at site stores before it goes back in place to m: the
// registers of its write-back set that the flow at m does not count as
// written (EntryForm::return_keeps).
std::string return_stores(const Region& r, u32 site, u32 m, const Labels& lab) {
  if (!r.entry.on || lab.copy >= 0) return std::string();
  const auto keep = r.entry.return_keeps.find(m);
  const int set = r.entry.set_of[(site - r.start) / 4];
  if (keep == r.entry.return_keeps.end() || set < 0) return std::string();
  return gpr_stores(gprs_of(r.entry.sets[static_cast<size_t>(set)] & ~keep->second));
}

// A call through CTR granted as a link to t inside large body r from the
// call at site, after its write-back: the record is exact, and the locals
// the call's slot needs hold their values (EntryForm::need: loaded or
// written on every way there). So where a function of the body may begin
// (Region::call_entries, at most kMaxCallEntriesInPlace of them, so that
// the code of each call stays small) the body goes on in place, loading
// from the record only what the entry needs beyond those, as the
// dispatcher's call of the body at t would load it all; anywhere else it
// enters afresh. The body's table kCallAt (call_entry_table) numbers those
// entries per slot, so the call's switch is over a dense index, one jump
// through a table instead of a search over the addresses.
std::string enter_in_body(const Region& r, u32 site) {
  const std::string afresh = "pc = t; goto L_reenter;";
  if (!calls_enter_in_place(r)) return afresh;
  const u64 have = need_where(r, Labels{r}, site);
  std::string s = "switch (kCallAt[(t - " + hx(r.start) + ") >> 2]) {";
  int k = 0;
  for (const u32 e : r.call_entries)
    s += " case " + std::to_string(++k) + ":" + loads_beyond(r, have, e) + " goto " + entry_label(e) + ";";
  return s + " default: break; } " + afresh;
}

// The taken exit of a call made as a nested host call (Program::
// nested_call; call_enters names the callee's body where there is one). When the callee comes back at the return address where the run
// would go on there (for a call to another chunk, with the link there
// taken), every local is reloaded and the body goes on after the call.
// Otherwise the body leaves as the exit without nesting would: with cpu.pc
// at the target for a call to another chunk (guest_call_nested and
// guest_call_nested_body change nothing then), with next as the callee
// left it for one inside the chunk (guest_call_in_chunk).
std::string nested_call_exit(const UnitCtx& u, const Region& r, const Window& w, const Insn& in, const Labels& lab) {
  const u32 a = in.addr, t = in.target, ret = a + 4;
  const CallTarget c = call_enters(u, r, slot_of(a));
  const std::string reload = back_from_call(u, r, w, ret, lab);
  if (u.p.nested_call[slot_of(a)] == kNestedInChunk) {
    if (!c.body) return direct_exit(u, r, w, in, lab);
    const std::string stop = t > a ? std::string() : budget_stop(lab, t) + " ";
    return stop + window_edge_exit(lab, t) + " " + lab.wb + "; if (guest_call_in_chunk(cpu, " + hx(t) +
           ", " + hx(ret) + ", " + entry_name(c) + ", &" + chunk_info_name(u.unit) + ", next)) { " + reload +
           " } return;";
  }
  const std::string call = c.body ? "guest_call_nested_body(cpu, " + hx(ret) + ", " + entry_name(c) + ", &" +
                                      chunk_info_name(unit_of(t)) + ")"
                                : "guest_call_nested(cpu, " + hx(ret) + ")";
  return lab.wb + "; cpu->pc = " + hx(t) + "; if (!alone && " + call + ") { " + reload + " } return;";
}

// The taken exit of a direct call whose callee's code runs in this body
// (inline_call_at): the nested call the body would make (nested_call_exit)
// with the callee's body replaced by its code on the body's locals
// (inline_name, printed from the routine's own body in front of the
// caller's bodies). That code writes back the call's set with its own at
// each of its stops (outer_wb), so the record is exact wherever it can be
// seen, and leaves next at kGuestInlineBack where it returns to the return
// address. There the body goes on without a reload, across a chunk behind
// the link the nested call would take there. A stop anywhere else hands
// next to the nested call's run as the callee's body would have
// (guest_inline_rest_across, guest_inline_rest_in_chunk). The nesting
// bound and the link into another chunk are tested before, as the nested
// call tests them.
std::string inline_call_exit(const UnitCtx& u, const Region& r, const Window& w, const Insn& in, const Labels& lab,
                             const InlineRoutine& ir) {
  const u32 a = in.addr, t = in.target, ret = a + 4;
  const std::string back = "{ " + continue_at(r, w, ret, u, lab) + " }";
  std::string call = "u32 inl = 0u; " + inline_name(t, u.unit) + "(cpu, &inl, [&]() __attribute__((always_inline)) { " +
                     lab.wb + "; }, cr, xer, ca, ctr, lr, bud, ram, ram_size, st_lim";
  for (int g = 0; g < 32; ++g)
    if (ir.gprs & (1u << g)) call += fmt(", g%d", g);
  call += "); ";
  if (u.p.nested_call[slot_of(a)] == kNestedInChunk) {
    const std::string stop = t > a ? std::string() : budget_stop(lab, t) + " ";
    return stop + window_edge_exit(lab, t) + " if (chain_nest_depth(chain_links) >= kMaxNestedCalls) { " + lab.wb +
           "; *next = " + hx(t) + "; return; } " + call + "if (inl == kGuestInlineBack) { if (" + budget_left() +
           ") " + back + " " + lab.wb + "; cpu->pc = " + hx(ret) + "; inl = 1u; } if (guest_inline_rest_in_chunk(cpu, " +
           hx(ret) + ", &" + chunk_info_name(u.unit) + ", inl, next)) { GUEST_RL; " + back + " } return;";
  }
  return "if (!alone && guest_inline_call_across(cpu, bud)) { " + call +
         "if (inl == kGuestInlineBack) { cpu->budget = bud; if (chain_link_on_credit<ChainCounting::kLater>(cpu)) " +
         back + " " + lab.wb + "; cpu->pc = " + hx(ret) + "; return; } if (guest_inline_rest_across(cpu, " + hx(ret) +
         ", &" + chunk_info_name(unit_of(t)) + ", inl)) { GUEST_RL; " + back + " } return; } " + lab.wb +
         "; cpu->pc = " + hx(t) + "; return;";
}

}  // namespace

void emit_branch(const UnitCtx& u, const Region& r, const Window& w, const Insn& in, std::string* out,
                 const Labels& lab, const std::string& cr_bit, const std::string& taken_first) {
  const BranchCond c = branch_cond(in, cr_bit, !lab.deferred_stores);
  std::string link = in.lk ? "lr = " + hx(in.addr + 4) + "; cpu->lr = lr; " : std::string();
  if (const u64 bit = in.lk ? return_flag(r, in.addr + 4) : 0)
    link += fmt("calls_made |= 0x%llXull; ", static_cast<unsigned long long>(bit));
  std::string taken;
  std::string pre = c.pre;
  switch (in.op) {
    case Op::b:
    case Op::bc:
      pre += link;
      if (const InlineRoutine* ir = lab.copy < 0 && !lab.loop_function ? inline_call_at(u, r, slot_of(in.addr)) : nullptr) {
        taken = inline_call_exit(u, r, w, in, lab, *ir);
        break;
      }
      if (u.p.nested_call[slot_of(in.addr)] && lab.copy < 0) {
        taken = nested_call_exit(u, r, w, in, lab);
        break;
      }
      taken = direct_exit(u, r, w, in, lab);
      break;
    case Op::bclr:
      // The routine's code as its inlined calls run it: every return goes
      // to the caller's return address (it never writes LR), where the
      // caller goes on with the locals as they stand.
      if (r.inline_form) {
        pre += link;
        taken = "*next = kGuestInlineBack; return;";
        break;
      }
      pre += "const u32 t = lr & ~3u; " + link;
      // What the chunk dispatcher does with next = 1 (budget test, then the
      // link set), done here for the members of this return's set inside
      // this body: it would call this same body at t, whose entry there
      // would load what the member needs; here what this return's set lacks
      // is loaded, unless the member's call has run in this run of the body
      // (its flag, plan_entry_loads). Other targets go to the dispatcher.
      if (const std::vector<u32> ms = local_returns(u, r, slot_of(in.addr)); !ms.empty()) {
        const u64 have = need_where(r, lab, in.addr);
        taken = "if (!alone && " + budget_left() + ") switch (t) {";
        for (const u32 m : ms) {
          std::string loads = loads_beyond(r, have, m);
          if (const u64 bit = return_flag(r, m); bit && !loads.empty())
            loads = fmt(" if (!(calls_made & 0x%llXull)) {", static_cast<unsigned long long>(bit)) + loads + " }";
          taken += " case " + hx(m) + ":" + return_stores(r, in.addr, m, lab) + loads + " " + lab.jump_original(m);
        }
        taken += " default: break; } ";
      }
      taken += lab.wb + "; cpu->pc = t; *next = 1u; return;";
      break;
    default:  // bcctr
      pre = "const u32 t = ctr & ~3u; " + pre + link;
      // Every branch through CTR leaves with cpu.pc at its target and next
      // 0, so that the target is dispatched afresh, one dispatch iteration.
      // A switch through a table goes on in place at the targets the table
      // names inside this body (switch_links_to; each is a leader with its
      // own charge) only as the link the dispatch chain would take there:
      // in a run that may link, on credit, counted as that iteration with
      // its time step (guest_link_in_body). The link reads the budget from
      // the record and nothing else the locals hold, and tests the budget
      // itself, so a backward target needs no test of its own; the locals
      // stay as they are on the way to the target. The body's table
      // kSwitchAt (switch_entry_table) numbers those targets densely, so the
      // test for one of this switch's cases is a range test on the number
      // (one per run of its numbers) and the jump one through the compiler's
      // table instead of two searches over the addresses; t outside the
      // table's span takes the way out. The jump's cases are the numbers the
      // test lets through, every one of them (ks), so its default is never
      // reached and the compiler drops the second range test.
      if (const JumpTable* jt = body_switch(u, r, slot_of(in.addr))) {
        const std::map<u32, u32> at = switch_numbers(u, r);
        const std::string off = "(t - " + hx(at.begin()->first) + ")";
        std::vector<u32> ks;
        std::string jumps;
        for (const u32 t : switch_cases(r, *jt)) {
          ks.push_back(at.at(t));
          jumps += " case " + std::to_string(ks.back()) + ": " + lab.jump(t);
        }
        std::sort(ks.begin(), ks.end());
        std::string labels;
        for (size_t i = 0; i < ks.size();) {
          size_t j = i + 1;
          while (j < ks.size() && ks[j] == ks[j - 1] + 1) ++j;
          labels += "case " + std::to_string(ks[i]) + (j - i > 1 ? " ... " + std::to_string(ks[j - 1]) : "") + ": ";
          i = j;
        }
        taken = "if (!alone && " + off + " < " + hx(at.rbegin()->first - at.begin()->first + 4) +
                ") switch (const u32 k = kSwitchAt[" + off + " >> 2]; k) { " + labels +
                "cpu->budget = bud; if (guest_link_in_body(cpu)) switch (k) {" + jumps +
                " default: __builtin_unreachable(); } break; default: break; } ";
      }
      // A call (ctr_call_nests) is made in place only as the link the
      // chain would take at the fresh dispatch of its target. A target in
      // this body enters it afresh there (L_reenter: what the dispatcher's
      // call of this body at t would do; the callee's return comes back in
      // place through the return set like any other). A target in another
      // body of this chunk is a nested host call of that body
      // (guest_call_through_ctr); back at its return address the body goes
      // on in place as after a direct call inside the chunk, and where the
      // callee's run stops or leaves the chunk the body hands its next to
      // the dispatcher. A target in another chunk is the nested host call
      // a direct call there makes (guest_call_through_ctr_across, where
      // the return address lies in a block a link may enter directly): the
      // link into the callee's chunk and the one back at the return
      // address, each where the run would take it, and the body goes on
      // there after the reload, or leaves with cpu.pc where the callee's
      // run left it. Any other target leaves as before.
      if (in.lk && lab.copy < 0 && !lab.loop_function && ctr_call_nests(u.p, u.ctr_calls, slot_of(in.addr))) {
        const u32 ret = in.addr + 4;
        // A large body is entered afresh only at its entries (elsewhere
        // the chunk loop would enter the window's own body).
        const std::string entered = r.large ? "guest_enters_large(&" + chunk_info_name(u.unit) + ", t) && " : "";
        const std::string form = ctr_call_crosses(u.p, u.ctr_calls, slot_of(in.addr)) ? "guest_call_through_ctr_across"
                                                                                        : "guest_call_through_ctr";
        const std::string call = form + "(cpu, t, " + hx(ret) + ", " + hx(u.start) + ", " + hx(u.end - u.start) +
                                 ", &" + chunk_info_name(u.unit) + ", next)";
        taken += lab.wb + "; cpu->pc = t; if (!alone) { if (t - " + hx(r.start) + " < " + hx(r.end - r.start) +
                 ") { if (link_block_clear(t) && " + entered + "guest_link_in_body(cpu)) { " + enter_in_body(r, in.addr) + " } } "
                 "else if (" + call + ") { " + back_from_call(u, r, w, ret, lab) + " } } return;";
        break;
      }
      taken += lab.wb + "; cpu->pc = t; return;";
      break;
  }
  *out += "      { " + pre;
  if (c.cond.empty())
    *out += taken_first + taken;
  else
    *out += "if (" + c.cond + ") { " + taken_first + taken + " }";
  *out += " }\n";
}

}  // namespace kt
