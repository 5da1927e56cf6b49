// Helpers for generated code that keeps the guest registers in host locals.
//
// A region body or loop function loads the registers it uses into locals at
// entry (GUEST_LOCALS) and reads them from there. What it writes stays in the
// locals, and GUEST_WB (defined by the generated code for each body from the
// registers it writes) stores it into the record wherever the record can be
// observed: before every call that receives the record and every return
// (bodies that keep the floating-point registers in the record store every
// register write at once instead). After a call only what that callee may
// write is reloaded. The locals are never address-taken, so guest stores
// (byte stores that may alias anything) do not force the compiler to reload
// them.
//
// Locals: g0..g31, cr, xer, ca (XER's carry bit, 0 or 1, always current; the
// CA bit of the local xer lags behind it from a carrying instruction to the
// next one that reads CA, or over a run of carrying instructions that merge
// only at its end, where every write-back stores guest_xer_l(xer, ca):
// tools/translate/analysis/lazy_state.cpp), ctr, lr,
// bud (the budget), ram, ram_size,
// st_lim (the bound a store's RAM fast path tests its offset against:
// ram_size while stores may take that path, no reservation held and no
// write watch installed, else 0, so that the one bound test sends every
// store to its slow path), f0..f31 (the floating-point registers' first
// slots) and the FPSCR as fpscr with its pending part (guest_fp.h), fp_ok: MSR.FP
// was set when last read (only mtmsr and calls that may write anything
// change the MSR inside a body without leaving it), and fp_fast: fast_float
// as a loop copy on these locals read it at its entry (and after each call
// inside it).
#pragma once

#include "cpu/exceptions.h"
#include "cpu/mem.h"
#include "shared/bytes.h"
#include "shared/guest_budget.h"

#define KORVANE_GUEST_LOCAL_INLINE inline __attribute__((always_inline))

inline bool guest_store_ok(const CpuState* cpu) { return !cpu->reserve_valid && !mem_write_watch_fn; }
// st_lim from the record, with the RAM size in its local.
inline u64 guest_store_lim_l(const CpuState* cpu, u64 ram_size) { return guest_store_ok(cpu) ? ram_size : 0u; }

#define GUEST_LOCALS_GPR_LOAD_(n) [[maybe_unused]] u32 g##n = cpu->gpr[n];
#define GUEST_LOCALS_GPR_RELOAD_(n) g##n = cpu->gpr[n];
#define GUEST_LOCALS_FPR_LOAD_(n) [[maybe_unused]] f64 f##n = cpu->fpr[n];
// The second slot of a register whose writes a loop copy defers, set at the
// copy's entry.
#define GUEST_LOCALS_PS1_DECLARE_(n) [[maybe_unused]] f64 p##n;
#define GUEST_LOCALS_FPR_RELOAD_(n) f##n = cpu->fpr[n];
#define GUEST_LOCALS_EACH_(M)                                                                        \
  M(0) M(1) M(2) M(3) M(4) M(5) M(6) M(7) M(8) M(9) M(10) M(11) M(12) M(13) M(14) M(15) M(16) M(17) \
  M(18) M(19) M(20) M(21) M(22) M(23) M(24) M(25) M(26) M(27) M(28) M(29) M(30) M(31)

#define GUEST_LOCALS_GPR_DECLARE_(n) [[maybe_unused]] u32 g##n;
// Declares and loads every local; the compiler drops the ones a body never
// reads.
#define GUEST_LOCALS                         \
  GUEST_LOCALS_EACH_(GUEST_LOCALS_GPR_LOAD_) \
  [[maybe_unused]] u32 cr = cpu->cr;         \
  [[maybe_unused]] u32 xer = cpu->xer;       \
  [[maybe_unused]] u32 ca = (xer >> 29) & 1u; \
  GUEST_LOCALS_OTHERS_
// The same with the integer registers, cr, xer and ca declared only: each
// entry of the body loads the ones it needs
// (tools/translate/analysis/registers.cpp, entries that load only what they
// need).
#define GUEST_LOCALS_AT_ENTRIES                 \
  GUEST_LOCALS_EACH_(GUEST_LOCALS_GPR_DECLARE_) \
  [[maybe_unused]] u32 cr;                      \
  [[maybe_unused]] u32 xer;                     \
  [[maybe_unused]] u32 ca;                      \
  GUEST_LOCALS_OTHERS_
