// The device paths through the built-in guest program's translated code: an
// external interrupt taken by the guest OS handler in the middle of the
// program, a retrace that ends the OS idle loop, a disc-read callback that
// takes the lazy floating-point switch and returns through the sentinel, the
// traced stubs, and the rule that no guest code sits on an address the
// replacement table owns (the native kernels' entries apart, where the
// routines they stand for sit).
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "cpu/dispatch.h"
#include "cpu/exceptions.h"
#include "devices/guest_ram.h"
#include "devices/hle_callbacks.h"
#include "devices/pi.h"
#include "devices/replacement_table.h"
#include "devices/video.h"
#include "guest/guest_addresses.h"
#include "shared/dol_format.h"
#include "shell/dol_loader.h"
#include "shell/run_guest/run_guest.h"

namespace {

constexpr u32 kBlr = 0x4E800020;

// Only the PI block is mapped: what the interrupt handler touches.
u64 pi_only_read(CpuState* cpu, u32 address, u8) {
  return (address & 0xFFFFFF00u) == 0xCC003000u ? video_read_pi(cpu, address & 0x3Fu) : 0;
}
void pi_only_write(CpuState* cpu, u32 address, u64 value, u8) {
  if ((address & 0xFFFFFF00u) == 0xCC003000u) video_write_pi(cpu, address & 0x3Fu, static_cast<u32>(value));
}

struct Guest {
  CpuState cpu;
  bool loaded = false;
  Guest() {
    pi_test_reset();
    hle_callbacks_test_reset();
    replacement_test_reset();
    EXPECT_TRUE(run_guest_init(&cpu));
    cpu.mmio_read_fn = pi_only_read;
    cpu.mmio_write_fn = pi_only_write;
    testing::internal::CaptureStdout();
    loaded = dol_load(KORVANE_TEST_GUEST_DOL, &cpu);
    testing::internal::GetCapturedStdout();
  }
  ~Guest() { cpu_release(&cpu); }

