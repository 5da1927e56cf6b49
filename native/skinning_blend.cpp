// Two-matrix blend skinning (routine 0x8024BB18, loop 0x8024BC48-0x8024BCE8):
// the loop on host lanes when the preconditions make that bit-identical, the
// same loop one guest instruction at a time through the paired-single
// primitives otherwise, and the routine's prologue performed instruction by
// instruction before handing the loop over (guest/native/blend.S holds the
// transcription).
//
// There is no overlap precondition between the weight, input and output
// spans, so each pass keeps the guest's order of memory accesses: the
// previous vertex is stored before the weights and the next vertex are
// loaded, and nothing is read ahead for later vertices.
#include "native/paired_primitives.h"
#include "native/skinning_common.h"
#include "tools/translate/hook_sites.h"

namespace {

using skin::Op;
using skin::Pair;

constexpr u32 kEntry = 0x8024BB18u;
constexpr u32 kHead = 0x8024BC48u;
constexpr u32 kExit = 0x8024BCECu;
// The loop's block charge (41 instructions) from the hook-site table; the
// prologue block costs 77 (75 instructions and mtctr, 2 units).
constexpr s64 kPassCost = hook_sites::find_site(kHead)->cost;
constexpr s64 kPrologueCost = 77;
static_assert(kPassCost == 41);

// One pass of 0x8024BC48-0x8024BCE4 on host lanes; out = r7 + 2 (12 bytes),
// weights = r5 + 2 (2 bytes), in = r6 + 4 (12 bytes).
SKIN_FMA void blend_pass(Pair* f, u8* out, const u8* weights, const u8* in, s32 ls, s32 ss, s32 ws) {
  using skin::madds;
  using skin::muls;
  auto load = [ls](const u8* p) { return Pair{skin::load_s16(p, ls), skin::load_s16(p + 2, ls)}; };
  f[15] = madds(f[0], f[8].p0, f[6]);      // ps_madds0 f15, f0, f8, f6
  skin::store_s16(out + 0, f[11].p0, ss);  // psq_stu f11, 2(r7)
  skin::store_s16(out + 2, f[11].p1, ss);
  f[16] = madds(f[1], f[8].p0, f[7]);      // ps_madds0 f16, f1, f8, f7
  skin::store_s16(out + 4, f[12].p0, ss);  // psq_stu f12, 4(r7), W
  f[17] = muls(f[0], f[9].p1);             // ps_muls1 f17, f0, f9
  skin::store_s16(out + 6, f[13].p0, ss);  // psq_stu f13, 2(r7)
  skin::store_s16(out + 8, f[13].p1, ss);
  f[18] = muls(f[1], f[9].p1);                                           // ps_muls1 f18, f1, f9
  skin::store_s16(out + 10, f[14].p0, ss);                               // psq_stu f14, 4(r7), W
  f[15] = madds(f[2], f[8].p1, f[15]);                                   // ps_madds1 f15, f2, f8, f15
  f[16] = madds(f[3], f[8].p1, f[16]);                                   // ps_madds1 f16, f3, f8, f16
  f[17] = madds(f[2], f[10].p0, f[17]);                                  // ps_madds0 f17, f2, f10, f17
  f[18] = madds(f[3], f[10].p0, f[18]);                                  // ps_madds0 f18, f3, f10, f18
  f[15] = madds(f[4], f[9].p0, f[15]);                                   // ps_madds0 f15, f4, f9, f15
  f[16] = madds(f[5], f[9].p0, f[16]);                                   // ps_madds0 f16, f5, f9, f16
  f[27] = {skin::load_u8(weights, ws), skin::load_u8(weights + 1, ws)};  // psq_lu f27, 2(r5), q6
  f[17] = madds(f[4], f[10].p1, f[17]);                                  // ps_madds1 f17, f4, f10, f17
  f[18] = madds(f[5], f[10].p1, f[18]);                                  // ps_madds1 f18, f5, f10, f18
  f[15] = muls(f[15], f[27].p0);                                         // ps_muls0 f15, f15, f27
  f[16] = muls(f[16], f[27].p0);                                         // ps_muls0 f16, f16, f27
  f[17] = muls(f[17], f[27].p0);                                         // ps_muls0 f17, f17, f27
  f[18] = muls(f[18], f[27].p0);                                         // ps_muls0 f18, f18, f27
  f[11] = madds(f[19], f[8].p0, f[25]);                                  // ps_madds0 f11, f19, f8, f25
  f[12] = madds(f[20], f[8].p0, f[26]);                                  // ps_madds0 f12, f20, f8, f26
  f[13] = muls(f[19], f[9].p1);                                          // ps_muls1 f13, f19, f9
  f[14] = muls(f[20], f[9].p1);                                          // ps_muls1 f14, f20, f9
  f[11] = madds(f[21], f[8].p1, f[11]);                                  // ps_madds1 f11, f21, f8, f11
  f[12] = madds(f[22], f[8].p1, f[12]);                                  // ps_madds1 f12, f22, f8, f12
  f[13] = madds(f[21], f[10].p0, f[13]);                                 // ps_madds0 f13, f21, f10, f13
  f[8] = load(in + 0);                                                   // psq_lu f8, 4(r6)
  f[14] = madds(f[22], f[10].p0, f[14]);                                 // ps_madds0 f14, f22, f10, f14
  f[11] = madds(f[23], f[9].p0, f[11]);                                  // ps_madds0 f11, f23, f9, f11
  f[12] = madds(f[24], f[9].p0, f[12]);                                  // ps_madds0 f12, f24, f9, f12
  f[13] = madds(f[23], f[10].p1, f[13]);                                 // ps_madds1 f13, f23, f10, f13
  f[14] = madds(f[24], f[10].p1, f[14]);                                 // ps_madds1 f14, f24, f10, f14
  f[9] = load(in + 4);                                                   // psq_lu f9, 4(r6)
  f[11] = madds(f[11], f[27].p1, f[15]);                                 // ps_madds1 f11, f11, f27, f15
  f[12] = madds(f[12], f[27].p1, f[16]);                                 // ps_madds1 f12, f12, f27, f16
  f[13] = madds(f[13], f[27].p1, f[17]);                                 // ps_madds1 f13, f13, f27, f17
  f[10] = load(in + 8);                                                  // psq_lu f10, 4(r6)
  f[14] = madds(f[14], f[27].p1, f[18]);                                 // ps_madds1 f14, f14, f27, f18
}

// Passes the translated loop runs from this budget: it charges 41 per pass
// and goes on while the budget is above -256, always running the first.
u32 passes(s64 budget, u32 ctr) {
  const s64 e = budget == -256 ? 1 : (budget + 296) / kPassCost;
  return static_cast<u32>(e < static_cast<s64>(ctr) ? e : ctr);
}

SKIN_FMA void blend_run(CpuState* cpu, u8* out, const u8* weights, const u8* in, u32 n, s32 ls, s32 ss, s32 ws) {
  Pair f[28];
  for (u32 r = 0; r <= 27; ++r) f[r] = skin::pair_of(cpu, r);
  for (u32 i = 0; i < n; ++i) {
    blend_pass(f, out + 12 * i, weights + 2 * i, in + 12 * i, ls, ss, ws);
  }
  cpu->budget -= kPassCost * n;
  cpu->gpr[5] += 2 * n;
  cpu->gpr[6] += 12 * n;
  cpu->gpr[7] += 12 * n;
  cpu->ctr -= n;
  for (u32 r = 8; r <= 18; ++r) skin::put_pair(cpu, r, f[r]);
  skin::put_pair(cpu, 27, f[27]);
  skin::set_fprf(cpu, f[14].p0);
  cpu->pc = cpu->ctr != 0 ? kHead : kExit;
  native_count(native_counters.blend, n);
}

// The loop body for the per-instruction path, 0x8024BC48-0x8024BCE4.
enum class Step : u8 { Madds0, Madds1, Muls0, Muls1, Store, Load };
struct LoopInsn {
  Step op;
  u8 d, a, c, b;  // Store / Load: d the register, a the base register
  u8 imm, w;
};
constexpr LoopInsn kLoop[] = {
    {Step::Madds0, 15, 0, 8, 6, 0, 0},    {Step::Store, 11, 7, 0, 0, 2, 0},     {Step::Madds0, 16, 1, 8, 7, 0, 0},
    {Step::Store, 12, 7, 0, 0, 4, 1},     {Step::Muls1, 17, 0, 9, 0, 0, 0},     {Step::Store, 13, 7, 0, 0, 2, 0},
    {Step::Muls1, 18, 1, 9, 0, 0, 0},     {Step::Store, 14, 7, 0, 0, 4, 1},     {Step::Madds1, 15, 2, 8, 15, 0, 0},
    {Step::Madds1, 16, 3, 8, 16, 0, 0},   {Step::Madds0, 17, 2, 10, 17, 0, 0},  {Step::Madds0, 18, 3, 10, 18, 0, 0},
    {Step::Madds0, 15, 4, 9, 15, 0, 0},   {Step::Madds0, 16, 5, 9, 16, 0, 0},   {Step::Load, 27, 5, 0, 0, 2, 0},
    {Step::Madds1, 17, 4, 10, 17, 0, 0},  {Step::Madds1, 18, 5, 10, 18, 0, 0},  {Step::Muls0, 15, 15, 27, 0, 0, 0},
    {Step::Muls0, 16, 16, 27, 0, 0, 0},   {Step::Muls0, 17, 17, 27, 0, 0, 0},   {Step::Muls0, 18, 18, 27, 0, 0, 0},
    {Step::Madds0, 11, 19, 8, 25, 0, 0},  {Step::Madds0, 12, 20, 8, 26, 0, 0},  {Step::Muls1, 13, 19, 9, 0, 0, 0},
    {Step::Muls1, 14, 20, 9, 0, 0, 0},    {Step::Madds1, 11, 21, 8, 11, 0, 0},  {Step::Madds1, 12, 22, 8, 12, 0, 0},
    {Step::Madds0, 13, 21, 10, 13, 0, 0}, {Step::Load, 8, 6, 0, 0, 4, 0},       {Step::Madds0, 14, 22, 10, 14, 0, 0},
    {Step::Madds0, 11, 23, 9, 11, 0, 0},  {Step::Madds0, 12, 24, 9, 12, 0, 0},  {Step::Madds1, 13, 23, 10, 13, 0, 0},
    {Step::Madds1, 14, 24, 10, 14, 0, 0}, {Step::Load, 9, 6, 0, 0, 4, 0},       {Step::Madds1, 11, 11, 27, 15, 0, 0},
    {Step::Madds1, 12, 12, 27, 16, 0, 0}, {Step::Madds1, 13, 13, 27, 17, 0, 0}, {Step::Load, 10, 6, 0, 0, 4, 0},
    {Step::Madds1, 14, 14, 27, 18, 0, 0},
};
static_assert(sizeof kLoop / sizeof kLoop[0] == 40);

// One pass instruction by instruction; false when a load or store raised a
// guest exception (pending, cpu->pc set by the exception).
bool step_pass(CpuState* cpu) {
  for (u32 i = 0; i < 40; ++i) {
    const LoopInsn& in = kLoop[i];
    const u32 pc = kHead + 4 * i;
    switch (in.op) {
      case Step::Madds0:
        paired_skinning_ps_madds0(cpu, in.d, in.a, in.c, in.b);
        break;
      case Step::Madds1:
        paired_skinning_ps_madds1(cpu, in.d, in.a, in.c, in.b);
        break;
      case Step::Muls0:
        paired_skinning_ps_muls0(cpu, in.d, in.a);
        break;
      case Step::Muls1:
        paired_skinning_ps_muls1(cpu, in.d, in.a);
        break;
      case Step::Store: {
        cpu->pc = pc;
        const u32 ea = cpu->gpr[in.a] + in.imm;
        if (!paired_skinning_psq_store(cpu, in.d, ea, in.w != 0) &&
            !ppc_psq_store(cpu, in.d, ea, in.w != 0, 7, false, pc))
          return false;
        cpu->gpr[in.a] = ea;
        break;
      }
      case Step::Load: {
        cpu->pc = pc;
        const u32 ea = cpu->gpr[in.a] + in.imm;
        const u32 q = in.d == 27 ? 6 : 7;
        if (!paired_skinning_psq_load(cpu, in.d, ea, 0, q) && !ppc_psq_load(cpu, in.d, ea, false, q, false, pc))
          return false;
        cpu->gpr[in.a] = ea;
        break;
      }
    }
  }
  return true;
}

// The routine's prologue, 0x8024BB18-0x8024BC44.
constexpr skin::PrologueInsn kPrologue[] = {
    {Op::Stwu, 1, 1, 0, 0, -160, 0, 0},    {Op::Stfd, 14, 1, 0, 0, 8, 0, 0},      {Op::Stfd, 15, 1, 0, 0, 16, 0, 0},
    {Op::Stfd, 16, 1, 0, 0, 24, 0, 0},     {Op::Stfd, 17, 1, 0, 0, 32, 0, 0},     {Op::Stfd, 18, 1, 0, 0, 40, 0, 0},
    {Op::Stfd, 19, 1, 0, 0, 48, 0, 0},     {Op::Stfd, 20, 1, 0, 0, 56, 0, 0},     {Op::Stfd, 21, 1, 0, 0, 64, 0, 0},
    {Op::Stfd, 22, 1, 0, 0, 72, 0, 0},     {Op::Stfd, 23, 1, 0, 0, 80, 0, 0},     {Op::Stfd, 24, 1, 0, 0, 88, 0, 0},
    {Op::Stfd, 25, 1, 0, 0, 96, 0, 0},     {Op::Stfd, 26, 1, 0, 0, 104, 0, 0},    {Op::Stfd, 27, 1, 0, 0, 112, 0, 0},
    {Op::Stw, 25, 1, 0, 0, 120, 0, 0},     {Op::Addi, 25, 8, 0, 0, -1, 0, 0},     {Op::Mtctr, 25, 0, 0, 0, 0, 0, 0},
    {Op::PsqL, 0, 3, 0, 0, 0, 0, 0},       {Op::Addi, 6, 6, 0, 0, -4, 0, 0},      {Op::PsqL, 1, 3, 0, 0, 8, 1, 0},
    {Op::Addi, 7, 7, 0, 0, -2, 0, 0},      {Op::PsqL, 6, 3, 0, 0, 36, 0, 0},      {Op::Addi, 5, 5, 0, 0, -2, 0, 0},
    {Op::PsqLu, 8, 6, 0, 0, 4, 0, 7},      {Op::PsqL, 7, 3, 0, 0, 44, 1, 0},      {Op::PsqLu, 9, 6, 0, 0, 4, 0, 7},
    {Op::PsqLu, 27, 5, 0, 0, 2, 0, 6},     {Op::Madds0, 15, 0, 8, 6, 0, 0, 0},    {Op::PsqL, 2, 3, 0, 0, 12, 0, 0},
    {Op::Madds0, 16, 1, 8, 7, 0, 0, 0},    {Op::PsqL, 3, 3, 0, 0, 20, 1, 0},      {Op::Muls1, 17, 0, 9, 0, 0, 0, 0},
    {Op::PsqLu, 10, 6, 0, 0, 4, 0, 7},     {Op::Muls1, 18, 1, 9, 0, 0, 0, 0},     {Op::PsqL, 5, 3, 0, 0, 32, 1, 0},
    {Op::Madds1, 15, 2, 8, 15, 0, 0, 0},   {Op::PsqL, 19, 4, 0, 0, 0, 0, 0},      {Op::Madds1, 16, 3, 8, 16, 0, 0, 0},
    {Op::PsqL, 4, 3, 0, 0, 24, 0, 0},      {Op::Madds0, 17, 2, 10, 17, 0, 0, 0},  {Op::PsqL, 20, 4, 0, 0, 8, 1, 0},
    {Op::Madds0, 18, 3, 10, 18, 0, 0, 0},  {Op::PsqL, 21, 4, 0, 0, 12, 0, 0},     {Op::Madds0, 15, 4, 9, 15, 0, 0, 0},
    {Op::PsqL, 22, 4, 0, 0, 20, 1, 0},     {Op::Madds0, 16, 5, 9, 16, 0, 0, 0},   {Op::PsqL, 23, 4, 0, 0, 24, 0, 0},
    {Op::Madds1, 17, 4, 10, 17, 0, 0, 0},  {Op::PsqL, 24, 4, 0, 0, 32, 1, 0},     {Op::Madds1, 18, 5, 10, 18, 0, 0, 0},
    {Op::PsqL, 25, 4, 0, 0, 36, 0, 0},     {Op::Muls0, 15, 15, 27, 0, 0, 0, 0},   {Op::PsqL, 26, 4, 0, 0, 44, 1, 0},
    {Op::Muls0, 16, 16, 27, 0, 0, 0, 0},   {Op::Muls0, 17, 17, 27, 0, 0, 0, 0},   {Op::Muls0, 18, 18, 27, 0, 0, 0, 0},
    {Op::Madds0, 11, 19, 8, 25, 0, 0, 0},  {Op::Madds0, 12, 20, 8, 26, 0, 0, 0},  {Op::Muls1, 13, 19, 9, 0, 0, 0, 0},
    {Op::Muls1, 14, 20, 9, 0, 0, 0, 0},    {Op::Madds1, 11, 21, 8, 11, 0, 0, 0},  {Op::Madds1, 12, 22, 8, 12, 0, 0, 0},
    {Op::Madds0, 13, 21, 10, 13, 0, 0, 0}, {Op::PsqLu, 8, 6, 0, 0, 4, 0, 7},      {Op::Madds0, 14, 22, 10, 14, 0, 0, 0},
    {Op::Madds0, 11, 23, 9, 11, 0, 0, 0},  {Op::Madds0, 12, 24, 9, 12, 0, 0, 0},  {Op::Madds1, 13, 23, 10, 13, 0, 0, 0},
    {Op::Madds1, 14, 24, 10, 14, 0, 0, 0}, {Op::PsqLu, 9, 6, 0, 0, 4, 0, 7},      {Op::Madds1, 11, 11, 27, 15, 0, 0, 0},
    {Op::Madds1, 12, 12, 27, 16, 0, 0, 0}, {Op::Madds1, 13, 13, 27, 17, 0, 0, 0}, {Op::PsqLu, 10, 6, 0, 0, 4, 0, 7},
    {Op::Madds1, 14, 14, 27, 18, 0, 0, 0},
};
static_assert(sizeof kPrologue / sizeof kPrologue[0] == (kHead - kEntry) / 4);

}  // namespace

