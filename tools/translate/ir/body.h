// The form of the bodies between the analysis and the printer: which
// windows a body holds, its labels, loop copies and flags, the body each
// direct call enters and what each entry loads. Everything here is known
// before any code of the body is printed.
#pragma once

#include <deque>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tools/translate/hook_sites.h"
#include "tools/translate/ir/program.h"

namespace kt {

// The native hook sites of a program, per slot (analysis/hooks.cpp plans
// them, backend/hooks.cpp prints their code).
struct HookAt {
  const hook_sites::Site* site = nullptr;      // pattern BlockEntry or DirectCall
  const hook_sites::CopyLoop* copy = nullptr;  // pattern RecordCopy
};

struct HookPlan {
  std::vector<HookAt> at;       // per slot (empty when hooks are off)
  std::vector<u8> unit_hooked;  // per unit: some slot of it has a hook
  std::vector<std::string> errors;
};

// The per-region form between the analysis and the C++: which windows a
// region body holds, and which of its addresses are jump targets (labels),
// known before any code is emitted.

constexpr u32 kMaxRegionWindows = 8;

// The most windows of one large body (cut_large_bodies): the host
// compiler's time on a body grows faster than its size.
constexpr u32 kMaxLargeWindows = 48;

// The most in-place cases of one body, over its returns' switches and its
// table switches together: the host compiler's work on a body grows with
// them. Far above what compiled code reaches; past it a return or switch
// leaves for the chunk dispatcher with every target.
constexpr size_t kMaxInPlaceCases = 512;

// A loop closed by a plain bdnz that CTR counts alone may run in a second
// form (plan_loop_version): its entry decides once, from CTR, the budget and
// the registers there, how many passes m can run with the back edge's budget
// test left out (every back edge taken before the m-th finds the budget
// above the stop, at `charge` units a pass at most) and whether every
// address of each access in `spans` over those m passes lies in cached RAM;
// then those passes run in the second form, where those accesses take RAM
// without the bound test, and the m-th back edge goes on in the first form
// with its test. Charges, slow paths and exits are the same in both forms.
struct LoopSpan {
  u32 addr = 0;    // the access
  u8 base = 0;     // the register whose value at the loop's entry the address starts from
  u32 offset = 0;  // the address in the first pass: base + offset
  s32 stride = 0;  // what every pass adds to the address
  u8 size = 0;     // bytes accessed
};
struct LoopVersion {
  bool on = false;
  u32 charge = 0;              // the most units one pass charges
  std::vector<LoopSpan> spans;
  bool unchecked(u32 a) const {
    for (const LoopSpan& s : spans)
      if (s.addr == a) return true;
    return false;
  }
};

// An inner loop of a region body emitted a second time, entered only at its
// head: the back edges of the loop jump into this copy, so the host compiler
// sees a loop with one entry (the original instructions are also entered
// from the body's switch at every slot, which hides the loop from its
// register allocator). Every exit of the copy continues in the original
// code, so both copies run the same templates in the same order.
//
// In a body with floating point the copy of a loop that holds floating-point
// instructions is also where those run on locals (`fp_locals`): the rest of
// such a body keeps the floating-point registers and the FPSCR in the record
// and stores every register write at once (on locals the switch over every
// slot multiplies the host compiler's work several times over), while the
// copy defers its writes with macros of its own, loads the floating-point
// locals at its entry label and writes everything back on every way out.
struct LoopCopy {
  u32 head = 0, back_edge = 0;  // [head, back_edge], the back edge a direct branch to head
  bool fp_locals = false;
  LoopVersion version;
};

// The register masks of the entry-load flow: the 32 GPRs in the low bits,
// then CR, XER and XER's carry as registers of their own: the locals cr,
// xer (whose CA bit is stale once a carrying instruction has run) and ca
// (CA's value, read from xer at the entry).
constexpr u64 kCrLocal = 1ull << 32, kXerLocal = 1ull << 33, kCaLocal = 1ull << 34;
constexpr u64 kCrXerLocals = kCrLocal | kXerLocal | kCaLocal;
inline u32 gprs_of(u64 m) { return static_cast<u32>(m); }

// The registers the entries of a body with loads at entries load: its own
// entries (leaders, window starts, its start) each, the others one set.
struct EntryLoads {
  u32 body = 0;
  bool routine = false;
  std::vector<std::pair<u32, u32>> own;  // entry address, GPR mask
  u32 others = 0;                        // the GPR mask of the shared entry
  bool has_others = false;
};

// A body whose entries load only what they need (loads_at_entries,
// plan_entry_loads): per slot, what it needs at its entry, whether it is an
// entry of its own and which write-back set its code stores; the distinct
// sets once per body (each printed as a macro of its own in front of the
// body, which every write-back of the slots names).
struct EntryForm {
  bool on = false;
  std::vector<u64> need;     // per slot: registers needed at its entry (GPRs, CR, XER)
  std::vector<u64> copy_need;  // per loop copy: the same, anywhere in the copy
  std::vector<u32> copy_sets;  // per loop copy: the GPRs its write-back stores (GUEST_WB_C<n>)
  // per slot (large bodies): the GPRs its write stores in the record at
  // once, so that the calls of a loop after it need not store them
  std::vector<u32> write_through;
  // per slot: the GPRs some flagged member needs (flagged) whose local must
  // hold its value from the slot on, because a return to that member with
  // its flag set may follow before the register is written
  std::vector<u32> flag_holds;
  std::vector<u32> flagged;  // return addresses whose call sets bit k of calls_made (k: index here), ascending
  std::vector<u8> own;       // per slot: an entry of its own (a leader, a window start, the start)
  std::vector<int> set_of;   // per slot: index into sets where it may write back, else -1
  std::vector<u64> sets;     // the distinct write-back sets (GPRs, CR, XER), in slot order of first use
  u64 others = 0;            // what the shared entry loads (GPRs, CR, XER)
  // per return address taken in place: what its flow counts as written
  // (the call's slot's and the callee's volatile registers); a return in
  // place stores the rest of its write-back set first
  std::map<u32, u64> return_keeps;
  EntryLoads loads;          // the entries and what each loads (the manifest's entry_loads)
};

// At most this many return addresses of a body have a flag (EntryForm::
// flagged): the bits of one local.
constexpr size_t kMaxReturnFlags = 64;

// The GPRs a nested call's callee may write when nothing is known of it.
constexpr u32 kAllGprs = ~0u;

// The reloads of a deferring body: GUEST_RL (every GPR the body or its loop
// copies read or write) after the slow paths and every call it knows
// nothing of, and after each nested direct call the set of those its
// callee may write that the code after it needs (reload_name(k)).
struct Reloads {
  u32 all = 0;
  std::vector<u32> sets;        // the distinct sets after nested calls, in slot order of first use
  std::map<u32, int> at_call;   // call address -> index into sets
};

// A compare whose field its branch, a few slots on, reads (plan_cr_links):
// the compare's slot prints the slots between and the branch itself on the
// compare's operands and
// builds the field only where it is live (every write-back of the taken way,
// the jumps where the field is live), falling through past the branch. The
// branch's own slot stays as it is for the entries there.
struct CrLink {
  bool fused = false;
  u8 between = 0;            // slots between the compare and its branch, printed again before it
  u8 after = 0;              // slots past the branch printed again on the way on, up to where the field is dead
  u8 taken_after = 0;        // the same from the target of a plain jump forward
  bool build_taken = false;  // the taken way jumps inside the body, where the field is live
  bool build_on = false;     // the field is live past the branch
};

// Lazy CR over the flow of a large body whose entries load what they need
// (plan_cr_links): per slot the kind of each CR field where the slot starts
// (kCrBuilt: in the local cr; kCrSigned, kCrUnsigned: a compare of that kind
// pending in the field's operand locals, crfa<n> and crfb<n>) and the fields
// the slot builds: at its start (it reads CR as CR, changes SO, or may write
// back where its write-back does not build them), on its way on to the next
// slot, and on its taken jump inside the body (where the target's kind
// differs and the field is live there).
constexpr u8 kCrBuilt = 0, kCrSigned = 1, kCrUnsigned = 2;
struct CrFlowSlot {
  u8 in[8] = {};
  u8 out[8] = {};         // the kinds after the slot (on both ways of a branch)
  u8 first = 0;           // masks of fields, bit n for field n
  u8 on = 0;
  u8 taken = 0;
  u8 hand = 0;            // on the taken jump into a loop copy: handed to the copy's own pending locals
  bool compare = false;   // the slot's compare is left pending
  bool record = false;    // the slot's record form leaves field 0 pending (its result against 0, signed)
};
// The mask of the fields pending in kinds k.
inline u8 cr_pending(const u8* k) {
  u8 m = 0;
  for (int f = 0; f < 8; ++f)
    if (k[f] != kCrBuilt) m |= static_cast<u8>(1u << f);
  return m;
}
// Whether the code of slot c may build a field: one is pending where it
// starts or ends (its write-backs and the window-edge exit behind it build
// them), or it builds one on a way.
inline bool cr_flow_builds(const CrFlowSlot& c) {
  return (cr_pending(c.in) | cr_pending(c.out) | c.first | c.on | c.taken) != 0;
}

struct Region {
  u32 start = 0, end = 0;             // [start, end): consecutive code windows of one unit
  std::vector<const Window*> windows;
  std::set<u32> labels;               // addresses some transfer of the body jumps to
  std::vector<LoopCopy> copies;       // inner loops with a single-entry copy
  std::map<u32, size_t> copy_at;      // head address -> index into copies
  bool returns_in_place = false;      // returns to link-set members inside the body jump there (local_returns)
  std::set<u32> dispatched;           // returns and switches past the body's in-place cases (plan_in_place_cases)
  std::set<u32> inlined;              // loop-function heads whose loop runs in a copy instead
  bool deferred = false;              // register writes stay in locals (GUEST_WB writes them back)
  bool fp = false;                    // holds floating-point instructions
  bool routine = false;               // a small routine's own body (Program::routines), entered by direct calls only
  EntryForm entry;                    // loads at entries: what each entry loads and each write-back stores
  Reloads reload;                     // a deferring body: what GUEST_RL and the reloads after its nested calls load
  std::vector<CrLink> cr_links;       // per slot with entry loads and lazy CR (plan_cr_links), else empty
  std::vector<CrFlowSlot> cr_flow;    // per slot of a large body or a small routine's own body with entry loads
                                      // and lazy CR, else empty
  bool large = false;                 // a large body: entered only at its entries, from the chunk loop
  bool inline_form = false;           // a routine's own body printed as the code its inlined calls run (emit_region)
  std::set<u32> inline_sites;         // the calls whose callee's code runs here (plan_body_inlines, inline_call_at)
  bool plain = false;                 // the own body of a window a large body holds: no loop copies, no entry loads
                                      // (its loops that a copy would hold run in place, as in the copy)
  std::set<u32> entries;              // a large body: the addresses it is entered at; a routine's own body: its start
  std::set<u32> call_entries;         // the entries where a function may begin (call targets, past a return or jump),
                                      // where calls through CTR into the body go on in place (enter_in_body)
  bool contains(u32 a) const { return a - start < end - start; }
};

// The body that a direct call enters by a direct host call: the small
// routine's own body where its target has one, else the body of its
// target's window (none where that window has none).
struct CallTarget {
  u32 body = 0;          // start of the body entered, 0 for none
  bool routine = false;  // a small routine's own body
  bool large = false;    // a large body (at one of its entries)
};

// A leaf routine whose code the direct calls of it run in the caller's
// body (plan_inline_calls): the small routine [start, end] (end its
// return), the GPRs its code reads or writes and those it writes, and of
// the locals cr, xer and ca (kCrLocal, kXerLocal, kCaLocal), which its code
// takes all three (the write-backs of its loop copies store CR and XER,
// its reloads read them again), those it writes.
struct InlineRoutine {
  u32 start = 0, end = 0;
  u32 gprs = 0, writes = 0;
  u64 cr_xer_writes = 0;
};

// The longest routine a call runs in place of its own body's call, and
// the most instructions of such routines one body runs in place (the
// host compiler's work on a body grows faster than its size; a full large
// body holds 1,536 slots).
constexpr u32 kMaxInlineInsns = 320;
constexpr u32 kMaxInlinedPerBody = 512;

// The bodies of every unit, planned before any is printed.
struct BodyPlan {
  // Window start -> (window end, start of the body that holds it), over
  // every unit (empty with regions off): where a direct call enters.
  std::map<u32, std::pair<u32, u32>> windows;
  // With large bodies: window start -> (window end, start of the large body
  // that holds it), and every entry of every large body (the chunk loop
  // enters the large body there, the window's own body anywhere else).
  std::map<u32, std::pair<u32, u32>> large_windows;
  std::set<u32> large_entries;
  // The addresses whose leave record (GuestLeave) the chunk file holding
  // them defines: where a direct branch or the fall-through at a unit's end
  // leaves for another unit, in a block a link may enter directly, in a
  // unit with a file of its own; empty with regions off. An exit to one of
  // them names its record.
  std::set<u32> leave_records;
  // The small routines (Program::routines) that direct calls enter through a
  // body of their own, over every unit.
  std::set<u32> routine_bodies;
  // Per slot, the body its direct call enters (analysis/calls.cpp, once):
  // from a body that does not hold the target (`any`), and from a cut body
  // (`cut`: none where the target lies in the caller's own body, so that the
  // call is a jump inside it).
  std::vector<CallTarget> call_any, call_cut;
  // Per slot, for a direct call a body may make as a nested host call: the
  // GPRs the run of its callee may write before the call comes back at its
  // return address (callee_writes; kAllGprs where the analysis cannot tell).
  std::vector<u32> call_writes;
  // Per slot: a direct call whose callee's code runs in the caller's body
  // (plan_inline_calls; none with --inline-routines=off), and those
  // callees by their start.
  std::vector<u8> inline_call;
  std::map<u32, InlineRoutine> inline_routines;
};

// The bodies of one unit, planned before any code is printed: its cut
// bodies with their facts, and the small routines' own bodies (whose
// windows, named by no table, live here).
struct UnitBodies {
  std::vector<Region> regions;
  std::vector<Region> large;  // the large bodies (none with large bodies off)
  std::vector<Region> routines;
  std::deque<Window> routine_windows;
};

// What the planning of every unit decided that the manifest lists.
struct BodyRecords {
  std::set<u32> inlined_loops;        // loop-function heads whose loop runs in a loop copy instead
  std::map<u32, u32> loop_copies;     // head -> back edge of every loop copy
  std::set<u32> loop_versions;        // heads of the loop copies and loop functions with a second form (LoopVersion)
  std::set<u32> dispatched;           // returns and switches past a body's in-place cases
  std::set<u32> cr_links;             // compares linked to their branch (plan_cr_links)
  std::set<u32> cr_pending;           // compares left pending over a large or routine body's flow (plan_cr_links)
  std::set<u32> write_through;        // slots of large bodies whose register writes store the record at once
  std::set<u32> inlined_calls;        // calls whose callee's code runs in some body that makes them (inline_sites)
  struct Large {
    u32 start, end;
    std::vector<u32> entries;
  };
  std::vector<Large> large;           // the large bodies, in address order
};

struct UnitCtx {
  const Program& p;
  u32 unit;
  u32 start, end;
  const HookPlan& hooks;
  bool fp_locals;  // floating-point registers and FPSCR in locals
  bool tables;     // switches through a table link in place inside their body (body_switch)
  bool ctr_calls;  // calls through CTR nest inside their chunk (ctr_call_nests)
  bool lazy_cr;    // a compare and the branch after it become a host compare and jump (plan_cr_links)
  bool cr_flow;    // with lazy_cr, record forms (and compares) pending over a large or routine body's flow (plan_cr_links)
  bool cr_flow_compares;  // with cr_flow, compares pending over the flow too, instead of linked to their branch
  bool large_bodies;  // integer code also in large bodies, entered only at their entries
  const BodyPlan& plan;
};

// An instruction the translator has no translation for.
struct UntranslatedInsn {
  u32 address;
  u32 word;
  std::string text;  // disassembly
};

// One slot of a body whose entries load only what they need (emit_region):
// the slot's text and the registers its code spelled and set while it was
// printed, which the printer checks against the facts the entry loads were
// planned from (body_facts).
struct SlotPiece {
  u32 addr = 0;
  std::string text;
  u32 uses = 0, defs = 0;  // registers read, registers written
  bool write_back = false;  // the text may write the locals back (GUEST_WB)
  u32 kills = 0;            // registers every path through the slot writes (or reloads)
  u32 then = 0;             // a loop call: where the body goes on after the loop
  u32 run_last = 0;         // the last slot of the run of accesses whose copy the text holds (0: none)
};


}  // namespace kt
