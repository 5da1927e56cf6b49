// The rigid-transform and two-matrix blend kernels over every combination of
// entry (the loop itself or the enclosing routine with its prologue), memory
// placement, input/output overlap, FPSCR mode, GQR scale, vertex count and
// starting budget: 7,680 cases per contract, each compared with the
// translated code in RAM, locked cache and the whole record, budget included.
#include <bit>
#include <cstdio>
#include <cstring>

#include "cpu/locked_cache.h"
#include "cpu/runtime_switches.h"
#include "diagnostics/self_test.h"
#include "diagnostics/skinning_contracts.h"
#include "native/native_kernels.h"
#include "shared/bytes.h"

namespace {

// Initial CTR values. The routine entry gets the same count plus one in a register, so 37 here
// becomes 38 there.
constexpr u32 kCounts[4] = {1, 2, 37, 101};
constexpr s64 kBudgets[3] = {-255, 0, 768};
constexpr int kScales[5] = {-16, -8, 0, 8, 16};
// Output streams of the overlap variants; the input stream starts at
// 0x800001FC: apart, 10 bytes before, 2 and 14 bytes after its start.
constexpr u32 kOutputs[4] = {0x80000FFEu, 0x800001F2u, 0x800001FEu, 0x8000020Au};

// One point of the test grid. a, c and bi are indexes into kOutputs, kCounts and kBudgets, while s
// is the scale itself. rn fills the two low FPSCR bits (rounding mode) and ni adds the bit of
// value 4 (non-IEEE mode).
struct LoopCase {
  u32 entry;  // 0 the loop itself, 1 the enclosing routine
  bool lc;
  u32 a;
  bool ni;
  u32 rn;
  int s;
  u32 c;
  u32 bi;
};

// What differs between the two contracts.
struct LoopContract {
  u32 loop_head;
  u32 routine;
  bool (*loop_kernel)(CpuState*);
  bool (*step_kernel)(CpuState*);
  // Check numbers for self_test_check. Both contracts share run_loop_case, so a number fixed in
  // that code could not tell which contract failed.
  int line_expected, line_actual, line_ram, line_lc, line_record;
  // Optional diagnostics printed before a RAM or record mismatch fails.
  void (*on_ram_mismatch)(const LoopCase&, const u8* actual, const u8* expected);
  void (*on_record_mismatch)(const LoopCase&, const CpuState& actual, const CpuState& expected);
  // Optional per-case counter check after the native run returned (0 passed).
  int (*counter_check)(const LoopCase&, u64 before);
  u64 (*counter)();
};

// Packs a GQR whose load half (upper 16 bits) has scale s and whose store half has -s, both with
// type 7, signed 16-bit. Scales are six-bit two's complement, hence the masks: s = 8 gives up = 8
// and down = 56, so 0x08073807.
u32 gqr7_for(int s) {
  const u32 up = static_cast<u32>(s) & 63u;
  const u32 down = static_cast<u32>(-s) & 63u;
  return (up << 24) | 0x70000u | (down << 8) | 7u;
}

// The common steps of a case: reference run, native run, comparison.
int run_loop_case(const LoopContract& k, const LoopCase& lc_case, const CpuState& seed, u8* memory, bool native_entries) {
  static u8 reference[kContractRamSize];
  static u8 lc_result[kContractRamSize];
  // The reference run writes into this copy, so `memory` still holds the starting bytes when the
  // locked cache is filled again and the native run begins.
  std::memcpy(reference, memory, kContractRamSize);
  CpuState expected = seed;
  expected.ram = reference;
  if (lc_case.lc) contract_lc_fill(memory);
  runtime_switches.blocks.store(0, std::memory_order_relaxed);
  // The rounding and flush modes live in the host, not in the record, so they are set again before
  // each run; the previous run may have left others behind.
  contract_apply_fpscr(&expected);
  if (!self_test_check(contract_run_to_return(&expected, kSkinningChunkAt), k.line_expected, "expected.pc==expected.lr"))
    return 1;
  // There is only one locked cache. The reference result has to be saved here, before the refill
  // for the native run overwrites it.
  if (lc_case.lc) std::memcpy(lc_result, locked_cache_bytes(), kContractRamSize);

  CpuState actual = seed;
  if (lc_case.lc) contract_lc_fill(memory);
  const u64 before = k.counter ? k.counter() : 0;
  runtime_switches.blocks.store(native_entries ? 1 : 0, std::memory_order_relaxed);
  contract_apply_fpscr(&actual);
  // The cap of 1,000 turns makes a routine that never returns fail the check below instead of
  // hanging the self-test.
  for (int i = 0; i < 1000 && actual.pc != actual.lr; ++i) {
    // A kernel that accepts uses up the turn, and the next turn starts from wherever it left pc.
    // When both decline, the translated chunk moves the same record forward, so native and
    // translated stretches can alternate within one case.
    if (native_entries || (!k.loop_kernel(&actual) && !k.step_kernel(&actual)))
      contract_chunk_once(&actual, kSkinningChunkAt);
  }
  // Switched off before the first check, so that an early return on failure does not leave native
  // blocks enabled for later tests.
  runtime_switches.blocks.store(0, std::memory_order_relaxed);
  if (!self_test_check(actual.pc == actual.lr, k.line_actual, "actual.pc==actual.lr")) return 1;
  if (k.counter_check && k.counter_check(lc_case, before)) return 1;
  if (std::memcmp(memory, reference, kContractRamSize) != 0 && k.on_ram_mismatch)
    k.on_ram_mismatch(lc_case, memory, reference);
  if (!self_test_check(!std::memcmp(memory, reference, kContractRamSize), k.line_ram,
                       "!memcmp(memory,reference,sizeof(memory))"))
    return 1;
  if (lc_case.lc &&
      !self_test_check(!std::memcmp(lc_result, locked_cache_pointer(0xE0000000u, kContractRamSize), kContractRamSize),
                       k.line_lc, "!memcmp(lc_result,locked_cache_pointer(0xE0000000u,sizeof(memory)),sizeof(memory))"))
    return 1;
  expected.ram = actual.ram;
  const bool same = !std::memcmp(&actual, &expected, sizeof actual);
  if (!same && k.on_record_mismatch) k.on_record_mismatch(lc_case, actual, expected);
  if (!self_test_check(same, k.line_record, "!memcmp(&actual,&expected,sizeof(actual))")) return 1;
  return 0;
}

// Calls visit(case) over the nesting of both contracts, outermost first;
// stops at the first non-zero result.
template <typename Visit>
int for_each_loop_case(Visit visit) {
  for (u32 entry = 0; entry < 2; ++entry)
    for (bool lc : {false, true})
      for (u32 a = 0; a < 4; ++a)
        for (bool ni : {false, true})
          for (u32 rn = 0; rn < 4; ++rn)
            for (int s : kScales)
              for (u32 c = 0; c < 4; ++c)
                for (u32 bi = 0; bi < 3; ++bi)
                  if (visit(LoopCase{entry, lc, a, ni, rn, s, c, bi})) return 1;
  return 0;
}

// Refilled for each case because the native run of the previous one wrote into this buffer. 37 is
// odd, so each stretch of 256 bytes holds every byte value once; c = 1, u = 10 gives 423, stored
// as 167.
void fill_case_ram(u8* memory, u32 c) {
  for (u32 u = 0; u < kContractRamSize; ++u) memory[u] = static_cast<u8>(53 * c + 37 * u);
}

// Multiples of 1/8 and 1/4 are exact in single precision, so no slot holds a value without a
// single form. fpr runs from -1.625 to 2.25 and ps1 from -2.75 to 5, so both signs and zero occur.
void set_case_registers(CpuState* cpu) {
  for (int k = 0; k < 32; ++k) {
    cpu->fpr[k] = (k - 13) * 0.125;
    cpu->ps1[k] = (k - 11) * 0.25;
  }
}

// ---- transform_skinning_contracts ----

int transform_counter_check(const LoopCase& t, u64 before) {
  // The count must rise above its value before the run, so a result that matches only because
  // translated code did all the work does not pass. The exceptions are a host without the kernels
  // and the routine entry with budget -255.
  SELF_TEST_CHECK(347,
                  !paired_skinning_accumulate_available() || (t.entry && kBudgets[t.bi] < 0) ||
                      paired_skinning_transformed() > before,
                  "!paired_skinning_accumulate_available() || (entry && budgets[bi]<0) || paired_skinning_transformed()>before");
  return 0;
}

const LoopContract kTransform = {0x8024C014u, 0x8024BF84u, paired_skinning_transform_loop,
                                 paired_skinning_transform_step, 335, 346, 348, 349, 351, nullptr, nullptr,
                                 transform_counter_check, paired_skinning_transformed};

int transform_case(const LoopCase& t, u8* memory, bool native_entries) {
  const u32 ctr = kCounts[t.c];
  fill_case_ram(memory, t.c);
  CpuState seed;
  std::memset(&seed, 0, sizeof seed);
  seed.ram = memory;
  seed.ram_size = kContractRamSize;
  seed.pc = kTransform.loop_head;
  seed.lr = kContractReturn;
  seed.msr = 0x2000;
  seed.hid2 = 0xA0000000u;
  seed.fpscr = (t.ni ? 4u : 0u) | t.rn;
  seed.budget = kBudgets[t.bi];
  seed.gqr[7] = gqr7_for(t.s);
  seed.ctr = ctr;
  seed.gpr[1] = 0x80001B00u;
  seed.gpr[4] = 0x800001FCu;
  seed.gpr[5] = kOutputs[t.a];
  set_case_registers(&seed);
  // The routine takes its output pointer two bytes higher and a count one higher than the loop:
  // 0x80000FFE becomes 0x80001000, and CTR 37 becomes 38 in r6.
  if (t.entry == 1) {
    seed.pc = kTransform.routine;
    seed.gpr[6] = ctr + 1;
    seed.gpr[5] += 2;
    seed.gpr[3] = 0x80000080u;
    for (u32 b = 0; b < 12; ++b)
      store_be32(memory + 0x80 + 4 * b, f32_bits((static_cast<f32>(b) - 5) * 0.125f));
  }
  // entry is not part of the condition, so the timing run happens twice, once per entry point, and
  // both times ahead of any move to the locked cache.
  if (contract_bench_enabled() && !t.lc && t.a == 0 && !t.ni && t.rn == 0 && t.s == 8 && ctr == 101 && t.bi == 2) {
    CpuState copy = seed;
    contract_apply_fpscr(&copy);
    SELF_TEST_CHECK(324, transform_skinning_benchmark(copy, memory) == 0, "transform_skinning_benchmark(seed,memory)==0");
  }
  // Only the two vertex streams move, for example from 0x800001FC to 0xE00001FC. The stack and the
  // matrix stay in RAM.
  if (t.lc) {
    seed.gpr[4] += kContractLcOffset;
    seed.gpr[5] += kContractLcOffset;
    contract_lc_hooks(&seed);
  }
  return run_loop_case(kTransform, t, seed, memory, native_entries);
}

// ---- blend_skinning_contracts ----

void blend_ram_mismatch(const LoopCase& t, const u8* actual, const u8* expected) {
  std::fprintf(stderr, "[Blend mismatch] entry=%u lc=%u alias=%u ni=%u round=%u scale=%d count=%u budget=%lld\n",
               t.entry, t.lc ? 1u : 0u, t.a, t.ni ? 1u : 0u, t.rn, t.s, kCounts[t.c],
               static_cast<long long>(kBudgets[t.bi]));
  for (u32 i = 0; i < kContractRamSize; ++i) {
    if (actual[i] != expected[i]) {
      std::fprintf(stderr, "byte %u actual=%02X expected=%02X\n", i, actual[i], expected[i]);
      break;
    }
  }
}

void blend_record_mismatch(const LoopCase& t, const CpuState& actual, const CpuState& expected) {
  std::fprintf(stderr,
               "[Blend CPU mismatch] entry=%u lc=%u alias=%u ni=%u round=%u scale=%d count=%u budget=%lld pc=%08X/%08X\n",
               t.entry, t.lc ? 1u : 0u, t.a, t.ni ? 1u : 0u, t.rn, t.s, kCounts[t.c],
               static_cast<long long>(kBudgets[t.bi]), actual.pc, expected.pc);
}

// Without a counter there is no per-case proof of native work; blend_skinning_contracts checks the
// total over all cases instead.
const LoopContract kBlend = {0x8024BC48u,        0x8024BB18u, paired_skinning_blend_loop, paired_skinning_step, 405, 416,
                             421,                422,         425,                        blend_ram_mismatch,
                             blend_record_mismatch, nullptr, nullptr};

int blend_case(const LoopCase& t, u8* memory, bool native_entries) {
  const u32 ctr = kCounts[t.c];
  fill_case_ram(memory, t.c);
  // Two matrices at offsets 0x80 and 0xC0, where r3 and r4 point. The second is 0.125 higher
  // throughout (first element -0.5 against -0.625), so a mix-up of the two can show in the output.
  for (u32 m = 0; m < 2; ++m)
    for (u32 b = 0; b < 12; ++b)
      store_be32(memory + 0x80 + 0x40 * m + 4 * b, f32_bits((static_cast<f32>(b) - 5 + static_cast<f32>(m)) * 0.125f));
  CpuState seed;
  std::memset(&seed, 0, sizeof seed);
  seed.ram = memory;
  seed.ram_size = kContractRamSize;
  seed.pc = kBlend.loop_head;
  seed.lr = kContractReturn;
  seed.msr = 0x2000;
  seed.hid2 = 0xA0000000u;
  // Unlike the transform cases, the run starts with upper FPSCR bits already set, so the record
  // comparison also covers how both paths carry them forward.
  seed.fpscr = 0x82060000u | (t.ni ? 4u : 0u) | t.rn;
  seed.budget = kBudgets[t.bi];
  seed.ctr = ctr;
  seed.gpr[1] = 0x80001B00u;
  seed.gpr[3] = 0x80000080u;
  seed.gpr[4] = 0x800000C0u;
  seed.gpr[5] = 0x800007FEu;
  seed.gpr[6] = 0x800001FCu;
  seed.gpr[7] = kOutputs[t.a];
  seed.gqr[7] = gqr7_for(t.s);
  // The load half of GQR6 uses type 4, unsigned 8-bit, and the opposite sign of GQR7's load scale:
  // s = 8 gives 0x38040000.
  seed.gqr[6] = ((static_cast<u32>(-t.s) & 63u) << 24) | 0x40000u;
  set_case_registers(&seed);
  // The loop starts with its pointers short of the addresses the routine is given: r5 and r7 by
  // two bytes, r6 by four.
  if (t.entry == 1) {
    seed.pc = kBlend.routine;
    seed.gpr[8] = ctr + 1;
    seed.gpr[7] += 2;
    seed.gpr[5] = 0x80000800u;
    seed.gpr[6] = 0x80000200u;
  }
  if (t.lc) {
    seed.gpr[5] += kContractLcOffset;
    seed.gpr[6] += kContractLcOffset;
    seed.gpr[7] += kContractLcOffset;
    contract_lc_hooks(&seed);
  }
  return run_loop_case(kBlend, t, seed, memory, native_entries);
}

}  // namespace