bool paired_skinning_blend_step(CpuState* cpu) {
  if (cpu->pc != kHead || !skin::common_ok(cpu) || !native_family_usable(NativeFamily::Skinning)) return false;
  if (!skin::no_enables(cpu) || !skin::gqr7_s16(cpu) || !skin::gqr6_load_u8(cpu) || !skin::ctr_ok(cpu) ||
      !skin::budget_ok(cpu))
    return false;
  const s32 ls = gqr_ld_scale(cpu->gqr[7]), ss = gqr_st_scale(cpu->gqr[7]), ws = gqr_ld_scale(cpu->gqr[6]);
  if (!skin::scale_ok(ls) || !skin::scale_ok(ss) || !skin::scale_ok(ws)) return false;
  if (!skin::fprs_in_range(cpu, 0, 7, skin::lo1(), 65536.0) ||
      !skin::fprs_in_range(cpu, 19, 26, skin::lo1(), 65536.0) || !skin::fprs_in_range(cpu, 8, 10, 0x1p-16, 0x1p31) ||
      !skin::fprs_in_range(cpu, 11, 14, skin::lo2(), 0x1p100))
    return false;
  const u32 n = passes(cpu->budget, cpu->ctr);
  u8* out = native_span_pointer(cpu, cpu->gpr[7] + 2, 12 * n);
  const u8* weights = native_span_pointer(cpu, cpu->gpr[5] + 2, 2 * n);
  const u8* in = native_span_pointer(cpu, cpu->gpr[6] + 4, 12 * n);
  if (!out || !weights || !in) return false;
  blend_run(cpu, out, weights, in, n, ls, ss, ws);
  return true;
}

