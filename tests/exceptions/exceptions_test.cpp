/*
 * Drives the CPU core's exception raisers directly and checks the registers they leave, then lets
 * handle_guest_exception complete the system call and floating-point cases. A raise stores the
 * resume address in SRR0 and the old MSR in SRR1, moves pc to a vector and sets a pending bit;
 * completion reverses this from SRR0 and SRR1. The floating-point case also moves the single
 * register set between context records in guest RAM, whose owner is named at kOsFpuContext. The
 * later tests cover rfi, mftb, quantized access checks, dcbz_l and the context save and load that
 * the lazy switch relies on. Pending bits and causes accumulate in the CPU record, so tests clear
 * them between cases.
 */
#include "cpu/exceptions.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "cpu/locked_cache.h"
#include "cpu/mem.h"
#include "cpu/mmio.h"
#include "tests/mmio/device_doubles.h"

namespace {

class ExceptionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here makes gtest skip the test body, so no test runs on a CPU record that
    // failed to initialize.
    ASSERT_TRUE(cpu_init(&cpu));
    cpu.mmio_read_fn = mmio_read;
    cpu.mmio_write_fn = mmio_write;
    locked_cache_reset();
    device_doubles_reset();
  }
  void TearDown() override { cpu_release(&cpu); }
  // Turns each recorded device call into its routine name and offset, such as "fpu_save 80200000",
  // in call order. Nothing is filtered, so an unexpected call of another kind also breaks a
  // comparison.
  std::vector<std::string> fpu_calls() const {
    std::vector<std::string> out;
    for (const DeviceCall& c : device_calls) {
      char buf[64];
      std::snprintf(buf, sizeof buf, "%s %08X", c.routine.c_str(), c.offset);
      out.push_back(buf);
    }
    return out;
  }

  CpuState cpu;
};

// ---- The exception model ----

TEST_F(ExceptionsTest, EveryKindWithAndWithoutExceptionPrefix) {
  struct Case {
    const char* name;
    std::function<void(CpuState*)> raise;
    u32 bit;
    u32 vector;
    u32 srr0;
    u32 srr1_extra;
    // Machine check is the one kind here that also drops ME from the new MSR; the others carry it
    // over.
    bool clears_me;
  };
  const Case cases[] = {
      {"program", [](CpuState* c) { ppc_raise_program(c, PROGRAM_ILLEGAL, 0x80004000u); }, 0x01, 0x700,
       0x80004000u, 0x00080000u, false},
      {"alignment", [](CpuState* c) { ppc_raise_alignment(c, 0x80123457u, 0x80004000u); }, 0x04, 0x600,
       0x80004000u, 0, false},
      {"system call", [](CpuState* c) { ppc_raise_system_call(c, 0x80004004u); }, 0x08, 0xC00, 0x80004004u, 0,
       false},
      {"machine check", [](CpuState* c) { ppc_raise_machine_check(c, 0x80004000u); }, 0x10, 0x200, 0x80004000u,
       0x00200000u, true},
      {"fp unavailable", [](CpuState* c) { ppc_raise_fp_unavailable(c, 0x80004000u); }, 0x20, 0x800,
       0x80004000u, 0, false},
  };
  for (const Case& c : cases) {
    for (const bool ip : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (ip ? " IP" : ""));
      cpu.msr = 0x4001B032u | (ip ? MSR_IP : 0u);  // bit 30, ILE, EE, FP, ME, IR, DR, RI
      // Raisers OR into both fields, so leftovers from the previous case would show up in the
      // equality checks below.
      cpu.exception = 0;
      cpu.program_cause = 0;
      c.raise(&cpu);
      EXPECT_EQ(cpu.srr0, c.srr0);
      // SRR1 keeps the masked old MSR (bit 30 and ILE dropped) plus the reason.
      EXPECT_EQ(cpu.srr1, (ip ? 0x0000B072u : 0x0000B032u) | c.srr1_extra);
      // Kept: bit 30, ILE, ME (unless machine check), IP; LE set from ILE.
      EXPECT_EQ(cpu.msr, (c.clears_me ? 0x40010001u : 0x40011001u) | (ip ? MSR_IP : 0u));
      // IP selects the vector base: a program exception goes to 0x00000700 without it and to
      // 0xFFF00700 with it.
      EXPECT_EQ(cpu.pc, (ip ? 0xFFF00000u : 0u) | c.vector);
      EXPECT_EQ(cpu.exception, c.bit);
      // The cause belongs to program exceptions; the other raisers must leave the zero set above.
      EXPECT_EQ(cpu.program_cause, c.bit == EXC_PROGRAM ? PROGRAM_ILLEGAL : 0u);
      if (c.bit == EXC_ALIGNMENT) {
        EXPECT_EQ(cpu.dar, 0x80123457u);
      }
    }
  }
}

