// Rigid transform (function 0x8024BF84, loop 0x8024C014-0x8024C060) and
// weighted accumulation into an indexed table (loop 0x8024C244-0x8024C2D0)
// on host lanes. The iterations follow the guest instruction order one for
// one (guest/native/skinning.S holds the transcription).
//
// There is no overlap precondition between the input, output, accumulator,
// index and weight spans (the game may transform in place), so each
// iteration keeps the guest's order of memory accesses: the transform stores
// the previous vertex before it loads the next, the accumulation reads its
// entry, index and vertex before it writes the entry back, and nothing is
// read ahead for later vertices.
#include "cpu/paired.h"
#include "native/skinning_common.h"

namespace {

using skin::Pair;

constexpr u32 kTransformEntry = 0x8024BF84u;
constexpr u32 kTransformHead = 0x8024C014u;
constexpr u32 kTransformExit = 0x8024C064u;
constexpr s64 kTransformCost = 20;
constexpr s64 kTransformPrologueCost = 37;

constexpr u32 kAccumulateHead = 0x8024C244u;
constexpr u32 kAccumulateTail = 0x8024C2CCu;  // add r21, r20, r6; bdnz
constexpr u32 kAccumulateExit = 0x8024C2D4u;
constexpr s64 kAccumulateCost = 33;
constexpr s64 kAccumulateTailCost = 2;

// The registers of a loop as host lanes, f0 .. f23.
struct Lanes {
  Pair f[24];
  void read(const CpuState* cpu, u32 first, u32 last) {
    for (u32 r = first; r <= last; ++r) f[r] = skin::pair_of(cpu, r);
  }
  void write(CpuState* cpu, u32 first, u32 last) const {
    for (u32 r = first; r <= last; ++r) skin::put_pair(cpu, r, f[r]);
  }
};

Pair load_pair(const u8* p, s32 s) { return {skin::load_s16(p, s), skin::load_s16(p + 2, s)}; }
void store_pair(u8* p, Pair v, s32 s) {
  skin::store_s16(p, v.p0, s);
  skin::store_s16(p + 2, v.p1, s);
}

// One pass of 0x8024C014-0x8024C05C; out = r5 + 2 (12 bytes), in = r4 + 4 (12 bytes).
SKIN_FMA void transform_pass(Pair* f, u8* out, const u8* in, s32 ls, s32 ss) {
  using skin::madds;
  using skin::muls;
  f[11] = madds(f[0], f[8].p0, f[6]);       // ps_madds0 f11, f0, f8, f6
  store_pair(out + 0, f[15], ss);           // psq_stu f15, 2(r5)
  f[12] = madds(f[1], f[8].p0, f[7]);       // ps_madds0 f12, f1, f8, f7
  skin::store_s16(out + 4, f[16].p0, ss);   // psq_stu f16, 4(r5), W
  f[13] = muls(f[0], f[9].p1);              // ps_muls1 f13, f0, f9
  store_pair(out + 6, f[17], ss);           // psq_stu f17, 2(r5)
  f[14] = muls(f[1], f[9].p1);              // ps_muls1 f14, f1, f9
  skin::store_s16(out + 10, f[18].p0, ss);  // psq_stu f18, 4(r5), W
  f[11] = madds(f[2], f[8].p1, f[11]);      // ps_madds1 f11, f2, f8, f11
  f[12] = madds(f[3], f[8].p1, f[12]);      // ps_madds1 f12, f3, f8, f12
  f[8] = load_pair(in + 0, ls);             // psq_lu f8, 4(r4)
  f[13] = madds(f[2], f[10].p0, f[13]);     // ps_madds0 f13, f2, f10, f13
  f[14] = madds(f[3], f[10].p0, f[14]);     // ps_madds0 f14, f3, f10, f14
  f[15] = madds(f[4], f[9].p0, f[11]);      // ps_madds0 f15, f4, f9, f11
  f[16] = madds(f[5], f[9].p0, f[12]);      // ps_madds0 f16, f5, f9, f12
  f[9] = load_pair(in + 4, ls);             // psq_lu f9, 4(r4)
  f[17] = madds(f[4], f[10].p1, f[13]);     // ps_madds1 f17, f4, f10, f13
  f[18] = madds(f[5], f[10].p1, f[14]);     // ps_madds1 f18, f5, f10, f14
  f[10] = load_pair(in + 8, ls);            // psq_lu f10, 4(r4)
}

// One pass of 0x8024C244-0x8024C2C4 (without the register updates).
// weight = r8 + 1, entry = r21 (12 bytes), index = r7 + 2, in = r5 + 4.
SKIN_FMA u32 accumulate_pass(Pair* f, const u8* weight, u8* entry, const u8* index, const u8* in, s32 ls, s32 ss,
                             s32 ws) {
  using skin::madds;
  using skin::muls;
  f[11] = madds(f[0], f[8].p0, f[6]);              // ps_madds0 f11, f0, f8, f6
  f[23] = {skin::load_u8(weight, ws), 1.0f};       // psq_lu f23, 1(r8), W, q6
  f[12] = madds(f[1], f[8].p0, f[7]);              // ps_madds0 f12, f1, f8, f7
  f[13] = muls(f[0], f[9].p1);                     // ps_muls1 f13, f0, f9
  f[19] = load_pair(entry + 0, ls);                // psq_l f19, 0(r21)
  f[14] = muls(f[1], f[9].p1);                     // ps_muls1 f14, f1, f9
  f[11] = madds(f[2], f[8].p1, f[11]);             // ps_madds1 f11, f2, f8, f11
  f[12] = madds(f[3], f[8].p1, f[12]);             // ps_madds1 f12, f3, f8, f12
  f[20] = {skin::load_s16(entry + 4, ls), 1.0f};   // psq_l f20, 4(r21), W
  f[13] = madds(f[2], f[10].p0, f[13]);            // ps_madds0 f13, f2, f10, f13
  f[14] = madds(f[3], f[10].p0, f[14]);            // ps_madds0 f14, f3, f10, f14
  f[21] = load_pair(entry + 6, ls);                // psq_l f21, 6(r21)
  f[15] = madds(f[4], f[9].p0, f[11]);             // ps_madds0 f15, f4, f9, f11
  f[16] = madds(f[5], f[9].p0, f[12]);             // ps_madds0 f16, f5, f9, f12
  const u32 idx = load_be16(index);                // lhzu r20, 2(r7)
  f[17] = madds(f[4], f[10].p1, f[13]);            // ps_madds1 f17, f4, f10, f13
  f[18] = madds(f[5], f[10].p1, f[14]);            // ps_madds1 f18, f5, f10, f14
  f[22] = {skin::load_s16(entry + 10, ls), 1.0f};  // psq_l f22, 10(r21), W
  f[19] = madds(f[15], f[23].p0, f[19]);           // ps_madds0 f19, f15, f23, f19
  f[8] = load_pair(in + 0, ls);                    // psq_lu f8, 4(r5)
  f[20] = madds(f[16], f[23].p0, f[20]);           // ps_madds0 f20, f16, f23, f20
  f[9] = load_pair(in + 4, ls);                    // psq_lu f9, 4(r5)
  f[21] = madds(f[17], f[23].p0, f[21]);           // ps_madds0 f21, f17, f23, f21
  f[10] = load_pair(in + 8, ls);                   // psq_lu f10, 4(r5)
  f[22] = madds(f[18], f[23].p0, f[22]);           // ps_madds0 f22, f18, f23, f22
  store_pair(entry + 0, f[19], ss);                // psq_st f19, 0(r21)
  skin::store_s16(entry + 4, f[20].p0, ss);        // psq_st f20, 4(r21), W
  store_pair(entry + 6, f[21], ss);                // psq_st f21, 6(r21)
  skin::store_s16(entry + 10, f[22].p0, ss);       // psq_st f22, 10(r21), W
  return idx;
}

// The transform function's prologue, 0x8024BF84-0x8024C010.
using skin::Op;
constexpr skin::PrologueInsn kTransformPrologue[] = {
    {Op::Stwu, 1, 1, 0, 0, -64, 0, 0},    {Op::Stfd, 14, 1, 0, 0, 8, 0, 0},     {Op::Stfd, 15, 1, 0, 0, 16, 0, 0},
    {Op::Addi, 6, 6, 0, 0, -1, 0, 0},     {Op::Stfd, 16, 1, 0, 0, 24, 0, 0},    {Op::Stfd, 17, 1, 0, 0, 32, 0, 0},
    {Op::Stfd, 18, 1, 0, 0, 40, 0, 0},    {Op::Mtctr, 6, 0, 0, 0, 0, 0, 0},     {Op::PsqL, 0, 3, 0, 0, 0, 0, 0},
    {Op::Addi, 4, 4, 0, 0, -4, 0, 0},     {Op::PsqL, 1, 3, 0, 0, 8, 1, 0},      {Op::Addi, 5, 5, 0, 0, -2, 0, 0},
    {Op::PsqL, 6, 3, 0, 0, 36, 0, 0},     {Op::PsqLu, 8, 4, 0, 0, 4, 0, 7},     {Op::PsqL, 7, 3, 0, 0, 44, 1, 0},
    {Op::PsqLu, 9, 4, 0, 0, 4, 0, 7},     {Op::Madds0, 11, 0, 8, 6, 0, 0, 0},   {Op::PsqL, 2, 3, 0, 0, 12, 0, 0},
    {Op::Madds0, 12, 1, 8, 7, 0, 0, 0},   {Op::PsqL, 3, 3, 0, 0, 20, 1, 0},     {Op::Muls1, 13, 0, 9, 0, 0, 0, 0},
    {Op::PsqLu, 10, 4, 0, 0, 4, 0, 7},    {Op::Muls1, 14, 1, 9, 0, 0, 0, 0},    {Op::PsqL, 5, 3, 0, 0, 32, 1, 0},
    {Op::Madds1, 11, 2, 8, 11, 0, 0, 0},  {Op::Madds1, 12, 3, 8, 12, 0, 0, 0},  {Op::PsqL, 4, 3, 0, 0, 24, 0, 0},
    {Op::Madds0, 13, 2, 10, 13, 0, 0, 0}, {Op::PsqLu, 8, 4, 0, 0, 4, 0, 7},     {Op::Madds0, 14, 3, 10, 14, 0, 0, 0},
    {Op::Madds0, 15, 4, 9, 11, 0, 0, 0},  {Op::Madds0, 16, 5, 9, 12, 0, 0, 0},  {Op::PsqLu, 9, 4, 0, 0, 4, 0, 7},
    {Op::Madds1, 17, 4, 10, 13, 0, 0, 0}, {Op::Madds1, 18, 5, 10, 14, 0, 0, 0}, {Op::PsqLu, 10, 4, 0, 0, 4, 0, 7},
};
static_assert(sizeof kTransformPrologue / sizeof kTransformPrologue[0] == (kTransformHead - kTransformEntry) / 4);

SKIN_FMA bool transform_run(CpuState* cpu, s32 ls, s32 ss) {
  Lanes l;
  l.read(cpu, 0, 18);
  u64 done = 0;
  for (;;) {
    const u8* in = native_span_pointer(cpu, cpu->gpr[4] + 4, 12);
    u8* out = native_span_pointer(cpu, cpu->gpr[5] + 2, 12);
    if (!in || !out) {
      if (done == 0) return false;
      break;
    }
    cpu->budget -= kTransformCost;
    transform_pass(l.f, out, in, ls, ss);
    cpu->gpr[4] += 12;
    cpu->gpr[5] += 12;
    cpu->ctr -= 1;
    ++done;
    if (cpu->ctr == 0 || cpu->budget <= kBudgetStop) break;
  }
  l.write(cpu, 8, 18);
  skin::set_fprf(cpu, l.f[18].p0);
  cpu->pc = cpu->ctr != 0 ? kTransformHead : kTransformExit;
  native_count(native_counters.transform, done);
  return true;
}

}  // namespace

