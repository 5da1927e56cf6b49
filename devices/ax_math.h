// Integer helpers of the AX mixer: 32-bit wrapping bus arithmetic (bus sums
// wrap like the DSP's accumulators instead of overflowing) and saturation.
#pragma once

#include "shared/types.h"

inline s32 ax_wrap32(s64 v) { return static_cast<s32>(static_cast<u32>(static_cast<u64>(v))); }
inline s32 ax_add32(s32 a, s32 b) { return static_cast<s32>(static_cast<u32>(a) + static_cast<u32>(b)); }
inline s32 ax_neg32(s32 a) { return static_cast<s32>(0u - static_cast<u32>(a)); }
inline u32 ax_abs32(s32 a) { return a < 0 ? 0u - static_cast<u32>(a) : static_cast<u32>(a); }
inline s16 ax_sat16(s64 v) { return static_cast<s16>(v > 32767 ? 32767 : v < -32768 ? -32768 : v); }
// (a x b) >> 15 with a 64-bit product and an arithmetic shift.
inline s64 ax_mul15(s64 a, s64 b) { return (a * b) >> 15; }