#define GUEST_LOCALS_OTHERS_                         \
  [[maybe_unused]] u32 ctr = cpu->ctr;               \
  [[maybe_unused]] u32 lr = cpu->lr;                 \
  [[maybe_unused]] s64 bud = cpu->budget;            \
  [[maybe_unused]] u8* ram = cpu->ram;               \
  [[maybe_unused]] u64 ram_size = cpu->ram_size;     \
  [[maybe_unused]] u64 st_lim = guest_store_lim_l(cpu, ram_size); \
  GUEST_LOCALS_EACH_(GUEST_LOCALS_FPR_LOAD_)         \
  GUEST_LOCALS_EACH_(GUEST_LOCALS_PS1_DECLARE_)      \
  [[maybe_unused]] u32 fpscr = cpu->fpscr;           \
  [[maybe_unused]] bool fpx = false;                 \
  [[maybe_unused]] bool fpk = false;                 \
  [[maybe_unused]] f64 fpa = 0.0;                    \
  [[maybe_unused]] f64 fpb = 0.0;                    \
  [[maybe_unused]] u32 fpm = 0;                      \
  [[maybe_unused]] u32 fpv = 0;                      \
  [[maybe_unused]] bool fp_ok = (cpu->msr & MSR_FP) != 0; \
  [[maybe_unused]] u32 fp_pc = 0;                    \
  [[maybe_unused]] bool fp_fast = false;             \
  [[maybe_unused]] u32 loop_lim = 0;

// The FPSCR local from the record, nothing pending (guest_fp.h).
#define GUEST_FPSCR_RELOAD \
  do {                     \
    fpscr = cpu->fpscr;    \
    fpx = false;           \
    fpk = false;           \
    fpa = 0.0;             \
    fpb = 0.0;             \
    fpm = 0;               \
    fpv = 0;               \
  } while (0)
#define GUEST_FPSCR_VALUE guest_fpscr_value(fpscr, fpx, fpk, fpa, fpb, fpm, fpv)
// The pending effect folded into the base value.
#define GUEST_FPSCR_SETTLE                              \
  do {                                                  \
    fpscr = GUEST_FPSCR_VALUE;                          \
    fpx = false;                                        \
    fpk = false;                                        \
    fpm = 0;                                            \
    fpv = 0;                                            \
  } while (0)
// The FPSCR value into the record (locals unchanged).
#define GUEST_FPSCR_STORE cpu->fpscr = GUEST_FPSCR_VALUE

// After a call that may have written anything (native hooks, loop functions,
// the record copy): every local again from the record.
#define GUEST_LOCALS_RELOAD                  \
  do {                                       \
    GUEST_LOCALS_EACH_(GUEST_LOCALS_GPR_RELOAD_) \
    cr = cpu->cr;                            \
    xer = cpu->xer;                          \
    ca = (xer >> 29) & 1u;                   \
    ctr = cpu->ctr;                          \
    lr = cpu->lr;                            \
    bud = cpu->budget;                       \
    st_lim = guest_store_lim_l(cpu, ram_size); \
    GUEST_LOCALS_EACH_(GUEST_LOCALS_FPR_RELOAD_) \
    GUEST_FPSCR_RELOAD;                      \
    fp_ok = (cpu->msr & MSR_FP) != 0;        \
  } while (0)

// ------------------------------------------------------------ condition register

