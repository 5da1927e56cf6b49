// The cut of each unit into bodies (regions of up to eight windows, or one
// window each), the small routines' own bodies, and the facts of a body the
// printer reads: labels, returns taken in place, switches, loop copies.
#pragma once

#include <deque>
#include <map>
#include <set>
#include <vector>

#include "tools/translate/ir/body.h"

namespace kt {

// Where a taken direct branch at a (target t) goes inside region r.
enum class Transfer { Leave, WaitExit, SameWindow, Region, Chunk };
Transfer classify_transfer(const UnitCtx& u, const Region& r, const Window& w, u32 a, u32 t);

// The link-set members inside body r that the return at slot s goes back to
// in place, ascending (empty for every other slot and in bodies that leave
// every return to the dispatcher).
std::vector<u32> local_returns(const UnitCtx& u, const Region& r, u32 s);
// Whether a switch of body r may go on at its table target t in place (a
// link in place, emit_branch).
bool switch_links_to(const Region& r, u32 t);
// The targets of table jt that a switch of body r goes on at in place
// (switch_links_to), ascending, each once.
std::set<u32> switch_cases(const Region& r, const JumpTable& jt);
// The table of the bctr at slot s when some of its targets lie in body r
// and may be linked to in place, else nullptr.
const JumpTable* body_switch(const UnitCtx& u, const Region& r, u32 s);

// Whether the call through CTR at slot s is made in place where its target
// lies in its unit at run time (ctr_calls: the translation's option).
bool ctr_call_nests(const Program& p, bool ctr_calls, u32 s);
// Whether such a call is also made in place where its target lies in
// another unit at run time: its return address in a block a link may enter
// directly, as for a direct call to another unit.
bool ctr_call_crosses(const Program& p, bool ctr_calls, u32 s);

// Cuts the code windows of a unit into regions of at most kMaxRegionWindows
// consecutive windows (one window each when regions are off).
// With large bodies (large) each integer window is a body of its own and
// floating-point windows are cut among themselves.
std::vector<Region> cut_regions(const Program& p, u32 unit, bool on, bool large);
// Whether window w holds a floating-point instruction.
bool window_has_fp(const Program& p, const Window& w);
// The targets of direct branches and calls from another unit.
std::set<u32> foreign_branch_targets(const Program& p);
// Cuts the integer code windows of a unit into large bodies (at most
// kMaxLargeWindows windows each), each with its entries (foreign: from
// foreign_branch_targets).
std::vector<Region> cut_large_bodies(const Program& p, u32 unit, const std::set<u32>& foreign);
// Window start -> (window end, start of its body), over every unit's cut.
std::map<u32, std::pair<u32, u32>> plan_bodies(const std::vector<std::vector<Region>>& cuts, bool on);
// The start of the body whose window holds t, or 0.
u32 body_holding(const std::map<u32, std::pair<u32, u32>>& bodies, u32 t);
// The unit's bodies from its cut, with their facts.
std::vector<Region> plan_regions(const UnitCtx& u, std::vector<Region> out, bool on);
// The bodies of the unit's small routines that direct calls enter: each the
// routine's slots alone, in a window of its own (kept in *windows) that the
// tables never name.
std::vector<Region> plan_routine_bodies(const UnitCtx& u, std::deque<Window>* windows);
// The window of body r that holds a.
const Window& window_of(const Region& r, u32 a);

}  // namespace kt
