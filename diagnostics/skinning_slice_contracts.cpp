// The skinning kernels the replacement table offers work to before any
// translated code runs, checked by running the guest routine in whole
// scheduler slices the way the game runs it: the accumulate loop over
// ascending, repeated and descending index lists (coherent_skinning_contracts)
// and the environment-mapping loop under four dispatch quanta, with a third
// run through the dispatch chain (environment_skinning_contracts).
//
// The reference record carries kReferenceMarker in cpu.native_veto, so its
// run is plain translated code even with the switches on.
#include <bit>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "cpu/dispatch.h"
#include "cpu/fallback.h"
#include "cpu/locked_cache.h"
#include "cpu/mem.h"
#include "diagnostics/self_test.h"
#include "diagnostics/skinning_contracts.h"
#include "native/native_kernels.h"
#include "shared/bytes.h"

namespace {


// ---- coherent_skinning_contracts ----

enum class IndexOrder { Ascending, Repeated, Descending };

// Slices used over all cases: slow for the reference runs, fast for the native ones.
struct CoherentTotals {
  unsigned slow = 0;
  unsigned fast = 0;
};

// Six-bit two's complement field of a GQR: -16 becomes 48.
u32 gqr_scale(int s) { return static_cast<u32>(s) & 63u; }

int coherent_case(bool lc, u32 entry, IndexOrder order, bool ni, int s, u32 rn, u32 ctr, u8* ram_a, u8* ram_b,
                  CoherentTotals* totals) {
  CpuState fast;
  std::memset(&fast, 0, sizeof fast);
  fast.ram = ram_a;
  fast.ram_size = kContractRamSize;
  fast.pc = entry;
  fast.lr = kContractReturn;
  fast.ctr = ctr;
  fast.fpscr = (ni ? 4u : 0u) | rn;
  fast.msr = 0x2000;
  fast.hid2 = 0xA0000000u;
  fast.fallback_fn = fallback_instruction_hook;
  fast.gpr[1] = 0x80001B00u;
  fast.gpr[5] = 0x80000108u;   // input vertices
  fast.gpr[6] = 0x80001000u;   // accumulator array
  fast.gpr[7] = 0x80000C00u;   // index list
  // One byte below the weights, which are filled from offset 0x800.
  fast.gpr[8] = 0x800007FFu;   // weights
  fast.gpr[21] = 0x80001000u;  // current accumulator entry
  // Here both load halves share the sign of s: s = 8 gives 0x08040000 in GQR6 and 0x08073807 in
  // GQR7.
  fast.gqr[6] = (gqr_scale(s) << 24) | 0x40000u;
  fast.gqr[7] = (gqr_scale(s) << 24) | 0x70000u | (gqr_scale(-s) << 8) | 7u;

  std::memset(ram_a, 0, kContractRamSize);
  for (u32 l = 0; l < 1024; ++l) ram_a[0x100 + l] = static_cast<u8>(37 * l);
  // Runs to ctr inclusive, one entry more than the count in CTR. With ctr = 37 the descending list
  // goes from 37 down to 0.
  for (u32 m = 0; m <= ctr; ++m) {
    // A repeated index sends each vertex to accumulator 0, so every sum depends on the one stored
    // just before; a kernel that read several entries ahead of its stores would lose additions.
    const u32 index = order == IndexOrder::Ascending ? m : order == IndexOrder::Repeated ? 0 : ctr - m;
    store_be16(ram_a + 0xC00 + 2 * m, static_cast<u16>(index));
    ram_a[0x800 + m] = static_cast<u8>(17 * m);
  }

  for (int k = 0; k < 32; ++k) {
    fast.fpr[k] = (k - 15) * 0.125;
    fast.ps1[k] = (k - 12) * 0.25;
  }
  // Replaces the ramp in registers 0 to 7 and both GQRs, so these cases ignore the scales packed
  // above: 0x0C070C07 loads and stores signed 16-bit values with scale 12.
  if (order == IndexOrder::Descending && s == 8) {  // captured values
    static const u32 kFpr[8] = {0x3A28F2D2u, 0xBEA90E30u, 0xBF7FEDB8u, 0x3CB4D068u,
                                0x3CC1673Fu, 0x3F71938Cu, 0xBE303DD8u, 0xBC193680u};
    static const u32 kPs1Even[4] = {0x3F71A472u, 0x3C09AECCu, 0x3EA90041u, 0xBED2E399u};
    for (int k = 0; k < 8; ++k) fast.fpr[k] = single_value(kFpr[k]);
    for (int k = 0; k < 4; ++k) {
      fast.ps1[2 * k] = single_value(kPs1Even[k]);
      fast.ps1[2 * k + 1] = 1.0;
    }
    fast.gqr[6] = 0x08040804u;
    fast.gqr[7] = 0x0C070C07u;
  } else if (s == -16) {
    // A quantized load with scale -16 multiplies by 65536, so an input of 3 arrives as 196608 and
    // becomes 12884901888 after a factor of 65536. The ps1 slots go to the other extreme with
    // 2^-16.
    for (int k = 0; k < 8; ++k) fast.fpr[k] = (k % 2 == 0) ? 65536.0 : -65536.0;
    for (int k : {0, 1, 4, 5}) fast.ps1[k] = 0x1p-16;
    for (int k : {2, 3, 6, 7}) fast.ps1[k] = -0x1p-16;
  } else if (s == 16) {
    // Positive and negative zeros differ only in the sign bit, which the byte comparison sees and
    // a numeric one would not.
    for (int k = 0; k < 8; ++k) fast.fpr[k] = (k % 2 == 0) ? 0.0 : -0.0;
    for (int k = 0; k < 8; ++k) fast.ps1[k] = 0x1p-16;
  }
  // The accumulator pointers r6 and r21 stay in RAM. That is why one cache fill serves both runs
  // and why no cache comparison follows, unlike in environment_case.
  if (lc) {
    fast.gpr[5] += kContractLcOffset;
    fast.gpr[7] += kContractLcOffset;
    fast.gpr[8] += kContractLcOffset;
    contract_lc_hooks(&fast);
    contract_lc_fill(ram_a);  // inputs only: the run writes the accumulator in RAM
  }

  if (contract_bench_enabled() && !lc && entry == 0x8024C244u && order == IndexOrder::Ascending && !ni && s == 8 &&
      rn == 0 && ctr == 37) {
    contract_apply_fpscr(&fast);
    const CpuState copy = fast;
    SELF_TEST_CHECK(241, skinning_accumulate_benchmark(copy, ram_a) == 0, "skinning_accumulate_benchmark(fast,ram_a)==0");
  }

  // Copied only after all setup, so both runs start from the same bytes.
  std::memcpy(ram_b, ram_a, kContractRamSize);
  // `original` is the reference record and `fast` the native one; at the start they differ only in
  // RAM pointer and veto marker.
  CpuState original = fast;
  original.ram = ram_b;
  original.native_veto = kReferenceMarker;
  const u64 native_before_case = paired_skinning_accumulated();
  u32 slow_calls = 0;
  u32 fast_calls = 0;
  SELF_TEST_CHECK(248, contract_slice_run(&original, &slow_calls), "platform_execute_cpu_slice(&original)");
  SELF_TEST_CHECK(250, contract_slice_run(&fast, &fast_calls), "platform_execute_cpu_slice(&fast)");
  // One case may tie on slices; coherent_skinning_contracts demands a strictly smaller total.
  SELF_TEST_CHECK(254, fast.pc == fast.lr && original.pc == original.lr && fast_calls <= slow_calls,
                  "fast.pc==fast.lr && original.pc==original.lr && fast_calls<=slow_calls");
  totals->slow += slow_calls;
  totals->fast += fast_calls;
  SELF_TEST_CHECK(256, !paired_skinning_accumulate_available() || paired_skinning_accumulated() > native_before_case,
                  "!paired_skinning_accumulate_available() || paired_skinning_accumulated()>native_before_case");
  SELF_TEST_CHECK(257, std::memcmp(ram_a, ram_b, kContractRamSize) == 0, "memcmp(ram_a,ram_b,sizeof(ram_a))==0");
  // The native record may take fewer slices, so the budget is left out.
  original.ram = fast.ram;
  original.native_veto = fast.native_veto;
  original.budget = fast.budget;
  SELF_TEST_CHECK(260, std::memcmp(&fast, &original, sizeof fast) == 0, "memcmp(&fast,&original,sizeof(fast))==0");
  return 0;
}

// One refusal: the step must decline and leave the record and the RAM as
// they were.
template <typename Step>
int refusal(CpuState rejected, u8* ram_a, u8* ram_b, Step step, int decline_line, const char* decline_text,
            int same_line, const char* same_text) {
  // `rejected` is passed by value, so a step that changes it cannot affect the caller's record.
  // ram_b serves only as a snapshot here and loses its former contents.
  const CpuState before = rejected;
  std::memcpy(ram_b, ram_a, kContractRamSize);
  if (!self_test_check(!step(&rejected), decline_line, decline_text)) return 1;
  if (!self_test_check(std::memcmp(&before, &rejected, sizeof before) == 0 &&
                           std::memcmp(ram_a, ram_b, kContractRamSize) == 0,
                       same_line, same_text))
    return 1;
  return 0;
}

// ---- environment_skinning_contracts ----

int environment_case(u32 quantum_value, u32 v, bool lc, u32 entry, bool ni, u32 rn, u32 ctr, u8* ram_a, u8* ram_b,
                     u8* ram_chain) {
  static u8 expected_lc[kContractRamSize];
  CpuState fast;
  std::memset(&fast, 0, sizeof fast);
  std::memset(ram_a, 0, kContractRamSize);
  fast.ram = ram_a;
  fast.ram_size = kContractRamSize;
  fast.pc = entry;
  // Variants 1 and 2 start with upper FPSCR bits set, variant 0 with them clear, so both starting
  // points are compared.
  fast.fpscr = (v != 0 ? 0x82060000u : 0u) | (ni ? 4u : 0u) | rn;
  fast.msr = 0x2000;
  fast.fallback_fn = fallback_instruction_hook;
  fast.hid2 = 0xA0000000u;
  fast.ctr = ctr;
  fast.lr = kContractReturn;
  fast.gpr[1] = 0x80001B00u;
  fast.gpr[4] = 0x80000100u;
  fast.gpr[14] = 0x20;
  fast.gqr[7] = 0x0C070C07u;
  // Twelve halfwords per count plus one extra group: ctr = 2 writes 36. Values lie between -490
  // and 530; h = 11 gives 1067 mod 1021 = 46, stored as -444. The writes go through guest
  // addresses, so ram and ram_size must be set first, and the cache fill must come later.
  for (u32 h = 0; h <= 12 * ctr + 11; ++h)
    mem_write16(&fast, 0x80000100u + 2 * h, static_cast<u32>(static_cast<int>((97 * h) % 1021) - 490));
  for (int k = 0; k < 32; ++k) {
    fast.fpr[k] = (k + 1) * 0.125;
    fast.ps1[k] = (k + 2) * 0.25;
  }
  fast.fpr[8] = 0.5;
  fast.fpr[9] = 2.0;
  // Given as bits because some of these sit one step off a round value: 0xC05FFFFF is the single
  // next to -3.5, and 0x405FFFFF further down the one next to 3.5. Rounded decimals would hide
  // that.
  fast.fpr[18] = single_value(0xC05FFFFFu);
  fast.fpr[19] = single_value(0xB4DFFFFFu);
  fast.fpr[20] = 0.0;
  fast.fpr[21] = 2.0;
  fast.ps1[8] = 0.75;
  fast.ps1[9] = 2.0;
  fast.ps1[18] = single_value(0xB4600000u);
  fast.ps1[19] = single_value(0xA8E00000u);
  fast.ps1[20] = single_value(0x405FFFFFu);
  fast.ps1[21] = 2.0;
  if (lc) {
    fast.gpr[4] += kContractLcOffset;
    contract_lc_hooks(&fast);
    contract_lc_fill(ram_a);
  }
  // Depends on the final r4, so it must follow the move to the locked cache. Variant 0 writes
  // apart from the input and stays in RAM; variants 1 and 2 start 16 bytes after and 8 bytes
  // before the input, in the cache at 0xE0000110 and 0xE00000F8.
  fast.gpr[5] = v == 0 ? 0x80000FF8u : v == 1 ? fast.gpr[4] + 0x10 : fast.gpr[4] - 8;

  if (contract_bench_enabled() && quantum_value == 64 && v == 0 && !lc && entry == 0x8024C508u && !ni && rn == 0 &&
      ctr == 37) {
    contract_apply_fpscr(&fast);
    const CpuState copy = fast;
    SELF_TEST_CHECK(544, environment_skinning_benchmark(copy, ram_a) == 0,
                    "environment_skinning_benchmark(fast,ram_a)==0");
  }

  std::memcpy(ram_b, ram_a, kContractRamSize);
  std::memcpy(ram_chain, ram_a, kContractRamSize);
  CpuState chain_seed = fast;
  chain_seed.ram = ram_chain;
  CpuState original = fast;
  original.ram = ram_b;
  original.native_veto = kReferenceMarker;
  const u64 native_before_case = paired_skinning_environment_vertices();
  const u64 batches_before_case = paired_skinning_environment_batches();
  // Applies to all three runs of the case, so their slice lengths come from the same setting.
  platform_set_quantum(quantum_value);

  u32 calls = 0;
  SELF_TEST_CHECK(553, contract_slice_run(&original, &calls), "platform_execute_cpu_slice(&original)");
  // With variants 1 and 2 the reference run has written to the one shared cache. Its result is
  // saved, then the inputs are restored from ram_a, which is still untouched because the reference
  // used ram_b.
  if (lc) {
    std::memcpy(expected_lc, locked_cache_pointer(0xE0000000u, kContractRamSize), kContractRamSize);
    contract_lc_fill(ram_a);
  }
  SELF_TEST_CHECK(559, contract_slice_run(&fast, &calls), "platform_execute_cpu_slice(&fast)");
  SELF_TEST_CHECK(560, fast.pc == fast.lr && original.pc == original.lr, "fast.pc==fast.lr && original.pc==original.lr");
  SELF_TEST_CHECK(561,
                  !paired_skinning_accumulate_available() || paired_skinning_environment_vertices() > native_before_case,
                  "!paired_skinning_accumulate_available() || paired_skinning_environment_vertices()>native_before_case");
  SELF_TEST_CHECK(562,
                  !paired_skinning_accumulate_available() || paired_skinning_environment_batches() > batches_before_case,
                  "!paired_skinning_accumulate_available() || paired_skinning_environment_batches()>batches_before_case");
  SELF_TEST_CHECK(563, std::memcmp(ram_a, ram_b, kContractRamSize) == 0, "memcmp(ram_a,ram_b,sizeof(ram_a))==0");
  if (lc)
    SELF_TEST_CHECK(564, !std::memcmp(expected_lc, locked_cache_pointer(0xE0000000u, kContractRamSize), kContractRamSize),
                    "!memcmp(expected_lc,locked_cache_pointer(0xE0000000u,sizeof(ram_a)),sizeof(ram_a))");
  // The budget is not copied over here, so in contrast to coherent_case it must match exactly.
  original.ram = fast.ram;
  original.native_veto = fast.native_veto;
  SELF_TEST_CHECK(566, std::memcmp(&fast, &original, sizeof fast) == 0, "memcmp(&fast,&original,sizeof(fast))==0");

  // ram_a now holds the native output, so the cache inputs come from ram_chain, which no run has
  // touched yet.
  if (lc) contract_lc_fill(ram_chain);
  dispatch_chain.fn = chain_until_return;
  dispatch_chain.context = nullptr;
  // The result is kept and checked only after the callback is removed, since a failing check
  // returns at once.
  const bool chain_ran = contract_slice_run(&chain_seed, &calls);
  // Removed on every path: the chain must not outlive this run (the caller
  // also removes it when a check fails).
  dispatch_chain.fn = nullptr;
  dispatch_chain.context = nullptr;
  SELF_TEST_CHECK(572, chain_ran, "platform_execute_cpu_slice(&chain_seed)");
  SELF_TEST_CHECK(574, chain_seed.pc == chain_seed.lr && !std::memcmp(ram_chain, ram_a, kContractRamSize),
                  "chain_seed.pc==chain_seed.lr && !memcmp(ram_chain,ram_a,sizeof(ram_a))");
  if (lc)
    SELF_TEST_CHECK(575, !std::memcmp(expected_lc, locked_cache_pointer(0xE0000000u, kContractRamSize), kContractRamSize),
                    "!memcmp(expected_lc,locked_cache_pointer(0xE0000000u,sizeof(ram_a)),sizeof(ram_a))");
  // Only the RAM pointer and the budget are excused for the chained run; everything else must
  // equal the native record, which has just been matched against the reference.
  chain_seed.ram = fast.ram;
  chain_seed.budget = fast.budget;
  SELF_TEST_CHECK(577, !std::memcmp(&chain_seed, &fast, sizeof fast), "!memcmp(&chain_seed,&fast,sizeof(fast))");
  return 0;
}

int environment_cases(u8* ram_a, u8* ram_b, u8* ram_chain) {
  // Taken before the grid of 1,728 cases (4 quanta, 3 variants, 2 placements, 3 entries, 2 NI
  // settings, 4 rounding modes, 3 counts) for the total printed at the end.
  const u64 before = paired_skinning_environment_vertices();
  unsigned count = 0;
  for (u32 q : {64u, 256u, 1024u, 4096u})
    for (u32 v = 0; v < 3; ++v)
      for (bool lc : {false, true})
        for (u32 entry : {0x8024C500u, 0x8024C508u, 0x8024C518u})
          for (bool ni : {false, true})
            for (u32 rn = 0; rn < 4; ++rn)
              for (u32 ctr : {2u, 9u, 37u}) {
                if (environment_case(q, v, lc, entry, ni, rn, ctr, ram_a, ram_b, ram_chain)) return 1;
                ++count;
              }
  platform_set_quantum(1024);
  SELF_TEST_CHECK(580, !paired_skinning_accumulate_available() || paired_skinning_environment_vertices() > before,
                  "!paired_skinning_accumulate_available() || paired_skinning_environment_vertices()>before");

  CpuState tmpl;
  contract_rejection_state(&tmpl, ram_a, 0x8024C518u);
  tmpl.gqr[7] = 0x0C070C07u;
  tmpl.gpr[4] = 0x80000100u;
  for (int r = 0; r < 7; ++r) {
    CpuState rejected = tmpl;
    switch (r) {
      case 0: rejected.fpr[0] = kQuietNan; break;
      case 1:
        // Zeros are ordinary singles, so this row tests the values themselves and not their
        // format.
        for (int k = 3; k <= 5; ++k) rejected.fpr[k] = rejected.ps1[k] = 0.0;
        break;
      case 2: rejected.gqr[0] = 4; break;  // unsigned 8-bit instead of floating point
      // Twelve bytes before the end of RAM, half of one 24-byte group as environment_case lays
      // them out.
      case 3: rejected.gpr[4] = 0x80001FF4u; break;
      case 4: rejected.reserve_valid = 1; break;
      case 5: rejected.native_veto = kReferenceMarker; break;
      default: rejected.fpr[18] = 0.1; break;  // not representable as a single
    }
    if (refusal(rejected, ram_a, ram_b, paired_skinning_environment_step, 594,
                "!paired_skinning_environment_step(&rejected)", 595,
                "memcmp(&old,&rejected,sizeof(old))==0 && memcmp(ram_a,ram_b,sizeof(ram_a))==0"))
      return 1;
  }
  contract_host_fp_reset();
  std::printf("[Environment skinning] %u cases: CPU/RAM equal; native vertices=%llu\n", count,
              static_cast<unsigned long long>(paired_skinning_environment_vertices() - before));
  return 0;
}

}  // namespace

