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

// What the entry-load pass decided for each slot of a body.
struct EntryFacts {
  std::vector<u32> need;        // registers needed at the slot's entry
  std::vector<u32> write_back;  // registers its GUEST_WB stores, where it may write back
  std::vector<u8> own;          // the slot is an entry of its own (a leader, a window start, the start)
  EntryLoads loads;             // the entries and what each loads (the manifest's entry_loads)
};

// slots: the body's slots in order with what each spells and writes;
// writes: every register the body and its copies write; copy_regs: the
// ones the copies read or write.
EntryFacts plan_entry_loads(const UnitCtx& u, const Region& r, const std::vector<SlotPiece>& slots, u32 writes,
                            u32 copy_regs);

}  // namespace kt
