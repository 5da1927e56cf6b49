// The program-level analysis passes in the order program_analyse runs them
// (analysis/analyse.cpp); each fills its part of Program.
#pragma once

#include <vector>

#include "tools/translate/ir/program.h"

namespace kt {

// flow.cpp: leaders (block starts, switch-table targets included), the
// charge of each block, and every slot's successor list.
void plan_leaders(Program* p);
void plan_charges(Program* p);
void plan_successors(Program* p);

// switch_tables.cpp: the table behind the bctr at slot s, if its CTR comes
// from the compiler's switch pattern.
bool recognise_table(const Program& p, u32 s, JumpTable* out);

// calls.cpp: link sets, return sets (over the successor lists), the calls
// made as nested host calls, and the small routines at call targets.
void plan_link_sets(Program* p);
void plan_return_sets(Program* p);
void plan_nested_calls(Program* p);
void plan_routines(Program* p);

// loops.cpp: time-base waits, qualifying loops and the loop functions the
// policy chooses.
void plan_loops(Program* p, const std::vector<u8>& may_leave, LoopPolicy policy);

}  // namespace kt
