// DSP interface: the mail protocol and its delayed reply, the control
// register, ARAM DMA and the audio DMA start.
#include "tests/audio/audio_fixture.h"

namespace {

// Each mailbox is a 32-bit register with its high half at the lower address, so the tests can
// write it whole or as two 16-bit halves.
constexpr u32 kMailIn = 0xCC005000u;
constexpr u32 kMailOut = 0xCC005004u;
constexpr u32 kControl = 0xCC00500Au;
constexpr u32 kList = 0x80006000u;

class DspTest : public AudioTest {
 protected:
  void send(u32 mail) { reg_write32(kMailIn, mail); }
  // Leaves the reply 0xDCD10000 unread in the mailbox and the DSP interrupt bit 0x80 set; tests
  // that need either one empty must read or clear it first.
  void initialise() {
    send(0x80F3D001u);
    send(0);
    ASSERT_TRUE(dsp_protocol.initialised);
  }
  // The length goes last because writing its low half starts the transfer with the addresses
  // already stored. Bit 31 of the length gives the direction: set is ARAM to RAM, clear is RAM to
  // ARAM.
  void aram_dma(u32 main, u32 aram, u32 length) {
    reg_write32(0xCC005020u, main);
    reg_write32(0xCC005024u, aram);
    reg_write32(0xCC005028u, length);
  }
};

TEST_F(DspTest, HandshakeAnswersAndRaisesTheInterruptWithItsMask) {
  reg_write16(kControl, 0x0100);  // DSP interrupt mask
  send(0x80F3D001u);
  EXPECT_FALSE(dsp_protocol.initialised);
  EXPECT_EQ(reg_read32(kMailOut), 0u) << "no answer to the first mail alone";
  send(0x00000000u);
  EXPECT_TRUE(dsp_protocol.initialised);
  EXPECT_EQ(dsp_control & 0x80, 0x80);
  EXPECT_EQ(pi_cause & 0x40, 0x40u);
  EXPECT_EQ(reg_read32(kMailOut), 0xDCD10000u);
  // Bit 31 marks a mail as unread. Reading clears only that bit, so 0xDCD10000 reads as 0x5CD10000
  // until another mail replaces it.
  EXPECT_EQ(reg_read32(kMailOut), 0x5CD10000u) << "the 32-bit read took the mail";
}

TEST_F(DspTest, AWrongFirstMailIsForgottenAndNoAnswerComes) {
  send(0x80F30000u);
  send(0);
  EXPECT_FALSE(dsp_protocol.initialised);
  EXPECT_FALSE(dsp_protocol.has_init_mail);
  send(0x12345678u);  // not an initialisation mail: nothing stored
  EXPECT_FALSE(dsp_protocol.has_init_mail);
  EXPECT_EQ(dsp_mail_out, 0u);
}

TEST_F(DspTest, HighHalfAloneIsStoredButProcessesNoMail) {
  reg_write16(kMailIn, 0x80F3);
  EXPECT_EQ(load_be16(dsp_regs), 0x80F3);
  EXPECT_FALSE(dsp_protocol.has_init_mail);
  reg_write16(kMailIn + 2, 0xD001);
  EXPECT_TRUE(dsp_protocol.has_init_mail);
  EXPECT_EQ(dsp_protocol.init_mail, 0x80F3D001u);
  EXPECT_EQ(reg_read32(kMailIn), 0u) << "the CPU-to-DSP mailbox always reads empty";
}

TEST_F(DspTest, CommandListReplyArrivesAfter208TicksAndNotBefore) {
  initialise();
  EXPECT_EQ(reg_read32(kMailOut), 0xDCD10000u);
  put16(kList, 0x000F);  // a list of one word: end
  const u64 start = cpu.timebase = 5000;
  // The low half is the list's length in words, here 1; the next mail is taken as the list's
  // address.
  send(0xBABE0001u);
  send(kList);
  // The list is mixed as soon as its address arrives; only the reply is delayed.
  EXPECT_EQ(ax_mixer.stats.lists, 1u);
  cpu.timebase = start + 207;
  EXPECT_EQ(reg_read32(kMailOut), 0x5CD10000u) << "the previous mail";
  EXPECT_EQ(video_next_event(&cpu, start + 100000), start + 208);
  cpu.timebase = start + 208;
  // Reading the mailbox delivers a reply that has come due, so no separate delivery call is needed
  // here.
  EXPECT_EQ(reg_read32(kMailOut), 0xDCD10002u);
  EXPECT_EQ(dsp_mail_pending, 0u);
}

TEST_F(DspTest, ADueMailWaitsWhileTheMailboxIsFull) {
  initialise();  // 0xDCD10000 waits unread
  put16(kList, 0x000F);
  send(0xBABE0001u);
  send(kList);
  // 1000 ticks is well past the 208-tick delay, so only the unread mail can hold the reply back.
  cpu.timebase += 1000;
  dsp_deliver_mail(&cpu);
  EXPECT_EQ(dsp_mail_out, 0xDCD10000u);
  EXPECT_EQ(dsp_mail_pending, 0xDCD10002u);
  EXPECT_EQ(video_next_event(&cpu, cpu.timebase + 500), cpu.timebase + 500) << "a full box has no due event";
  EXPECT_EQ(reg_read32(kMailOut), 0xDCD10000u);
  // The read before this one emptied the box, which lets the pending reply in.
  EXPECT_EQ(reg_read32(kMailOut), 0xDCD10002u);
}

TEST_F(DspTest, PingIsAnsweredAtOnceAndAFailedListSendsNothing) {
  initialise();
  send(0xCDD10000u);
  // Unlike a list's reply, this one replaces the unread 0xDCD10000 without waiting for it to be
  // read.
  EXPECT_EQ(dsp_mail_out, 0xDCD10001u);
  reg_write16(kControl, 0x0080);  // clear the interrupt
  EXPECT_EQ(dsp_control & 0x80, 0);
  testing::internal::CaptureStderr();
  send(0xBABE0010u);
  send(0x81800000u);  // past the end of RAM
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "[AX] Command list failed at 81800000 words=16\n");
  EXPECT_EQ(dsp_mail_pending, 0u);
  // The failed list still uses up its address mail, so the next mail is taken as a command again.
  EXPECT_FALSE(dsp_protocol.expect_address);
}

