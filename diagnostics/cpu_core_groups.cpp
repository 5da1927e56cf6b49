// Inline groups 1-6 of the self-test: the guest CPU core checked from
// outside on the self-test's CpuState (memory-mapped hooks, fallback hook
// and locked-cache translation installed). Several checks run guest routines
// of the built-in program at their fixed addresses (guest/builtin/selftest.S
// and the memory fill): a routine is called with lr = the sentinel and run
// until pc reaches it.
#include <cmath>
#include <cstring>
#include <limits>

#include "cpu/device_links.h"
#include "cpu/dispatch.h"
#include "cpu/exceptions.h"
#include "cpu/fma.h"
#include "cpu/fp_scalar.h"
#include "cpu/fpscr.h"
#include "cpu/locked_cache.h"
#include "cpu/mem.h"
#include "cpu/paired.h"
#include "cpu/quantized.h"
#include "diagnostics/self_test.h"
#include "guest/guest_addresses.h"
#include "shared/bytes.h"

namespace {

// 0x81800000 is the first address past the 24 MiB of main RAM at 0x80000000, so no routine's own
// code can lie at the return address. The checks repeat the value as a literal, so the two have to
// change together.
constexpr u32 kSentinel = 0x81800000u;
// The check texts, and the pc comparison after the first FPU exception, spell this address out as
// 0x800034C0u.
constexpr u32 kInsnPc = 0x800034C0u;  // instruction address handed to the paired-single paths

// Runs the routine at cpu->pc until it returns to the sentinel, at most
// max_steps single dispatches; a dispatch that fails is the run check's
// failure. Reaching the step limit is left to the caller's result check.
int run_to_sentinel(CpuState* cpu, int max_steps, int run_line, const char* run_text) {
  // One block is dispatched per step so that pc is compared with the sentinel between blocks. The
  // line number and text come from the caller, which makes a failing dispatch show up under the
  // caller's own check.
  for (int steps = 0; cpu->pc != kSentinel && steps < max_steps; ++steps)
    SELF_TEST_CHECK(run_line, natrun_run_blocks(cpu, 1), run_text);
  return 0;
}

}  // namespace

// ---- Group 1: RAM aliases ----
int self_test_group_ram_aliases(SelfTest* st) {
  CpuState& cpu = st->cpu;
  // The word has to stay at RAM 0x100 after this group: the ARAM DMA round trip of group 7 copies
  // it from there and expects 0x12345678 at RAM 0x200.
  mem_write32(&cpu, 0x80000100u, 0x12345678u);
  // Guest memory is big-endian in the host array, so the top byte 0x12 comes first and 0x78 last.
  // The next two reads reach the same cell through the uncached mirror and the bare physical
  // address.
  SELF_TEST_CHECK(754, cpu.ram[0x100] == 0x12 && cpu.ram[0x103] == 0x78,
                  "cpu.ram[0x100] == 0x12 && cpu.ram[0x103] == 0x78");
  SELF_TEST_CHECK(755, mem_read32(&cpu, 0xC0000100u) == 0x12345678u, "mem_read32(&cpu, 0xC0000100u) == 0x12345678u");
  SELF_TEST_CHECK(756, mem_read32(&cpu, 0x100u) == 0x12345678u, "mem_read32(&cpu, 0x100u) == 0x12345678u");
  return 0;
}