TEST_F(ExceptionsTest, ProgramCauseAccumulatesAndPendingBitsCombine) {
  // With the user mode bit set, rfi is refused and raises a privileged program exception, so SRR1
  // becomes 0x4000 | 0x40000 = 0x44000.
  cpu.msr = 0x4000;  // user mode
  ppc_rfi(&cpu, 0x80001000u);
  EXPECT_EQ(cpu.srr1, 0x00044000u);
  ppc_raise_program(&cpu, PROGRAM_ILLEGAL, 0x80001004u);
  ppc_raise_alignment(&cpu, 0x2, 0x80001008u);
  EXPECT_EQ(cpu.program_cause, PROGRAM_ILLEGAL | PROGRAM_PRIVILEGED);
  EXPECT_EQ(cpu.exception, EXC_PROGRAM | EXC_ALIGNMENT);
  // There is one SRR0, so the latest raise wins, while the pending bits and the program causes of
  // the earlier raises stay set.
  EXPECT_EQ(cpu.srr0, 0x80001008u);
}

TEST_F(ExceptionsTest, FpAvailableRaisesAndCompletes) {
  // EE is on and FP (0x2000) is off. None of the bits that survive a raise are set, which is why
  // the MSR drops to zero below.
  cpu.msr = 0x8032;
  EXPECT_FALSE(ppc_fp_available(&cpu, 0x800034C0u));
  EXPECT_EQ(cpu.srr0, 0x800034C0u);
  EXPECT_EQ(cpu.srr1, 0x8032u);
  EXPECT_EQ(cpu.msr, 0u);
  EXPECT_EQ(cpu.pc, 0x800u);
  EXPECT_EQ(cpu.exception, EXC_FP_UNAVAILABLE);
  EXPECT_TRUE(handle_guest_exception(&cpu));
  // Completion restores SRR1 with FP added: 0x8032 | 0x2000 = 0xA032. The pc returns to the
  // faulting instruction itself, so it runs again with floating point enabled.
  EXPECT_EQ(cpu.msr, 0xA032u);
  EXPECT_EQ(cpu.pc, 0x800034C0u);
  EXPECT_EQ(cpu.exception, 0u);

  cpu.msr = 0x9032 | MSR_IP;
  EXPECT_FALSE(ppc_fp_available(&cpu, 0x800034C0u));
  EXPECT_EQ(cpu.pc, 0xFFF00800u);

  cpu.msr = 0xB032;
  // With FP already on the check must have no side effects, so the whole CPU record is compared
  // instead of single fields.
  const CpuState expected = cpu;
  EXPECT_TRUE(ppc_fp_available(&cpu, 0x800034C0u));
  EXPECT_EQ(std::memcmp(&cpu, &expected, sizeof cpu), 0);
}

TEST_F(ExceptionsTest, SystemCallCompletesBeforeFpUnavailable) {
  cpu.msr = 0x00009032u;
  ppc_raise_system_call(&cpu, 0x80001004u);
  EXPECT_EQ(cpu.msr, 0x00001000u);
  EXPECT_EQ(cpu.pc, 0x00000C00u);
  // Adds a second pending bit by hand. One call of handle_guest_exception completes one exception,
  // and the system call goes first.
  cpu.exception |= EXC_FP_UNAVAILABLE;
  cpu.srr1 = 0x00009032u;
  EXPECT_TRUE(handle_guest_exception(&cpu));
  EXPECT_EQ(cpu.msr, 0x00009032u);
  EXPECT_EQ(cpu.pc, 0x80001004u);
  EXPECT_EQ(cpu.exception, EXC_FP_UNAVAILABLE);
  // The first pass must not touch the floating-point registers, since that exception is still
  // waiting.
  EXPECT_TRUE(device_calls.empty());
  EXPECT_TRUE(handle_guest_exception(&cpu));
  EXPECT_EQ(cpu.exception, 0u);
  // The second pass completes the floating-point exception from the same SRR1: 0x9032 | 0x2000 =
  // 0xB032.
  EXPECT_EQ(cpu.msr, 0x0000B032u);
}

TEST_F(ExceptionsTest, OtherPendingStatesAreLeftAlone) {
  // Without a system call or floating-point bit the handler returns false and changes nothing,
  // even when two other bits are pending together.
  for (const u32 bits : {0u, EXC_PROGRAM, EXC_ALIGNMENT, EXC_MACHINE_CHECK, EXC_PROGRAM | EXC_MACHINE_CHECK}) {
    cpu.exception = bits;
    // The address must differ from the 0x800 vector, because a pc there counts as a floating-point
    // fault even with no bit pending, as FpSwitchEdgeCases shows.
    cpu.pc = 0x80000700u;
    cpu.msr = 0x1234;
    EXPECT_FALSE(handle_guest_exception(&cpu));
    EXPECT_EQ(cpu.exception, bits);
    EXPECT_EQ(cpu.pc, 0x80000700u);
    EXPECT_EQ(cpu.msr, 0x1234u);
  }
}