KORVANE_GUEST_LOCAL_INLINE void guest_cmp_s_l(u32& cr, u32 xer, int n, s32 a, s32 b) {
  const u32 f = (a < b ? 8u : a > b ? 4u : 2u) | (xer >> 31);
  const int sh = 28 - 4 * n;
  cr = (cr & ~(0xFu << sh)) | (f << sh);
}
KORVANE_GUEST_LOCAL_INLINE void guest_cmp_u_l(u32& cr, u32 xer, int n, u32 a, u32 b) {
  const u32 f = (a < b ? 8u : a > b ? 4u : 2u) | (xer >> 31);
  const int sh = 28 - 4 * n;
  cr = (cr & ~(0xFu << sh)) | (f << sh);
}
KORVANE_GUEST_LOCAL_INLINE void guest_cr0_l(u32& cr, u32 xer, u32 r) {
  const s32 v = static_cast<s32>(r);
  const u32 f = (v < 0 ? 8u : v > 0 ? 4u : 2u) | (xer >> 31);
  cr = (cr & 0x0FFFFFFFu) | (f << 28);
}
// Lazy CR fields (the loop copies of bodies without floating point): a
// compare into field n leaves its operands in cran/crbn and its kind in crkn
// (1 signed, 2 unsigned; 0: the field is in the local cr) instead of
// building the field; branches test the operands, and the field is built
// where CR can be read. The SO bit is XER's at that point: nothing changes
// SO while a field is pending.
KORVANE_GUEST_LOCAL_INLINE bool guest_lazy_lt_l(u32 k, u32 a, u32 b) {
  return k == 1 ? static_cast<s32>(a) < static_cast<s32>(b) : a < b;
}
KORVANE_GUEST_LOCAL_INLINE bool guest_lazy_gt_l(u32 k, u32 a, u32 b) {
  return k == 1 ? static_cast<s32>(a) > static_cast<s32>(b) : a > b;
}
// cr with field n built from its pending compare, if any.
KORVANE_GUEST_LOCAL_INLINE u32 guest_cr_lazy_l(u32 cr, u32 xer, int n, u32 k, u32 a, u32 b) {
  if (k == 0) return cr;
  const u32 f = (guest_lazy_lt_l(k, a, b) ? 8u : guest_lazy_gt_l(k, a, b) ? 4u : 2u) | (xer >> 31);
  const int sh = 28 - 4 * n;
  return (cr & ~(0xFu << sh)) | (f << sh);
}
// CR bit i (LT, GT or EQ of its field, never SO) with the field's pending
// compare k, a, b.
KORVANE_GUEST_LOCAL_INLINE bool guest_crbit_lazy_l(u32 cr, int i, u32 k, u32 a, u32 b) {
  if (k == 0) return ((cr >> (31 - i)) & 1u) != 0;
  switch (i & 3) {
    case 0: return guest_lazy_lt_l(k, a, b);
    case 1: return guest_lazy_gt_l(k, a, b);
    default: return a == b;
  }
}

KORVANE_GUEST_LOCAL_INLINE u32 guest_crbit_l(u32 cr, int i) { return (cr >> (31 - i)) & 1u; }
KORVANE_GUEST_LOCAL_INLINE void guest_set_crbit_l(u32& cr, int i, u32 v) {
  const u32 m = 0x80000000u >> i;
  cr = (v & 1u) ? (cr | m) : (cr & ~m);
}

// ------------------------------------------------------------ XER

// CA lives in a local of its own (ca): a carrying instruction whose carry the
// next one reads, or replaces soon, leaves it there alone, so a chain of them
// does not rebuild XER at every step; the others merge it into xer with
// guest_xer_l, and XER whole is guest_xer_l(xer, ca) where it may lag.
KORVANE_GUEST_LOCAL_INLINE u32 guest_ca_l(u32 xer) { return (xer >> 29) & 1u; }
KORVANE_GUEST_LOCAL_INLINE u32 guest_xer_l(u32 xer, u32 ca) { return (xer & ~XER_CA) | (ca << 29); }
KORVANE_GUEST_LOCAL_INLINE void guest_set_ov_l(u32& xer, bool ov) {
  xer = (xer & ~XER_OV) | (ov ? (XER_OV | XER_SO) : 0u);
}
KORVANE_GUEST_LOCAL_INLINE u32 guest_add_carry_l(u32& ca, u32 x, u32 y, u32 c) {
  const u64 s = static_cast<u64>(x) + y + c;
  ca = static_cast<u32>(s >> 32);
  return static_cast<u32>(s);
}
KORVANE_GUEST_LOCAL_INLINE u32 guest_sraw_l(u32& ca, u32 s, u32 b) {
  const u32 n = b & 0x3F;
  const s32 v = static_cast<s32>(s);
  if (n == 0) {
    ca = 0;
    return s;
  }
  if (n >= 32) {
    ca = v < 0;
    return v < 0 ? 0xFFFFFFFFu : 0u;
  }
  ca = v < 0 && (s & ((1u << n) - 1)) != 0;
  return static_cast<u32>(v >> n);
}
KORVANE_GUEST_LOCAL_INLINE u32 guest_srawi_l(u32& ca, u32 s, u32 n) {
  const s32 v = static_cast<s32>(s);
  if (n == 0) {
    ca = 0;
    return s;
  }
  ca = v < 0 && (s & ((1u << n) - 1)) != 0;
  return static_cast<u32>(v >> n);
}

// ------------------------------------------------------------ counted loops
// A loop closed by bdnz whose CTR nothing else writes may run a second form
// (tools/translate, LoopVersion), decided at its entry: its first m passes
// leave out the back edge's budget test, and the accesses whose addresses
// step by a constant every pass leave out the RAM bound test. loop_lim is
// CTR after the back edge of the m-th pass, where the first form goes on.