// ---- Group 2: floating-point unavailable and the lazy OS FPU context switch ----
int self_test_group_fpu_context(SelfTest* st) {
  CpuState& cpu = st->cpu;
  // A context's last saved area starts at +0x1C8 and is 256 bytes long, ending at +0x2C8, so
  // contexts 0x1000 apart cannot overlap.
  constexpr u32 fa = 0x80009000u;
  constexpr u32 fb = 0x8000A000u;

  // 0x8032 is 0xA032 without the FP bit 0x2000, so the availability test has to fail and raise the
  // exception.
  cpu.msr = 0x8032;
  cpu.pc = kInsnPc;
  SELF_TEST_CHECK(759, !ppc_fp_available(&cpu, cpu.pc), "!ppc_fp_available(&cpu, cpu.pc)");
  // Raising the exception has to clear the external-interrupt enable 0x8000, which was set in the
  // 0x8032 above.
  SELF_TEST_CHECK(760, (cpu.msr & 0x8000u) == 0, "(cpu.msr & 0x8000u) == 0");
  SELF_TEST_CHECK(761, handle_guest_exception(&cpu), "handle_guest_exception(&cpu)");
  // The handler returns to the faulting instruction so that it can be retried: the old MSR comes
  // back with FP added, 0x8032 | 0x2000 = 0xA032, pc is unchanged and no exception stays pending.
  SELF_TEST_CHECK(762, cpu.msr == 0xA032u && cpu.pc == 0x800034C0u && cpu.exception == 0,
                  "cpu.msr == 0xA032u && cpu.pc == 0x800034C0u && cpu.exception == 0");

  // Register numbers are worked into the values so that a swapped register or slot shows up. They
  // are exact in single precision, so saving the paired slots as singles loses nothing.
  for (int i = 0; i < 32; ++i) {
    cpu.fpr[i] = 1000.25 + i;
    cpu.ps1[i] = -50.5 - i;
  }
  // A zero GQR selects plain unscaled floats for paired loads and stores, and the HID2 value turns
  // the paired-single features on.
  cpu.gqr[0] = 0;
  cpu.hid2 = 0xA0000000u;
  cpu.msr = 0xA032;
  cpu.gpr[3] = fa;
  cpu.lr = kSentinel;
  cpu.pc = GUEST_OS_SAVE_FPU_CONTEXT;
  if (run_to_sentinel(&cpu, 1000, 769, "natrun_run_blocks(&cpu,1)")) return 1;
  SELF_TEST_CHECK(770, cpu.pc == 0x81800000u && (mem_read16(&cpu, fa + 0x1A2) & 1),
                  "cpu.pc==0x81800000u && (mem_read16(&cpu,fa+0x1A2)&1)");

  // The guest routine has just saved the registers into fa. The host helper now saves the same
  // registers into fb, and the two images must match byte for byte.
  os_fpu_context_save(&cpu, fb);
  // 32 doubles of 8 bytes make the 256 bytes at +0x90. The area at +0x1C8 has the same size
  // because it holds 32 pairs of 4-byte singles.
  SELF_TEST_CHECK(772, std::memcmp(cpu.ram + (fa - GC_RAM_BASE) + 0x90, cpu.ram + (fb - GC_RAM_BASE) + 0x90, 256) == 0,
                  "memcmp(cpu.ram+(fa-GC_RAM_BASE)+0x90,cpu.ram+(fb-GC_RAM_BASE)+0x90,256)==0");
  SELF_TEST_CHECK(773,
                  std::memcmp(cpu.ram + (fa - GC_RAM_BASE) + 0x1C8, cpu.ram + (fb - GC_RAM_BASE) + 0x1C8, 256) == 0,
                  "memcmp(cpu.ram+(fa-GC_RAM_BASE)+0x1C8,cpu.ram+(fb-GC_RAM_BASE)+0x1C8,256)==0");
  // Equal images could still be equally wrong, so the first pair is also compared with known bits:
  // 1000.25 is 0x447A1000 and -50.5 is 0xC24A0000.
  SELF_TEST_CHECK(774, mem_read32(&cpu, fb + 0x1C8) == 0x447A1000u && mem_read32(&cpu, fb + 0x1CC) == 0xC24A0000u,
                  "mem_read32(&cpu,fb+0x1C8)==0x447A1000u && mem_read32(&cpu,fb+0x1CC)==0xC24A0000u");

  // fb holds 2000.75 / 70.5, the registers fa's values; fa owns the FPU and
  // fb is current: the exception must save into fa and load fb.
  cpu.fpr[0] = 2000.75;
  cpu.ps1[0] = 70.5;
  os_fpu_context_save(&cpu, fb);
  // Loading fa puts 1000.25 / -50.5 back in the registers. The 2000.75 / 70.5 expected after the
  // exception can then come from fb alone.
  os_fpu_context_load(&cpu, fa);
  mem_write32(&cpu, kOsFpuContext, fa);
  mem_write32(&cpu, kOsCurrentContext, fb);
  cpu.msr = 0x8032;
  cpu.pc = kInsnPc;
  SELF_TEST_CHECK(779, !ppc_fp_available(&cpu, cpu.pc), "!ppc_fp_available(&cpu,cpu.pc)");
  SELF_TEST_CHECK(779, handle_guest_exception(&cpu), "handle_guest_exception(&cpu)");
  SELF_TEST_CHECK(780, cpu.fpr[0] == 2000.75 && cpu.ps1[0] == 70.5 && cpu.msr == 0xA032,
                  "cpu.fpr[0]==2000.75 && cpu.ps1[0]==70.5 && cpu.msr==0xA032");
  // The word at 0x800000D8 names the owner of the FPU registers. It must have moved to fb, because
  // the switch back below relies on it.
  SELF_TEST_CHECK(781, mem_read32(&cpu, 0x800000D8u) == fb, "mem_read32(&cpu,0x800000D8u)==fb");

  // The opposite switch: fb is now the owner and fa is current, so the next exception has to bring
  // fa's 1000.25 / -50.5 back.
  mem_write32(&cpu, kOsCurrentContext, fa);
  cpu.msr &= ~MSR_FP;
  SELF_TEST_CHECK(783, !ppc_fp_available(&cpu, cpu.pc), "!ppc_fp_available(&cpu,cpu.pc)");
  SELF_TEST_CHECK(783, handle_guest_exception(&cpu), "handle_guest_exception(&cpu)");
  SELF_TEST_CHECK(784, cpu.fpr[0] == 1000.25 && cpu.ps1[0] == -50.5, "cpu.fpr[0]==1000.25 && cpu.ps1[0]==-50.5");
  // Both pointers are cleared so that a later FPU exception does not save into, or load from,
  // these scratch contexts.
  mem_write32(&cpu, kOsCurrentContext, 0);
  mem_write32(&cpu, kOsFpuContext, 0);
  return 0;
}