// ---- Lazy floating-point switch ----

constexpr u32 kCtxA = 0x80100000u;
constexpr u32 kCtxB = 0x80200000u;

TEST_F(ExceptionsTest, FpSwitchSavesTheOwnerAndLoadsTheCurrentContext) {
  mem_write32(&cpu, kOsCurrentContext, kCtxA);
  mem_write32(&cpu, kOsFpuContext, kCtxB);
  mem_write32(&cpu, kCtxA + kCtxSrr1, 0x9032);
  // B starts without FP in its saved MSR as well, so the later check can tell that only the
  // context receiving the registers gets marked.
  mem_write32(&cpu, kCtxB + kCtxSrr1, 0x9032);
  cpu.msr = 0x9032;
  ppc_fp_available(&cpu, 0x80005000u);
  EXPECT_TRUE(handle_guest_exception(&cpu));
  // The save has to come first: both contexts share one register set, and loading A early would
  // overwrite B's values before they reach its record.
  EXPECT_EQ(fpu_calls(), (std::vector<std::string>{"fpu_save 80200000", "fpu_load 80100000"}));
  EXPECT_EQ(mem_read32(&cpu, kOsFpuContext), kCtxA);
  // The saved MSR of A gains FP too (0x9032 becomes 0xB032), and ownership moves to A in guest
  // memory.
  EXPECT_EQ(mem_read32(&cpu, kCtxA + kCtxSrr1), 0xB032u);
  EXPECT_EQ(mem_read32(&cpu, kCtxB + kCtxSrr1), 0x9032u);
  EXPECT_EQ(cpu.msr, 0xB032u);
  EXPECT_EQ(cpu.pc, 0x80005000u);
}

