// The 128-byte blocks of the translated code that a dispatch chain link may
// enter without a fresh dispatch: those holding no replacement-table entry
// and no address the frame runner acts on (shared/guest_fixed_entries.h).
// A link to any other address goes through the full dispatch and decision.
#pragma once

#include "shared/guest_code_ranges.h"
#include "shared/guest_fixed_entries.h"

namespace link_blocks_detail {

constexpr u32 kFirstBlock = kInitRegionStart >> 7;
constexpr u32 kBlocks = ((kTextEnd - 1) >> 7) - kFirstBlock + 1;
constexpr u32 kWords = (kBlocks + 63) / 64;
static_assert(kInitRegionEnd == kTextStart, "the two translated ranges are contiguous");

struct Bits {
  u64 words[kWords];
};

constexpr void mark(Bits& bits, u32 first, u32 last) {
  if (last < kInitRegionStart || first >= kTextEnd) return;
  const u32 lo = (first < kInitRegionStart ? kInitRegionStart : first) >> 7;
  const u32 hi = (last >= kTextEnd ? kTextEnd - 1 : last) >> 7;
  for (u32 b = lo; b <= hi; ++b) bits.words[(b - kFirstBlock) >> 6] |= u64{1} << ((b - kFirstBlock) & 63u);
}

constexpr Bits stop_blocks() {
  Bits bits{};
  for (u32 a : kReplacementAddresses) mark(bits, a, a);
  for (const GuestAddressRange& r : kRunnerActingRanges) mark(bits, r.first, r.last);
  return bits;
}

inline constexpr Bits kStopBlocks = stop_blocks();

}  // namespace link_blocks_detail

// True when pc is translated code (in the init region or the text range,
// 4-aligned) in a block that a link may enter directly.
[[gnu::always_inline]] inline bool link_block_clear(u32 pc) {
  using namespace link_blocks_detail;
  const u32 o = pc - kInitRegionStart;
  if (o > kTextEnd - 4 - kInitRegionStart || (pc & 3u)) return false;
  const u32 b = o >> 7;
  return ((kStopBlocks.words[b >> 6] >> (b & 63u)) & 1u) == 0;
}