// ---- Group 3: locked cache and its DMA ----
int self_test_group_locked_cache(SelfTest* st) {
  CpuState& cpu = st->cpu;
  // The bytes 0 to 63 fill two 32-byte blocks, so a word read back tells which block it came from.
  for (u32 i = 0; i < 64; ++i) mem_write8(&cpu, 0x80006000u + i, i);
  // The destination is the last 32-byte block of the 16 KiB locked cache (0x4000 - 0x20 = 0x3FE0).
  // With a count of two, the second block has to wrap round to 0xE0000000.
  cpu.gpr[3] = 0xE0003FE0u;
  cpu.gpr[4] = 0x80006000u;
  cpu.gpr[5] = 2;
  cpu.lr = kSentinel;
  cpu.pc = GUEST_LC_LOAD_BLOCKS;
  if (run_to_sentinel(&cpu, 100, 791, "natrun_run_blocks(&cpu,1)")) return 1;
  SELF_TEST_CHECK(792, cpu.pc == 0x81800000u && mem_read32(&cpu, 0xE0003FE0u) == 0x00010203u,
                  "cpu.pc==0x81800000u && mem_read32(&cpu,0xE0003FE0u)==0x00010203u");
  // 0x20212223 are source bytes 32 to 35, the start of the second block, found at the base of the
  // cache after the wrap.
  SELF_TEST_CHECK(793, mem_read32(&cpu, 0xE0000000u) == 0x20212223u, "mem_read32(&cpu,0xE0000000u)==0x20212223u");

  mem_write64(&cpu, 0xE0000000u, 0x123456789ABCDEF0ull);
  // The halfword at +2 of 12 34 56 78 ... is 0x5678, so narrow and 64-bit accesses must agree on
  // byte order in the locked cache too.
  SELF_TEST_CHECK(795,
                  mem_read16(&cpu, 0xE0000002u) == 0x5678 && mem_read64(&cpu, 0xE0000000u) == 0x123456789ABCDEF0ull,
                  "mem_read16(&cpu,0xE0000002u)==0x5678 && mem_read64(&cpu,0xE0000000u)==0x123456789ABCDEF0ull");

  // For the store, r3 is the RAM destination, r4 the locked-cache source and r5 the count of
  // 32-byte blocks.
  cpu.gpr[3] = 0x80007000u;
  cpu.gpr[4] = 0xE0000000u;
  cpu.gpr[5] = 1;
  cpu.lr = kSentinel;
  cpu.pc = GUEST_LC_STORE_BLOCKS;
  if (run_to_sentinel(&cpu, 100, 798, "natrun_run_blocks(&cpu,1)")) return 1;
  SELF_TEST_CHECK(799, cpu.pc == 0x81800000u && mem_read64(&cpu, 0x80007000u) == 0x123456789ABCDEF0ull,
                  "cpu.pc==0x81800000u && mem_read64(&cpu,0x80007000u)==0x123456789ABCDEF0ull");
  // SPR 923 is the lower locked-cache DMA register. Its trigger bit, 2, must read as clear so that
  // guest code polling it sees the transfer as finished.
  u32 dma_status = 0;
  SELF_TEST_CHECK(800, locked_cache_spr_read(923, &dma_status) && !(dma_status & 2),
                  "locked_cache_spr_read(923,&dma_status) && !(dma_status&2)");

  cpu.fpr[2] = -0.5;
  cpu.ps1[2] = 0.75;
  cpu.gqr[1] = 0xC07;  // store: signed 16-bit, scale 12
  SELF_TEST_CHECK(802, ppc_psq_store(&cpu, 2, 0xE0000000u, false, 1, false, kInsnPc),
                  "ppc_psq_store(&cpu,2,0xE0000000u,false,1,false,0x800034C0u)");
  // With scale 12 the values are multiplied by 4096: -0.5 gives -2048 = 0xF800 and 0.75 gives 3072
  // = 0x0C00, with slot 0 in the upper halfword.
  SELF_TEST_CHECK(803, mem_read32(&cpu, 0xE0000000u) == 0xF8000C00u, "mem_read32(&cpu,0xE0000000u)==0xF8000C00u");
  return 0;
}