TEST_F(ExceptionsTest, FpSwitchEdgeCases) {
  struct Case {
    const char* name;
    u32 current;
    u32 owner;
    u32 pc;  // cpu.pc when handled (the vector with or without bit 31)
    // Whether the exception bit is set. The last two cases leave it clear and rely on pc standing
    // at the vector.
    bool pending;
    std::vector<std::string> calls;
    u32 owner_after;
    bool srr1_marked;
  };
  // Highest address at which a whole context record still fits in RAM, 0x817FFD38 in the expected
  // calls. Four bytes further the record would cross the end, and no switch takes place.
  const u32 last = 0x80000000u + GC_RAM_SIZE - kGuestContextSize;
  const Case cases[] = {
      {"current owns", kCtxA, kCtxA, 0x800, true, {}, kCtxA, true},
      {"no owner", kCtxA, 0, 0x800, true, {"fpu_load 80100000"}, kCtxA, true},
      {"owner outside RAM", kCtxA, 0x81800000u, 0x800, true, {"fpu_load 80100000"}, kCtxA, true},
      {"current is last record", last, kCtxB, 0x800, true, {"fpu_save 80200000", "fpu_load 817FFD38"}, last, true},
      {"current past RAM", last + 4, kCtxB, 0x800, true, {}, kCtxB, false},
      {"current zero", 0, kCtxB, 0x800, true, {}, kCtxB, false},
      {"at vector, no bit", kCtxA, kCtxB, 0x800, false, {"fpu_save 80200000", "fpu_load 80100000"}, kCtxA, true},
      {"at cached vector", kCtxA, kCtxB, 0x80000800u, false, {"fpu_save 80200000", "fpu_load 80100000"}, kCtxA,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    device_doubles_reset();
    // Cleared RAM makes each saved SRR1 start at zero, so a marked one equals exactly MSR_FP
    // afterwards.
    std::memset(cpu.ram, 0, cpu.ram_size);
    mem_write32(&cpu, kOsCurrentContext, c.current);
    mem_write32(&cpu, kOsFpuContext, c.owner);
    cpu.exception = c.pending ? EXC_FP_UNAVAILABLE : 0;
    cpu.pc = c.pc;
    cpu.srr0 = 0x80005000u;
    cpu.srr1 = 0x8000;
    EXPECT_TRUE(handle_guest_exception(&cpu));
    EXPECT_EQ(fpu_calls(), c.calls);
    EXPECT_EQ(mem_read32(&cpu, kOsFpuContext), c.owner_after);
    // A current context of zero has no SRR1 word in RAM to look at. For last + 4 the word is read
    // and must still be zero, as nothing was switched.
    if (c.current >= 0x80000000u && c.current - 0x80000000u < GC_RAM_SIZE - 4) {
      EXPECT_EQ(mem_read32(&cpu, c.current + kCtxSrr1), c.srr1_marked ? MSR_FP : 0u);
    }
    // The exception completes even when the register switch is skipped, so the guest resumes at
    // SRR0 with MSR 0x8000 | 0x2000 = 0xA000 in every case.
    EXPECT_EQ(cpu.exception, 0u);
    EXPECT_EQ(cpu.msr, 0xA000u);
    EXPECT_EQ(cpu.pc, 0x80005000u);
  }
}

// Two guest threads take turns; each keeps its own floating-point registers
// although only one set lives in the CPU record at a time.
TEST_F(ExceptionsTest, FpRegistersFollowTheirContextAcrossThreadSwitches) {
  mem_write32(&cpu, kCtxA + kCtxSrr0, 0x80010000u);
  mem_write32(&cpu, kCtxA + kCtxSrr1, 0xB032);
  mem_write32(&cpu, kCtxB + kCtxSrr0, 0x80020000u);
  mem_write32(&cpu, kCtxB + kCtxSrr1, 0xB032);
  // Names A as the owner, so loading A below leaves FP on. Both records have FP set in their saved
  // MSR, but ownership decides whether it survives a load.
  mem_write32(&cpu, kOsFpuContext, kCtxA);

  // A runs and owns the registers.
  os_context_load(&cpu, kCtxA);
  EXPECT_EQ(cpu.msr & MSR_FP, MSR_FP);
  cpu.fpr[1] = 1.5;
  os_context_save(&cpu, kCtxA);  // A owns: its FP state is saved too
  // B runs: FP disabled, its first FP instruction faults and swaps registers.
  os_context_load(&cpu, kCtxB);
  EXPECT_EQ(cpu.pc, 0x80020000u);
  // FP is off although B's saved MSR has it set, because the registers still hold A's values.
  // Leaving it on would let B read and overwrite them without a fault.
  EXPECT_EQ(cpu.msr & MSR_FP, 0u);
  EXPECT_FALSE(ppc_fp_available(&cpu, 0x80020000u));
  EXPECT_TRUE(handle_guest_exception(&cpu));
  EXPECT_EQ(mem_read32(&cpu, kOsFpuContext), kCtxB);
  EXPECT_EQ(cpu.pc, 0x80020000u);
  // The retried instruction now passes the check, since completing the fault made B the owner and
  // turned FP on.
  EXPECT_TRUE(ppc_fp_available(&cpu, 0x80020000u));
  cpu.fpr[1] = -2.25;
  os_context_save(&cpu, kCtxB);
  // Back to A: registers come back from A's record after its fault.
  os_context_load(&cpu, kCtxA);
  EXPECT_EQ(cpu.msr & MSR_FP, 0u);
  EXPECT_FALSE(ppc_fp_available(&cpu, 0x80010000u));
  EXPECT_TRUE(handle_guest_exception(&cpu));
  // A's 1.5 was stored in its record before B wrote -2.25 to the same register, and the second
  // fault brought it back.
  EXPECT_EQ(cpu.fpr[1], 1.5);
  EXPECT_EQ(mem_read32(&cpu, kOsFpuContext), kCtxA);
  // And B's value waits in B's record.
  os_context_load(&cpu, kCtxB);
  ppc_fp_available(&cpu, 0x80020000u);
  handle_guest_exception(&cpu);
  EXPECT_EQ(cpu.fpr[1], -2.25);
}

// ---- rfi, mftb, psq check, unhandled instruction ----

TEST_F(ExceptionsTest, RfiRestoresMsrAndPc) {
  // The low two bits are set on purpose: rfi clears them, so 0x80003103 resumes at 0x80003100.
  cpu.srr0 = 0x80003103u;
  cpu.srr1 = 0x0000B032u;
  cpu.msr = 0x00011000u;
  cpu.exception = EXC_ALIGNMENT;
  ppc_rfi(&cpu, 0x80001000u);
  EXPECT_EQ(cpu.msr, 0x0001B032u);  // ILE kept from the old MSR
  EXPECT_EQ(cpu.pc, 0x80003100u);
  // Returning does not acknowledge anything; bits that were pending before rfi stay pending.
  EXPECT_EQ(cpu.exception, EXC_ALIGNMENT);

  // Bits 0x783F0000 come from the old MSR; POW is cleared either way.
  cpu.srr1 = 0x783FB032u;
  // The old MSR supplies 0x00050000, of which clearing POW (0x00040000) leaves 0x00010000. SRR1
  // supplies 0xB032 and its own upper bits are ignored, giving 0x0001B032.
  cpu.msr = 0x00050000u;
  ppc_rfi(&cpu, 0x80001000u);
  EXPECT_EQ(cpu.msr, 0x0001B032u);
}

TEST_F(ExceptionsTest, RfiInUserModeIsPrivileged) {
  cpu.msr = 0x0000C032u;
  // This would be the return target. The refused rfi has to replace it with its own address, which
  // the check on SRR0 confirms.
  cpu.srr0 = 0x80003100u;
  ppc_rfi(&cpu, 0x80001000u);
  EXPECT_EQ(cpu.srr1, (0x0000C032u & 0x87C0FFFFu) | 0x40000u);
  EXPECT_EQ(cpu.srr0, 0x80001000u);
  EXPECT_EQ(cpu.pc, 0x700u);
  EXPECT_EQ(cpu.exception, EXC_PROGRAM);
  EXPECT_EQ(cpu.program_cause, PROGRAM_PRIVILEGED);
}

TEST_F(ExceptionsTest, MftbHalvesAndOtherNumbers) {
  cpu.timebase = 0x0000000512345678ull;
  // Register 268 reads the low half of the 64-bit time base and 269 the high half, so this value
  // yields 0x12345678 and 5.
  EXPECT_EQ(ppc_mftb(&cpu, 268, 0x80001000u), 0x12345678u);
  EXPECT_EQ(ppc_mftb(&cpu, 269, 0x80001000u), 5u);
  EXPECT_EQ(cpu.exception, 0u);
  // Another register number returns zero and raises an illegal instruction exception, so the
  // caller still gets a defined value.
  EXPECT_EQ(ppc_mftb(&cpu, 284, 0x80001000u), 0u);
  EXPECT_EQ(cpu.exception, EXC_PROGRAM);
  EXPECT_EQ(cpu.srr0, 0x80001000u);
  EXPECT_EQ(cpu.srr1 & PROGRAM_ILLEGAL, PROGRAM_ILLEGAL);
}

TEST_F(ExceptionsTest, PsqCheckAccess) {
  struct Case {
    u8 type;
    u32 address;
    bool ok;
    u32 exception;
  };
  // Type 0 needs a multiple of four: 0x80000004 passes and 0x80000006 does not. Types 4 to 7
  // accept the misaligned addresses tried here. Types 1 to 3 and the values above 7 are refused as
  // program exceptions even at an aligned address.
  const Case cases[] = {
      {0, 0x80000004u, true, 0},           {0, 0x80000006u, false, EXC_ALIGNMENT},
      {0, 0x80000001u, false, EXC_ALIGNMENT}, {4, 0x80000001u, true, 0},
      {5, 0x80000003u, true, 0},           {6, 0x80000002u, true, 0},
      {7, 0x80000001u, true, 0},           {1, 0x80000000u, false, EXC_PROGRAM},
      {2, 0x80000000u, false, EXC_PROGRAM}, {3, 0x80000000u, false, EXC_PROGRAM},
      {8, 0x80000000u, false, EXC_PROGRAM}, {255, 0x80000000u, false, EXC_PROGRAM},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.type) << " " << std::hex << c.address);
    cpu.exception = 0;
    cpu.dar = 0;
    // An arbitrary marker: an accepted access must leave pc here, while a refused one moves it to
    // the alignment or program vector.
    cpu.pc = 0x80001234u;
    EXPECT_EQ(ppc_psq_check_access(&cpu, c.type, c.address, 0x80001000u), c.ok);
    EXPECT_EQ(cpu.exception, c.exception);
    // DAR receives the address for alignment faults; a reserved type leaves it at zero.
    EXPECT_EQ(cpu.dar, c.exception == EXC_ALIGNMENT ? c.address : 0u);
    EXPECT_EQ(cpu.pc, c.ok ? 0x80001234u : (c.exception == EXC_ALIGNMENT ? 0x600u : 0x700u));
    if (!c.ok) {
      EXPECT_EQ(cpu.srr0, 0x80001000u);
    }
  }
}

