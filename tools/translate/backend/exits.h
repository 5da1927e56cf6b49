// The exits of a body: branch conditions, budget stops, local jumps, the
// next-window exit, nested calls, returns in place and switches, printed
// from the body's form.
#pragma once

#include <map>
#include <set>
#include <string>

#include "tools/translate/analysis/bodies.h"
#include "tools/translate/backend/names.h"

namespace kt {

// The condition of a conditional branch: statements to run first (the CTR
// decrement) and the truth expression, on the locals.
struct BranchCond {
  std::string pre;
  std::string cond;  // empty: always taken
};

// The condition of a conditional branch on the locals. cr_bit, when given,
// is the truth of the tested CR bit (a pending compare of a loop copy) in
// place of the bit of the local cr; store_ctr: the decrement is stored at
// once (else GUEST_WB stores CTR).
BranchCond branch_cond(const Insn& in, const std::string& cr_bit = std::string(), bool store_ctr = true);

// Where code emitted for region r jumps to reach address t: the original
// instruction, or in a loop copy the copy's own instruction when t lies in
// the copy, and the copy of the loop at t when t is a copied loop's head.
struct Labels {
  const Region& r;
  int copy = -1;  // the copy being emitted, or -1 for the original code
  bool lazy_cr = false;  // the copy leaves compares pending (GUEST_CR_SETTLE on the way out)
  const std::set<u32>* cr_dead = nullptr;  // with lazy_cr: where every field the copy leaves pending is dead
  const std::set<u32>* cr_carry = nullptr;  // with lazy_cr: copy heads that keep every such field pending too
  bool deferred_stores = false;  // the copy leaves CTR, the budget and the FPRs to its GUEST_WB
  bool loop_function = false;    // a loop function: no next and no alone, every way out stores cpu.pc
  std::string wb = "GUEST_WB";   // the write-back the exits name (the slot's set where entries load what they need)
  bool version = false;          // the second form of the copy (LoopVersion) is printed: its jumps stay in it
  bool fast_form = false;        // with version: the second form's copy for fast_float (fp_fast_held)
  bool inside(u32 t) const {
    if (copy < 0) return false;
    const LoopCopy& c = r.copies[static_cast<size_t>(copy)];
    return t >= c.head && t <= c.back_edge;
  }
  std::string at(u32 t) const {
    if (inside(t)) return version ? version_label(copy, t, fast_form) : copy_label(static_cast<size_t>(copy), t);
    const auto it = r.copy_at.find(t);
    if (it != r.copy_at.end())
      return r.copies[it->second].fp_locals      ? copy_entry_label(it->second)
             : r.copies[it->second].version.on ? copy_test_label(it->second)
                                               : copy_label(it->second, t);
    return label(t);
  }
  // The jump to t: out of a copy on floating-point locals its state goes
  // back into the record first, out of a copy with pending compares the CR
  // fields into the local cr (or, where they are dead at t, dropped; into
  // the head of a copy that keeps them pending too, kept).
  std::string jump(u32 t) const {
    const bool flush = copy >= 0 && r.copies[static_cast<size_t>(copy)].fp_locals && !inside(t);
    if (copy >= 0 && lazy_cr && !inside(t) && cr_carry && cr_carry->count(t)) return "goto " + at(t) + ";";
    if (copy >= 0 && lazy_cr && !inside(t))
      return std::string(cr_dead && cr_dead->count(t) ? "{ GUEST_CR_DROP; goto " : "{ GUEST_CR_SETTLE; goto ") + at(t) +
             "; }";
    return flush ? "{ " + wb + "; goto " + at(t) + "; }" : "goto " + at(t) + ";";
  }
  // The jump to t as the original code makes it (a copy has labels only at
  // its own branch targets, and its returns in place go there), flushing a
  // copy on floating-point locals and building the pending fields of a copy
  // with pending compares (the code there keeps CR in the local cr).
  std::string jump_original(u32 t) const {
    const std::string to = Labels{r}.at(t);
    const bool flush = copy >= 0 && r.copies[static_cast<size_t>(copy)].fp_locals;
    if (copy >= 0 && lazy_cr) return "{ GUEST_CR_SETTLE; goto " + to + "; }";
    return flush ? "{ " + wb + "; goto " + to + "; }" : "goto " + to + ";";
  }
};

// The exits, one spelling each for every form (region cases, loop copies,
// loop functions), writing back with the labels' write-back (lab.wb, below
// GUEST_WB):
// Leaving with cpu.pc at t (an expression): "GUEST_WB; cpu->pc = t; return;".
std::string leave_with_pc(const Labels& lab, const std::string& t);
// The budget stop in front of a transfer backwards to t:
// "if (bud <= kBudgetStop) { GUEST_WB; cpu->pc = t; return; }".
std::string budget_stop(const Labels& lab, u32 t);
// The way out at a window edge when the body runs alone (a block
// function): "if (alone) { GUEST_WB; *next = edge; return; }".
std::string window_edge_exit(const Labels& lab, u32 edge);
// Leaving for the dispatcher at address t of unit u: through next inside the
// unit, with cpu.pc at t past its end and out of a loop function.
std::string leave_for(const UnitCtx& u, const Labels& lab, u32 t);
// The targets that the switches of body r go on at in place (body_switch,
// switch_cases), each numbered once, from 0, in the order the switches name
// them in address order (at most kMaxInPlaceCases): the index of the body's
// table kSwitchAt, over which each switch's test and jump are made
// (emit_branch). Empty where no switch of the body goes on in place.
std::map<u32, u32> switch_numbers(const UnitCtx& u, const Region& r);
// Whether a call through CTR into large body r goes on in place at the
// entries where its functions may begin (enter_in_body, exits.cpp), over the
// body's kCallAt table.
bool calls_enter_in_place(const Region& r);

// The continuation at address t in region r (window w) for a transfer that
// has already made its budget test: a local jump, behind the window-edge
// exit for another window of the body, or the way out.
std::string continue_at(const Region& r, const Window& w, u32 t, const UnitCtx& u, const Labels& lab);

// A branch instruction with all its exits; taken_first: statements the
// taken way runs before its exit (a linked compare building its field).
void emit_branch(const UnitCtx& u, const Region& r, const Window& w, const Insn& in, std::string* out,
                 const Labels& lab, const std::string& cr_bit = std::string(),
                 const std::string& taken_first = std::string());

}  // namespace kt