// ---- Group 4: paired-single loads and stores ----
namespace {
// One integer format of the quantized loads and stores: the type code as it stands in a GQR, the
// range that stores clamp to, and the element size in bytes.
struct QuantType {
  u32 type;
  s32 min, max;
  u32 size;
};
constexpr QuantType kQuantTypes[4] = {{4, 0, 255, 1}, {5, 0, 65535, 2}, {6, -128, 127, 1}, {7, -32768, 32767, 2}};

// Checks the inline loads and stores against host arithmetic for 4 rounding modes, 4 integer types
// and 64 scales, with 4 loads and 18 stores per combination: 22528 accesses in all. It leaves
// FPSCR and GQR2 changed; the caller puts them back.
int quantisation_sweep(CpuState& cpu) {
  constexpr f64 kInf = std::numeric_limits<f64>::infinity();
  constexpr f64 kMax = std::numeric_limits<f64>::max();
  const f64 kStores[18] = {-kInf, -kMax, -65536.75, -32768.75, -128.75,  -1.75,    -0.0, +0.0, 2.2250738585072014e-308,
                           0.75,  1.75,  127.75,    255.75,    32767.75, 65535.75, kMax, kInf, std::nan("")};
  // The low two FPSCR bits select the rounding mode. The expected values do not depend on m, so a
  // conversion that followed the rounding mode would fail.
  for (u32 m = 0; m < 4; ++m) {
    cpu.fpscr = m;
    ppc_fpscr_apply(&cpu);
    for (const QuantType& q : kQuantTypes) {
      for (s32 scale = -32; scale <= 31; ++scale) {
        // The scale is a signed six-bit field above the type: -1 becomes 63, or 0x3F00 once
        // shifted. The upper half of a GQR controls loads and the lower half stores, so the same
        // setting goes into both.
        const u32 half = q.type | (static_cast<u32>(scale) & 63u) << 8;
        cpu.gqr[2] = half | half << 16;
        const s32 loads[4] = {q.min, q.max, 0, 1};
        for (s32 integer : loads) {
          // The integer is written as a raw pattern of the element's size, for example -128 as
          // 0x80. The load has to recover the sign from the type code.
          if (q.size == 1)
            mem_write8(&cpu, 0x80008000u, static_cast<u32>(integer) & 0xFFu);
          else
            mem_write16(&cpu, 0x80008000u, static_cast<u32>(integer) & 0xFFFFu);
          SELF_TEST_CHECK(821, ppc_psq_load_inline(&cpu, 2, 0x80008000u, true, 2, false, kInsnPc),
                          "ppc_psq_load_inline(&cpu,2,0x80008000u,true,2,false,0x800034C0u)");
          // A load divides by 2^scale, so the integer 1 with scale 12 gives 1/4096. These integers
          // have at most 16 significant bits and the results stay within single range, so the
          // expectation is exact in any rounding mode.
          SELF_TEST_CHECK(
              822, cpu.fpr[2] == static_cast<f64>(static_cast<f32>(std::ldexp(static_cast<f64>(integer), -scale))),
              "cpu.fpr[2]==(f64)(f32)ldexp((f64)integer,-scale)");
        }
        for (f64 value : kStores) {
          s64 expected;
          // NaN needs its own branch: it fails both range comparisons below and would reach the
          // integer cast, which is undefined for it. The store is expected to give the type's
          // maximum.
          if (std::isnan(value)) {
            expected = q.max;
          } else if (std::isinf(value)) {
            expected = value < 0 ? q.min : q.max;
          } else {
            // A store multiplies by 2^scale, drops the fraction and clamps: 1.75 with scale 12 is
            // 7168, which is stored as 255 in an unsigned byte. Clamping comes before the cast
            // because an out-of-range double has no defined conversion to s64.
            const f64 x = std::trunc(std::ldexp(value, scale));
            expected = x <= q.min ? q.min : x >= q.max ? q.max : static_cast<s64>(x);
          }
          cpu.fpr[2] = value;
          SELF_TEST_CHECK(830, ppc_psq_store_inline(&cpu, 2, 0x80008000u, true, 2, false, kInsnPc),
                          "ppc_psq_store_inline(&cpu,2,0x80008000u,true,2,false,0x800034C0u)");
          const u32 encoded = q.size == 1 ? mem_read8(&cpu, 0x80008000u) : mem_read16(&cpu, 0x80008000u);
          // Negative results are compared in their stored width: -1 in a signed byte reads back as
          // 0xFF, so the expected value is masked in the same way.
          SELF_TEST_CHECK(832, encoded == (static_cast<u32>(expected) & (q.size == 1 ? 255u : 65535u)),
                          "encoded==((u32)expected & (size==1 ? 255u : 65535u))");
        }
      }
    }
  }
  return 0;
}
}  // namespace