u32 g_hook_word = 0, g_hook_pc = 0;
// Records its arguments in globals for the test to read and steps pc past the instruction, which
// distinguishes a handled instruction from a raised exception.
void recording_hook(CpuState* cpu, u32 word, u32 pc) {
  g_hook_word = word;
  g_hook_pc = pc;
  cpu->pc = pc + 4;
}

TEST_F(ExceptionsTest, UnhandledInstructionGoesToTheHookOrBecomesIllegal) {
  // The fixture installs no fallback hook, so the word becomes an illegal instruction at its own
  // address.
  ppc_unhandled_instruction(&cpu, 0x7C7042A6u, 0x80001000u);
  EXPECT_EQ(cpu.exception, EXC_PROGRAM);
  EXPECT_EQ(cpu.srr0, 0x80001000u);
  EXPECT_EQ(cpu.pc, 0x700u);
  EXPECT_EQ(cpu.program_cause, PROGRAM_ILLEGAL);

  // The pending bit from the first half must go, or the final check could not show that the hook
  // path raises nothing.
  cpu.exception = 0;
  cpu.fallback_fn = recording_hook;
  ppc_unhandled_instruction(&cpu, 0x7C9043A6u, 0x80002000u);
  EXPECT_EQ(g_hook_word, 0x7C9043A6u);
  EXPECT_EQ(g_hook_pc, 0x80002000u);
  EXPECT_EQ(cpu.pc, 0x80002004u);
  EXPECT_EQ(cpu.exception, 0u);
}

