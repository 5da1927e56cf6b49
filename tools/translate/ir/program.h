// The translator's view of a guest program: the DOL's text sections laid
// over the translated code ranges, decoded word by word, and the analysis
// (units, windows, leaders, charges, link sets, loops, time-base waits).
#pragma once

#include <functional>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "recompiled/recompiled.h"
#include "shared/dol_format.h"
#include "tools/translate/isa/decode.h"
#include "tools/translate/isa/semantics.h"

namespace kt {

// The code ranges and table sizes are the runtime's (recompiled/recompiled.h):
// the translator lays its units and windows over exactly those.
constexpr u32 kCodeBase = kInitRegionStart;  // first translated address
constexpr u32 kInitEnd = kInitRegionEnd;     // one past the init region
constexpr u32 kCodeEnd = kTextEnd;           // one past the text range
constexpr u32 kChunkBytes = kChunkSize;
constexpr u32 kChunks = kChunkCount;
constexpr u32 kUnits = kChunks + 1;      // unit 0 = init chunk, unit 1 + k = chunk k
constexpr u32 kSlots = (kCodeEnd - kCodeBase) / 4;
constexpr u32 kTableEntries = kBlockTableSize;
constexpr u32 kWindowCount = kGuestWindows;
static_assert(kInitRegionEnd == kTextStart, "the chunks start where the init region ends");

inline u32 slot_of(u32 addr) { return (addr - kCodeBase) >> 2; }
inline u32 addr_of(u32 slot) { return kCodeBase + slot * 4; }
inline bool in_code_range(u32 addr) { return addr - kCodeBase < kCodeEnd - kCodeBase; }

// Unit (init chunk or chunk k) of an address in the code ranges.
u32 unit_of(u32 addr);
u32 unit_start(u32 unit);
u32 unit_end(u32 unit);  // one past the unit's last instruction

struct Window {
  u32 start;  // first address
  u32 end;    // one past the last slot
  u32 unit;
  u32 table_index;
  bool has_code;  // holds code or an illegal word, so it has a block function
};

// Every window of the layout, in address order (23,677).
std::vector<Window> layout_windows();

// Block-table entry for a window start; kTableEntries for the null entries.
u32 table_index_of(u32 addr);

struct LoopInfo {
  u32 head;       // H, target of the back edge
  u32 back_edge;  // B, the closing conditional branch
  u32 charge;     // units of H..B
};

enum class LoopPolicy { None, Default, All };

using TraitsFn = std::function<TemplateTraits(const Insn&)>;

// A branch through CTR whose CTR comes from a table of addresses in the
// DOL's data, indexed under an unsigned bound check (the compiler's switch):
// the table's entries, in table order, are the places it can reach. The
// table is only read to know which targets to expect: the emitted code
// compares the loaded value, so a table changed at run time still goes
// where the guest says.
struct JumpTable {
  u32 bctr;    // address of the bcctr
  u32 table;   // address of the table's first entry
  bool relative = false;  // entries are offsets from the table's address
  std::vector<u32> targets;  // one per index 0..bound
};

// A return through the link register (bclr, blrl) and the members of its
// unit's link set that it may go back to in place: a member after a direct
// call `bl T` when the return is reachable from T by the flow inside the
// unit (fall-through, direct branches, tail calls by `b` included, a call's
// fall-through to its return address, switch-table targets; a bctr without
// a table, rfi and the unit's end stop it), and every member after a call
// whose target is not known (bctrl, blrl). A member after a call into
// another unit is in no set: that callee returns from its own unit. Any
// subset of the members is correct (a return to any other member leaves for
// the chunk dispatcher, which follows its link set); the emitter takes this
// one set for both the return's switch and the flow behind the entry loads.
//
// A set is at most kMaxReturnSetMembers long: a return that more members
// may reach (the cap lies far above what compiled code reaches) keeps an
// empty set and is marked capped, so it always leaves for the dispatcher,
// as its returns to members outside a body do anyway. That bounds the
// lists, the manifest and the return's switch by the unit's size.
constexpr size_t kMaxReturnSetMembers = 256;
struct ReturnSet {
  u32 ret;                   // address of the bclr
  std::vector<u32> targets;  // link-set members, ascending (empty when capped)
  bool capped = false;       // more than kMaxReturnSetMembers members: none taken in place
};

// Bytes of one DOL section, text or data, as the file holds them.
struct DolBytes {
  u32 address;
  std::vector<u8> bytes;
};

// The longest small routine (Program::routines), and the longest one that
// makes no call (a leaf helper such as the compiler's 64-bit division, which
// callers in other chunks enter through a host function of its own instead
// of a large body's entry).
constexpr u32 kMaxRoutineInsns = 24;
constexpr u32 kMaxLeafRoutineInsns = 320;

// Program::nested_call's kinds.
constexpr u8 kNestedAcross = 1;
constexpr u8 kNestedInChunk = 2;

// The kinds of the edges of a slot's successor list (Program::succ): the
// next slot where control runs on (a not-taken branch included), a direct
// branch's target, a switch table's targets, a direct call's target, and a
// call's return address.
enum class EdgeKind : u8 { Fall, Branch, Table, Call, CallReturn };
struct Successor {
  u32 slot;
  EdgeKind kind;
};

struct Program {
  std::vector<u32> words;   // per slot
  std::vector<u8> code;     // per slot: valid instruction from a text section
  std::vector<u8> illegal;  // per slot: text word that decodes to no instruction
  std::vector<Insn> insns;  // per slot (decoded; Invalid when not code)
  u32 entry = 0;
  u32 text_words_outside = 0;  // text words outside the translated ranges (not translated)
  std::vector<DolBytes> sections;  // every non-empty section of the DOL