int self_test_group_paired_memory(SelfTest* st) {
  CpuState& cpu = st->cpu;
  // Group 5 restores FPSCR from this same field when it ends, so this group has to run before it.
  st->fpscr_before_paired = cpu.fpscr;
  if (quantisation_sweep(cpu)) return 1;
  cpu.fpscr = st->fpscr_before_paired;
  ppc_fpscr_apply(&cpu);
  cpu.gqr[2] = 0;

  // Inline against generic, bit for bit, in RAM, its mirror and the locked cache.
  static constexpr u32 kAddresses[3] = {0x80008000u, 0xC0008000u, 0xE0000100u};
  // The patterns are both zeros, a value just above 1.0, the smallest denormals of both signs,
  // both infinities, a quiet NaN with a payload and a signalling NaN.
  static constexpr u32 kPatterns[9] = {0x00000000u, 0x80000000u, 0x3F800001u, 0x00000001u, 0x80000001u,
                                       0x7F800000u, 0xFF800000u, 0x7FC12345u, 0x7F812345u};
  for (u32 address : kAddresses) {
    for (u32 pattern : kPatterns) {
      mem_write32(&cpu, address, pattern);
      mem_write32(&cpu, address + 4, 0x3F800000u);
      // The copy has its own registers but shares guest memory with cpu. That is why the generic
      // store made through reference can be read back through cpu below.
      CpuState reference = cpu;
      cpu.gqr[2] = reference.gqr[2] = 0;
      SELF_TEST_CHECK(844, ppc_psq_load(&reference, 2, address, false, 2, false, kInsnPc),
                      "ppc_psq_load(&reference,2,address,false,2,false,0x800034C0u)");
      SELF_TEST_CHECK(845, ppc_psq_load_inline(&cpu, 2, address, false, 2, false, kInsnPc),
                      "ppc_psq_load_inline(&cpu,2,address,false,2,false,0x800034C0u)");
      // Bytes are compared because == would treat -0.0 as equal to +0.0 and a NaN as unequal to
      // itself.
      SELF_TEST_CHECK(
          846, !std::memcmp(&cpu.fpr[2], &reference.fpr[2], 8) && !std::memcmp(&cpu.ps1[2], &reference.ps1[2], 8),
          "!memcmp(&cpu.fpr[2],&reference.fpr[2],8) && !memcmp(&cpu.ps1[2],&reference.ps1[2],8)");
      SELF_TEST_CHECK(847, ppc_psq_store(&reference, 2, address, false, 2, false, kInsnPc),
                      "ppc_psq_store(&reference,2,address,false,2,false,0x800034C0u)");
      const u64 expected = mem_read64(&cpu, address);
      SELF_TEST_CHECK(849, ppc_psq_store_inline(&cpu, 2, address, false, 2, false, kInsnPc),
                      "ppc_psq_store_inline(&cpu,2,address,false,2,false,0x800034C0u)");
      SELF_TEST_CHECK(850, mem_read64(&cpu, address) == expected, "mem_read64(&cpu,address)==expected");
    }
  }

  // Access exceptions: misaligned, then paired singles disabled in HID2.
  const CpuState saved = cpu;
  for (int pass = 0; pass < 2; ++pass) {
    CpuState reference = saved;
    cpu = saved;
    u32 address = 0x80008001u;
    if (pass == 1) {
      cpu.hid2 = reference.hid2 = 0;
      address = 0x80008000u;
    }
    SELF_TEST_CHECK(857, !ppc_psq_load(&reference, 2, address, false, 2, false, kInsnPc),
                    "!ppc_psq_load(&reference,2,address,false,2,false,0x800034C0u)");
    SELF_TEST_CHECK(858, !ppc_psq_load_inline(&cpu, 2, address, false, 2, false, kInsnPc),
                    "!ppc_psq_load_inline(&cpu,2,address,false,2,false,0x800034C0u)");
    // Returning false is not enough: the inline path must leave the same exception, return address
    // and MSR as the generic one, or the guest's handler would see a different fault.
    SELF_TEST_CHECK(859, cpu.exception == reference.exception && cpu.srr0 == reference.srr0 && cpu.msr == reference.msr,
                    "cpu.exception==reference.exception && cpu.srr0==reference.srr0 && cpu.msr==reference.msr");
  }

  // Write watch and reservation.
  cpu = saved;
  cpu.fpr[2] = 1.0;
  cpu.ps1[2] = 2.0;
  cpu.gqr[2] = 0;
  journal_bytes = 0;
  mem_set_write_watch(journal_write_watch, &journal_bytes);
  const bool stored = ppc_psq_store_inline(&cpu, 2, 0x80008000u, false, 2, false, kInsnPc);
  // The watch is removed before the result is checked, so a failed check cannot leave it installed
  // with its counter.
  mem_set_write_watch(nullptr, nullptr);
  SELF_TEST_CHECK(864, stored, "ppc_psq_store_inline(&cpu,2,0x80008000u,false,2,false,0x800034C0u)");
  // Two unscaled singles of 4 bytes make 8, so the inline path must report its whole store to the
  // watch, neither missing a slot nor counting one twice.
  SELF_TEST_CHECK(865, journal_bytes == 8, "journal_bytes==8");
  // A reservation is placed on the stored address by hand; the inline store has to drop it, as the
  // next check requires.
  cpu.reserve_valid = 1;
  cpu.reserve_address = 0x80008000u;
  SELF_TEST_CHECK(867, ppc_psq_store_inline(&cpu, 2, 0x80008000u, false, 2, false, kInsnPc),
                  "ppc_psq_store_inline(&cpu,2,0x80008000u,false,2,false,0x800034C0u)");
  SELF_TEST_CHECK(868, !cpu.reserve_valid, "!cpu.reserve_valid");
  return 0;
}

