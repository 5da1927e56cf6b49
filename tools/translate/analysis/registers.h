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
  u32 then = 0;             // a loop call: where the body goes on after the loop
};

// The slots of body r in order, every register the body and its loop
// copies write, and the ones the copies read or write.
struct BodyFacts {
  std::vector<SlotFacts> slots;
  u32 writes = 0;
  u32 copy_regs = 0;
};
BodyFacts body_facts(const UnitCtx& u, const Region& r);

// What the entry-load pass decided for each slot of a body.
struct EntryFacts {
  std::vector<u32> need;        // registers needed at the slot's entry
  std::vector<u32> write_back;  // registers its GUEST_WB stores, where it may write back
  std::vector<u8> own;          // the slot is an entry of its own (a leader, a window start, the start)
  EntryLoads loads;             // the entries and what each loads (the manifest's entry_loads)
};

EntryFacts plan_entry_loads(const UnitCtx& u, const Region& r, const BodyFacts& facts);

}  // namespace kt