// ---- dcbz_l ----

class DcbzLTest : public ExceptionsTest {
 protected:
  // Writes a non-zero pattern so that zeroing becomes visible. The argument must be the start of a
  // 32-byte line.
  void fill_line(u32 line) {
    for (u32 k = 0; k < 32; k += 4) mem_write32(&cpu, line + k, 0xFFFFFFFFu);
  }
  bool line_zero(u32 line) {
    for (u32 k = 0; k < 32; k += 4)
      if (mem_read32(&cpu, line + k) != 0) return false;
    return true;
  }
};

TEST_F(DcbzLTest, RepeatedLineSetsTheErrorAndRaisesMachineCheckOnce) {
  cpu.hid2 = HID2_LCE | HID2_DCHEE;
  cpu.msr = MSR_ME | MSR_EE;
  fill_line(0xE0000040u);
  // The address is rounded down to its 32-byte line, so 0x44 clears the line at 0x40. That line
  // has index 0x40 / 32 = 2, the tag slot checked below.
  ppc_dcbz_l(&cpu, 0xE0000044u, 0x80001000u);
  EXPECT_TRUE(line_zero(0xE0000040u));
  EXPECT_EQ(cpu.exception, 0u);
  EXPECT_EQ(cpu.hid2, HID2_LCE | HID2_DCHEE);
  EXPECT_EQ(cpu.lc_valid[2], 1);
  EXPECT_EQ(cpu.lc_tag[2], 0xE0000040u);

  fill_line(0xE0000040u);
  // 0x5F is the last byte of the same line, so this is a repeat. The line is still zeroed, but the
  // error bit is set and a machine check follows.
  ppc_dcbz_l(&cpu, 0xE000005Fu, 0x80001004u);
  EXPECT_TRUE(line_zero(0xE0000040u));
  EXPECT_EQ(cpu.hid2 & HID2_DCHERR, HID2_DCHERR);
  EXPECT_EQ(cpu.exception, EXC_MACHINE_CHECK);
  EXPECT_EQ(cpu.pc, 0x200u);
  EXPECT_EQ(cpu.srr0, 0x80001004u);
  EXPECT_EQ(cpu.srr1, (MSR_ME | MSR_EE) | 0x00200000u);
  EXPECT_EQ(cpu.msr, 0u);

  cpu.exception = 0;
  // The raise cleared ME and EE. Both are restored so that the missing exception below comes from
  // the error bit already being set, not from a disabled machine check.
  cpu.msr = MSR_ME | MSR_EE;
  cpu.pc = 0x80001008u;
  const u32 hid2 = cpu.hid2;
  fill_line(0xE0000040u);
  ppc_dcbz_l(&cpu, 0xE0000040u, 0x80001008u);
  EXPECT_TRUE(line_zero(0xE0000040u));
  EXPECT_EQ(cpu.exception, 0u);
  EXPECT_EQ(cpu.hid2, hid2);
  EXPECT_EQ(cpu.pc, 0x80001008u);
}

TEST_F(DcbzLTest, ErrorWithoutMachineCheckWhenNotEnabled) {
  struct Case {
    u32 hid2;
    u32 msr;
  };
  // Each case leaves out one of the three conditions for a machine check, in turn DCHEE, EE and
  // ME. The error bit must be recorded regardless.
  for (const Case c : {Case{HID2_LCE, MSR_ME | MSR_EE}, Case{HID2_LCE | HID2_DCHEE, MSR_ME},
                       Case{HID2_LCE | HID2_DCHEE, MSR_EE}}) {
    cpu.hid2 = c.hid2;
    cpu.msr = c.msr;
    cpu.exception = 0;
    // Forgets the line claimed by the previous case, so the first of the two calls claims it
    // afresh and the second is the repeat.
    std::memset(cpu.lc_valid, 0, sizeof cpu.lc_valid);
    ppc_dcbz_l(&cpu, 0xE0000000u, 0x80001000u);
    ppc_dcbz_l(&cpu, 0xE0000000u, 0x80001000u);
    EXPECT_EQ(cpu.hid2, c.hid2 | HID2_DCHERR);
    EXPECT_EQ(cpu.exception, 0u);
    EXPECT_EQ(cpu.msr, c.msr);
  }
}

