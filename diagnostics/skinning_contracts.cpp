// Shared run and comparison steps of the native-kernel contracts, and three
// contracts: the SDK 4x4 concatenation through a native block entry
// (sdk_matrix_entry_contracts), the per-instruction blend step
// (paired_skinning_contracts) and tiny, captured and out-of-range
// coefficients for the three vector steps (small_matrix_contracts).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "cpu/dispatch.h"
#include "cpu/fallback.h"
#include "cpu/fpscr.h"
#include "cpu/locked_cache.h"
#include "cpu/mem.h"
#include "cpu/mmio.h"
#include "cpu/runtime_switches.h"
#include "diagnostics/self_test.h"
#include "diagnostics/skinning_contracts.h"
#include "native/native_kernels.h"
#include "recompiled/recompiled.h"
#include "shared/bytes.h"

namespace {
// Exists for its address alone, which gives kReferenceMarker a value that is never null.
void reference_marker_function() {}
}  // namespace

const uintptr_t kReferenceMarker = reinterpret_cast<uintptr_t>(&reference_marker_function);

// Widening a single to a double is exact, so a seed can be given as the bit pattern of a single
// and reach the register unrounded.
f64 single_value(u32 bits) { return static_cast<f64>(bits_f32(bits)); }

// Called on a record just before it runs, so that a reference run and the native run after it
// start from the same floating-point mode, whatever the previous run left behind.
void contract_apply_fpscr(CpuState* cpu) { ppc_fpscr_apply(cpu); }

// lr stays 0, so a nonzero pc does not look like a finished routine. A caller testing one reason
// for declining changes a single field of this otherwise filled-in record.
void contract_rejection_state(CpuState* cpu, u8* ram, u32 pc) {
  std::memset(cpu, 0, sizeof *cpu);
  cpu->ram = ram;
  cpu->ram_size = kContractRamSize;
  cpu->pc = pc;
  cpu->msr = 0x2000;
  cpu->hid2 = 0xA0000000u;
  cpu->ctr = 2;
  for (int k = 0; k < 32; ++k) cpu->fpr[k] = cpu->ps1[k] = 1.0;
}

// The sweeps end on rn = 3. Applying an all-zero FPSCR afterwards keeps that last mode from
// leaking into the checks that follow.
void contract_host_fp_reset() {
  CpuState zero;
  std::memset(&zero, 0, sizeof zero);
  ppc_fpscr_apply(&zero);
}

// chunk_at only selects the table entry; where execution starts comes from cpu->pc. One call may
// return before the routine does, hence the loops around it.
void contract_chunk_once(CpuState* cpu, u32 chunk_at) { guest_chunk_dispatch_table[guest_chunk_index(chunk_at)](cpu); }

// The limit of 1000 calls turns a routine that never returns into a failed check instead of a
// hang. A record already at lr passes without a call.
bool contract_run_to_return(CpuState* cpu, u32 chunk_at) {
  for (int i = 0; i < 1000 && cpu->pc != cpu->lr; ++i) contract_chunk_once(cpu, chunk_at);
  return cpu->pc == cpu->lr;
}

// Adds to *calls without clearing it, and counts a slice that then fails. True means only that no
// slice failed: after 1000 slices pc may still differ from lr, so the caller has to compare them.
bool contract_slice_run(CpuState* cpu, u32* calls) {
  contract_apply_fpscr(cpu);
  for (int i = 0; i < 1000 && cpu->pc != cpu->lr; ++i) {
    ++*calls;
    if (!platform_execute_cpu_slice(cpu)) return false;
  }
  return true;
}

// Needed before the first access to a locked-cache address, including the writes that set up test
// data there.
void contract_lc_hooks(CpuState* cpu) {
  cpu->mmio_read_fn = mmio_read;
  cpu->mmio_write_fn = mmio_write;
  cpu->translate_fn = locked_cache_translate;
}

