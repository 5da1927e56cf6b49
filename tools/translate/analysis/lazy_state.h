// State the printer keeps out of the record between instructions: carry
// links (CA left in the local ca from a writer to its reader) and the kinds
// of the CR fields a loop copy, a linked compare or a large body's flow
// leaves pending.
#pragma once

#include "tools/translate/ir/body.h"

namespace kt {

// The slot of the writer the reader at slot s takes CA from, or -1; lo is
// the first slot of the window or copy being printed.
s64 carry_source(const UnitCtx& u, u32 s, u32 lo);
// Whether the writer at slot s leaves CA in ca alone for its reader, inside
// slots [lo, hi).
bool carry_to_reader(const UnitCtx& u, u32 s, u32 lo, u32 hi);
// Whether the writer at slot s, in code that defers its writes, leaves CA
// in ca alone without merging it into xer: its carry is replaced by another
// carrying instruction a few slots on, inside [lo, hi), with only integer
// templates and plain loads and stores between (which write back on their
// slow paths alone, merging ca there). Not for a writer linked to its
// reader (carry_to_reader).
bool carry_apart(const UnitCtx& u, u32 s, u32 lo, u32 hi);
// Whether the CA reader at slot s may run while a writer before it leaves
// CA apart (the nearest writer before it in its run of integer templates
// and plain accesses does): it then takes CA from ca.
bool carry_after_apart(const UnitCtx& u, u32 s, u32 lo, u32 hi);

// Lazy CR in the copies of a body without floating point: a compare leaves
// its operands pending (guest_locals.h) and a branch on one of its bits
// tests them. What is known of each field along the copy's text: built (in
// cr), pending from a compare of known kind, or either (after a label, where
// the back edge joins the entry).
enum class CrField { Built, Signed, Unsigned, Either };

// Compares linked to their branch in the bodies whose entries load what they
// need (lazy_cr on): a compare followed by a conditional branch on a bit of
// its field (LT, GT or EQ, no CTR, no link), both in one window with the
// slot after the branch, with at most a few slots between that touch neither
// CR nor XER beyond the carry-free integer templates and the plain integer
// loads and stores, captures its operands, prints those slots again and the
// branch itself on the operands, and goes on past the branch. A write-back
// of a slot between (a slow path) builds the field first. Every write-back
// on the branch's taken way (a budget stop, a window edge's exit, a way out
// of the body) builds the field first; the jumps inside the body and the
// way on past the branch build it only where it is live: where some path
// from there reads CR, may write the record back or leaves the body before
// a compare or record form writes the field again. Where a few slots past
// the branch (or from the target of a plain jump forward in the window)
// that could stand between (leaders too) lead to where the field is dead,
// that way prints them again the same way and goes on there, unbuilt. Every slot stays an entry of its own with the field in cr (the
// branch's own slot tests cr for the entries there), so no kind is ever
// tested at run time. Fills r.cr_links per slot, or leaves it empty.
// A large body (entered only at its entries) with cr_flow gets the kinds
// over its flow besides (r.cr_flow, CrFlowSlot): record forms (and with
// cr_flow_compares the compares, instead of their links) leave their field
// pending across joins where every way there agrees on its kind, where
// some way drops the field unbuilt; the fields are built where the ways
// disagree and it is live, before CR is read as CR or SO changes, and in
// every write-back. Planned before the entry loads (plan_entry_forms),
// which take the slots that may build a field as reading and writing cr.
void plan_cr_links(const UnitCtx& u, std::vector<Region>& bodies);
// The CR fields loop copy n of body r keeps pending in its own locals
// (cra<f>, crb<f>, crk<f>): those its compares write and, with lazy CR, field
// 0 where it holds an integer record form (copy_record_pends). None in a copy
// on floating-point locals or of a body that stores every write at once.
u32 copy_lazy_fields(const UnitCtx& u, const Region& r, size_t n);
// Whether an integer record form in a loop copy whose pending fields are
// those of mask fields leaves field 0 pending (with lazy CR: its template
// sets CR0 from its result alone, and never leaves).
bool copy_record_pends(const UnitCtx& u, const Insn& in, u32 fields);
// Whether CR field f is dead at address a of body r: on the straight run of
// slots from a, a compare into f (or a record form, for field 0) comes
// before anything that reads CR or may write the record back.
bool cr_field_dead(const UnitCtx& u, const Region& r, u32 a, int f);

}  // namespace kt