// ---- Group 5: paired-single arithmetic against the scalar reference ----
namespace {
// Single-precision operand with a biased exponent of 50-200 and sign and
// mantissa from the generator, widened to double.
f64 next_operand(u32* state) {
  *state = *state * 1664525u + 1013904223u;
  const u32 r = *state;
  // (r >> 24) % 151 gives 0 to 150 and 0x19000000 is 50 << 23, so no operand is zero, denormal,
  // infinite or NaN. For r = 0xFF000000 the exponent is 104 + 50 = 154 and the value -2^27.
  // Products can still leave the single range, from about 2^-154 up to 2^146.
  const u32 bits = ((((r >> 24) % 151u) << 23) + 0x19000000u) | (r & 0x807FFFFFu);
  return static_cast<f64>(bits_f32(bits));
}

// The operands are in the order a0 a1 b0 b1 c0 c1, for registers 2, 3 and 4. FPSCR is written
// without ppc_fpscr_apply, so the caller must already have applied the same value.
void set_operands(CpuState& cpu, const f64 op[6], u32 fpscr) {
  cpu.fpr[2] = op[0];
  cpu.ps1[2] = op[1];
  cpu.fpr[3] = op[2];
  cpu.ps1[3] = op[3];
  cpu.fpr[4] = op[4];
  cpu.ps1[4] = op[5];
  cpu.fpscr = fpscr;
}

using ScalarFn = void (*)(CpuState*, u8, u8, u8);

int fma_variants(CpuState& cpu, const f64 operands[6], u32 k, u8 destination) {
  // Variants 0-3: ps_madd with the sign flags; 4: ps_madds0; 5: ps_madds1.
  // The check texts name the multipliers c0 and c1.
  for (int variant = 0; variant < 6; ++variant) {
    const u32 flags = variant < 4 ? static_cast<u32>(variant) : 0u;
    // Reloaded for each variant because destination 2 overwrites the first source.
    set_operands(cpu, operands, k);
    CpuState scalar_reference = cpu;
    const f64 b0 = operands[2], b1 = operands[3];
    // Register 3 multiplies and register 4 is added. Variant 4 uses b0 in both slots, variant 5
    // uses b1 in both, and the others pair b0 with slot 0 and b1 with slot 1.
    const f64 m0 = variant == 5 ? b1 : b0;
    const f64 m1 = variant == 4 ? b0 : b1;
    f64 expected[2];
    SELF_TEST_CHECK(
        889,
        ppc_fma(&scalar_reference, operands[0], m0, operands[4], true, (flags & 1) != 0, (flags & 2) != 0,
                &expected[0]),
        "ppc_fma(&scalar_reference,operands[0],c0,operands[4],true,(flags&1)!=0,(flags&2)!=0,&expected[0])");
    // The paired instruction is expected to leave the FPSCR of slot 0 alone. It is kept here, then
    // reset to k so that slot 1 is computed from the same starting state.
    const u32 expected_fpscr = scalar_reference.fpscr;
    scalar_reference.fpscr = k;
    SELF_TEST_CHECK(
        892,
        ppc_fma(&scalar_reference, operands[1], m1, operands[5], true, (flags & 1) != 0, (flags & 2) != 0,
                &expected[1]),
        "ppc_fma(&scalar_reference,operands[1],c1,operands[5],true,(flags&1)!=0,(flags&2)!=0,&expected[1])");
    if (variant < 4)
      ppc_ps_madd(&cpu, destination, 2, 3, 4, (flags & 1) != 0, (flags & 2) != 0);
    else if (variant == 4)
      ppc_ps_madds0(&cpu, destination, 2, 3, 4);
    else
      ppc_ps_madds1(&cpu, destination, 2, 3, 4);
    SELF_TEST_CHECK(
        897,
        !std::memcmp(&cpu.fpr[destination], &expected[0], 8) && !std::memcmp(&cpu.ps1[destination], &expected[1], 8),
        "!memcmp(&cpu.fpr[destination],&expected[0],8) && !memcmp(&cpu.ps1[destination],&expected[1],8)");
    SELF_TEST_CHECK(898, cpu.fpscr == expected_fpscr, "cpu.fpscr==expected_fpscr");
  }
  return 0;
}

using PairedFn = void (*)(CpuState*, u8, u8, u8);

// Variants 0-4: the paired routine, its second source register (frB 4 for
// add and subtract, frC 3 for the multiplies), the scalar routine and the
// operand index (a0 a1 b0 b1 c0 c1) that slot 0 and slot 1 pair with a0, a1.
struct ArithVariant {
  PairedFn paired;
  u8 source;
  ScalarFn scalar;
  int right[2];
};
constexpr ArithVariant kArithVariants[5] = {
    {ppc_ps_add, 4, ppc_fadds, {4, 5}},    // a0 + c0, a1 + c1
    {ppc_ps_sub, 4, ppc_fsubs, {4, 5}},    // a0 - c0, a1 - c1
    {ppc_ps_mul, 3, ppc_fmuls, {2, 3}},    // a0 x b0, a1 x b1
    {ppc_ps_muls0, 3, ppc_fmuls, {2, 2}},  // a0 x b0, a1 x b0
    {ppc_ps_muls1, 3, ppc_fmuls, {3, 3}},  // a0 x b1, a1 x b1
};

// Variants 0 to 4 are compared with the scalar routines, run once per slot; variants 5 and 6, the
// two sums, with host arithmetic. The destination is register 20, which is none of the sources.
int arith_variants(CpuState& cpu, const f64 op[6], u32 k) {
  for (int variant = 0; variant < 7; ++variant) {
    set_operands(cpu, op, k);
    CpuState reference = cpu;
    f64 expected[2];
    if (variant < 5) {
      const ArithVariant& v = kArithVariants[variant];
      u32 expected_class = 0;
      for (int slot = 0; slot < 2; ++slot) {
        reference.fpscr = k;
        // The scalar routine reads registers 2 and 4 whichever source the paired one uses, so the
        // slot's right-hand operand is copied into register 4 of the reference.
        reference.fpr[2] = op[slot];
        reference.fpr[4] = op[v.right[slot]];
        v.scalar(&reference, 20, 2, 4);
        expected[slot] = reference.fpr[20];
        // 0x1F000 is the result-class field of FPSCR (sign, zero, infinity, NaN). The paired
        // instruction reports the class of slot 0, so slot 1's is not recorded.
        if (slot == 0) expected_class = reference.fpscr & 0x1F000u;
      }
      v.paired(&cpu, 20, 2, v.source);
      SELF_TEST_CHECK(918, (cpu.fpscr & 0x1F000u) == expected_class, "(cpu.fpscr&0x1F000u)==expected_class");
    } else {
      // ps_sum0: (a0 + c1, b1); ps_sum1: (b0, a0 + c1).
      const f64 sum = static_cast<f64>(static_cast<f32>(op[0] + op[5]));
      expected[0] = variant == 5 ? sum : op[2];
      expected[1] = variant == 5 ? op[3] : sum;
      (variant == 5 ? ppc_ps_sum0 : ppc_ps_sum1)(&cpu, 20, 2, 3, 4);
    }
    SELF_TEST_CHECK(924, !std::memcmp(&cpu.fpr[20], &expected[0], 8) && !std::memcmp(&cpu.ps1[20], &expected[1], 8),
                    "!memcmp(&cpu.fpr[20],&expected[0],8) && !memcmp(&cpu.ps1[20],&expected[1],8)");
  }
  return 0;
}
}  // namespace

