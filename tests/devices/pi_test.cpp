// The processor interface: the cause register's write-one-to-clear, the
// recomputed video and pixel-engine bits, the FIFO registers, and the
// delivery of the external interrupt into the guest OS's context.
#include "cpu/chain_credit.h"
#include "cpu/exceptions.h"
#include "tests/devices/devices_fixture.h"

namespace {

// The context the deliveries save into; ready() stores its address in the word at 0x800000D4,
// where the delivery looks it up.
constexpr u32 kCtx = 0x80600000;

class Pi : public DevicesTest {
 protected:
  // Sets up what a delivery needs besides a pending, unmasked cause: EE set, a recognisable pc and
  // a usable context pointer. A delivery clears EE and moves pc, so call it again before the next
  // one.
  void ready() {
    cpu.msr = MSR_EE | MSR_FP | 0x30;
    cpu.pc = 0x80123400;
    wr(0x800000D4, kCtx);
  }
  // Makes one delivery attempt and returns what it printed.
  std::string deliver() {
    return stdout_of([&] { deliver_external_interrupt(&cpu); });
  }
};

TEST_F(Pi, CauseIsWriteOneToClearAndRecomputedBitsComeBack) {
  // Bit 0x10000 stands with no source raised and survives the all-ones write below, so the cause
  // values expected in these tests include it.
  EXPECT_EQ(video_read_pi(&cpu, 0), 0x10000u);
  pi_cause |= kPiCauseDi | kPiCauseAi;
  vi_regs[0x30] = 0x90;  // VI interrupt status and enable
  // 0x10184 is the standing 0x10000 plus DI 0x4, AI 0x80 and the VI bit 0x100, which comes from
  // vi_regs[0x30] and not from the stores to pi_cause above.
  EXPECT_EQ(video_read_pi(&cpu, 0), 0x10184u);
  video_write_pi(&cpu, 0, 0xFFFFFFFF);
  // Looks at the stored word before another read can bring the VI bit back.
  EXPECT_EQ(pi_cause, 0x10000u);
  EXPECT_EQ(video_read_pi(&cpu, 0), 0x10100u);  // the VI source is still active
  vi_regs[0x30] = 0x80;  // status without enable
  EXPECT_EQ(video_read_pi(&cpu, 0), 0x10000u);

  video_write_pi(&cpu, 4, 0x1234);
  EXPECT_EQ(video_read_pi(&cpu, 4), 0x1234u);
  EXPECT_EQ(pi_mask, 0x1234u);
  video_write_pi(&cpu, 0x20, 5);  // other offsets: ignored, read 0
  EXPECT_EQ(video_read_pi(&cpu, 0x20), 0u);
}

TEST_F(Pi, PixelEngineBitsFollowTheirFlagsAndEnables) {
  video_pe_raise_interrupts(true, true);
  EXPECT_EQ(pi_cause, 0x10000u);  // neither enabled
  // The flags raised above were kept while disabled, so enabling alone makes both bits appear:
  // 0x10000 + token 0x200 + finish 0x400 = 0x10600.
  video_pe_set_enables(7);        // only two bits exist
  EXPECT_EQ(pi_state.pe_enables, 3u);
  EXPECT_EQ(pi_cause, 0x10600u);
  video_pe_clear_interrupts(true, false);
  EXPECT_EQ(pi_cause, 0x10400u);
  // The finish flag is still raised but loses its enable, and the token is enabled but was
  // cleared, so neither bit shows.
  video_pe_set_enables(1);
  EXPECT_EQ(pi_cause, 0x10000u);
}

// The pixel engine's bits reach the cause from a write-gather store, without
// the fence: one that falls due ends the links on credit, one masked off or
// not enabled does not.
TEST_F(Pi, ACauseFallingDueRevokesTheLinkCredit) {
  struct Case {
    const char* name;
    u32 mask;
    u32 enables;
    bool revokes;
  } cases[] = {
      {"token, enabled and unmasked", kPiCausePeToken, 1, true},
      {"finish, enabled and unmasked", kPiCausePeFinish, 2, true},
      {"masked off", kPiCauseDsp, 3, false},
      {"not enabled", kPiCausePeToken | kPiCausePeFinish, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Drops the flags the previous case raised, so that each raise below starts from nothing
    // pending.
    pi_test_reset();
    pi_mask = c.mask;
    video_pe_set_enables(c.enables);
    // Set after the mask and the enables, so that only the raise lies between this value and the
    // check.
    chain_links.credit = 3;
    video_pe_raise_interrupts(true, true);
    EXPECT_EQ(chain_links.credit, c.revokes ? 0u : 3u);
  }
  chain_links.credit = 0;
  pi_test_reset();
}

TEST_F(Pi, FifoRegistersAreMaskedTo32ByteAlignedPhysicalAddresses) {
  // The registers keep the bits of 0x01FFFFE0: 0x12345678 loses its top bits and the low five,
  // leaving 0x00345660, and 0x8000001F has no bit left.
  video_write_pi(&cpu, 0x0C, 0x12345678);
  video_write_pi(&cpu, 0x10, 0xFFFFFFFF);
  video_write_pi(&cpu, 0x14, 0x8000001F);
  EXPECT_EQ(pi_fifo.base, 0x00345660u);
  EXPECT_EQ(pi_fifo.end, 0x01FFFFE0u);
  EXPECT_EQ(pi_fifo.write, 0u);
  EXPECT_EQ(video_read_pi(&cpu, 0x0C), 0x00345660u);
  EXPECT_EQ(video_read_pi(&cpu, 0x10), 0x01FFFFE0u);
  EXPECT_EQ(video_read_pi(&cpu, 0x14), 0u);
}

TEST_F(Pi, ResetSwitchBitAloneNeverDelivers) {
  ready();
  // With no source masked, only the standing cause bit itself can hold the delivery back.
  pi_mask = 0xFFFFFFFF;
  EXPECT_EQ(deliver(), "");
  EXPECT_EQ(cpu.pc, 0x80123400u);
  EXPECT_EQ(pi_state.interrupt_count, 0u);
}

TEST_F(Pi, InterruptsWaitForExternalInterruptsEnabled) {
  ready();
  cpu.msr &= ~MSR_EE;
  pi_mask = kPiCauseDi;
  pi_cause |= kPiCauseDi;
  // Attempts with EE clear must not use up the cause: it is still there for the first attempt
  // after EE returns, and the count below shows one delivery, not four.
  for (int i = 0; i < 3; ++i) deliver();
  EXPECT_EQ(cpu.pc, 0x80123400u);
  cpu.msr |= MSR_EE;
  deliver();
  EXPECT_EQ(cpu.pc, kOsInterruptHandler);
  EXPECT_EQ(pi_state.interrupt_count, 1u);
  // Masked sources are not delivered either.
  pi_test_reset();
  ready();
  pi_cause |= kPiCauseAi;
  pi_mask = kPiCauseDi;
  deliver();
  EXPECT_EQ(cpu.pc, 0x80123400u);
}

TEST_F(Pi, DeliverySavesTheExactContextAndEntersTheHandler) {
  ready();
  // A different value in each register makes one saved to the wrong slot show up.
  for (u32 i = 0; i < 32; ++i) cpu.gpr[i] = 0x1000 + i;
  cpu.cr = 0x24000000;
  cpu.lr = 0x80111111;
  cpu.ctr = 0x99;
  cpu.xer = 0x20000000;
  for (u32 i = 0; i < 8; ++i) cpu.gqr[i] = 0x70000 + i;
  cpu.fpr[0] = 8.0;
  std::memset(cpu.ram + (kCtx - GC_RAM_BASE), 0x5A, 712);
  wr(kCtx + 0x1A0, 0x5A5A0100);  // state word 0x0100
  // Taken after the fill and the state word, so that the comparisons below find any stray write
  // into the areas that must stay as they were.
  const std::vector<u8> before(cpu.ram + (kCtx - GC_RAM_BASE), cpu.ram + (kCtx - GC_RAM_BASE) + 712);
  pi_mask = kPiCauseDsp;
  pi_cause |= kPiCauseDsp;
  deliver();

  for (u32 i = 0; i < 32; ++i) EXPECT_EQ(rd(kCtx + 4 * i), 0x1000 + i) << i;
  EXPECT_EQ(rd(kCtx + 0x80), 0x24000000u);
  EXPECT_EQ(rd(kCtx + 0x84), 0x80111111u);
  EXPECT_EQ(rd(kCtx + 0x88), 0x99u);
  EXPECT_EQ(rd(kCtx + 0x8C), 0x20000000u);
  EXPECT_EQ(rd(kCtx + 0x198), 0x80123400u);
  EXPECT_EQ(rd(kCtx + 0x19C), MSR_EE | MSR_FP | 0x30);
  // The delivery sets bit 0x2 in the state, 0x0100 becoming 0x0102, and leaves the upper half of
  // the word alone.
  EXPECT_EQ(rd(kCtx + 0x1A0), 0x5A5A0102u);
  for (u32 i = 0; i < 8; ++i) EXPECT_EQ(rd(kCtx + 0x1A4 + 4 * i), 0x70000 + i);
  // The floating-point area (0x90-0x197) and the pairs (0x1C8-) are untouched.
  const u8* now = cpu.ram + (kCtx - GC_RAM_BASE);
  EXPECT_EQ(std::memcmp(now + 0x90, before.data() + 0x90, 0x198 - 0x90), 0);
  EXPECT_EQ(std::memcmp(now + 0x1C8, before.data() + 0x1C8, 712 - 0x1C8), 0);

  EXPECT_EQ(cpu.srr0, 0x80123400u);
  EXPECT_EQ(cpu.srr1, MSR_EE | MSR_FP | 0x30);
  // EE and FP are gone from the live MSR; the full value survives in srr1 and in the context.
  EXPECT_EQ(cpu.msr, 0x30u);
  EXPECT_EQ(cpu.gpr[3], 4u);
  EXPECT_EQ(cpu.gpr[4], kCtx);
  EXPECT_EQ(cpu.pc, 0x802C365Cu);
  EXPECT_EQ(cpu.fpr[0], 8.0);
  EXPECT_EQ(pi_cause & kPiCauseDsp, kPiCauseDsp);  // acknowledging is the handler's work
}

TEST_F(Pi, ABadContextKeepsTheInterruptPending) {
  ready();
  pi_mask = kPiCauseDi;
  pi_cause |= kPiCauseDi;
  // A null pointer, one below RAM, one with 708 bytes left for a 712-byte context, and one outside
  // the 0x80000000 view of RAM.
  for (u32 bad : {0u, 0x7FFFFF00u, kRamEnd - 708, 0xC0600000u}) {
    SCOPED_TRACE(bad);
    wr(0x800000D4, bad);
    EXPECT_EQ(deliver(), "");
    EXPECT_EQ(cpu.pc, 0x80123400u);
    // EE stays set after a refusal, which lets a later attempt with a good pointer succeed.
    EXPECT_EQ(cpu.msr & MSR_EE, MSR_EE);
  }
  wr(0x800000D4, kRamEnd - 712);  // the last context that fits
  deliver();
  EXPECT_EQ(cpu.pc, kOsInterruptHandler);
  EXPECT_EQ(cpu.gpr[4], kRamEnd - 712);
}

TEST_F(Pi, FirstThreeDeliveriesPrintTheHandlerTable) {
  cpu.gpr[13] = 0x80400000;
  const u32 tbl = 0x80300000;
  // The delivery finds the handler table through a pointer at r13 - 0x63E8; entry 24 is at 24 * 4
  // = 0x60.
  wr(0x80400000 - 0x63E8, tbl);
  wr(tbl + 0x60, 0x80222220);
  wr(tbl + 4 * 2, 0x80222200);
  wr(0x800000C4, 0xF0000000);
  pi_mask = kPiCauseDi;
  std::string out;
  // The fourth delivery is counted but prints nothing.
  for (int i = 0; i < 4; ++i) {
    ready();
    pi_cause |= kPiCauseDi;
    out += deliver();
  }
  EXPECT_EQ(pi_state.interrupt_count, 4u);
  EXPECT_EQ(count_of(out, "[INT DISPATCH #"), 3);
  // The inner find stops at the first newline and the outer at the second, so this compares the
  // two lines of the first delivery.
  EXPECT_EQ(out.substr(0, out.find('\n', out.find('\n') + 1) + 1),
            "[INT DISPATCH #1] PI_cause=0x00010004 PI_mask=0x00000004 OSMask=0xF0000000 OSDis=0x00000000 "
            "tbl=0x80300000 VI_Handler[24]=0x80222220\n"
            "  Tabela de Handlers: [2]=0x80222200 [24]=0x80222220\n");
}

}  // namespace