bool paired_skinning_transform_step(CpuState* cpu) {
  if (cpu->pc != kTransformHead || !skin::common_ok(cpu) || !native_family_usable(NativeFamily::Skinning)) return false;
  if (!skin::gqr7_s16(cpu) || !skin::ctr_ok(cpu) || !skin::budget_ok(cpu)) return false;
  const s32 ls = gqr_ld_scale(cpu->gqr[7]), ss = gqr_st_scale(cpu->gqr[7]);
  if (!skin::scale_ok(ls) || !skin::scale_ok(ss)) return false;
  if (!skin::fprs_in_range(cpu, 0, 7, skin::lo1(), 65536.0) || !skin::fprs_in_range(cpu, 8, 10, 0x1p-16, 0x1p31) ||
      !skin::fprs_in_range(cpu, 15, 18, skin::lo2(), 0x1p80))
    return false;
  return transform_run(cpu, ls, ss);
}

bool paired_skinning_transform_loop(CpuState* cpu) {
  if (cpu->pc != kTransformEntry || !skin::common_ok(cpu) || !native_family_usable(NativeFamily::Skinning))
    return false;
  if (!skin::no_enables(cpu) || !skin::gqr0_float(cpu) || !skin::gqr7_s16(cpu)) return false;
  const u32* g = cpu->gpr;
  const u32 n = g[6];
  if (n < 2 || n > 0x10000u || g[1] < 64 || (g[1] & 7u) || (g[3] & 3u) || (g[4] & 1u) || (g[5] & 1u)) return false;
  if (!skin::resolves(cpu, g[1] - 64, 64) || !skin::resolves(cpu, g[3], 48) ||
      !skin::resolves(cpu, g[4], 12ull * n + 12) || !skin::resolves(cpu, g[5], 12ull * n))
    return false;
  cpu->budget -= kTransformPrologueCost;
  if (!skin::run_prologue(cpu, kTransformEntry, kTransformPrologue,
                          sizeof kTransformPrologue / sizeof kTransformPrologue[0]))
    return true;
  cpu->pc = kTransformHead;
  if (!paired_skinning_transform_step(cpu) || cpu->pc == kTransformExit) skin::continue_translated(cpu);
  return true;
}