TEST_F(DcbzLTest, SameIndexOtherAddressRetagsAndZeroesRam) {
  cpu.hid2 = HID2_LCE | HID2_DCHEE;
  cpu.msr = MSR_ME | MSR_EE;
  ppc_dcbz_l(&cpu, 0xE0000040u, 0x80001000u);
  fill_line(0x80004040u);  // same tag index 2, other line
  ppc_dcbz_l(&cpu, 0x80004040u, 0x80001000u);
  EXPECT_TRUE(line_zero(0x80004040u));
  // Taking over a slot held by a different line replaces its tag and is not an error; only a
  // repeat of the same line is.
  EXPECT_EQ(cpu.lc_tag[2], 0x80004040u);
  EXPECT_EQ(cpu.hid2 & HID2_DCHERR, 0u);
  EXPECT_EQ(cpu.exception, 0u);
}

TEST_F(DcbzLTest, UserModeAndDisabledCacheRaiseWithoutZeroing) {
  struct Case {
    u32 hid2;
    u32 msr;
    u32 reason;
  };
  // The last case breaks both rules at once and shows that the user mode check comes before the
  // check for an enabled locked cache.
  for (const Case c : {Case{HID2_LCE, MSR_PR, PROGRAM_PRIVILEGED}, Case{0, 0, PROGRAM_ILLEGAL},
                       Case{0, MSR_PR, PROGRAM_PRIVILEGED}}) {
    cpu.hid2 = c.hid2;
    cpu.msr = c.msr;
    cpu.exception = 0;
    cpu.program_cause = 0;
    fill_line(0xE0000080u);
    ppc_dcbz_l(&cpu, 0xE0000080u, 0x80001000u);
    EXPECT_FALSE(line_zero(0xE0000080u));
    EXPECT_EQ(cpu.exception, EXC_PROGRAM);
    EXPECT_EQ(cpu.program_cause, c.reason);
    EXPECT_EQ(cpu.srr0, 0x80001000u);
    // A refused dcbz_l must not claim its slot either: 0x80 / 32 = 4.
    EXPECT_EQ(cpu.lc_valid[4], 0);
  }
}

// ---- OS context save and load ----

TEST_F(ExceptionsTest, ContextSaveAndLoadRoundTrip) {
  const u32 ctx = 0x80300000u;
  // Each register gets a different value, so a swapped or shifted slot in the record would show
  // up.
  for (u32 i = 0; i < 32; ++i) cpu.gpr[i] = 0x1000u + i;
  for (u32 i = 0; i < 8; ++i) cpu.gqr[i] = 0x00040004u * (i + 1);
  cpu.cr = 0x24000080u;
  cpu.lr = 0x80001234u;
  cpu.ctr = 77;
  cpu.xer = 0x20000005u;
  cpu.pc = 0x80005678u;
  cpu.msr = 0x0000B032u;
  mem_write32(&cpu, kOsFpuContext, 0x80400000u);  // another context owns the FPU
  os_context_save(&cpu, ctx);
  EXPECT_TRUE(device_calls.empty());
  EXPECT_EQ(mem_read32(&cpu, ctx + 4 * 31), 0x101Fu);
  EXPECT_EQ(mem_read32(&cpu, ctx + kCtxCr), 0x24000080u);
  EXPECT_EQ(mem_read32(&cpu, ctx + kCtxXer), 0x20000005u);
  // The SRR0 and SRR1 slots of the record hold the running pc and MSR here, not the exception
  // registers.
  EXPECT_EQ(mem_read32(&cpu, ctx + kCtxSrr0), 0x80005678u);
  EXPECT_EQ(mem_read32(&cpu, ctx + kCtxSrr1), 0x0000B032u);
  // The last of the eight words, at 7 * 4 = 28, holds 0x00040004 * 8 = 0x00200020.
  EXPECT_EQ(mem_read32(&cpu, ctx + kCtxGqr + 28), 0x00200020u);

  CpuState saved = cpu;
  std::memset(cpu.gpr, 0, sizeof cpu.gpr);
  std::memset(cpu.gqr, 0, sizeof cpu.gqr);
  // Wiping the registers proves that the values compared below come from the record in guest RAM.
  cpu.cr = cpu.lr = cpu.ctr = cpu.xer = cpu.pc = cpu.msr = 0;
  os_context_load(&cpu, ctx);
  EXPECT_EQ(std::memcmp(cpu.gpr, saved.gpr, sizeof cpu.gpr), 0);
  EXPECT_EQ(std::memcmp(cpu.gqr, saved.gqr, sizeof cpu.gqr), 0);
  EXPECT_EQ(cpu.cr, saved.cr);
  EXPECT_EQ(cpu.lr, saved.lr);
  EXPECT_EQ(cpu.ctr, saved.ctr);
  EXPECT_EQ(cpu.xer, saved.xer);
  EXPECT_EQ(cpu.pc, 0x80005678u);
  EXPECT_EQ(cpu.msr, 0x00009032u);  // EE set, FP cleared: not the owner
  EXPECT_EQ(mem_read32(&cpu, kOsCurrentContext), ctx);
  EXPECT_EQ(mem_read32(&cpu, kOsCurrentThread), ctx);
  EXPECT_EQ(mem_read16(&cpu, ctx + kThreadState), kThreadRunning);
  EXPECT_TRUE(device_calls.empty());  // FP registers are not loaded here

  // As the owner, the FP state is saved with the registers and FP stays on.
  mem_write32(&cpu, kOsFpuContext, ctx);
  // EE is off here, yet the load below ends with 0xA000: loading turns EE on, and FP stays because
  // this context owns the registers.
  cpu.msr = 0x2000;
  os_context_save(&cpu, ctx);
  EXPECT_EQ(fpu_calls(), std::vector<std::string>{"fpu_save 80300000"});
  os_context_load(&cpu, ctx);
  EXPECT_EQ(cpu.msr, 0xA000u);
}