// Status bits 0x08, 0x20 and 0x80 each have their mask one bit higher. In the first case 0x00E8 is
// written with 0x0180: bit 0x80 is cleared, 0x28 stays, and mask 0x40 gives way to 0x0100, leaving
// 0x0128.
TEST_F(DspTest, ControlWritesClearStatusByOnesAndReplaceMasks) {
  struct Case {
    u16 before;
    u16 written;
    u16 after;
  };
  const Case cases[] = {
      {0x00A8 | 0x0040, 0x0180, 0x0028 | 0x0100},  // clears the DSP interrupt, mask set, other mask cleared
      {0x00A8, 0x0100, 0x00A8 | 0x0100},           // sets the mask, keeps every status bit
      {0x0170, 0x0000, 0x0020},                    // no mask survives a write without it
      {0x0000, 0x00A8, 0x0000},                    // status bits cannot be set by the guest
  };
  for (const Case& c : cases) {
    // Set directly, since a register write could not raise the status bits.
    dsp_control = c.before;
    reg_write16(kControl, c.written);
    EXPECT_EQ(dsp_control, c.after) << std::hex << c.before << " <- " << c.written;
    EXPECT_EQ(reg_read16(kControl), c.after);
  }
  dsp_control = 0x0020;
  reg_write16(kControl, 0x0040);
  EXPECT_EQ(pi_cause & 0x40, 0x40u) << "ARAM interrupt with its mask";
  // Repeats the mask 0x40 while clearing status 0x20, so the interrupt drops because of the status
  // and not because its mask was lost.
  reg_write16(kControl, 0x0060);
  EXPECT_EQ(pi_cause & 0x40, 0u);
}

TEST_F(DspTest, ReleasingHaltRestartsTheDsp) {
  reg_write16(kControl, 0x0004);
  EXPECT_EQ(dsp_mail_out, 0u);
  // The greeting comes when bit 0x0004 goes from 1 to 0; setting it sends nothing.
  reg_write16(kControl, 0x0000);
  EXPECT_EQ(dsp_mail_out, 0x8071FEEDu);
}