namespace {

// 0x8024C2CC-0x8024C2D0: add r21, r20, r6; bdnz. False when the loop stops
// there (cpu->pc set: the exit, or the head when the budget is spent).
bool accumulate_tail(CpuState* cpu) {
  cpu->budget -= kAccumulateTailCost;
  cpu->gpr[21] = cpu->gpr[20] + cpu->gpr[6];
  cpu->ctr -= 1;
  if (cpu->ctr == 0) {
    cpu->pc = kAccumulateExit;
    return false;
  }
  if (cpu->budget <= kBudgetStop) {
    cpu->pc = kAccumulateHead;
    return false;
  }
  return true;
}

SKIN_FMA bool accumulate_run(CpuState* cpu, bool at_tail, s32 ls, s32 ss, s32 ws) {
  if (at_tail && !accumulate_tail(cpu)) return true;
  Lanes l;
  l.read(cpu, 0, 10);
  u64 done = 0;
  for (;;) {
    u32* g = cpu->gpr;
    const u8* in = native_span_pointer(cpu, g[5] + 4, 12);
    const u8* weight = native_span_pointer(cpu, g[8] + 1, 1);
    const u8* index = native_span_pointer(cpu, g[7] + 2, 2);
    u8* entry = native_span_pointer(cpu, g[21], 12);
    if (!in || !weight || !index || !entry) {
      if (done == 0 && !at_tail) return false;
      cpu->pc = kAccumulateHead;
      if (done == 0) return true;  // only the tail ran
      break;
    }
    cpu->budget -= kAccumulateCost;
    const u32 idx = accumulate_pass(l.f, weight, entry, index, in, ls, ss, ws);
    g[5] += 12;
    g[7] += 2;
    g[8] += 1;
    g[22] = idx + idx;
    g[20] = (idx + g[22]) << 2;
    ++done;
    if (cpu->budget <= kBudgetStop) {
      cpu->pc = kAccumulateTail;
      break;
    }
    if (!accumulate_tail(cpu)) break;
  }
  l.write(cpu, 8, 23);
  skin::set_fprf(cpu, l.f[22].p0);
  native_count(native_counters.accumulate, done);
  return true;
}

}  // namespace

bool paired_skinning_accumulate_step(CpuState* cpu) {
  const bool at_tail = cpu->pc == kAccumulateTail;
  if ((cpu->pc != kAccumulateHead && !at_tail) || !skin::common_ok(cpu) ||
      !native_family_usable(NativeFamily::Skinning))
    return false;
  if (!skin::gqr7_s16(cpu) || !skin::gqr6_load_u8(cpu) || !skin::ctr_ok(cpu) || !skin::budget_ok(cpu)) return false;
  const s32 ls = gqr_ld_scale(cpu->gqr[7]), ss = gqr_st_scale(cpu->gqr[7]), ws = gqr_ld_scale(cpu->gqr[6]);
  if (!skin::scale_ok(ls) || !skin::scale_ok(ss) || !skin::scale_ok(ws)) return false;
  if (!skin::fprs_in_range(cpu, 0, 7, skin::lo1(), 65536.0) || !skin::fprs_in_range(cpu, 8, 10, 0x1p-16, 0x1p31))
    return false;
  return accumulate_run(cpu, at_tail, ls, ss, ws);
}