TEST_F(ExceptionsTest, ContextLoadKeepsPcWhenSavedPcIsOutsideRam) {
  const u32 ctx = 0x80300000u;
  // Zero, the first address past RAM and the last word below it. Only pc is left alone; the rest
  // of the record is still loaded.
  for (const u32 srr0 : {0u, 0x81800000u, 0x7FFFFFFCu}) {
    mem_write32(&cpu, ctx + kCtxSrr0, srr0);
    mem_write32(&cpu, ctx + kCtxGpr + 4 * 5, 0x55u);
    mem_write16(&cpu, ctx + kThreadState, 4);
    cpu.pc = 0x80009000u;
    os_context_load(&cpu, ctx);
    EXPECT_EQ(cpu.pc, 0x80009000u);
    EXPECT_EQ(cpu.gpr[5], 0x55u);
    EXPECT_EQ(mem_read16(&cpu, ctx + kThreadState), kThreadRunning);
  }
  // The last word of RAM is still accepted as a resume address.
  mem_write32(&cpu, ctx + kCtxSrr0, 0x817FFFFCu);
  os_context_load(&cpu, ctx);
  EXPECT_EQ(cpu.pc, 0x817FFFFCu);
}

TEST_F(ExceptionsTest, ContextsOutsideRamAreIgnored) {
  const u32 last = 0x80000000u + GC_RAM_SIZE - kGuestContextSize;
  // Besides addresses below and past RAM, last + 1 would overrun by a single byte, and adding the
  // record size to 0xFFFFFFF0 wraps around in 32 bits, which must not pass as a small end address.
  for (const u32 ctx : {0u, 0x7FFFFFF0u, last + 1, 0x81800000u, 0xFFFFFFF0u}) {
    SCOPED_TRACE(ctx);
    cpu.gpr[3] = 0x33;
    cpu.pc = 0x80001000u;
    os_context_save(&cpu, ctx);
    os_context_load(&cpu, ctx);
    EXPECT_EQ(cpu.gpr[3], 0x33u);
    EXPECT_EQ(cpu.pc, 0x80001000u);
    // A refused load must not make the bad address the current context.
    EXPECT_EQ(mem_read32(&cpu, kOsCurrentContext), 0u);
  }
}

TEST_F(ExceptionsTest, ContextAtTheEndOfRamLoadsWithoutWritingPastIt) {
  const u32 last = 0x80000000u + GC_RAM_SIZE - kGuestContextSize;
  cpu.gpr[7] = 0x77;
  cpu.pc = 0x80001000u;
  os_context_save(&cpu, last);
  cpu.gpr[7] = 0;
  cpu.mmio_write_fn = nullptr;  // a store past RAM would print an unmapped warning
  // Capturing has to start before the load so that a warning printed by a stray store is caught.
  testing::internal::CaptureStderr();
  os_context_load(&cpu, last);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(cpu.gpr[7], 0x77u);
  EXPECT_EQ(cpu.pc, 0x80001000u);
  EXPECT_EQ(mem_read32(&cpu, kOsCurrentThread), last);
}

}  // namespace