int coherent_skinning_contracts() {
  static u8 ram_a[kContractRamSize];
  static u8 ram_b[kContractRamSize];
  const u64 accumulated_before = paired_skinning_accumulated();
  CoherentTotals totals;
  // A grid of 1,440 cases. All share the two static buffers, which coherent_case rebuilds from
  // zero each time.
  for (bool lc : {false, true})
    for (u32 entry : {0x8024C244u, 0x8024C2CCu})
      for (IndexOrder order : {IndexOrder::Ascending, IndexOrder::Repeated, IndexOrder::Descending})
        for (bool ni : {false, true})
          for (int s : {-16, -8, 0, 8, 16})
            for (u32 rn = 0; rn < 4; ++rn)
              for (u32 ctr : {2u, 9u, 37u})
                if (coherent_case(lc, entry, order, ni, s, rn, ctr, ram_a, ram_b, &totals)) return 1;
  // Strict, and without the exception for hosts lacking the kernels that the next check makes.
  SELF_TEST_CHECK(262, totals.fast < totals.slow, "fast_total<slow_total");
  SELF_TEST_CHECK(263, !paired_skinning_accumulate_available() || paired_skinning_accumulated() > accumulated_before,
                  "!paired_skinning_accumulate_available() || paired_skinning_accumulated()>accumulated_before");

  CpuState tmpl;
  contract_rejection_state(&tmpl, ram_a, 0x8024C244u);
  tmpl.budget = 768;
  tmpl.gqr[7] = 0x00070007u;
  tmpl.gqr[6] = 0x00040000u;
  tmpl.gpr[5] = 0x80000100u;
  tmpl.gpr[7] = 0x80000200u;
  tmpl.gpr[8] = 0x80000300u;
  tmpl.gpr[21] = 0x80001000u;
  for (int r = 0; r < 6; ++r) {
    CpuState rejected = tmpl;
    switch (r) {
      case 0: rejected.fpr[0] = kQuietNan; break;
      case 1: rejected.fpr[0] = 0x1p-1022; break;  // not representable as a single
      case 2: rejected.gqr[7] = 0; break;
      // Leaves six bytes before the end of RAM for the accumulator entry.
      case 3: rejected.gpr[21] = 0x80001FFAu; break;
      case 4: rejected.reserve_valid = 1; break;
      default: rejected.native_veto = kReferenceMarker; break;
    }
    if (refusal(rejected, ram_a, ram_b, paired_skinning_accumulate_step, 278, "!paired_skinning_accumulate_step(&rejected)",
                279, "memcmp(&before,&rejected,sizeof(before))==0 && memcmp(ram_a,ram_b,sizeof(ram_a))==0"))
      return 1;
  }
  // The grid ends with rn = 3, so the host must return to round-to-nearest before later code
  // computes.
  contract_host_fp_reset();
  std::printf("[CPU cache boundaries] original=%u grouped=%u: CPU/RAM equal\n", totals.slow, totals.fast);
  return 0;
}

int environment_skinning_contracts() {
  static u8 ram_a[kContractRamSize];
  static u8 ram_b[kContractRamSize];
  static u8 ram_chain[kContractRamSize];
  // A failed check leaves no changed quantum and no chain callback behind.
  const u32 quantum_on_entry = quantum.load(std::memory_order_relaxed);
  // On success environment_cases has already set the quantum to 1024 and removed the chain, so the
  // cleanup below serves failures alone.
  if (environment_cases(ram_a, ram_b, ram_chain) == 0) return 0;
  platform_set_quantum(quantum_on_entry);
  dispatch_chain.fn = nullptr;
  dispatch_chain.context = nullptr;
  return 1;
}
