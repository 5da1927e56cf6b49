// Paired-single templates, run through the translated fixture guest/fp.S,
// and the inline quantized-load path of recompiled/guest_fp.h.
#include <cstring>
#include <functional>

#include "cpu/paired.h"
#include "recompiled/guest_fp.h"
#include "tests/translate_fp/fp_fixture.h"

namespace {

using PairedTemplates = FpFixture;

// Values run on from 64 without gaps, so a name put into the middle renumbers every routine after
// it: kPsqStux is 72 and kPsMr 73. The list must keep the order in which run() and routine()
// number the routines.
enum Routine {
  kPsqL = 64, kPsqLW, kPsqLu, kPsqLx, kPsqSt, kPsqStu, kPsqStx, kPsqLux, kPsqStux,
  kPsMr, kPsNeg, kMerge00, kMerge01, kMerge10, kMerge11, kPsAdd, kPsSub, kPsMul,
  kPsMadd, kPsMsub, kPsNmadd, kPsNmsub, kPsMadds0, kPsMadds1, kPsSum0, kPsSum1,
  kPsMuls0, kPsMuls1, kPsRsqrte,
  kMerge00Overlap, kMerge10Same, kMerge01Overlap, kPsNegInPlace, kPsRsqrteInPlace, kMerge11Overlap,
};

constexpr u64 kOne = 0x3FF0000000000000ull;
constexpr u64 kMinusTwo = 0xC000000000000000ull;
// Both sentinels have bits set among the low 29, which a single widened to double leaves zero. No
// float load can therefore produce them, and finding one after a run means the slot was not
// written.
constexpr u64 kSentinel = 0x7FF00000DEADBEEFull;
constexpr u64 kSentinel1 = 0x7FF00000CAFEF00Dull;

// ------------------------------------------------------------ quantized loads

TEST_F(PairedTemplates, FloatLoadThroughEitherMirrorRunsInlineWithoutACall) {
  put32(kData, 0x3F800000u);  // 1.0
  put32(kData + 4, 0xC0000000u);  // -2.0
  // The second pass reads the same RAM through the address 0x40000000 higher. Registers and call
  // counters are reset in each pass, so it can't succeed on what the first one left behind.
  for (u32 base : {kData, kData + 0x40000000u}) {
    set_fr(1, kSentinel, kSentinel1);
    cpu.gpr[3] = base;
    g_calls = RuntimeCalls{};
    run(kPsqL);
    EXPECT_EQ(ps0_bits(1), kOne) << std::hex << base;
    EXPECT_EQ(ps1_bits(1), kMinusTwo) << std::hex << base;
    EXPECT_EQ(cpu.gpr[3], base);
    EXPECT_EQ(g_calls.psq_load, 0) << std::hex << base;
    EXPECT_EQ(g_calls.single_to_double, 0);
    EXPECT_EQ(cpu.pc, kReturn);
  }
  // psq_lx with rA + rB, and zeros of either sign, also inline.
  put32(kData + 0x20, 0x80000000u);
  put32(kData + 0x24, 0x00000000u);
  cpu.gpr[3] = kData;
  cpu.gpr[4] = 0x20;
  g_calls = RuntimeCalls{};
  // EA is kData + 0x20. The first word is -0 and must keep its sign in ps0; the second is +0.
  run(kPsqLx);
  EXPECT_EQ(ps0_bits(1), 0x8000000000000000ull);
  EXPECT_EQ(ps1_bits(1), 0u);
  EXPECT_EQ(g_calls.psq_load, 0);
}

TEST_F(PairedTemplates, InlineBoundsAtTheEndOfRam) {
  // One past the last RAM byte, so end - 8 is the last address where a full pair fits and end - 4
  // the last for a single word.
  const u32 end = GC_RAM_BASE + cpu.ram_size;
  put32(end - 8, 0x40400000u);  // 3.0
  put32(end - 4, 0x40A00000u);  // 5.0
  struct Case {
    int routine;
    u32 ea;
    // True when the load must finish without the runtime, which the loop checks as a psq_load
    // count of 0 instead of 1.
    bool inline_path;
    u64 ps0, ps1;
  };
  const Case cases[] = {
      {kPsqLW, end - 4, true, 0x4014000000000000ull, kOne},  // W = 1 needs 4 bytes
      {kPsqL, end - 8, true, 0x4008000000000000ull, 0x4014000000000000ull},
      {kPsqL, end - 4, false, 0x4014000000000000ull, 0},  // W = 0 needs 8: the runtime reads 0 past the end
  };
  // All cases load into f1. With W = 1 at end - 4, ps0 gets 5.0 and ps1 the constant 1.0; with W =
  // 0 there, ps0 is still 5.0 but ps1 is 0, and no exception is raised.
  for (const Case& c : cases) {
    set_fr(1, kSentinel, kSentinel1);
    cpu.gpr[3] = c.ea;
    g_calls = RuntimeCalls{};
    run(c.routine);
    EXPECT_EQ(g_calls.psq_load, c.inline_path ? 0 : 1) << std::hex << c.ea;
    EXPECT_EQ(ps0_bits(1), c.ps0) << std::hex << c.ea;
    EXPECT_EQ(ps1_bits(1), c.ps1) << std::hex << c.ea;
    EXPECT_EQ(cpu.exception, 0u);
  }
}

// One unusual word is enough to send the whole pair to the runtime: in the second case the first
// word is a plain 1.0 and only the second is a denormal.
TEST_F(PairedTemplates, UnusualWordsAndIntegerTypesTakeTheRuntimeLoad) {
  struct Case {
    u32 gqr;
    u32 w0, w1;
    u64 ps0, ps1;
  };
  // The load half of a GQR holds the type in bits 16-18 and a signed six-bit scale in bits 24-29;
  // the value is multiplied by 2^-scale. In 0x3F040000 the type is 4 (u8) and the scale 0x3F, or
  // -1, so the bytes 0x80 and 0xFF become 128 * 2 = 256 and 255 * 2 = 510.
  const Case cases[] = {
      {0, 0x7F800001u, 0x3F800000u, 0x7FF0000020000000ull, kOne},  // signalling NaN stays signalling
      {0, 0x3F800000u, 0x00000001u, kOne, 0x36A0000000000000ull},  // denormal second word
      {0, 0xFF800000u, 0x3F800000u, 0xFFF0000000000000ull, kOne},  // -infinity
      {0x00070000u, 0x0001FFFFu, 0, kOne, 0xBFF0000000000000ull},  // signed 16-bit pair 1, -1
      {0x3F040000u, 0x80FF0000u, 0, 0x4070000000000000ull, 0x407FE00000000000ull},  // u8, scale -1: 256, 510
  };
  for (const Case& c : cases) {
    cpu.gqr[0] = c.gqr;
    put32(kData, c.w0);
    put32(kData + 4, c.w1);
    set_fr(1, kSentinel, kSentinel1);
    // The inline path declines and writes nothing.
    EXPECT_FALSE(guest_psq_load_ram(&cpu, 1, kData, false, 0, false));
    // A declined load must leave both slots alone, even when the first word alone could have been
    // converted.
    EXPECT_EQ(ps0_bits(1), kSentinel);
    EXPECT_EQ(ps1_bits(1), kSentinel1);
    cpu.gpr[3] = kData;
    g_calls = RuntimeCalls{};
    run(kPsqL);
    EXPECT_EQ(g_calls.psq_load, 1) << std::hex << c.w0;
    EXPECT_EQ(ps0_bits(1), c.ps0) << std::hex << c.w0;
    EXPECT_EQ(ps1_bits(1), c.ps1) << std::hex << c.w0;
  }
}

TEST_F(PairedTemplates, NonIndexedFormsNeedQuantizedLoadsEnabled) {
  // Paired singles are on but the enable for the non-indexed quantized forms is left out, so psq_l
  // must raise while psq_lx still works.
  cpu.hid2 = HID2_PSE;
  put32(kData, 0x3F800000u);
  put32(kData + 4, 0xC0000000u);
  cpu.gpr[3] = kData;
  cpu.gpr[4] = 0;
  // FP must be set, or the floating-point unavailable exception would come before the program
  // exception tested here.
  cpu.msr = MSR_FP;
  set_fr(1, kSentinel, kSentinel1);
  run(kPsqL);
  EXPECT_EQ(cpu.exception, EXC_PROGRAM);
  EXPECT_EQ(cpu.pc, 0x700u);
  EXPECT_EQ(cpu.srr0, routine(kPsqL));
  // This SRR1 bit marks the program exception as an illegal instruction.
  EXPECT_NE(cpu.srr1 & 0x00080000u, 0u);
  EXPECT_EQ(ps0_bits(1), kSentinel);
  EXPECT_EQ(ps1_bits(1), kSentinel1);
  // psq_lx needs PSE only and stays on the inline path.
  cpu.exception = 0;
  // Taking an exception clears FP in the MSR, so it is set again before the next routine runs.
  cpu.msr = MSR_FP;
  g_calls = RuntimeCalls{};
  run(kPsqLx);
  EXPECT_EQ(cpu.exception, 0u);
  EXPECT_EQ(cpu.pc, kReturn);
  EXPECT_EQ(ps0_bits(1), kOne);
  EXPECT_EQ(ps1_bits(1), kMinusTwo);
  EXPECT_EQ(g_calls.psq_load, 0);
  // Without PSE even psq_lx raises.
  cpu.hid2 = 0;
  set_fr(1, kSentinel, kSentinel1);
  run(kPsqLx);
  EXPECT_EQ(cpu.exception, EXC_PROGRAM);
  EXPECT_EQ(ps0_bits(1), kSentinel);
}

TEST_F(PairedTemplates, FaultingUpdateFormsKeepRa) {
  put32(kData + 8, 0x3F800000u);
  put32(kData + 12, 0x40000000u);
  // Aligned: rA = EA after the load (GQR1 is float-typed).
  cpu.gpr[3] = kData;
  run(kPsqLu);
  EXPECT_EQ(cpu.gpr[3], kData + 8);
  EXPECT_EQ(cpu.fpr[1], 1.0);
  EXPECT_EQ(cpu.ps1[1], 2.0);
  // EA = 2 mod 4: alignment exception, block ends, rA and frD unchanged.
  cpu.gpr[3] = kData + 2;
  set_fr(1, kSentinel, kSentinel1);
  run(kPsqLu);
  EXPECT_EQ(cpu.exception, EXC_ALIGNMENT);
  EXPECT_EQ(cpu.pc, 0x600u);
  // rA is kData + 2 and the displacement 8, so DAR holds the full effective address, not the base.
  EXPECT_EQ(cpu.dar, kData + 10);
  EXPECT_EQ(cpu.srr0, routine(kPsqLu));
  EXPECT_EQ(cpu.gpr[3], kData + 2);
  EXPECT_EQ(ps0_bits(1), kSentinel);
  // The store with update behaves the same way.
  cpu.exception = 0;
  cpu.msr = MSR_FP;
  std::memset(cpu.ram + (kData - GC_RAM_BASE), 0, 32);
  set_fr(1, 1.0, 2.0);
  run(kPsqStu);
  EXPECT_EQ(cpu.exception, EXC_ALIGNMENT);
  EXPECT_EQ(cpu.gpr[3], kData + 2);
  // A store that went ahead would begin at kData + 10 and put the nonzero bytes of 1.0 inside
  // these eight, which were cleared beforehand.
  EXPECT_EQ(get64(kData + 8), 0u);
  // Reserved load type: program exception, registers unchanged.
  cpu.exception = 0;
  cpu.msr = MSR_FP;
  // Load type 2 is reserved. The base is aligned again, so only the type can cause the exception.
  cpu.gqr[1] = 0x00020000u;
  cpu.gpr[3] = kData;
  set_fr(1, kSentinel, kSentinel1);
  run(kPsqLu);
  EXPECT_EQ(cpu.exception, EXC_PROGRAM);
  EXPECT_EQ(cpu.gpr[3], kData);
  EXPECT_EQ(ps0_bits(1), kSentinel);
}

TEST_F(PairedTemplates, StoresAlwaysCallTheRuntime) {
  struct Case {
    int routine;
    u32 ea_offset;
    bool update;
  };
  // Offsets follow from the displacement 8 of the update form or from rB = 0x10. The last two
  // routines write the same place, which is why RAM is cleared before every run.
  const Case cases[] = {{kPsqSt, 0, false}, {kPsqStu, 8, true}, {kPsqStx, 0x10, false}, {kPsqStux, 0x10, true}};
  for (const Case& c : cases) {
    // The stored words and rA must come out the same whether or not a reservation is held.
    for (u8 reserve : {0, 1}) {
      std::memset(cpu.ram + (kData - GC_RAM_BASE), 0, 32);
      cpu.reserve_valid = reserve;
      cpu.gpr[3] = kData;
      cpu.gpr[4] = 0x10;
      set_fr(1, 1.0, -2.0);
      g_calls = RuntimeCalls{};
      run(c.routine);
      EXPECT_EQ(g_calls.psq_store, 1) << c.routine;
      EXPECT_EQ(get32(kData + c.ea_offset), 0x3F800000u) << c.routine << " reserve " << int(reserve);
      EXPECT_EQ(get32(kData + c.ea_offset + 4), 0xC0000000u) << c.routine;
      EXPECT_EQ(cpu.gpr[3], c.update ? kData + c.ea_offset : kData) << c.routine;
      EXPECT_EQ(cpu.pc, kReturn);
    }
  }
}

TEST_F(PairedTemplates, IndexedUpdateLoadGoesThroughTheSameInlinePath) {
  put32(kData + 0x10, 0x3F800000u);
  put32(kData + 0x14, 0xC0000000u);
  cpu.gpr[3] = kData;
  cpu.gpr[4] = 0x10;
  run(kPsqLux);
  EXPECT_EQ(ps0_bits(1), kOne);
  EXPECT_EQ(ps1_bits(1), kMinusTwo);
  EXPECT_EQ(cpu.gpr[3], kData + 0x10);
  EXPECT_EQ(g_calls.psq_load, 0);
}

// ------------------------------------------------------------ copies, ps_neg

TEST_F(PairedTemplates, MergesReadBothSourcesFirst) {
  // The low bits name register and slot, and they would be lost in a conversion to single. A0 and
  // A1 are also signalling NaNs, which arithmetic would quiet, so only a plain bit copy passes.
  constexpr u64 A0 = 0x7FF0000000000A00ull, A1 = 0x7FF0000000000A01ull;  // NaN payloads survive
  constexpr u64 B0 = 0x3FF0000000000B00ull, B1 = 0xBFF0000000000B01ull;
  constexpr u64 C0 = 0x4000000000000C00ull, C1 = 0x4000000000000C01ull;
  struct Case {
    int routine;
    int d;
    u64 ps0, ps1;
  };
  // f2 = (A0, A1), f3 = (B0, B1), f4 = (C0, C1).
  const Case cases[] = {
      {kPsMr, 1, B0, B1},
      {kMerge00, 1, A0, B0},
      {kMerge01, 1, A0, B1},
      {kMerge10, 1, A1, B0},
      {kMerge11, 1, A1, B1},
      {kMerge00Overlap, 2, B0, A0},  // ps_merge00 f2,f3,f2
      {kMerge10Same, 9, C1, C0},     // ps_merge10 f9,f4,f4: crosswise
      {kMerge01Overlap, 2, A0, B1},  // ps_merge01 f2,f2,f3
      {kMerge11Overlap, 3, A1, B1},  // ps_merge11 f3,f2,f3
  };
  // The sources are loaded afresh each time because the overlap forms overwrite f2 or f3. In
  // ps_merge00 f2,f3,f2, writing ps0 before reading f2 would give (B0, B0) instead of (B0, A0).
  for (const Case& c : cases) {
    set_fr(1, kSentinel, kSentinel1);
    set_fr(9, kSentinel, kSentinel1);
    set_fr(2, A0, A1);
    set_fr(3, B0, B1);
    set_fr(4, C0, C1);
    // With VE set, a merge that treated the NaNs as operands would show up as changed FPSCR bits.
    cpu.fpscr = 0x00000080u;
    run(c.routine);
    EXPECT_EQ(ps0_bits(c.d), c.ps0) << c.routine;
    EXPECT_EQ(ps1_bits(c.d), c.ps1) << c.routine;
    EXPECT_EQ(cpu.fpscr, 0x00000080u);
  }
}

TEST_F(PairedTemplates, NegGoesThroughTheSingleFormat) {
  struct Case {
    u64 in;
    u64 out;
    // Zeros and normal values convert inline, while 2^-140 needs a call each way: as a single it
    // is the denormal 0x00000200, that is 512 * 2^-149.
    int calls;  // conversion routine calls for this slot
  };
  const Case cases[] = {
      {0x0000000000000000ull, 0x8000000000000000ull, 0},  // +0 -> -0
      {0x3FF8000000000000ull, 0xBFF8000000000000ull, 0},  // 1.5 -> -1.5
      {0x3FF0000000010000ull, 0xBFF0000000000000ull, 0},  // 1 + 2^-40 -> -1: low bits dropped
      {0x3730000000000000ull, 0xB730000000000000ull, 2},  // 2^-140, a single denormal, exactly
      {0x7FF4000000000000ull, 0xFFF4000000000000ull, 1},  // signalling NaN stays signalling
      {0xFFF0000000000000ull, 0x7FF0000000000000ull, 1},  // -infinity
  };
  for (const Case& c : cases) {
    // 2.0 needs no conversion call, so the count checked below belongs to slot 0 alone.
    set_fr(3, c.in, 0x4000000000000000ull);  // slot 1: 2.0
    set_fr(1, kSentinel, kSentinel1);
    g_calls = RuntimeCalls{};
    run(kPsNeg);
    EXPECT_EQ(ps0_bits(1), c.out) << std::hex << c.in;
    EXPECT_EQ(ps1_bits(1), 0xC000000000000000ull) << std::hex << c.in;
    EXPECT_EQ(g_calls.single_to_double + g_calls.double_to_single, c.calls) << std::hex << c.in;
  }
  // Slot 1 on its own, and in place.
  set_fr(3, 0x4000000000000000ull, 0x3FF0000000010000ull);
  run(kPsNegInPlace);
  EXPECT_EQ(ps0_bits(3), 0xC000000000000000ull);
  EXPECT_EQ(ps1_bits(3), 0xBFF0000000000000ull);
}

// ------------------------------------------------------------ arithmetic

TEST_F(PairedTemplates, ArithmeticTemplatesPassTheGuestRegisterNumbers) {
  using Ref = std::function<void(CpuState*)>;
  struct Case {
    int routine;
    // Does the same operation by a direct runtime call with the expected register numbers. The
    // four multiply-add forms share one function: its first flag selects subtraction, the second
    // negates the result.
    Ref ref;
  };
  // f1 = D, f2 = A, f4 = C, f3 = B.
  const Case cases[] = {
      {kPsAdd, [](CpuState* c) { ppc_ps_add(c, 1, 2, 3); }},
      {kPsSub, [](CpuState* c) { ppc_ps_sub(c, 1, 2, 3); }},
      {kPsMul, [](CpuState* c) { ppc_ps_mul(c, 1, 2, 4); }},
      {kPsMadd, [](CpuState* c) { ppc_ps_madd(c, 1, 2, 4, 3, false, false); }},
      {kPsMsub, [](CpuState* c) { ppc_ps_madd(c, 1, 2, 4, 3, true, false); }},
      {kPsNmadd, [](CpuState* c) { ppc_ps_madd(c, 1, 2, 4, 3, false, true); }},
      {kPsNmsub, [](CpuState* c) { ppc_ps_madd(c, 1, 2, 4, 3, true, true); }},
      {kPsMadds0, [](CpuState* c) { ppc_ps_madds0(c, 1, 2, 4, 3); }},
      {kPsMadds1, [](CpuState* c) { ppc_ps_madds1(c, 1, 2, 4, 3); }},
      {kPsSum0, [](CpuState* c) { ppc_ps_sum0(c, 1, 2, 4, 3); }},
      {kPsSum1, [](CpuState* c) { ppc_ps_sum1(c, 1, 2, 4, 3); }},
      {kPsMuls0, [](CpuState* c) { ppc_ps_muls0(c, 1, 2, 4); }},
      {kPsMuls1, [](CpuState* c) { ppc_ps_muls1(c, 1, 2, 4); }},
      {kPsRsqrte, [](CpuState* c) { ppc_ps_rsqrte(c, c->fpr[3], c->ps1[3], &c->fpr[1], &c->ps1[1]); }},
  };
  for (const Case& c : cases) {
    for (u8 fast : {0, 1}) {
      fast_float.store(fast);
      set_fr(1, kSentinel, kSentinel1);
      // Operands differ between registers and slots, so a mixed-up register number changes the
      // result. For ps_madd slot 0 is 3.25 * 1.0009765625 + 0.75, about 4.0032; with B and C
      // swapped it would be about 3.4385.
      set_fr(2, 3.25, -1.5);
      set_fr(3, 0.75, 6.0);
      set_fr(4, 1.0 + 1.0 / 1024, 2.5);
      cpu.fpscr = 0;
      // The copy is taken after all inputs are set and before the routine runs, so both sides
      // start from the same state.
      CpuState want = cpu;
      c.ref(&want);
      run(c.routine);
      // The direct call moves neither pc nor budget, so these are taken over from the run;
      // everything else first_difference compares must agree.
      want.pc = cpu.pc;
      want.budget = cpu.budget;
      EXPECT_EQ(first_difference(want, cpu), -1)
          << "routine " << c.routine << " fast " << int(fast) << std::hex << ": " << ps0_bits(1) << "/"
          << ps1_bits(1) << " want " << f64_bits(want.fpr[1]) << "/" << f64_bits(want.ps1[1]);
      // Equal states alone would also pass if neither side had written f1.
      EXPECT_NE(ps0_bits(1), kSentinel) << c.routine;
      EXPECT_NE(ps1_bits(1), kSentinel1) << c.routine;
    }
  }
}

TEST_F(PairedTemplates, RsqrteInPlaceReadsItsOperandsFirst) {
  set_fr(3, 1.0, 4.0);
  run(kPsRsqrteInPlace);
  // The operand 4.0 is four times 1.0, so its estimate is exactly half: the same fraction bits
  // with the exponent one lower, 0x3FD after 0x3FE. Swapped slots would therefore be noticed.
  EXPECT_EQ(ps0_bits(3), 0x3FEFFE8000000000ull);
  EXPECT_EQ(ps1_bits(3), 0x3FDFFE8000000000ull);
}

}  // namespace