bool paired_skinning_step(CpuState* cpu) {
  if (paired_skinning_blend_step(cpu)) return true;
  if (cpu->pc != kHead || !skin::common_ok(cpu, false)) return false;
  const u32 ltype = gqr_ld_type(cpu->gqr[6]);
  if (!skin::gqr7_s16(cpu) || ltype < 4 || !skin::ctr_ok(cpu) || !skin::budget_ok(cpu)) return false;
  const u32* g = cpu->gpr;
  const u32 n = passes(cpu->budget, cpu->ctr);
  if (g[6] > 0xFFFFFFFBu || g[5] > 0xFFFFFFFDu || g[7] > 0xFFFFFFFDu) return false;
  if (!skin::resolves(cpu, g[6] + 4, 12ull * n) || !skin::resolves(cpu, g[5] + 2, 2ull * n + 2) ||
      !skin::resolves(cpu, g[7] + 2, 12ull * n))
    return false;
  native_count(native_counters.loop_vertices, n);
  for (;;) {
    cpu->budget -= kPassCost;
    if (!step_pass(cpu)) return true;
    cpu->ctr -= 1;
    if (cpu->ctr == 0) {
      cpu->pc = kExit;
      return true;
    }
    if (cpu->budget <= kBudgetStop) {
      cpu->pc = kHead;
      return true;
    }
  }
}