TEST_F(DspTest, AramToRamAtTheEndOfAramCopiesWhatExistsAndZeroesTheRest) {
  // Fills the last 32 bytes of the 16 MB ARAM with 1 to 32, never zero, so copied bytes differ
  // from zeroed ones.
  for (u32 i = 0; i < 32; ++i) dsp_aram()[0xFFFFE0 + i] = static_cast<u8>(i + 1);
  std::memset(ram(0x80001000u), 0xEE, 0x80);
  // Asks for 64 bytes towards RAM when only 32 are left in ARAM; the 0xEE fill shows which bytes
  // the transfer wrote.
  aram_dma(0x1000, 0xFFFFE0, 0x80000040u);
  for (u32 i = 0; i < 32; ++i) EXPECT_EQ(*ram(0x80001000u + i), i + 1);
  for (u32 i = 32; i < 64; ++i) EXPECT_EQ(*ram(0x80001000u + i), 0);
  EXPECT_EQ(*ram(0x80001040u), 0xEE) << "nothing past the length";
  EXPECT_EQ(dsp_control & 0x20, 0x20);
  EXPECT_EQ(dsp_mail_out, 0x88880000u) << "before initialisation the DMA answers in the mailbox";
}

TEST_F(DspTest, RamAramRamRoundTripWithItsInterrupt) {
  reg_write16(kControl, 0x0040);
  put32(0x80000100u, 0x12345678u);
  aram_dma(0x100, 0x1000, 0x20);
  EXPECT_EQ(load_be32(dsp_aram() + 0x1000), 0x12345678u);
  EXPECT_EQ(video_read_pi(&cpu, 0) & 0x40u, 0x40u);
  reg_write16(kControl, 0x0060);
  EXPECT_EQ(pi_cause & 0x40u, 0u);
  // Back to RAM by half-word writes; the ARAM address register stays 0x1000.
  reg_write16(0xCC005020u, 0);
  reg_write16(0xCC005022u, 0x200);
  // Sets bit 31 of the length, so the transfer started by the low half runs from ARAM to RAM.
  reg_write16(0xCC005028u, 0x8000);
  EXPECT_EQ(get32(0x80000200u), 0) << "the high half of the length starts nothing";
  reg_write16(0xCC00502Au, 0x20);
  EXPECT_EQ(get32(0x80000200u), 0x12345678u);
}

TEST_F(DspTest, InvalidAramTransfersLogAndStillInterrupt) {
  initialise();
  // Clears what the handshake left, so bit 0x20 below can only come from the refused transfer.
  dsp_control = 0;
  testing::internal::CaptureStderr();
  aram_dma(0x017FFFE0u, 0, 0x40);  // runs 32 bytes past the end of RAM
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[ARAM DMA] Invalid transfer main=017FFFE0 aram=00000000 length=64\n");
  EXPECT_EQ(dsp_control & 0x20, 0x20);
  // An ARAM address with bit 24 set has nothing to copy: RAM gets zeros.
  std::memset(ram(0x80002000u), 0xEE, 0x20);
  // 0x01000000 is the first address past ARAM and does not wrap to 0, where a copy would start.
  aram_dma(0x2000, 0x01000000u, 0x80000020u);
  EXPECT_EQ(get32(0x80002000u), 0u);
  EXPECT_EQ(dsp_mail_out & 0xFFFF0000u, 0xDCD10000u) << "initialised: no DMA mail";
}

TEST_F(DspTest, EnablingTheAudioDmaLatchesItsFirstBlock) {
  // The start is latched as a physical address aligned to 32 bytes: 0x80008010 becomes 0x8000.
  reg_write32(0xCC005030u, 0x80008010u);
  // Bit 15 enables the DMA and the low bits count 32-byte blocks: 4 blocks are 128 bytes. The
  // counter then reads 3, as the block in progress is not counted.
  reg_write16(0xCC005036u, 0x8004);
  EXPECT_EQ(ai_dma.start, 0x8000u);
  EXPECT_EQ(ai_dma.length, 128u);
  EXPECT_EQ(ai_dma.position, 0u);
  EXPECT_EQ(reg_read16(0xCC00503Au), 3);
  reg_write32(0xCC005030u, 0x9000);
  reg_write16(0xCC005036u, 0x8008);  // enable already set: no new start
  EXPECT_EQ(ai_dma.start, 0x8000u);
  EXPECT_EQ(ai_dma.length, 128u);
}

}  // namespace