// Puts the RAM image at the same offsets in the cache, so pointers moved by kContractLcOffset find
// the same data. The cache must hold at least kContractRamSize bytes.
void contract_lc_fill(const u8* ram) {
  locked_cache_reset();
  std::memcpy(locked_cache_bytes(), ram, kContractRamSize);
}

// Only the presence of the variable counts; an empty value enables the benchmarks too.
bool contract_bench_enabled() { return std::getenv("SKINNING_BENCH") != nullptr; }

namespace {

// Off makes a chunk call the pure translated reference; on lets the same call take a native block
// entry.
void set_blocks(bool on) { runtime_switches.blocks.store(on ? 1 : 0, std::memory_order_relaxed); }

// ---- sdk_matrix_entry_contracts ----

int sdk_matrix_entry_case(u32 base, bool ni, u32 rn, s64 budget) {
  static u8 memory[2048];
  static u8 reference[2048];
  static u8 saved_lc[kLockedCacheSize];
  static u8 expected_lc[kLockedCacheSize];
  // With a nonzero fill, a stray store of zeros shows up in the RAM comparison too.
  std::memset(memory, 0xA5, sizeof memory);
  locked_cache_reset();

  CpuState seed;
  // Cleared as raw bytes, padding included, because whole records are compared with memcmp at the
  // end.
  std::memset(&seed, 0, sizeof seed);
  seed.ram = memory;
  seed.ram_size = sizeof memory;
  seed.pc = 0x802B4D08u;
  seed.lr = 0x81800003u;  // the routine returns through LR with the low two bits cleared
  seed.msr = 0x2000;
  seed.budget = budget;
  seed.hid2 = 0xA0000000u;
  seed.fpscr = 0x82060000u | (ni ? 4u : 0u) | rn;
  contract_lc_hooks(&seed);
  // Every register gets its own value, so a swapped or clobbered one shows: k = 3 gives 111, 3.125
  // and -3.25.
  for (u32 k = 0; k < 32; ++k) {
    seed.gpr[k] = 37 * k;
    seed.fpr[k] = k + 0.125;
    seed.ps1[k] = -(k + 0.25);
  }
  // The blocks lie 0x100 apart and each matrix takes 64 bytes, so they cannot overlap. Nothing is
  // written through gpr[5], whose block keeps its initial contents.
  seed.gpr[3] = base + 0x100;
  seed.gpr[4] = base + 0x200;
  seed.gpr[5] = base + 0x300;
  // The first matrix runs from -0.875 to 1.0 and the second from -1.25 to 2.5, all exact in single
  // precision. With base 0xE0000000 these stores go to the locked cache, which is why the hooks
  // are already installed.
  for (u32 l = 0; l < 16; ++l) {
    mem_write32(&seed, seed.gpr[3] + 4 * l, f32_bits(0.125f * (static_cast<f32>(l) - 7)));
    mem_write32(&seed, seed.gpr[4] + 4 * l, f32_bits(0.25f * (static_cast<f32>(l) - 5)));
  }
  // Each run has its own RAM copy but both share the one locked cache, so its starting contents
  // are kept to be put back before the native run.
  std::memcpy(saved_lc, locked_cache_bytes(), kLockedCacheSize);

  std::memcpy(reference, memory, sizeof memory);
  CpuState expected = seed;
  expected.ram = reference;
  set_blocks(false);
  contract_apply_fpscr(&expected);
  contract_chunk_once(&expected, kConcatChunkAt);
  // 0x81800003 with its low two bits cleared is 0x81800000, reached here in a single chunk call.
  SELF_TEST_CHECK(127, expected.pc == 0x81800000u && !expected.exception,
                  "expected.pc==0x81800000u && !expected.exception");
  std::memcpy(expected_lc, locked_cache_bytes(), kLockedCacheSize);
  locked_cache_reset();  // also zeroes the DMA words
  std::memcpy(locked_cache_bytes(), saved_lc, kLockedCacheSize);

  CpuState actual = seed;
  const u64 before = sdk_mtx44_calls();
  const u64 entries = platform_native_block_entries();
  set_blocks(true);
  contract_apply_fpscr(&actual);
  contract_chunk_once(&actual, kConcatChunkAt);
  set_blocks(false);
  // Exactly one native call is expected, or none where the kernel is unavailable. In the latter
  // case the translated code ran twice and the comparisons below must still hold.
  SELF_TEST_CHECK(132, sdk_mtx44_calls() == before + (sdk_mtx44_available() ? 1u : 0u),
                  "sdk_mtx44_calls()==before+(sdk_mtx44_available() ? 1u:0u)");
  SELF_TEST_CHECK(133, platform_native_block_entries() == entries + (sdk_mtx44_available() ? 1u : 0u),
                  "platform_native_block_entries()==entries+(sdk_mtx44_available() ? 1u:0u)");
  // The RAM pointers differ by design; making them equal leaves only real differences for memcmp.
  expected.ram = actual.ram;
  SELF_TEST_CHECK(134, !std::memcmp(&actual, &expected, sizeof actual), "!memcmp(&actual,&expected,sizeof(actual))");
  SELF_TEST_CHECK(135, !std::memcmp(memory, reference, sizeof memory), "!memcmp(memory,reference,sizeof(memory))");
  SELF_TEST_CHECK(136, !std::memcmp(expected_lc, locked_cache_pointer(0xE0000000u, sizeof expected_lc), sizeof expected_lc),
                  "!memcmp(expected_lc,locked_cache_pointer(0xE0000000u,sizeof(expected_lc)),sizeof(expected_lc))");
  return 0;
}

// ---- paired_skinning_contracts ----

int paired_skinning_case(u32 rn, s64 budget, u32 r) {
  static u8 ram_a[kContractRamSize];
  static u8 ram_b[kContractRamSize];
  static const u32 kCounts[4] = {1, 2, 9, 40};
  // r varies the data along with the count: byte 10 for r = 1 is 370 + 19 = 389, stored as 133.
  for (u32 u = 0; u < kContractRamSize; ++u) ram_a[u] = static_cast<u8>(37 * u + 19 * r);
  CpuState fast;
  std::memset(&fast, 0, sizeof fast);
  fast.ram = ram_a;
  fast.ram_size = kContractRamSize;
  fast.pc = 0x8024BC48u;
  fast.lr = kContractReturn;
  fast.ctr = kCounts[r];
  fast.fpscr = rn;
  fast.msr = 0x2000;
  fast.hid2 = 0xA0000000u;
  fast.budget = budget;
  fast.gpr[1] = 0x80001C00u;
  fast.gpr[5] = 0x80000800u;
  fast.gpr[6] = 0x80000100u;
  fast.gpr[7] = 0x80001000u;
  // r also steps the load type field from 4 to 7, so r = 2 gives 0x08060000 together with a count
  // of 9.
  fast.gqr[6] = ((4 + r) << 16) | 0x08000000u;
  fast.gqr[7] = 0x08070807u;
  for (int k = 0; k < 32; ++k) {
    fast.fpr[k] = (k - 15) * 0.125;
    fast.ps1[k] = (k - 12) * 0.25;
  }
  std::memcpy(ram_b, ram_a, sizeof ram_a);
  CpuState original = fast;
  original.ram = ram_b;
  contract_apply_fpscr(&original);
  contract_chunk_once(&original, kSkinningChunkAt);

  contract_apply_fpscr(&fast);
  SELF_TEST_CHECK(160, paired_skinning_step(&fast), "paired_skinning_step(&fast)");
  // The native step may stop at 0x8024BCEC, short of where the single reference call ended. One
  // translated call from there brings both records to the same point.
  if (fast.pc == 0x8024BCECu) contract_chunk_once(&fast, kSkinningChunkAt);
  SELF_TEST_CHECK(162, std::memcmp(ram_a, ram_b, sizeof ram_a) == 0, "memcmp(ram_a,ram_b,sizeof(ram_a))==0");
  original.ram = fast.ram;
  SELF_TEST_CHECK(164, std::memcmp(&fast, &original, sizeof fast) == 0, "memcmp(&fast,&original,sizeof(fast))==0");
  return 0;
}

// ---- small_matrix_contracts ----

enum class SmallKernel { Blend, Transform, Accumulate };
// step returns false when it declines, and the caller then runs translated code. counter tells
// whether the kernel accepted anything, which equal results alone would not show.
struct SmallKernelInfo {
  SmallKernel kind;
  u32 entry;
  bool (*step)(CpuState*);
  u64 (*counter)();
};
constexpr SmallKernelInfo kSmallKernels[] = {
    {SmallKernel::Blend, 0x8024BC48u, paired_skinning_blend_step, paired_skinning_blended},
    {SmallKernel::Transform, 0x8024C014u, paired_skinning_transform_step, paired_skinning_transformed},
    {SmallKernel::Accumulate, 0x8024C244u, paired_skinning_accumulate_step, paired_skinning_accumulated},
};

// The kernel's pointer registers {register, address}; the locked-cache
// variant moves all of them into the cache.
struct PointerRegister {
  int reg;
  u32 address;
};
// These addresses are tied to the data small_matrix_case writes: 0x800001FC is 4 below its
// halfwords at 0x80000200, and 0x800007FE is 2 below its bytes at 0x800. Move one and the other
// has to follow.
constexpr PointerRegister kBlendPointers[] = {{5, 0x800007FEu}, {6, 0x800001FCu}, {7, 0x80000FFEu}};
constexpr PointerRegister kTransformPointers[] = {{4, 0x800001FCu}, {5, 0x80000FFEu}};
// Registers 6 and 21 hold the same address, so this kernel is checked with two pointers to the
// same memory.
constexpr PointerRegister kAccumulatePointers[] = {
    {5, 0x800001FCu}, {6, 0x80001000u}, {7, 0x800009FEu}, {8, 0x800007FFu}, {21, 0x80001000u}};

void set_pointers(CpuState* cpu, SmallKernel kind, bool lc) {
  const PointerRegister* regs = kBlendPointers;
  size_t n = std::size(kBlendPointers);
  if (kind == SmallKernel::Transform) {
    regs = kTransformPointers;
    n = std::size(kTransformPointers);
  } else if (kind == SmallKernel::Accumulate) {
    regs = kAccumulatePointers;
    n = std::size(kAccumulatePointers);
  }
  for (size_t i = 0; i < n; ++i) cpu->gpr[regs[i].reg] = regs[i].address + (lc ? kContractLcOffset : 0);
}

int small_matrix_case(const SmallKernelInfo& kernel, u32 v, bool lc, bool ni, u32 rn, u32 ctr, s64 budget) {
  static u8 memory[kContractRamSize];
  static u8 reference[kContractRamSize];
  static u8 expected_lc[kLockedCacheSize];

  CpuState seed;
  std::memset(&seed, 0, sizeof seed);
  seed.pc = kernel.entry;
  seed.lr = kContractReturn;
  seed.ctr = ctr;
  seed.budget = budget;
  seed.msr = 0x2000;
  seed.hid2 = 0xA0000000u;
  seed.fpscr = 0x82060000u | (ni ? 4u : 0u) | rn;
  seed.ram = memory;
  seed.ram_size = kContractRamSize;
  seed.fallback_fn = fallback_instruction_hook;
  seed.gpr[1] = 0x80001B00u;
  seed.gqr[7] = 0x10070007u;
  seed.gqr[6] = 0x10040000u;
  seed.fpr[8] = seed.ps1[8] = single_value(0x37800001u);  // one unit above 2^-16
  for (int k = 11; k <= 18; ++k) seed.fpr[k] = seed.ps1[k] = 0x1p-100;
  if (v == 0) {  // the cancellation to the smallest normal single
    // One unit above 2^-48, so just inside the bound tested at the end of the case, and paired
    // with its exact negative in fpr[2].
    seed.fpr[0] = single_value(0x27800001u);
    seed.fpr[2] = single_value(0xA7800001u);
  } else {  // captured coefficients
    for (int k = 0; k <= 7; ++k) {
      seed.fpr[k] = 0.125;
      seed.ps1[k] = 0.25;
    }
    if (kernel.kind == SmallKernel::Blend) {
      for (int k = 19; k <= 26; ++k) {
        seed.fpr[k] = 0.125;
        seed.ps1[k] = 0.25;
      }
    }
    // Must follow the loops, since it replaces one of their 0.125 values. Both patterns are tiny:
    // the first lies between 2^-19 and 2^-18, the second between 2^-17 and 2^-16.
    seed.fpr[kernel.kind == SmallKernel::Blend ? 22 : 2] = single_value(v == 1 ? 0x3639624Eu : 0x3736BD1Cu);
  }
  std::memset(memory, 0, sizeof memory);
  // Six halfwords per count plus six spare: ctr = 37 writes 228 of them, 456 bytes ending before
  // 0x3C8, well clear of the bytes at 0x800.
  for (u32 b = 0; b <= 6 * ctr + 5; ++b) mem_write16(&seed, 0x80000200u + 2 * b, b + 1);
  std::memset(memory + 0x800, 1, 0x80);
  set_pointers(&seed, kernel.kind, lc);
  if (lc) contract_lc_hooks(&seed);

  std::memcpy(reference, memory, sizeof memory);
  CpuState expected = seed;
  expected.ram = reference;
  // Filled here and again before the native run, because the reference run changes the shared
  // cache. memory is still untouched then, as the reference works on its own copy.
  if (lc) contract_lc_fill(memory);
  set_blocks(false);
  contract_apply_fpscr(&expected);
  SELF_TEST_CHECK(462, contract_run_to_return(&expected, kSkinningChunkAt), "expected.pc==expected.lr");
  if (lc) std::memcpy(expected_lc, locked_cache_bytes(), kLockedCacheSize);

  CpuState actual = seed;
  if (lc) contract_lc_fill(memory);

  // With the domain switch off, the same coefficients must be declined and the record left as it
  // was, so actual can go on to the real run.
  runtime_switches.domain.store(0, std::memory_order_relaxed);
  {
    const CpuState unchanged = actual;
    const bool accepted = kernel.step(&actual);
    SELF_TEST_CHECK(468, !accepted && !std::memcmp(&actual, &unchanged, sizeof actual),
                    "!accepted && !memcmp(&actual,&unchanged,sizeof(actual))");
  }
  runtime_switches.domain.store(1, std::memory_order_relaxed);
  contract_apply_fpscr(&actual);
  const u64 used = kernel.counter();
  // Follows the order of normal use: the kernel is offered each position first, and a decline
  // costs one translated chunk call.
  for (int i = 0; i < 1000 && actual.pc != actual.lr; ++i)
    if (!kernel.step(&actual)) contract_chunk_once(&actual, kSkinningChunkAt);
  SELF_TEST_CHECK(475, actual.pc == actual.lr, "actual.pc==actual.lr");
  const u64 after = kernel.counter();
  // Without this check a kernel that declined everything would pass, since the loop would then
  // have compared translated code with itself.
  SELF_TEST_CHECK(477, !paired_skinning_accumulate_available() || after > used,
                  "!paired_skinning_accumulate_available() || after>used");
  SELF_TEST_CHECK(478, !std::memcmp(memory, reference, sizeof memory), "!memcmp(memory,reference,sizeof(memory))");
  if (lc)
    SELF_TEST_CHECK(479, !std::memcmp(expected_lc, locked_cache_pointer(0xE0000000u, sizeof expected_lc), sizeof expected_lc),
                    "!memcmp(expected_lc,locked_cache_pointer(0xE0000000u,sizeof(expected_lc)),sizeof(expected_lc))");
  expected.ram = actual.ram;
  SELF_TEST_CHECK(480, !std::memcmp(&actual, &expected, sizeof actual), "!memcmp(&actual,&expected,sizeof(actual))");
  // Pins the cancellation to its exact result, the negative smallest normal single, so the case
  // cannot drift away from the edge it was built for.
  if (kernel.kind == SmallKernel::Blend && v == 0 && rn == 0 && ctr == 1)
    SELF_TEST_CHECK(481, actual.fpr[11] == -0x1p-126, "actual.fpr[11]==-0x1p-126");

  // The domain switch is still on here, so the decline has to come from the coefficient's size.
  CpuState below = seed;
  below.fpr[0] = single_value(0x27000000u);  // 2^-49, below the wide bound 2^-48
  const CpuState unchanged = below;
  const bool accepted = kernel.step(&below);
  SELF_TEST_CHECK(484, !accepted && !std::memcmp(&below, &unchanged, sizeof below),
                  "!accepted && !memcmp(&actual,&unchanged,sizeof(actual))");
  return 0;
}

}  // namespace

