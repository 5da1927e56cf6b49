// Environment mapping (loop 0x8024C500-0x8024C5D8, guest/native/envmap.S):
// two vertices per pass, one per paired-single slot. Three kernels:
// paired_skinning_environment_entry runs as many passes as the budget allows
// on host lanes, paired_skinning_environment_loop one pass from 0x8024C518,
// and paired_skinning_environment_step (the replacement-table entry) tries
// the first, then performs the loop's first instructions itself and hands
// the rest of the pass to the second.
//
// Each lane is computed in single precision in the guest's instruction
// order, with the formula the CPU core uses for the translated instruction:
// products with a reciprocal square root estimate multiply the single by the
// estimate's multiplicand rounding (ppc_round_multiplicand) in double and
// round once (plain single products under fast_float, as the core does);
// a sum whose copied slot is not an exact single adds in double and rounds
// once (equal to the single sum: double has more than twice the bits);
// everything else is one single operation or one fused multiply-add. After
// each group the produced lanes are checked: an infinity, a NaN or a
// non-zero denormal, or a squared length that is not positive, is a failure,
// and the translated loop then performs that pass itself.
//
// Re-entry is bounded: only the entry with resume set (from the step kernel,
// which only the replacement table calls) and the loop kernel at the loop
// exit run the chunk dispatcher; the translated loop meets the block-entry
// sites there, which call the entry with resume clear, and that never runs
// the dispatcher. So a kernel runs at most one level inside another.
#include <cfloat>

#include "cpu/chain_credit.h"
#include "cpu/fp_estimate.h"
#include "cpu/fp_scalar.h"
#include "cpu/paired.h"
#include "native/skinning_common.h"
#include "tools/translate/hook_sites.h"