// Of the n passes CTR allows (n >= 1), the first m whose back edges, but the
// m-th, find bud above kBudgetStop when each pass charges at most c units
// (c >= 1): the k-th back edge sees at least bud - k * c, and
// bud - k * c > kBudgetStop for k * c <= bud - kBudgetStop - 1. At least
// one: the first pass reaches its back edge's test in either form. All n
// where the budget covers them, the common case, without the division
// (n < 2^32 and c is the units of a few instructions: no overflow).
KORVANE_GUEST_LOCAL_INLINE u64 guest_loop_passes_l(u64 n, s64 bud, u32 c) {
  const s64 room = bud - kBudgetStop - 1;
  if (room < 0) return 1;
  if ((n - 1u) * c <= static_cast<u64>(room)) return n;
  return static_cast<u64>(room) / c + 1u;
}
// Whether the accesses of n bytes at ea + k * d (guest addresses), k < m
// (m >= 1), all lie in cached RAM. The span is taken in 64-bit arithmetic
// from the first address's RAM offset, so an address that would wrap
// around the guest's 32 bits fails the test.
KORVANE_GUEST_LOCAL_INLINE bool guest_span_in_ram_l(u64 ram_size, u32 ea, s64 d, u64 m, u32 n) {
  const s64 first = static_cast<s64>(static_cast<u32>(ea - GC_RAM_BASE));
  const s64 last = first + d * static_cast<s64>(m - 1u);
  const s64 lo = first < last ? first : last, hi = first < last ? last : first;
  return lo >= 0 && hi + n <= static_cast<s64>(ram_size);
}

// ------------------------------------------------------------ memory
// The same fast path as guest_memory.h, on the local RAM pointer and size;
// the slow path is the accessor's entry stub with the instruction's address.
// A slow-path access may take or drop the reservation (or run a handler
// that installs a write watch), so st_lim is read again after it.

// The inline fast path of the generated accesses: the bound test alone
// (no pointer to test against null afterwards), then ram + guest_ram_off_l.
KORVANE_GUEST_LOCAL_INLINE u64 guest_ram_off_l(u32 ea) { return static_cast<u32>(ea - GC_RAM_BASE); }
// The offset of an address a test made earlier has placed in cached RAM
// (the loads of a loop's second form): ea lies at GC_RAM_BASE or above, so
// the difference does not wrap, and taken in 64 bits it folds into the
// access as a displacement on the address register itself. (The stores
// there keep guest_ram_off_l: the host compiler allocates the loops of the
// call-heavy workloads worse with this form in them.)
KORVANE_GUEST_LOCAL_INLINE u64 guest_ram_off_in_l(u32 ea) { return static_cast<u64>(ea) - GC_RAM_BASE; }
KORVANE_GUEST_LOCAL_INLINE bool guest_in_ram_l(u64 ram_size, u32 ea, u32 n) {
  return __builtin_expect(guest_ram_off_l(ea) + n <= ram_size, 1);
}

KORVANE_GUEST_LOCAL_INLINE u8* guest_ram_at_l(u8* ram, u64 ram_size, u32 ea, u32 n) {
  const u64 off = static_cast<u32>(ea - GC_RAM_BASE);
  return __builtin_expect(off + n <= ram_size, 1) ? ram + off : nullptr;
}

#define KORVANE_GUEST_LD_(name, bits, load, stub)                                                            \
  KORVANE_GUEST_LOCAL_INLINE u32 name(CpuState* cpu, u8* ram, u64 ram_size, u64& st_lim, u32 ea, u32 pc) { \
    if (const u8* p = guest_ram_at_l(ram, ram_size, ea, bits / 8)) return load(p);                          \
    const u32 v = stub(cpu, ea, pc);                                                                          \
    st_lim = guest_store_lim_l(cpu, ram_size);                                                                \
    return v;                                                                                                 \
  }
inline u32 guest_load_u8_(const u8* p) { return *p; }
KORVANE_GUEST_LD_(guest_ld8_l, 8, guest_load_u8_, mem_read8_pc)
KORVANE_GUEST_LD_(guest_ld16_l, 16, load_be16, mem_read16_pc)
KORVANE_GUEST_LD_(guest_ld32_l, 32, load_be32, mem_read32_pc)
#undef KORVANE_GUEST_LD_

