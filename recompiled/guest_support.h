// Small helpers that generated guest code uses; everything here is inline
// and works only on the CpuState passed in.
#pragma once

#include <bit>
#include <cstddef>

#include "cpu/chain_links.h"
#include "cpu/exceptions.h"
#include "cpu/mem.h"
#include "recompiled/guest_fp.h"
#include "recompiled/guest_locals.h"
#include "recompiled/guest_memory.h"
#include "recompiled/recompiled.h"

// Condition-register field n (0..7) from a signed or unsigned comparison,
// with SO copied from XER.
inline void guest_cmp_s(CpuState* cpu, int n, s32 a, s32 b) {
  const u32 f = (a < b ? 8u : a > b ? 4u : 2u) | (cpu->xer >> 31);
  const int sh = 28 - 4 * n;
  cpu->cr = (cpu->cr & ~(0xFu << sh)) | (f << sh);
}
inline void guest_cmp_u(CpuState* cpu, int n, u32 a, u32 b) {
  const u32 f = (a < b ? 8u : a > b ? 4u : 2u) | (cpu->xer >> 31);
  const int sh = 28 - 4 * n;
  cpu->cr = (cpu->cr & ~(0xFu << sh)) | (f << sh);
}
// Record form: CR0 from the signed comparison of the result with 0.
inline void guest_cr0(CpuState* cpu, u32 r) {
  const s32 v = static_cast<s32>(r);
  const u32 f = (v < 0 ? 8u : v > 0 ? 4u : 2u) | (cpu->xer >> 31);
  cpu->cr = (cpu->cr & 0x0FFFFFFFu) | (f << 28);
}
inline u32 guest_ca(const CpuState* cpu) { return (cpu->xer >> 29) & 1u; }
inline void guest_set_ca(CpuState* cpu, bool ca) { cpu->xer = (cpu->xer & ~XER_CA) | (ca ? XER_CA : 0u); }
// Overflow-enable forms: OV = ov, SO |= ov.
inline void guest_set_ov(CpuState* cpu, bool ov) {
  cpu->xer = (cpu->xer & ~XER_OV) | (ov ? (XER_OV | XER_SO) : 0u);
}
// x + y + c with the carry out of bit 31 (all terms zero-extended).
inline u32 guest_add_carry(CpuState* cpu, u32 x, u32 y, u32 c) {
  const u64 s = static_cast<u64>(x) + y + c;
  guest_set_ca(cpu, (s >> 32) != 0);
  return static_cast<u32>(s);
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
inline u32 guest_sraw(CpuState* cpu, u32 s, u32 b) {
  const u32 n = b & 0x3F;
  const s32 v = static_cast<s32>(s);
  if (n == 0) {
    guest_set_ca(cpu, false);
    return s;
  }
  if (n >= 32) {
    guest_set_ca(cpu, v < 0);
    return v < 0 ? 0xFFFFFFFFu : 0u;
  }
  guest_set_ca(cpu, v < 0 && (s & ((1u << n) - 1)) != 0);
  return static_cast<u32>(v >> n);
}
inline u32 guest_srawi(CpuState* cpu, u32 s, u32 n) {
  const s32 v = static_cast<s32>(s);
  if (n == 0) {
    guest_set_ca(cpu, false);
    return s;
  }
  guest_set_ca(cpu, v < 0 && (s & ((1u << n) - 1)) != 0);
  return static_cast<u32>(v >> n);
}
// A CR bit operation: bit d (0 = most significant) = op(bit a, bit b).
inline u32 guest_crbit(const CpuState* cpu, int i) { return (cpu->cr >> (31 - i)) & 1u; }
inline void guest_set_crbit(CpuState* cpu, int i, u32 v) {
  const u32 m = 0x80000000u >> i;
  cpu->cr = (v & 1u) ? (cpu->cr | m) : (cpu->cr & ~m);
}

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

// The shared loop of every chunk dispatcher. first_slot = chunk_start >> 7.
// The link set is one bit per instruction slot of the chunk: the slot at
// start + 4 * i is bit i & 31 of link_bits[i >> 5] (link_words words; null
// and 0 for an empty set).
struct GuestChunkInfo {
  u32 start;
  u32 last;  // address of the last instruction
  u32 windows;
  u32 pad0;
  const GuestBlockFn* blocks;
  const u32* link_bits;
  u32 link_words;
  u32 pad1;
};
// Built by the generated file of every chunk with code (tables.cpp for the
// chunks without), read by chunk_runner.cpp.
static_assert(sizeof(GuestChunkInfo) == 40);
static_assert(offsetof(GuestChunkInfo, windows) == 8);
static_assert(offsetof(GuestChunkInfo, blocks) == 16);
static_assert(offsetof(GuestChunkInfo, link_bits) == 24);
static_assert(offsetof(GuestChunkInfo, link_words) == 32);
void guest_run_chunk(CpuState* cpu, const GuestChunkInfo& chunk);
// A body's call out of its chunk, with the record written back and cpu.pc
// at the target: true when the callee ran in a nested chunk run and the
// guest goes on at ret, the link there taken (the body reloads its locals
// and continues after the call); false when the body must leave as any
// exit does, nothing changed. The translator calls it only where the
// target and ret lie in blocks that a link may enter directly.
bool guest_call_nested(CpuState* cpu, u32 ret);
// The same for a target known when the code was translated: body is the
// entry the chunk dispatcher c would call for cpu.pc (a body of c whose
// window holds the target), and ret lies outside c. A return to ret leaves
// the callee's chunk there, where the run of guest_call_nested would return
// at once; anything else goes on in that run (guest_call_nested_body_rest,
// true when it ends at ret).
bool guest_call_nested_body_rest(CpuState* cpu, u32 ret, const GuestChunkInfo* c, u32 next);
[[gnu::always_inline]] inline bool guest_call_nested_body(CpuState* cpu, u32 ret, GuestBlockFn body,
                                                         const GuestChunkInfo* c) {
  ChainLinks& l = chain_links;
  if (!l.linking || l.depth >= kMaxNestedCalls || !chain_link_to_clear_block(cpu)) return false;
  ++l.depth;
  u32 next = 0;
  body(cpu, cpu->pc, &next);
  const bool back = (next == 1 && cpu->pc == ret) || guest_call_nested_body_rest(cpu, ret, c, next);
  --l.depth;
  return back && chain_link_to_clear_block(cpu);
}
// A body's call of another body of its own chunk c at t (body: the entry
// the dispatcher of c would call for t), with the record written back, made
// as a nested host call that runs the dispatcher's loop until the callee
// returns to ret. True when it does and the dispatcher would go on there
// (budget left; ret lies in the link set): the body reloads its locals and
// continues after the call. Otherwise *next holds what the last block left
// where the loop would stop or leave the chunk (t itself, nothing run, at
// the nesting bound), and the body returns it to the dispatcher, which then
// faces the state it would have faced had it made the calls itself.
bool guest_call_in_chunk_rest(CpuState* cpu, u32 ret, const GuestChunkInfo* c, u32 got, u32* next);
[[gnu::always_inline]] inline bool guest_call_in_chunk(CpuState* cpu, u32 t, u32 ret, GuestBlockFn body,
                                                      const GuestChunkInfo* c, u32* next) {
  ChainLinks& l = chain_links;
  if (l.depth >= kMaxNestedCalls) {
    *next = t;
    return false;
  }
  ++l.depth;
  u32 got = 0;
  body(cpu, t, &got);
  const bool back = (got == 1 && cpu->pc == ret && cpu->budget > -256) || guest_call_in_chunk_rest(cpu, ret, c, got, next);
  --l.depth;
  return back;
}
// The chunk information of the init chunk (entry 0) and of chunk k (entry
// 1 + k), as its dispatcher passes it; built in tables.cpp.
extern const GuestChunkInfo* const guest_chunk_infos[kChunkCount + 1];
