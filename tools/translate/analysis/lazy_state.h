// State the printer keeps out of the record between instructions: carry
// links (CA left in the local ca from a writer to its reader) and the kinds
// of the CR fields a loop copy leaves pending.
#pragma once

#include "tools/translate/ir/body.h"

namespace kt {

// The slot of the writer the reader at slot s takes CA from, or -1; lo is
// the first slot of the window or copy being printed.
s64 carry_source(const UnitCtx& u, u32 s, u32 lo);
// Whether the writer at slot s leaves CA in ca alone for its reader, inside
// slots [lo, hi).
bool carry_to_reader(const UnitCtx& u, u32 s, u32 lo, u32 hi);

// Lazy CR in the copies of a body without floating point: a compare leaves
// its operands pending (guest_locals.h) and a branch on one of its bits
// tests them. What is known of each field along the copy's text: built (in
// cr), pending from a compare of known kind, or either (after a label, where
// the back edge joins the entry).
enum class CrField { Built, Signed, Unsigned, Either };

}  // namespace kt
