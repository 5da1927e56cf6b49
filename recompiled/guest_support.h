// The header every generated file includes: its small helpers (inline,
// working only on the CpuState passed in) and, through the headers below,
// the chunk run (recompiled/chunk_run.h), loads and stores, floating point
// and register locals.
#pragma once

#include <bit>

#include "cpu/exceptions.h"
#include "cpu/mem.h"
#include "recompiled/chunk_run.h"
#include "recompiled/guest_fp.h"
#include "recompiled/guest_locals.h"
#include "recompiled/guest_memory.h"
#include "recompiled/recompiled.h"

// A large body's entry table (tools/translate: print the body) holds each
// entry label's offset from the body's trap label G_trap, which stands for
// every slot the body is not entered at; the body jumps through it.
#define GUEST_ENTRY_OFFSET(l) \
  static_cast<int>(reinterpret_cast<const char*>(&&l) - reinterpret_cast<const char*>(&&G_trap))
#define GUEST_ENTER(offset) goto* (reinterpret_cast<const char*>(&&G_trap) + (offset))
// The slot of pc in a body that starts at start, (pc - start) / 4 for an
// aligned pc at or above start; the rotation brings the low two bits of
// the difference to the top, so that one unsigned test against the body's
// slot count refuses a pc outside the body and an unaligned one alike.
inline u32 guest_entry_slot(u32 pc, u32 start) {
  const u32 o = pc - start;
  return (o >> 2) | (o << 30);
}

inline u32 guest_rotl(u32 x, u32 n) { return n == 0 ? x : (x << n) | (x >> (32 - n)); }
// The host's count-leading-zeros; 32 for 0, as cntlzw gives.
inline u32 guest_cntlzw(u32 x) { return static_cast<u32>(std::countl_zero(x)); }
inline u32 guest_divw(u32 a, u32 b) {
  const s32 sa = static_cast<s32>(a), sb = static_cast<s32>(b);
  if (b == 0 || (a == 0x80000000u && b == 0xFFFFFFFFu)) return sa < 0 ? 0xFFFFFFFFu : 0u;
  return static_cast<u32>(sa / sb);
}
inline u32 guest_divwu(u32 a, u32 b) { return b == 0 ? 0u : a / b; }

// The handler shared by the windows of a chunk that hold no code: whatever
// slot it is entered at, execution goes on with the next window, or past the
// chunk's end with cpu.pc.
inline void guest_empty_window(CpuState* cpu, u32 pc, u32* next, u32 chunk_start, u32 chunk_end) {
  if (pc - chunk_start >= chunk_end - chunk_start || (pc & 3u)) return;
  const u32 after = (pc & ~127u) + 128u;
  if (after < chunk_end)
    *next = after;
  else
    cpu->pc = chunk_end;
}