int sdk_matrix_entry_contracts() {
  unsigned count = 0;
  // Runs each combination in RAM and in the locked cache: 2 bases, 2 ni values, 4 rn values and 2
  // budgets make 32 cases.
  for (u32 base : {0x80000000u, 0xE0000000u})
    for (bool ni : {false, true})
      for (u32 rn = 0; rn < 4; ++rn)
        for (s64 budget : {s64{-255}, s64{768}}) {
          if (sdk_matrix_entry_case(base, ni, rn, budget)) return 1;
          ++count;
        }
  contract_host_fp_reset();
  std::printf("[SDK matrix entry] %u original/automatic CPU/RAM/LC/budget comparisons passed\n", count);
  return 0;
}

int paired_skinning_contracts() {
  for (u32 rn = 0; rn < 4; ++rn)
    for (s64 budget : {s64{-255}, s64{0}, s64{200}, s64{768}})
      for (u32 r = 0; r < 4; ++r)
        if (paired_skinning_case(rn, budget, r)) return 1;
  // The pc is a valid entry but ram is null and ctr is 0, so the step has to decline from the
  // record's state before it touches memory.
  CpuState invalid;
  std::memset(&invalid, 0, sizeof invalid);
  invalid.pc = 0x8024BC48u;
  const CpuState before = invalid;
  SELF_TEST_CHECK(167, !paired_skinning_step(&invalid) && std::memcmp(&invalid, &before, sizeof invalid) == 0,
                  "!paired_skinning_step(&invalid) && memcmp(&invalid,&before,sizeof(invalid))==0");
  contract_host_fp_reset();
  return 0;
}

int small_matrix_contracts() {
  // Each case leaves the domain switch at 1, so the value found on entry is put back after the
  // sweep of 576 cases.
  const u8 domain_on_entry = runtime_switches.domain.load(std::memory_order_relaxed);
  unsigned count = 0;
  for (const SmallKernelInfo& kernel : kSmallKernels)
    for (u32 v = 0; v < 3; ++v)
      for (bool lc : {false, true})
        for (bool ni : {false, true})
          for (u32 rn = 0; rn < 4; ++rn)
            for (u32 ctr : {1u, 37u})
              for (s64 budget : {s64{-255}, s64{768}}) {
                if (small_matrix_case(kernel, v, lc, ni, rn, ctr, budget)) return 1;
                ++count;
              }
  runtime_switches.domain.store(domain_on_entry, std::memory_order_relaxed);
  contract_host_fp_reset();
  std::printf(
      "[Small matrices] %u CPU/RAM/LC/budget comparisons, captured coefficients, FLT_MIN cancellation and "
      "conservative declines passed\n",
      count);
  return 0;
}