int self_test_group_paired_arith(SelfTest* st) {
  CpuState& cpu = st->cpu;
  constexpr f64 M = 3.4028234663852886e38;  // largest finite single
  // A fixed seed makes a failure repeatable. The state runs on across the values of k, so the
  // settings are tried with different operands.
  u32 state = 0x12345678u;
  // The values 0 to 7 combine the four rounding modes with the non-IEEE bit, 4, off and on.
  for (u32 k = 0; k < 8; ++k) {
    cpu.fpscr = k;
    ppc_fpscr_apply(&cpu);
    for (int j = 0; j < 512; ++j) {
      f64 operands[6];
      for (f64& op : operands) op = next_operand(&state);
      if (j == 0) {
        // Signed zeros: slot 0 of ps_madd is 0 x -1 + -0 = -0, while slot 1 adds -0 and +0, whose
        // sign depends on the rounding mode.
        const f64 fixed[6] = {+0.0, -0.0, -1.0, 1.0, -0.0, +0.0};
        std::memcpy(operands, fixed, sizeof operands);
      } else if (j == 1) {
        // Overflow: 2M - 1 lies beyond the single range, so the result is infinity or M depending
        // on the rounding mode, with the opposite sign in slot 1.
        const f64 fixed[6] = {M, -M, 2.0, 2.0, -1.0, 1.0};
        std::memcpy(operands, fixed, sizeof operands);
      }
      const u8 destination = (j & 1) ? 2 : 20;  // 2 is also the first source
      if (fma_variants(cpu, operands, k, destination)) return 1;
      if (arith_variants(cpu, operands, k)) return 1;
    }
  }
  cpu.fpscr = st->fpscr_before_paired;
  ppc_fpscr_apply(&cpu);
  return 0;
}

// ---- Group 6: dispatcher ----
namespace {
// Native kernels are refused while cpu.native_veto is non-null; the routine
// itself is never called.
void veto_every_kernel() {}

// The chain is a global hook. It is installed just before a slice and removed before the result is
// checked, so neither a failed check nor the single-dispatch runs meet it.
void install_chain() { dispatch_chain = {chain_until_return, nullptr}; }
void remove_chain() { dispatch_chain = {nullptr, nullptr}; }
}  // namespace

