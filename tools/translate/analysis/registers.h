// Which registers each entry of a body loads and each write-back stores: the
// flow of the body's slots and loop copies (fall-through, direct branches,
// returns to the members of their return sets, switch targets, the way on
// after a loop function, the ways into and out of the copies), solved once.
#pragma once

#include <vector>

#include "tools/translate/ir/body.h"

namespace kt {

// Whether body r loads only what its entries need (a body without floating
// point, without copies on floating-point locals and without hook sites).
bool loads_at_entries(const UnitCtx& u, const Region& r);

// What one slot of a body with loads at entries reads, writes and may
// write back, from its instruction's semantics row and the body's form
// (before anything is printed).
struct SlotFacts {
  u32 addr = 0;
  u32 uses = 0, defs = 0;   // GPR locals read, GPR locals written
  u32 kills = 0;            // registers every path through the slot writes (or reloads)
  bool write_back = false;  // its code may write the locals back (GUEST_WB)
  // every write-back of its code comes before its GPR writes (a load's slow
  // path): the write-back stores the GPRs it writes only where they are
  // dirty before it
  bool writes_after_write_back = false;
  u32 then = 0;             // a loop call: where the body goes on after the loop
  // CR and XER as the flow's two registers more (kCrLocal, kXerLocal): the
  // ones its code reads, writes, and writes on every path (or reloads).
  // kCaLocal among the defs: a carrying instruction that leaves CA apart
  // from xer (carry_apart; a write-back after it merges ca); ca_merged: one
  // that leaves xer's CA bit current (a carrying instruction that merges,
  // mtxer, mcrxr).
  u64 cr_xer_uses = 0, cr_xer_defs = 0, cr_xer_kills = 0;
  bool ca_merged = false;
};

// Whether the code of in reads or writes the local cr (kCrLocal) and the
// locals xer and ca (kXerLocal), from its semantics row: compares and
// record forms read SO, carrying instructions read or set CA, the o-forms
// set OV and SO, the CR operations, mfspr/mtspr of XER, mcrxr, stwcx. and
// the string forms' byte counts, conditional branches their CR bit. A
// fallback leaves everything to the runtime behind a write-back.
u64 insn_cr_xer_read(const Insn& in);
u64 insn_cr_xer_written(const Insn& in);

// Whether the template of an integer load of this kind writes its GPRs
// after its one write-back (the slow path before the access) and on every
// path: the byte, halfword and word loads, with update and indexed forms.
bool loads_after_write_back(Op op);

// The slots of body r in order, every register the body and its loop
// copies write, and the ones the copies read or write.
struct BodyFacts {
  std::vector<SlotFacts> slots;
  u32 writes = 0;
  u32 copy_regs = 0;
  std::vector<u32> copy_writes;  // per loop copy: the GPRs it writes
  u64 copy_cr_xer = 0;  // CR and XER where the copies write them
};
BodyFacts body_facts(const UnitCtx& u, const Region& r);

// The entry loads and write-back sets of body r from its facts: what every
// slot needs at its entry and stores where it may write back, one set per
// distinct store.
EntryForm plan_entry_loads(const UnitCtx& u, const Region& r, const BodyFacts& facts);

// The GPRs a deferring body's GUEST_RL reloads: every register its slots
// and its loop copies read or write.
u32 reload_set(const BodyFacts& facts);

// Plans the reload set of each deferring body (Region::reload) and the
// entry form of each body that loads only what its entries need (the others
// keep r.entry.on clear).
void plan_entry_forms(const UnitCtx& u, std::vector<Region>& bodies);

}  // namespace kt