namespace {

using skin::Pair;

constexpr u32 kHead = 0x8024C500u;   // psq_stu f16 / f17
constexpr u32 kBody = 0x8024C508u;   // the three subtractions
constexpr u32 kInner = 0x8024C518u;  // the squares
constexpr u32 kExit = 0x8024C5DCu;

// Charges of the translated loop, from the hook-site table: 2 for the block
// at the head, 54 for the body block (the prefetch at 0x8024C514 costs 2),
// nothing from 0x8024C518 (not a block leader). A pass from the head costs
// 56, from the body 54.
constexpr s64 kHeadCost = hook_sites::find_site(kHead)->cost;
constexpr s64 kBodyCost = hook_sites::find_site(kBody)->cost;
static_assert(hook_sites::find_site(kInner)->cost == 0);
constexpr s64 pass_cost(u32 entry) { return entry == kHead ? kHeadCost + kBodyCost : entry == kBody ? kBodyCost : 0; }

bool bad(f32 v) {
  const u32 w = f32_bits(v);
  const u32 e = w & 0x7F800000u;
  return e == 0x7F800000u || (e == 0 && (w & 0x007FFFFFu) != 0);
}
bool bad(Pair p) { return bad(p.p0) || bad(p.p1); }

Pair sub(Pair a, Pair b) { return {a.p0 - b.p0, a.p1 - b.p1}; }
Pair add(Pair a, Pair b) { return {a.p0 + b.p0, a.p1 + b.p1}; }
Pair mul(Pair a, Pair b) { return {a.p0 * b.p0, a.p1 * b.p1}; }

// x times a reciprocal square root estimate, as the translated ps_mul family
// computes it.
f32 by_estimate(f32 x, f64 e, bool fast) {
  if (fast) return x * static_cast<f32>(e);
  return static_cast<f32>(static_cast<f64>(x) * ppc_round_multiplicand(e));
}

// ps_nmsub d, a, c, b: -(a x c - b), the fused a x c - b rounded once, then
// its sign flipped. The flip is done on the bits, as the CPU core does: the
// compiler would fold a plain negation into a negated multiply-add, which
// rounds b - a x c instead and differs under the directed rounding modes.
f32 flip(f32 v) { return bits_f32(f32_bits(v) ^ 0x80000000u); }
SKIN_FMA Pair nmsub(Pair a, Pair c, Pair b) {
  return {flip(__builtin_fmaf(a.p0, c.p0, -b.p0)), flip(__builtin_fmaf(a.p1, c.p1, -b.p1))};
}

// The loop's registers f0-f21 as lanes; copied6 / copied7 are the ps1 slots
// of f6 and f7 as doubles (the sums at 0x8024C530 / 0x8024C53C copy them).
struct Env {
  Pair f[22];
  f64 copied6, copied7;
};

Env read_env(const CpuState* cpu) {
  Env s;
  for (u32 r = 0; r < 22; ++r) s.f[r] = skin::pair_of(cpu, r);
  s.copied6 = cpu->ps1[6];
  s.copied7 = cpu->ps1[7];
  return s;
}

// A sum slot a + b of ps_sum0 / ps_sum1 whose other slot copies `copied`.
f32 sum_slot(f32 a, f32 b, f64 copied, bool fast) {
  if (fast || ppc_exact_single(copied)) return a + b;
  return static_cast<f32>(static_cast<f64>(a) + static_cast<f64>(b));
}

// 0x8024C508-0x8024C510.
bool subtract(Env& s) {
  Pair* f = s.f;
  f[0] = sub(f[0], f[8]);
  f[2] = sub(f[2], f[8]);
  f[1] = sub(f[1], f[9]);
  return !bad(f[0]) && !bad(f[2]) && !bad(f[1]);
}

// 0x8024C518-0x8024C5AC; false on a failure.
SKIN_FMA bool body(Env& s, bool fast) {
  using skin::madds;
  using skin::muls;
  Pair* f = s.f;
  f[10] = mul(f[0], f[0]);  // the squares
  f[12] = mul(f[2], f[2]);
  f[11] = mul(f[1], f[1]);
  f[13] = mul(f[3], f[3]);
  f[15] = mul(f[5], f[5]);
  f[14] = mul(f[4], f[4]);
  for (int r = 10; r <= 15; ++r)
    if (bad(f[r])) return false;
  f[6] = {sum_slot(f[10].p0, f[10].p1, s.copied6, fast), f[6].p1};  // ps_sum0 f6, f10, f6, f10
  if (bad(f[6].p0)) return false;
  f[6] = {f[6].p0, f[12].p0 + f[12].p1};  // ps_sum1 f6, f12, f6, f12
  if (bad(f[6].p1)) return false;
  f[6] = add(f[6], f[11]);  // ps_add f6, f6, f11
  if (bad(f[6])) return false;
  f[7] = {sum_slot(f[13].p0, f[13].p1, s.copied7, fast), f[7].p1};  // ps_sum0 f7, f13, f7, f13
  if (bad(f[7].p0)) return false;
  f[7] = {f[7].p0, f[15].p0 + f[15].p1};  // ps_sum1 f7, f15, f7, f15
  if (bad(f[7].p1)) return false;
  f[7] = add(f[7], f[14]);  // ps_add f7, f7, f14
  if (bad(f[7])) return false;
  if (!(f[6].p0 > 0.0f && f[6].p1 > 0.0f && f[7].p0 > 0.0f && f[7].p1 > 0.0f)) return false;
  // ps_rsqrte f6, f6 and f7, f7: the estimates stay doubles in the registers.
  const f64 e6[2] = {ppc_frsqrte_estimate(f[6].p0), ppc_frsqrte_estimate(f[6].p1)};
  const f64 e7[2] = {ppc_frsqrte_estimate(f[7].p0), ppc_frsqrte_estimate(f[7].p1)};
  f[0] = {by_estimate(f[0].p0, e6[0], fast), by_estimate(f[0].p1, e6[0], fast)};  // ps_muls0 f0, f0, f6
  f[1] = {by_estimate(f[1].p0, e6[0], fast), by_estimate(f[1].p1, e6[1], fast)};  // ps_mul f1, f1, f6
  f[2] = {by_estimate(f[2].p0, e6[1], fast), by_estimate(f[2].p1, e6[1], fast)};  // ps_muls1 f2, f2, f6
  f[3] = {by_estimate(f[3].p0, e7[0], fast), by_estimate(f[3].p1, e7[0], fast)};  // ps_muls0 f3, f3, f7
  f[4] = {by_estimate(f[4].p0, e7[0], fast), by_estimate(f[4].p1, e7[1], fast)};  // ps_mul f4, f4, f7
  f[5] = {by_estimate(f[5].p0, e7[1], fast), by_estimate(f[5].p1, e7[1], fast)};  // ps_muls1 f5, f5, f7
  for (int r = 0; r <= 5; ++r)
    if (bad(f[r])) return false;
  f[10] = mul(f[0], f[3]);  // the products
  f[12] = mul(f[1], f[4]);
  f[11] = mul(f[2], f[5]);
  if (bad(f[10]) || bad(f[12]) || bad(f[11])) return false;
  f[6] = {sum_slot(f[10].p0, f[10].p1, e6[1], fast), f[6].p1};  // ps_sum0 f6, f10, f6, f10
  if (bad(f[6].p0)) return false;
  f[6] = {f[6].p0, f[11].p0 + f[11].p1};  // ps_sum1 f6, f11, f6, f11
  if (bad(f[6].p1)) return false;
  f[6] = add(f[6], f[12]);  // ps_add f6, f6, f12
  if (bad(f[6])) return false;
  f[13] = muls(f[21], f[6].p0);  // ps_muls0 f13, f21, f6
  f[15] = muls(f[21], f[6].p1);  // ps_muls1 f15, f21, f6
  f[14] = mul(f[21], f[6]);      // ps_mul f14, f21, f6
  if (bad(f[13]) || bad(f[15]) || bad(f[14])) return false;
  f[3] = nmsub(f[3], f[13], f[0]);  // the reflections
  f[5] = nmsub(f[5], f[15], f[2]);
  f[4] = nmsub(f[4], f[14], f[1]);
  if (bad(f[3]) || bad(f[5]) || bad(f[4])) return false;
  f[16] = muls(f[18], f[3].p0);  // ps_muls0 f16, f18, f3
  f[17] = muls(f[18], f[5].p0);  // ps_muls0 f17, f18, f5
  if (bad(f[16]) || bad(f[17])) return false;
  f[16] = madds(f[19], f[3].p1, f[16]);  // ps_madds1 f16, f19, f3, f16
  f[17] = madds(f[19], f[5].p1, f[17]);  // ps_madds1 f17, f19, f5, f17
  if (bad(f[16]) || bad(f[17])) return false;
  f[16] = madds(f[20], f[4].p0, f[16]);  // ps_madds0 f16, f20, f4, f16
  f[17] = madds(f[20], f[4].p1, f[17]);  // ps_madds1 f17, f20, f4, f17
  return !bad(f[16]) && !bad(f[17]);
}

// 0x8024C5B0-0x8024C5D4 from the next record (r4 + 24).
void load_record(Env& s, const u8* p, s32 scale) {
  f32 e[12];
  for (int i = 0; i < 12; ++i) e[i] = skin::load_s16(p + 2 * i, scale);
  Pair* f = s.f;
  f[0] = {e[0], e[1]};
  f[1] = {e[2], e[8]};
  f[3] = {e[3], e[4]};
  f[4] = {e[5], e[11]};
  f[2] = {e[6], e[7]};
  f[6] = {e[8], 1.0f};
  f[5] = {e[9], e[10]};
  f[7] = {e[11], 1.0f};
  s.copied6 = 1.0;
  s.copied7 = 1.0;
}

void commit(CpuState* cpu, const Env& s) {
  for (u32 r = 0; r <= 17; ++r) skin::put_pair(cpu, r, s.f[r]);
  skin::set_fprf(cpu, s.f[17].p0);
}

// The shared preconditions of the three kernels (the register checks are
// the loop kernel's: f0-f5 at most 2^32, f8, f9, f18-f21 at most 65536).
bool env_common(const CpuState* cpu) {
  return skin::common_ok(cpu) && native_family_usable(NativeFamily::Environment) && skin::gqr0_float(cpu) &&
         skin::ctr_ok(cpu);
}
bool env_registers(const CpuState* cpu) {
  if (gqr_ld_type(cpu->gqr[7]) != QUANT_S16 || !skin::scale_ok(gqr_ld_scale(cpu->gqr[7]))) return false;
  return skin::fprs_in_range(cpu, 0, 5, 0x1p-126, 0x1p32) && skin::fprs_in_range(cpu, 8, 9, 0x1p-126, 65536.0) &&
         skin::fprs_in_range(cpu, 18, 21, 0x1p-126, 65536.0);
}

const u8* next_record(CpuState* cpu) {
  return cpu->gpr[4] <= 0xFFFFFFE7u ? native_span_pointer(cpu, cpu->gpr[4] + 24, 24) : nullptr;
}
u8* output(CpuState* cpu) {
  const u32 r5 = cpu->gpr[5];
  return r5 <= 0xFFFFFFF7u && (r5 & 3u) == 0 ? native_span_pointer(cpu, r5 + 8, 16) : nullptr;
}

void store_single(u8* p, f32 v) { store_be32(p, f32_bits(v)); }

}  // namespace