  // analysis
  std::vector<u8> units;         // per slot
  std::vector<u8> fallback;      // per slot
  std::vector<u8> leader;        // per slot
  std::vector<u32> charge;       // per slot (meaningful at leaders)
  std::vector<u8> tb_wait;       // per slot: a time-base wait branch
  // Where control may go next from each slot (the flow, analysis/flow.cpp):
  // the successors of slot s are succ[succ_start[s] .. succ_start[s + 1]).
  std::vector<u32> succ_start;
  std::vector<Successor> succ;
  // Per slot: a direct call that a body may make as a nested host call and
  // continue after in place (recompiled/chunk_runner.cpp), its return
  // address in the caller's unit. kNestedAcross: to another unit, neither
  // the target nor the return address in a block that a link may not enter
  // directly (shared/link_blocks.h). kNestedInChunk: to the caller's own unit
  // (made so where the target lies in another body). Calls through CTR
  // are decided at run time (ctr_call_nests, emit_branch).
  std::vector<u8> nested_call;
  // Direct call targets that begin a small routine, to the address of its
  // return: straight code of at most kMaxRoutineInsns instructions (of
  // kMaxLeafRoutineInsns where it makes no call) up to an
  // unconditional blr that no branch before it passes, whose branches stay
  // inside it (conditional returns included), with no branch but those and
  // direct calls, no system, floating-point or fallback instruction, no
  // loop function and no time-base wait.
  std::map<u32, u32> routines;
  std::vector<std::vector<u32>> link_sets;  // per unit, sorted
  std::vector<ReturnSet> return_sets;       // every return, by address
  std::vector<int> return_set_at;           // per slot: index into return_sets or -1
  std::vector<JumpTable> jump_tables;      // by bctr address
  std::vector<int> jump_table_at;          // per slot: index into jump_tables or -1
  std::vector<LoopInfo> qualifying_loops;   // every loop that could have a loop function
  std::vector<LoopInfo> loops;              // the chosen ones
  std::vector<int> loop_at_head;            // per slot: index into loops or -1
  std::vector<Window> windows;
  LoopPolicy policy = LoopPolicy::Default;  // the loop-function policy the analysis applied
};

// Loads a DOL image after dol_check_translatable (tools/translate/dol_limits.h):
// not a disc image, sections within the file and guest RAM, not overlapping,
// text sections 4-aligned, some text in the code ranges. Text words inside
// the code ranges become code when they decode to an instruction and illegal
// words otherwise.
bool program_load_dol(const u8* data, u64 size, Program* prog, std::string* error);

// Reads the big-endian word at guest address addr from the DOL's sections;
// false when no section holds all four bytes.
bool program_read_word(const Program& p, u32 addr, u32* out);

// The successor list of slot s.
inline std::span<const Successor> successors(const Program& p, u32 s) {
  return {p.succ.data() + p.succ_start[s], p.succ.data() + p.succ_start[s + 1]};
}

// Runs the analysis. traits classifies the templates.
void program_analyse(Program* prog, const TraitsFn& traits, LoopPolicy policy);

}  // namespace kt