KORVANE_GUEST_LOCAL_INLINE u64 guest_ld64_l(CpuState* cpu, u8* ram, u64 ram_size, u64& st_lim, u32 ea, u32 pc) {
  if (const u8* p = guest_ram_at_l(ram, ram_size, ea, 8)) return load_be64(p);
  const u64 v = mem_read64_pc(cpu, ea, pc);
  st_lim = guest_store_lim_l(cpu, ram_size);
  return v;
}
KORVANE_GUEST_LOCAL_INLINE u32 guest_ld16_rev_l(CpuState* cpu, u8* ram, u64 ram_size, u64& st_lim, u32 ea, u32 pc) {
  if (const u8* p = guest_ram_at_l(ram, ram_size, ea, 2)) return load_le16(p);
  const u32 v = __builtin_bswap16(mem_read16_pc(cpu, ea, pc));
  st_lim = guest_store_lim_l(cpu, ram_size);
  return v;
}
KORVANE_GUEST_LOCAL_INLINE u32 guest_ld32_rev_l(CpuState* cpu, u8* ram, u64 ram_size, u64& st_lim, u32 ea, u32 pc) {
  if (const u8* p = guest_ram_at_l(ram, ram_size, ea, 4)) return load_le32(p);
  const u32 v = __builtin_bswap32(mem_read32_pc(cpu, ea, pc));
  st_lim = guest_store_lim_l(cpu, ram_size);
  return v;
}

KORVANE_GUEST_LOCAL_INLINE void guest_st8_l(CpuState* cpu, u8* ram, u64 ram_size, u64& st_lim, u32 ea, u32 v, u32 pc) {
  if (u8* p = guest_ram_at_l(ram, st_lim, ea, 1)) {
    *p = static_cast<u8>(v);
    return;
  }
  mem_write8_pc(cpu, ea, v & 0xFFu, pc);
  st_lim = guest_store_lim_l(cpu, ram_size);
}
KORVANE_GUEST_LOCAL_INLINE void guest_st16_l(CpuState* cpu, u8* ram, u64 ram_size, u64& st_lim, u32 ea, u32 v, u32 pc) {
  if (u8* p = guest_ram_at_l(ram, st_lim, ea, 2)) {
    store_be16(p, static_cast<u16>(v));
    return;
  }
  mem_write16_pc(cpu, ea, v & 0xFFFFu, pc);
  st_lim = guest_store_lim_l(cpu, ram_size);
}
KORVANE_GUEST_LOCAL_INLINE void guest_st32_l(CpuState* cpu, u8* ram, u64 ram_size, u64& st_lim, u32 ea, u32 v, u32 pc) {
  if (u8* p = guest_ram_at_l(ram, st_lim, ea, 4)) {
    store_be32(p, v);
    return;
  }
  mem_write32_pc(cpu, ea, v, pc);
  st_lim = guest_store_lim_l(cpu, ram_size);
}
KORVANE_GUEST_LOCAL_INLINE void guest_st64_l(CpuState* cpu, u8* ram, u64 ram_size, u64& st_lim, u32 ea, u64 v, u32 pc) {
  if (u8* p = guest_ram_at_l(ram, st_lim, ea, 8)) {
    store_be64(p, v);
    return;
  }
  mem_write64_pc(cpu, ea, v, pc);
  st_lim = guest_store_lim_l(cpu, ram_size);
}
KORVANE_GUEST_LOCAL_INLINE void guest_st16_rev_l(CpuState* cpu, u8* ram, u64 ram_size, u64& st_lim, u32 ea, u32 v,
                                                 u32 pc) {
  guest_st16_l(cpu, ram, ram_size, st_lim, ea, __builtin_bswap16(static_cast<u16>(v)), pc);
}
KORVANE_GUEST_LOCAL_INLINE void guest_st32_rev_l(CpuState* cpu, u8* ram, u64 ram_size, u64& st_lim, u32 ea, u32 v,
                                                 u32 pc) {
  guest_st32_l(cpu, ram, ram_size, st_lim, ea, __builtin_bswap32(v), pc);
}
KORVANE_GUEST_LOCAL_INLINE void guest_dcbz_l(CpuState* cpu, u8* ram, u64 ram_size, u64& st_lim, u32 ea, u32 pc) {
  const u32 line = ea & 0xFFFFFFE0u;
  for (u32 k = 0; k < 32; k += 4) guest_st32_l(cpu, ram, ram_size, st_lim, line + k, 0, pc);
}