bool paired_skinning_blend_loop(CpuState* cpu) {
  if (cpu->pc != kEntry || !skin::common_ok(cpu) || !native_family_usable(NativeFamily::Skinning)) return false;
  if (!skin::no_enables(cpu) || !skin::gqr0_float(cpu) || !skin::gqr7_s16(cpu) || !skin::gqr6_load_u8(cpu))
    return false;
  const u32* g = cpu->gpr;
  const u32 n = g[8];
  if (n < 2 || n > 0x10000u || g[1] < 160 || (g[1] & 7u) || (g[3] & 3u) || (g[4] & 3u) || (g[6] & 1u) || (g[7] & 1u))
    return false;
  if (!skin::resolves(cpu, g[1] - 160, 160) || !skin::resolves(cpu, g[3], 48) || !skin::resolves(cpu, g[4], 48) ||
      !skin::resolves(cpu, g[5], 2ull * n) || !skin::resolves(cpu, g[6], 12ull * n + 12) ||
      !skin::resolves(cpu, g[7], 12ull * n))
    return false;
  cpu->budget -= kPrologueCost;
  if (!skin::run_prologue(cpu, kEntry, kPrologue, sizeof kPrologue / sizeof kPrologue[0])) return true;
  cpu->pc = kHead;
  const bool ran = paired_skinning_step(cpu);
  if (cpu->exception == 0 && (!ran || cpu->pc == kExit)) skin::continue_translated(cpu);
  return true;
}