bool paired_skinning_environment_entry(CpuState* cpu, bool resume) {
  const u32 entry = cpu->pc;
  if (entry != kHead && entry != kBody && entry != kInner) return false;
  if (!env_common(cpu) || !skin::no_enables(cpu) || !env_registers(cpu)) return false;
  if (entry == kHead && !(skin::fprs_in_range(cpu, 16, 17, 0x1p-126, FLT_MAX))) return false;
  const bool fast = ppc_fast_float();
  const s32 scale = gqr_ld_scale(cpu->gqr[7]);
  Env s = read_env(cpu);
  u32 c = entry;
  u64 done = 0;
  for (;;) {
    const u8* in = next_record(cpu);
    u8* out = c == kHead ? output(cpu) : nullptr;
    if (!in || (c == kHead && !out)) break;
    Env t = s;
    if (c != kInner && !subtract(t)) break;
    if (!body(t, fast)) break;
    cpu->budget -= pass_cost(c);
    if (c == kHead) {
      // The stores at the head come before the pass's loads (the spans may overlap).
      store_single(out + 0, s.f[16].p0);
      store_single(out + 4, s.f[16].p1);
      store_single(out + 8, s.f[17].p0);
      store_single(out + 12, s.f[17].p1);
      cpu->gpr[5] += 16;
    }
    load_record(t, in, scale);
    cpu->gpr[4] += 24;
    cpu->ctr -= 1;
    ++done;
    s = t;
    if (cpu->ctr == 0 || cpu->budget <= kBudgetStop) break;
    c = kHead;
  }
  if (done == 0) return false;
  commit(cpu, s);
  native_count(native_counters.env_batches);
  native_count(native_counters.envmap, 2 * done);
  cpu->pc = cpu->ctr != 0 ? kHead : kExit;
  if (resume && (cpu->ctr == 0 || cpu->budget > kBudgetStop)) skin::continue_translated(cpu);
  return true;
}