int transform_skinning_contracts(bool native_entries) {
  static u8 memory[kContractRamSize];
  static u8 reference[kContractRamSize];
  const u64 native = paired_skinning_transformed();
  unsigned count = 0;
  if (for_each_loop_case([&](const LoopCase& t) {
        if (transform_case(t, memory, native_entries)) return 1;
        ++count;
        return 0;
      }))
    return 1;
  contract_host_fp_reset();
  SELF_TEST_CHECK(354, !paired_skinning_accumulate_available() || paired_skinning_transformed() > native,
                  "!paired_skinning_accumulate_available() || paired_skinning_transformed()>native");

  CpuState tmpl;
  contract_rejection_state(&tmpl, memory, 0x8024C014u);
  tmpl.budget = 768;
  tmpl.gqr[7] = 0x00070007u;
  tmpl.gpr[4] = 0x80000200u;
  tmpl.gpr[5] = 0x80001000u;
  for (int r = 0; r < 8; ++r) {
    CpuState rejected = tmpl;
    switch (r) {
      case 0: rejected.fpr[0] = kQuietNan; break;
      // 2^-1022 is a normal double but lies far below the smallest single, so it has no exact
      // single form.
      case 1: rejected.ps1[8] = 0x1p-1022; break;
      case 2: rejected.gqr[7] = 0; break;
      case 3: rejected.gpr[4] = 0x80001FF8u; break;
      case 4: rejected.gpr[5] = 0x80001FF8u; break;
      case 5: rejected.reserve_valid = 1; break;
      case 6: rejected.native_veto = kReferenceMarker; break;
      default: rejected.budget = -300; break;
    }
    const CpuState before = rejected;
    std::memcpy(reference, memory, sizeof memory);
    SELF_TEST_CHECK(370, !paired_skinning_transform_step(&rejected), "!paired_skinning_transform_step(&rejected)");
    // A refusal must leave no trace, because the caller goes on to run translated code on the same
    // record and RAM, as run_loop_case does.
    SELF_TEST_CHECK(371, !std::memcmp(&before, &rejected, sizeof before) && !std::memcmp(memory, reference, sizeof memory),
                    "!memcmp(&before,&rejected,sizeof(before)) && !memcmp(memory,reference,sizeof(memory))");
  }
  std::printf("[Rigid transform] %u cases including overlapping RAM/LC: CPU/RAM/budget equal\n", count);
  return 0;
}

int blend_skinning_contracts(bool native_entries) {
  static u8 memory[kContractRamSize];
  const u64 used = paired_skinning_blended();
  unsigned count = 0;
  if (for_each_loop_case([&](const LoopCase& t) {
        if (blend_case(t, memory, native_entries)) return 1;
        ++count;
        return 0;
      }))
    return 1;
  contract_host_fp_reset();
  SELF_TEST_CHECK(428, !paired_skinning_accumulate_available() || paired_skinning_blended() > used,
                  "!paired_skinning_accumulate_available() || paired_skinning_blended()>used");
  std::printf("[Two-matrix blend] %u entry/backedge cases: full CPU/RAM/LC/budget equal\n", count);
  return 0;
}