  // One slice, completing the exceptions the runtime completes itself.
  bool slice() {
    if (platform_execute_cpu_slice(&cpu)) return true;
    return cpu.exception != 0 && handle_guest_exception(&cpu);
  }
  u32 result(u32 word) const { return guest_peek32(&cpu, GUEST_RESULTS + 4 * word); }
};

// Runs the program to its exit routine, delivering device interrupts before
// every slice as the frame runner does, and raising the drive's cause bit
// before slice raise_at. Returns the slices run (0 on failure).
u32 run_to_exit(Guest& g, u32 raise_at) {
  for (u32 n = 0; n < 1000000; ++n) {
    if (g.cpu.pc == GUEST_EXIT) return n;
    if (n == raise_at) pi_cause |= kPiCauseDi;
    deliver_external_interrupt(&g.cpu);
    if (!g.slice()) return 0;
  }
  return 0;
}

TEST(GuestPaths, AnInterruptMidProgramIsTakenByTheGuestHandlerAndChangesNothingElse) {
  constexpr u32 kCtx = 0x81000000;
  constexpr u32 kNever = 0xFFFFFFFF;
  Guest plain;
  ASSERT_TRUE(plain.loaded);
  plain.cpu.msr |= MSR_EE;
  guest_poke32(&plain.cpu, 0x800000D4, kCtx);
  pi_mask = kPiCauseDi;
  const u32 slices = run_to_exit(plain, kNever);
  ASSERT_GT(slices, 4u);
  EXPECT_EQ(pi_state.interrupt_count, 0u);

  Guest g;
  ASSERT_TRUE(g.loaded);
  g.cpu.msr |= MSR_EE;
  guest_poke32(&g.cpu, 0x800000D4, kCtx);
  pi_mask = kPiCauseDi;
  std::string log;
  testing::internal::CaptureStdout();
  const u32 run = run_to_exit(g, slices / 2);
  log = testing::internal::GetCapturedStdout();
  ASSERT_NE(run, 0u) << "stopped at 0x" << std::hex << g.cpu.pc;

  EXPECT_EQ(pi_state.interrupt_count, 1u);
  EXPECT_EQ(pi_cause, kPiCauseResetSwitch);  // the handler acknowledged the drive
  EXPECT_EQ(g.result(GUEST_RESULT_INTERRUPT_CAUSE_WORD), kPiCauseDi);
  EXPECT_EQ(g.result(GUEST_RESULT_INTERRUPT_COUNT_WORD), 1u);
  EXPECT_NE(log.find("[INT DISPATCH #1] PI_cause=0x00010004 PI_mask=0x00000004"), std::string::npos);
  // The program's own results and registers are those of the run without it.
  for (u32 w = 0; w < 50; ++w) EXPECT_EQ(g.result(w), plain.result(w)) << "word " << w;
  for (int i = 0; i < 32; ++i) EXPECT_EQ(g.cpu.gpr[i], plain.cpu.gpr[i]) << "r" << i;
  for (int i = 0; i < 32; ++i) EXPECT_EQ(f64_bits(g.cpu.fpr[i]), f64_bits(plain.cpu.fpr[i])) << "f" << i;
  EXPECT_EQ(g.cpu.cr, plain.cpu.cr);
  EXPECT_EQ(g.cpu.lr, plain.cpu.lr);
  EXPECT_EQ(g.cpu.ctr, plain.cpu.ctr);
  EXPECT_EQ(g.cpu.xer, plain.cpu.xer);
  EXPECT_EQ(g.cpu.msr, plain.cpu.msr);
  EXPECT_EQ(guest_peek16(&g.cpu, kCtx + kCtxState) & 2u, 2u);
}

// The PI and VI blocks: what the handler touches for a retrace.
u64 pi_vi_read(CpuState* cpu, u32 address, u8 size) {
  if ((address & 0xFFFFFF80u) != 0xCC002000u) return pi_only_read(cpu, address, size);
  u64 v = 0;
  for (u32 i = 0; i < size && (address & 0x7Fu) + i < 128; ++i) v = (v << 8) | vi_regs[(address & 0x7Fu) + i];
  return v;
}
void pi_vi_write(CpuState* cpu, u32 address, u64 value, u8 size) {
  if ((address & 0xFFFFFF80u) == 0xCC002000u) video_write_vi(cpu, address & 0x7Fu, value, size);
  else pi_only_write(cpu, address, value, size);
}

// The idle loop spins while the run-bits word is 0; a retrace taken there
// clears the VI status (the enable stays), counts in the word and lets the
// loop return to its caller.
TEST(GuestPaths, ARetraceEndsTheIdleLoopThroughTheInterruptHandler) {
  constexpr u32 kCtx = 0x81000000, kSmallData = 0x81100000, kCaller = 0x80003100;
  const u32 run_bits = kSmallData - GUEST_OS_RUN_BITS_BACK;
  video_test_reset();
  Guest g;
  ASSERT_TRUE(g.loaded);
  CpuState& cpu = g.cpu;
  cpu.mmio_read_fn = pi_vi_read;
  cpu.mmio_write_fn = pi_vi_write;
  cpu.msr |= MSR_EE;
  cpu.gpr[13] = kSmallData;
  cpu.pc = GUEST_OS_IDLE_LOOP;
  cpu.lr = kCaller;
  guest_poke32(&cpu, 0x800000D4, kCtx);
  pi_mask = kPiCauseVi;
  video_write_vi(&cpu, 0x30, 0x10, 1);  // display interrupt 0 enabled
  testing::internal::CaptureStdout();
  for (int n = 0; n < 5; ++n) {
    deliver_external_interrupt(&cpu);
    ASSERT_TRUE(g.slice());
  }
  EXPECT_GE(cpu.pc, u32{GUEST_OS_IDLE_LOOP});
  EXPECT_LT(cpu.pc, u32{GUEST_OS_IDLE_LOOP} + 16);
  EXPECT_EQ(pi_state.interrupt_count, 0u);

  vi_regs[0x30] |= 0x80;  // the retrace's status, as the main loop raises it
  video_update_pi_cause();
  for (int n = 0; n < 10 && cpu.pc != kCaller; ++n) {
    deliver_external_interrupt(&cpu);
    ASSERT_TRUE(g.slice());
  }
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(cpu.pc, kCaller);
  EXPECT_EQ(pi_state.interrupt_count, 1u);
  EXPECT_EQ(vi_regs[0x30], 0x10);
  EXPECT_EQ(guest_peek32(&cpu, run_bits), 1u);
  EXPECT_EQ(g.result(GUEST_RESULT_INTERRUPT_CAUSE_WORD), kPiCauseVi);
  video_update_pi_cause();
  EXPECT_EQ(pi_cause & kPiCauseVi, 0u);
  EXPECT_EQ(cpu.msr & MSR_EE, MSR_EE);
}

// The record's handler at +0x38 is the one that touches the floating-point
// unit: the callback enters it with MSR.FP clear.
TEST(GuestPaths, DiscCallbackTakesTheLazyFloatingPointSwitchAndRestoresTheRecord) {
  constexpr u32 kOwner = 0x81200000, kFlagBase = 0x81100000, kBlock = 0x81300000;
  Guest g;
  ASSERT_TRUE(g.loaded);
  CpuState& cpu = g.cpu;
  cpu.msr = MSR_EE | MSR_FP;
  cpu.gpr[1] = 0x81010000;
  cpu.gpr[5] = 0x55;
  cpu.gpr[13] = kFlagBase;
  cpu.fpr[1] = 2.5;
  cpu.ps1[1] = 0.5;
  cpu.gqr[3] = 0x00070007;
  cpu.timebase = 100;
  cpu.pc = GUEST_MAIN;
  cpu.lr = GUEST_EXIT;
  guest_poke32(&cpu, kFlagBase - GUEST_DVD_CALLBACK_FLAG_BACK, 0xFFFFFFFF);
  guest_poke32(&cpu, kBlock + GUEST_DVD_RECORD_HANDLER_OFFSET, GUEST_DVD_RECORD_HANDLER_FP);
  guest_poke32(&cpu, 0x800000D4, kOwner);
  guest_poke32(&cpu, 0x800000D8, kOwner);
  CpuState before;
  std::memcpy(&before, &cpu, sizeof cpu);

  ASSERT_TRUE(hle_callbacks_enqueue(GUEST_DVD_CALLBACK, 1, kBlock));
  hle_callbacks_dispatch(&cpu);
  ASSERT_TRUE(hle_callback_in_progress());
  const u32 callback_ctx = guest_peek32(&cpu, 0x800000D4);
  for (int n = 0; n < 10 && hle_callback_in_progress(); ++n) {
    ASSERT_TRUE(g.slice()) << "stopped at 0x" << std::hex << cpu.pc;
    cpu.timebase += 10;
  }
  ASSERT_FALSE(hle_callback_in_progress());

  EXPECT_EQ(guest_peek32(&cpu, kFlagBase - GUEST_DVD_CALLBACK_FLAG_BACK), 0u);
  EXPECT_EQ(guest_peek32(&cpu, GUEST_RESULTS + 4 * GUEST_RESULT_DVD_HANDLER_WORD), kBlock);  // the handler ran
  CpuState expect = before;
  expect.timebase = cpu.timebase;
  EXPECT_GT(cpu.timebase, before.timebase);
  EXPECT_EQ(std::memcmp(&cpu, &expect, sizeof cpu), 0);
  EXPECT_EQ(cpu.pc, u32{GUEST_MAIN});
  // The switch saved the interrupted registers into the owner; the return
  // saved the callback's (f1 negated) into the callback's context.
  EXPECT_EQ(bits_f64(load_be64(cpu.ram + (kOwner - GC_RAM_BASE) + kCtxFpr + 8)), 2.5);
  EXPECT_EQ(bits_f64(load_be64(cpu.ram + (callback_ctx - GC_RAM_BASE) + kCtxFpr + 8)), -2.5);
  EXPECT_EQ(guest_peek32(&cpu, 0x800000D8), kOwner);
  EXPECT_EQ(guest_peek32(&cpu, 0x800000D4), kOwner);
}

TEST(GuestPaths, TracedRoutinesPrintAndRunTheGuestStub) {
  Guest g;
  ASSERT_TRUE(g.loaded);
  std::memcpy(g.cpu.ram + 0x5000, "hello", 6);
  for (u32 pc : {u32{GUEST_TRACE_SCENE_UI}, u32{GUEST_TRACE_SCENE_OBJECT}, u32{GUEST_TRACE_SCENE_SET_STATE},
                 u32{GUEST_TRACE_GAME_READ}, u32{GUEST_TRACE_DISPLAY_PROBE_A}, u32{GUEST_TRACE_DVD_READ_ASYNC},
                 u32{GUEST_TRACE_DVD_LOW_COMMAND}, u32{GUEST_TRACE_OS_REPORT}, u32{GUEST_TRACE_OS_PANIC},
                 u32{GUEST_TRACE_PANIC_ERROR}, u32{GUEST_TRACE_PPC_HALT}, u32{GUEST_TRACE_DISPLAY_PROBE_B},
                 u32{GUEST_TRACE_DISPLAY_PROBE_C}}) {
    SCOPED_TRACE(pc);
    g.cpu.gpr[3] = 0x80005000;
    g.cpu.lr = 0x80003100;
    g.cpu.budget = 1000;
    testing::internal::CaptureStdout();
    EXPECT_EQ(dispatch_guest_pc(&g.cpu, pc), 1);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(g.cpu.pc, 0x80003100u);
    EXPECT_EQ(g.cpu.exception, 0u);
    if (pc == GUEST_TRACE_OS_REPORT) {
      EXPECT_EQ(out, "[OSReport 0x802C06BC] hello\n");
    }
  }
}

TEST(GuestPaths, NoGuestCodeSitsOnAnAddressTheTableOwns) {
  std::ifstream f(KORVANE_TEST_GUEST_DOL, std::ios::binary);
  const std::vector<u8> dol((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  DolHeader h;
  ASSERT_TRUE(dol_parse_header(dol.data(), dol.size(), &h));
  auto word_at = [&](u32 address, bool* covered) {
    for (const DolSection& s : h.sections) {
      if (s.text && s.size && address >= s.address && u64{address} + 4 <= u64{s.address} + s.size) {
        *covered = true;
        return load_be32(dol.data() + s.file_offset + (address - s.address));
      }
    }
    *covered = false;
    return 0u;
  };
  const u32 traced[] = {GUEST_TRACE_SCENE_UI,       GUEST_TRACE_SCENE_OBJECT,    GUEST_TRACE_SCENE_SET_STATE,
                        GUEST_TRACE_GAME_READ,      GUEST_TRACE_DISPLAY_PROBE_A, GUEST_TRACE_DVD_READ_ASYNC,
                        GUEST_TRACE_DVD_LOW_COMMAND, GUEST_TRACE_OS_REPORT,      GUEST_TRACE_OS_PANIC,
                        GUEST_TRACE_PANIC_ERROR,    GUEST_TRACE_PPC_HALT,        GUEST_TRACE_DISPLAY_PROBE_B,
                        GUEST_TRACE_DISPLAY_PROBE_C};
  // The native kernels' entries: the routines they stand for are guest code
  // there (the built-in program carries guest/native/ for the self-test), and
  // a declining kernel lets that code run.
  const u32 kernels[] = {0x8024BB18u, 0x8024BC48u, 0x8024BF84u, 0x8024C014u, 0x8024C244u,
                         0x8024C2CCu, 0x8024C500u, 0x8024C508u, 0x8024C518u, GUEST_VECTOR_TRANSFORM_A,
                         GUEST_VECTOR_TRANSFORM_B, GUEST_FLOOR, GUEST_MTX44_CONCAT};
  for (u32 i = 0; i < hle_replacement_address_count(); ++i) {
    const u32 a = hle_replacement_address(i);
    SCOPED_TRACE(a);
    bool covered = false;
    const u32 w = word_at(a, &covered);
    if (std::find(std::begin(kernels), std::end(kernels), a) != std::end(kernels)) continue;
    if (std::find(std::begin(traced), std::end(traced), a) != std::end(traced)) {
      EXPECT_EQ(w, kBlr);
    } else {
      EXPECT_EQ(w, 0u);  // outside every text section, or a zero (no code) word of a pinned group
    }
  }
  bool covered = false;
  EXPECT_EQ(word_at(GUEST_OS_INTERRUPT_HANDLER, &covered), 0x3CA0CC00u);  // lis r5, 0xCC00
  EXPECT_EQ(word_at(GUEST_DVD_CALLBACK, &covered), 0x38000000u);          // li r0, 0
  EXPECT_EQ(word_at(GUEST_DVD_RECORD_HANDLER_FP, &covered), 0xFC200850u);  // fneg f1, f1
}

}  // namespace