bool paired_skinning_environment_loop(CpuState* cpu) {
  if (cpu->pc != kInner || !env_common(cpu) || !env_registers(cpu)) return false;
  const u8* in = next_record(cpu);
  if (!in) return false;
  Env s = read_env(cpu);
  if (!body(s, ppc_fast_float())) return false;
  load_record(s, in, gqr_ld_scale(cpu->gqr[7]));
  cpu->gpr[4] += 24;
  commit(cpu, s);
  cpu->ctr -= 1;
  native_count(native_counters.envmap, 2);
  if (cpu->ctr != 0) {
    cpu->pc = kHead;
    if (cpu->budget > kBudgetStop) dispatch_request_continue();
  } else {
    cpu->pc = kExit;
    skin::continue_translated(cpu);
  }
  return true;
}

bool paired_skinning_environment_step(CpuState* cpu) {
  if (paired_skinning_environment_entry(cpu, true)) return true;
  if (cpu->pc == kInner) return paired_skinning_environment_loop(cpu);
  if ((cpu->pc != kHead && cpu->pc != kBody) || !env_common(cpu)) return false;
  if (cpu->pc == kHead) {
    if (!output(cpu)) return false;
    cpu->budget -= kHeadCost;
    for (u8 r : {16, 17}) {
      const u32 ea = cpu->gpr[5] + 8;
      if (!ppc_psq_store_fast(cpu, r, ea, false, 0) && !ppc_psq_store(cpu, r, ea, false, 0, false, cpu->pc))
        return true;
      cpu->gpr[5] = ea;
      cpu->pc = kHead + 4;
    }
  }
  cpu->budget -= kBodyCost;
  cpu->pc = kBody;
  ppc_ps_sub(cpu, 0, 0, 8);
  cpu->pc = kBody + 4;
  ppc_ps_sub(cpu, 2, 2, 8);
  cpu->pc = kBody + 8;
  ppc_ps_sub(cpu, 1, 1, 9);
  cpu->pc = kInner;  // 0x8024C514, the prefetch, has no guest-visible effect
  if (!paired_skinning_environment_loop(cpu)) skin::continue_translated(cpu);
  return true;
}