int self_test_group_dispatcher(SelfTest* st) {
  CpuState& cpu = st->cpu;
  // Holds the registers but not guest memory, which the copies share, so the runs below have to
  // reset and compare RAM themselves.
  const CpuState saved = cpu;

  // Native entries (the cache-range loops finished in one step) against the
  // reference runs that step through every line.
  static constexpr u32 kRoutines[5] = {GUEST_DC_INVALIDATE_RANGE, GUEST_DC_FLUSH_RANGE, GUEST_DC_STORE_RANGE,
                                       GUEST_DC_FLUSH_RANGE_NO_SYNC, GUEST_DC_STORE_RANGE_NO_SYNC};
  for (u32 routine : kRoutines) {
    CpuState reference;
    u32 dispatches[2] = {0, 0};
    for (int run = 0; run < 2; ++run) {
      cpu = saved;
      // The range starts 3 bytes into a cache line and covers offsets 3 to 40002, touching 1251
      // lines, so an error in rounding the ends would change the loop count.
      cpu.gpr[3] = 0x80010003u;
      cpu.gpr[4] = 40000;
      cpu.lr = kSentinel;
      cpu.pc = routine;
      // Run 0 has a non-null veto and steps through the guest loop as the reference; run 1 allows
      // the native entry.
      cpu.native_veto = run == 0 ? reinterpret_cast<uintptr_t>(&veto_every_kernel) : 0;
      // A failed dispatch is acceptable here if the routine raised a guest exception that can be
      // handled; the loop then goes on from the pc the handler leaves.
      for (; cpu.pc != kSentinel && dispatches[run] < 10000; ++dispatches[run])
        if (!natrun_run_blocks(&cpu, 1))
          SELF_TEST_CHECK(940, handle_guest_exception(&cpu), "handle_guest_exception(&cpu)");
      SELF_TEST_CHECK(941, cpu.pc == 0x81800000u, "cpu.pc==0x81800000u");
      if (run == 0) reference = cpu;
    }
    cpu.native_veto = 0;
    SELF_TEST_CHECK(944, !std::memcmp(cpu.gpr, reference.gpr, sizeof(cpu.gpr)),
                    "!memcmp(cpu.gpr,reference.gpr,sizeof(cpu.gpr))");
    SELF_TEST_CHECK(945, cpu.ctr == reference.ctr && cpu.cr == reference.cr && cpu.msr == reference.msr,
                    "cpu.ctr==reference.ctr && cpu.cr==reference.cr && cpu.msr==reference.msr");
    // Matching registers would not show that the native entry was used. Needing less than a
    // quarter of the reference's dispatches does.
    SELF_TEST_CHECK(946, dispatches[1] < dispatches[0] / 4, "dispatches[1]<dispatches[0]/4");
  }

  // Slice scheduler (with the run-to-return chain) against single dispatches.
  CpuState scheduler_reference;
  u8 scheduler_memory[4096];
  u32 scheduler_dispatches[3] = {0, 0, 0};
  // Mode 0 records the reference with single dispatches; modes 1 and 2 run the same fill through
  // slices with a quantum of 256 and 1024.
  for (int mode = 0; mode < 3; ++mode) {
    cpu = saved;
    cpu.pc = GUEST_MEMFILL;
    cpu.lr = kSentinel;
    cpu.gpr[3] = 0x80020000u;
    cpu.gpr[4] = 0xA5;
    cpu.gpr[5] = 0x1000;
    cpu.budget = -100000;
    // Wipes the target, because restoring cpu leaves the previous mode's 0xA5 bytes in RAM and a
    // fill that did nothing would otherwise pass.
    std::memset(cpu.ram + 0x20000, 0xCD, 4096);
    platform_set_quantum(mode == 2 ? 1024 : 256);
    u32 calls = 0;
    for (; cpu.pc != kSentinel && calls < 10000; ++calls) {
      bool ok;
      if (mode) {
        install_chain();
        ok = platform_execute_cpu_slice(&cpu);
        remove_chain();
      } else {
        ok = natrun_run_blocks(&cpu, 1);
      }
      SELF_TEST_CHECK(961, ok, "mode ? platform_execute_cpu_slice(&cpu) : natrun_run_blocks(&cpu,1)");
    }
    SELF_TEST_CHECK(962, cpu.pc == 0x81800000u, "cpu.pc==0x81800000u");
    scheduler_dispatches[mode] = calls;
    if (mode == 0) {
      scheduler_reference = cpu;
      std::memcpy(scheduler_memory, cpu.ram + 0x20000, 4096);
      continue;
    }
    SELF_TEST_CHECK(965, !std::memcmp(cpu.ram + 0x20000, scheduler_memory, 4096),
                    "!memcmp(cpu.ram+0x20000,scheduler_memory,4096)");
    SELF_TEST_CHECK(966,
                    !std::memcmp(cpu.gpr, scheduler_reference.gpr, sizeof(cpu.gpr)) &&
                        cpu.cr == scheduler_reference.cr && cpu.ctr == scheduler_reference.ctr,
                    "!memcmp(cpu.gpr,scheduler_reference.gpr,sizeof(cpu.gpr)) && cpu.cr==scheduler_reference.cr && "
                    "cpu.ctr==scheduler_reference.ctr");
    // A slice has to cover several blocks on average; if it handed back control after each one,
    // calls would equal the reference count.
    SELF_TEST_CHECK(967, calls < scheduler_dispatches[0] / 4, "calls<scheduler_dispatches[0]/4");
  }

  // Chain hint: the leaf runs to its return inside one slice. hint_r3 is
  // 0x80020000, the r3 the routine is called with (the same scratch address
  // as the scheduler runs): a leaf must hand it back unchanged.
  cpu = saved;
  // The last mode left the quantum at 1024, so it is set back to 256 here and stays so when the
  // group ends.
  platform_set_quantum(256);
  const u32 hint_cr = cpu.cr;
  constexpr u32 hint_r3 = 0x80020000u;
  cpu.pc = GUEST_SELFTEST_LEAF;
  cpu.lr = kSentinel;
  cpu.gpr[3] = hint_r3;
  cpu.native_veto = 0;
  install_chain();
  // There is no loop here: a single slice must bring pc to the sentinel.
  const bool sliced = platform_execute_cpu_slice(&cpu);
  remove_chain();
  SELF_TEST_CHECK(975, sliced, "platform_execute_cpu_slice(&cpu)");
  SELF_TEST_CHECK(976, cpu.pc == 0x81800000u && cpu.gpr[3] == hint_r3 && cpu.cr == hint_cr,
                  "cpu.pc==0x81800000u && cpu.gpr[3]==hint_r3 && cpu.cr==hint_cr");
  return 0;
}
