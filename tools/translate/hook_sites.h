// Native hook sites: the fixed guest addresses at which generated code calls
// into the native kernels. One table shared by the translator (which emits
// the calls), the kernels (native_block_entry dispatches on it), the
// replacement table and the tests.
//
// Three patterns:
//   BlockEntry  at a basic-block leader: charge `cost`, cpu.pc := site, and
//               when the blocks switch is on and native_block_entry(cpu,
//               site, cost) accepts, return from the block function.
//   DirectCall  after the block's charge (and, for floor, the instructions
//               before the site): cpu.pc := site; when the kernel accepts,
//               set dispatch_continue and return from the block function.
//   RecordCopy  after the last store of an iteration of a record-copy loop:
//               native_record_copy(cpu, src, dst, cnt), no result.
// At every site the translated instruction still follows the call, so a
// declining kernel (or a translation without hooks) behaves the same.
#pragma once

#include <cstddef>
#include <cstdint>

namespace hook_sites {

enum class Pattern : uint8_t { BlockEntry, DirectCall, RecordCopy };

enum class Kernel : uint8_t {
  EnvironmentEntry,  // paired_skinning_environment_entry(cpu, false)
  BlendStep,         // paired_skinning_blend_step
  TransformStep,     // paired_skinning_transform_step
  AccumulateStep,    // paired_skinning_accumulate_step
  Concat44,          // sdk_mtx44_concat
  VectorTransform,   // native_vector_transform(cpu, true)
  Floor,             // native_floor(cpu, true)
};

struct Site {
  uint32_t address;
  uint32_t window;  // the 128-byte window of the block function holding it
  uint32_t cost;    // BlockEntry: the charge at the site's leader (refunded)
  Pattern pattern;
  Kernel kernel;
  // DirectCall: the leader whose charge precedes the call, and that charge.
  uint32_t leader;
  uint32_t leader_cost;
};

inline constexpr Site kSites[] = {
    {0x8024BC48, 0x8024BC00, 41, Pattern::BlockEntry, Kernel::BlendStep, 0x8024BC48, 41},
    {0x8024C014, 0x8024C000, 20, Pattern::BlockEntry, Kernel::TransformStep, 0x8024C014, 20},
    {0x8024C244, 0x8024C200, 33, Pattern::BlockEntry, Kernel::AccumulateStep, 0x8024C244, 33},
    {0x8024C500, 0x8024C500, 2, Pattern::BlockEntry, Kernel::EnvironmentEntry, 0x8024C500, 2},
    // The environment loop's body block 0x8024C508-0x8024C5D8: 52 one-unit
    // instructions and the prefetch of the next input record (dcbt, 2 units)
    // at 0x8024C514, so 54. (A figure of 56 for this block, with 58 for a
    // pass from the head, cannot come from any one instruction in that slot:
    // none costs 4 units. The translated code is what the kernels must
    // match, so its charge stands.) This table is the one home of the
    // figure: the translator checks it against its own analysis of the
    // block, and the environment kernels charge from it (2 + 54 = 56 per pass
    // from 0x8024C500, 54 from 0x8024C508, nothing from 0x8024C518).
    {0x8024C508, 0x8024C500, 54, Pattern::BlockEntry, Kernel::EnvironmentEntry, 0x8024C508, 54},
    // Reached by falling through from 0x8024C514: not a leader, nothing charged here.
    {0x8024C518, 0x8024C500, 0, Pattern::BlockEntry, Kernel::EnvironmentEntry, 0x8024C508, 54},
    {0x802B4D08, 0x802B4D00, 65, Pattern::BlockEntry, Kernel::Concat44, 0x802B4D08, 65},
    {0x8028BEDC, 0x8028BE80, 0, Pattern::DirectCall, Kernel::VectorTransform, 0x8028BEDC, 31},
    {0x8028BF58, 0x8028BF00, 0, Pattern::DirectCall, Kernel::VectorTransform, 0x8028BF58, 31},
    // After the push of r1 at 0x8029D888 (charge 11 for the function's first block).
    {0x8029D88C, 0x8029D880, 0, Pattern::DirectCall, Kernel::Floor, 0x8029D888, 11},
};

// The ten record-copy loops: loop head, site (the last store of the
// iteration), exit, the window of the site and the three registers.
struct CopyLoop {
  uint32_t head;
  uint32_t site;
  uint32_t exit;
  uint32_t site_window;
  uint8_t src;
  uint8_t dst;
  uint8_t cnt;
};

inline constexpr CopyLoop kCopyLoops[] = {
    {0x8023DA4C, 0x8023DA80, 0x8023DA8C, 0x8023DA80, 11, 9, 10},
    {0x8023DAF0, 0x8023DB24, 0x8023DB30, 0x8023DB00, 11, 9, 10},
    {0x8023DCC4, 0x8023DCF8, 0x8023DD04, 0x8023DC80, 8, 9, 11},
    {0x8023DD2C, 0x8023DD60, 0x8023DD6C, 0x8023DD00, 10, 11, 7},
    {0x8023DE14, 0x8023DE48, 0x8023DE54, 0x8023DE00, 8, 9, 11},
    {0x8023DE80, 0x8023DEB4, 0x8023DEC0, 0x8023DE80, 10, 11, 7},
    {0x8024B138, 0x8024B16C, 0x8024B178, 0x8024B100, 9, 11, 10},
    {0x8024B238, 0x8024B26C, 0x8024B278, 0x8024B200, 9, 11, 10},
    {0x8024D468, 0x8024D49C, 0x8024D4A8, 0x8024D480, 11, 9, 10},
    {0x8024D92C, 0x8024D960, 0x8024D96C, 0x8024D900, 6, 9, 10},
};

// Budget units one iteration of a record-copy loop charges.
inline constexpr uint32_t kCopyLoopCost = 16;

inline constexpr const Site* find_site(uint32_t address) {
  for (const Site& s : kSites)
    if (s.address == address) return &s;
  return nullptr;
}

inline constexpr const CopyLoop* find_copy_site(uint32_t address) {
  for (const CopyLoop& l : kCopyLoops)
    if (l.site == address) return &l;
  return nullptr;
}

// Every site lies in its window and every loop's site is head + 0x34.
constexpr bool table_consistent() {
  for (const Site& s : kSites)
    if ((s.address & ~0x7Fu) != s.window) return false;
  for (const CopyLoop& l : kCopyLoops) {
    if (l.site != l.head + 0x34 || l.exit != l.head + 0x40) return false;
    if ((l.site & ~0x7Fu) != l.site_window) return false;
    if (l.src > 31 || l.dst > 31 || l.cnt > 31) return false;
  }
  return true;
}
static_assert(table_consistent());

}  // namespace hook_sites
