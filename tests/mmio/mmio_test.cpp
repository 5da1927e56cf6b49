/*
 * Drives loads and stores through the mem accessors, and in places through mmio_read and
 * mmio_write directly, to check where an address ends up: a device double, a register image, RAM,
 * the locked cache or nowhere. The evidence is the device_calls log, the globals shared with the
 * doubles, and the fence flag of the host thread. None of these belong to cpu, so SetUp resets
 * them, and several loops reset the log and fence again for each address. Expected values are
 * big-endian, so they list the underlying bytes in address order.
 */
#include "cpu/mmio.h"

#include <gtest/gtest.h>

#include <cstring>

#include "cpu/host_thread.h"
#include "cpu/locked_cache.h"
#include "cpu/mem.h"
#include "shared/bytes.h"
#include "tests/mmio/device_doubles.h"

namespace {

class MmioTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(cpu_init(&cpu));
    cpu.mmio_read_fn = mmio_read;
    cpu.mmio_write_fn = mmio_write;
    // LockedCachePointerWindow calls this hook and expects the same answers as from
    // locked_cache_pointer.
    cpu.translate_fn = locked_cache_translate;
    locked_cache_reset();
    // Tests count on device state starting from zero, for example the beam line and the poll
    // counter, whose first reads must give 8 and 1.
    mmio_test_reset();
    device_doubles_reset();
    host_thread_state_reset();
  }
  void TearDown() override {
    mem_set_write_watch(nullptr, nullptr);
    cpu_release(&cpu);
  }
  u8 fence() const { return host_thread_state()->fence; }
  // A test clears the flag before an access, since a 1 left by an earlier access would hide a
  // missing fence.
  void clear_fence() { host_thread_state()->fence = 0; }

  CpuState cpu;
};

// ---- Routing table ----

TEST_F(MmioTest, ReadsReachTheRegisterRoutineOfTheirBlockInBothAddressForms) {
  struct Case {
    u32 address;
    const char* routine;
    u32 offset;
    u32 result;
  };
  // The PI row reads 0 because the offset is 0x44 & 0x3F = 4, the mask word, which the reset has
  // just zeroed.
  const Case cases[] = {
      {0xCC000010u, "read_cp", 0x10, kCpReadTag | 0x10},
      {0xCC00100Eu, "read_pe", 0x0E, kPeReadTag | 0x0E},
      {0xCC003044u, "read_pi", 0x04, 0},  // the PI takes the low six address bits
      {0xCC006018u, "read_dvd", 0x18, kDvdReadTag | 0x18},
  };
  for (const Case& c : cases) {
    // Clearing the top four bits turns 0xCC000010 into 0x0C000010, the second form under which the
    // same registers answer.
    for (const u32 address : {c.address, c.address & 0x0FFFFFFFu}) {
      SCOPED_TRACE(address);
      device_doubles_reset();
      clear_fence();
      EXPECT_EQ(mem_read32(&cpu, address), c.result);
      ASSERT_EQ(device_calls.size(), 1u);
      EXPECT_EQ(device_calls[0].routine, c.routine);
      EXPECT_EQ(device_calls[0].offset, c.offset);
      EXPECT_EQ(fence(), 1);
    }
  }
}

TEST_F(MmioTest, WritesReachTheRegisterRoutineOfTheirBlockWithValueAndSize) {
  struct Case {
    u32 address;
    u8 size;
    const char* routine;
    u32 offset;
    // False for routines that take no size argument; their doubles log a size of 0, so there is
    // nothing to compare.
    bool passes_size;
  };
  const Case cases[] = {
      {0xCC000002u, 2, "write_cp", 0x02, false},  {0xCC00100Au, 2, "write_pe", 0x0A, false},
      {0xCC002084u, 4, "write_vi", 0x04, true},    // low seven address bits
      {0xCC003044u, 4, "write_pi", 0x04, false},   // low six address bits
      {0xCC00500Au, 2, "write_dsp", 0x0A, true},   {0xCC00601Cu, 4, "write_dvd", 0x1C, false},
      {0xCC006C24u, 4, "write_ai", 0x04, true},    // low five address bits
  };
  for (const Case& c : cases) {
    for (const u32 address : {c.address, c.address & 0x0FFFFFFFu}) {
      SCOPED_TRACE(address);
      device_doubles_reset();
      clear_fence();
      const u64 value = c.size == 2 ? 0xBEEF : 0xCAFEBABE;
      if (c.size == 2)
        mem_write16(&cpu, address, static_cast<u32>(value));
      else
        mem_write32(&cpu, address, static_cast<u32>(value));
      ASSERT_EQ(device_calls.size(), 1u);
      EXPECT_EQ(device_calls[0].routine, c.routine);
      EXPECT_EQ(device_calls[0].offset, c.offset);
      EXPECT_EQ(device_calls[0].value, value);
      if (c.passes_size) {
        EXPECT_EQ(device_calls[0].size, c.size);
      }
      EXPECT_EQ(fence(), 1);
    }
  }
}

TEST_F(MmioTest, PiMaskWriteThroughEitherAddressFormAndPiReadWidths) {
  mem_write32(&cpu, 0x0C003004u, 0x00000140u);
  EXPECT_EQ(double_pi_mask, 0x140u);
  mem_write32(&cpu, 0xCC003004u, 0x00000004u);
  EXPECT_EQ(double_pi_mask, 0x4u);
  EXPECT_EQ(mem_read32(&cpu, 0x0C003004u), 0x4u);

  pi_cause = 0x00010044u;
  // The PI routine returns the whole word whatever the access width, and the 16-bit accessor cuts
  // 0x00010044 down to 0x0044. Offset 2 is a separate offset to the double, not the other half of
  // the word, so it gives 0.
  EXPECT_EQ(mem_read16(&cpu, 0xCC003000u), 0x0044u);  // the accessor keeps the low half
  EXPECT_EQ(mem_read16(&cpu, 0xCC003002u), 0u);
}

TEST_F(MmioTest, UnknownAddressesReadZeroAndSwallowWrites) {
  const u32 addresses[] = {
      0xCC004000u,  // memory interface
      0xCC008000u,  // write-gather pipe: store only
      0xCC006500u,  // past the serial block
      0xCC007000u, 0xCD002000u, 0x0D002000u, 0x9C000000u, 0x90000000u, 0xE0004000u, 0x7FFFFFFCu, 0xFFFFFFFCu,
  };
  for (const u32 address : addresses) {
    SCOPED_TRACE(address);
    device_doubles_reset();
    clear_fence();
    EXPECT_EQ(mem_read32(&cpu, address), 0u);
    EXPECT_EQ(mem_read64(&cpu, address), 0u);
    EXPECT_TRUE(device_calls.empty());
    // Even an access that reaches no device sets the fence.
    EXPECT_EQ(fence(), 1);
  }
  // 0xCC006800 appears here because the write is dropped, which the read after the loop confirms
  // by returning 0 rather than 0xFFFFFFFF.
  for (const u32 address : {0xCC004000u, 0xCC006800u, 0xCC007000u, 0x0D002000u, 0x9C000000u, 0xE0004000u}) {
    SCOPED_TRACE(address);
    device_doubles_reset();
    clear_fence();
    mem_write32(&cpu, address, 0xFFFFFFFFu);
    EXPECT_TRUE(device_calls.empty());
    EXPECT_EQ(fence(), 1);
  }
  EXPECT_EQ(mem_read32(&cpu, 0xCC006800u), 0u);
}

// The pipe covers 32 bytes, 0xCC008000 to 0xCC00801F, and its double receives the full address
// rather than an offset. Stores to it are the one register route here that leaves the fence clear.
TEST_F(MmioTest, WriteGatherRangeGoesToThePipeWithoutFence) {
  mem_write32(&cpu, 0xCC008010u, 0x61000000u);
  mem_write8(&cpu, 0x0C00801Fu, 0x42);
  mem_write64(&cpu, 0xCC008000u, 0x0123456789ABCDEFull);
  ASSERT_EQ(device_calls.size(), 3u);
  EXPECT_EQ(device_calls[0].routine, "write_gather");
  EXPECT_EQ(device_calls[0].offset, 0xCC008010u);
  EXPECT_EQ(device_calls[0].value, 0x61000000u);
  EXPECT_EQ(device_calls[0].size, 4);
  EXPECT_EQ(device_calls[1].offset, 0xCC00801Fu);  // the 0x0C form is passed as 0xCC
  EXPECT_EQ(device_calls[1].size, 1);
  EXPECT_EQ(device_calls[2].value, 0x0123456789ABCDEFull);
  EXPECT_EQ(device_calls[2].size, 8);
  EXPECT_EQ(fence(), 0);

  device_doubles_reset();
  // The first address past the pipe: the store is dropped like one to an unknown address, and the
  // fence is set again.
  mem_write32(&cpu, 0xCC008020u, 1);
  EXPECT_TRUE(device_calls.empty());
  EXPECT_EQ(fence(), 1);
}

TEST_F(MmioTest, EveryReadSetsTheFenceWhateverItsRoute) {
  // The addresses stand for different routes: the RAM alias, the locked cache, a register block,
  // the store-only pipe and an unmapped address.
  for (const u32 address : {0x00000100u, 0xE0000000u, 0xCC003000u, 0xCC008000u, 0x12345678u}) {
    clear_fence();
    mem_read32(&cpu, address);
    EXPECT_EQ(fence(), 1) << std::hex << address;
  }
}

// ---- Physical alias of RAM ----

TEST_F(MmioTest, PhysicalAddressesAliasRam) {
  mem_write32(&cpu, 0x80000100u, 0x12345678u);
  EXPECT_EQ(mmio_read(&cpu, 0x100, 4), 0x12345678u);
  EXPECT_EQ(mem_read32(&cpu, 0x00000100u), 0x12345678u);
  EXPECT_EQ(mem_read32(&cpu, 0xC0000100u), 0x12345678u);
  // The alias needs no alignment: RAM holds 12 34 56 78 from 0x100, so two bytes from 0x101 give
  // 0x3456.
  EXPECT_EQ(mmio_read(&cpu, 0x101, 2), 0x3456u);
  EXPECT_EQ(mmio_read(&cpu, 0x100, 8), 0x1234567800000000ull);

  mem_write16(&cpu, 0x00000200u, 0xBEEF);
  mem_write64(&cpu, 0x00000208u, 0x0102030405060708ull);
  EXPECT_EQ(mem_read16(&cpu, 0x80000200u), 0xBEEFu);
  EXPECT_EQ(mem_read64(&cpu, 0x80000208u), 0x0102030405060708ull);

  // The last bytes of RAM are reachable; an access running past them is not.
  const u32 end = cpu.ram_size;
  mem_write32(&cpu, 0x80000000u + end - 4, 0xA1B2C3D4u);
  EXPECT_EQ(mmio_read(&cpu, end - 4, 4), 0xA1B2C3D4u);
  // Two of the four bytes would fit, but the access is refused as a whole: the read gives 0 and
  // the write below changes nothing, not even the two bytes inside RAM.
  EXPECT_EQ(mmio_read(&cpu, end - 2, 4), 0u);
  mmio_write(&cpu, end - 2, 0xFFFFFFFFu, 4);
  EXPECT_EQ(mem_read32(&cpu, 0x80000000u + end - 4), 0xA1B2C3D4u);
  EXPECT_TRUE(device_calls.empty());
}

TEST_F(MmioTest, PhysicalAliasServesOnlyAccessSizes) {
  mem_write32(&cpu, 0x80000100u, 0x11223344u);
  // Three bytes are refused on the RAM alias, although the locked cache accepts that size, as
  // LockedCacheBounds shows.
  EXPECT_EQ(mmio_read(&cpu, 0x100, 3), 0u);
  mmio_write(&cpu, 0x100, 0xAABBCC, 3);
  EXPECT_EQ(mem_read32(&cpu, 0x80000100u), 0x11223344u);
}

// The watch is passed as a plain function pointer, so its counter has to be at namespace scope,
// and the test must zero it before use.
u32 g_watch_calls = 0;
void count_watch(u32, u32, void*) { ++g_watch_calls; }

TEST_F(MmioTest, PhysicalAliasStoresBypassReservationAndWriteWatch) {
  g_watch_calls = 0;
  mem_set_write_watch(count_watch, nullptr);
  // The reservation covers the very word stored below, but the store uses its physical address and
  // goes through the MMIO path, so the reservation stays valid.
  cpu.reserve_address = 0x80000100u;
  cpu.reserve_valid = 1;
  mem_write32(&cpu, 0x00000100u, 0x55667788u);
  EXPECT_EQ(load_be32(cpu.ram + 0x100), 0x55667788u);
  EXPECT_EQ(cpu.reserve_valid, 1);
  EXPECT_EQ(g_watch_calls, 0u);
}

// ---- Locked cache ----

TEST_F(MmioTest, LockedCacheBounds) {
  mem_write32(&cpu, 0xE0003FFCu, 0xDEADBEEFu);
  EXPECT_EQ(mem_read32(&cpu, 0xE0003FFCu), 0xDEADBEEFu);
  EXPECT_EQ(mem_read16(&cpu, 0xE0003FFEu), 0xBEEFu);
  // 0x3FFE + 4 is 0x4002, two bytes beyond the cache. The access is refused whole, so the two
  // bytes inside are neither returned here nor changed by the write that follows.
  EXPECT_EQ(mem_read32(&cpu, 0xE0003FFEu), 0u);  // runs past the end
  mem_write32(&cpu, 0xE0003FFEu, 0x01020304u);   // dropped
  EXPECT_EQ(mem_read32(&cpu, 0xE0003FFCu), 0xDEADBEEFu);

  mem_write32(&cpu, 0xE0000000u, 0x00010203u);
  const u8* bytes = locked_cache_bytes();
  EXPECT_EQ(bytes[0], 0x00);
  EXPECT_EQ(bytes[1], 0x01);
  EXPECT_EQ(bytes[3], 0x03);
  // The locked cache serves odd sizes: the bytes 00 01 02 03 give 0x000102 from offset 0 and
  // 0x010203 from offset 1. Sizes 0 and 9 fall outside the accepted range and read 0.
  EXPECT_EQ(mmio_read(&cpu, 0xE0000000u, 3), 0x000102u);
  EXPECT_EQ(mmio_read(&cpu, 0xE0000001u, 3), 0x010203u);
  EXPECT_EQ(mmio_read(&cpu, 0xE0000000u, 0), 0u);
  EXPECT_EQ(mmio_read(&cpu, 0xE0000000u, 9), 0u);
  mmio_write(&cpu, 0xE0000004u, 0xAABBCC, 3);
  // The three bytes AA BB CC go to offsets 4 to 6, and offset 7 keeps its zero.
  EXPECT_EQ(mem_read32(&cpu, 0xE0000004u), 0xAABBCC00u);

  mem_write64(&cpu, 0xE0000000u, 0x123456789ABCDEF0ull);
  EXPECT_EQ(mem_read16(&cpu, 0xE0000002u), 0x5678u);
  EXPECT_TRUE(device_calls.empty());
}

TEST_F(MmioTest, LockedCachePointerWindow) {
  u8* base = locked_cache_bytes();
  struct Case {
    u32 address;
    u32 size;
    bool inside;
  };
  // The last entries guard against 32-bit wrap-around: 0xE0000010 + 0xFFFFFFFF wraps to
  // 0xE000000F, which would seem to lie inside if the end address were compared directly. A size
  // of 0 yields null even at a valid address.
  const Case cases[] = {
      {0xE0000000u, 1, true},      {0xE0000000u, 0x4000, true}, {0xE0003FFCu, 4, true},
      {0xE0003FFDu, 4, false},     {0xE0000000u, 0, false},     {0xE0000000u, 0x4001, false},
      {0xDFFFFFFFu, 2, false},     {0xE0004000u, 1, false},     {0xFFFFFFFFu, 2, false},
      {0xE0000010u, 0xFFFFFFFFu, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    u8* p = locked_cache_pointer(c.address, c.size);
    EXPECT_EQ(p, c.inside ? base + (c.address - 0xE0000000u) : nullptr);
    EXPECT_EQ(cpu.translate_fn(&cpu, c.address, c.size), p);
  }
}

// ---- Inline device logic ----

TEST_F(MmioTest, VideoBeamAdvancesEightLinesPerFullRead) {
  EXPECT_EQ(mem_read16(&cpu, 0xCC00202Cu), 8u);
  EXPECT_EQ(mem_read16(&cpu, 0xCC00202Cu), 16u);
  // The new line number is also written to the image as two big-endian bytes, so 16 is stored as
  // 00 10.
  EXPECT_EQ(vi_regs[0x2C], 0);
  EXPECT_EQ(vi_regs[0x2D], 16);
  EXPECT_EQ(double_pi_cause_updates, 2u);
  for (int i = 2; i < 66; ++i) mem_read16(&cpu, 0x0C00202Cu);
  EXPECT_EQ(vi_beam_line, 3u);  // 66 x 8 mod 525

  // Partial reads of the register do not move the beam.
  EXPECT_EQ(mem_read8(&cpu, 0xCC00202Du), 3u);
  EXPECT_EQ(mem_read8(&cpu, 0xCC00202Cu), 0u);
  EXPECT_EQ(vi_beam_line, 3u);
  // A wider read that covers both bytes does.
  vi_regs[0x2A] = 0x12;
  vi_regs[0x2B] = 0x34;
  // The beam moves before the value is put together: from 3 to 11, giving 0x000B in the low half.
  // The 64-bit read then advances it to 19, or 0x0013, between the bytes at 0x2A and 0x2E.
  EXPECT_EQ(mem_read32(&cpu, 0xCC00202Au), 0x1234000Bu);
  EXPECT_EQ(mem_read64(&cpu, 0xCC002028u), 0x0000123400130000ull);
}

// 8 and 525 share no factor, so stepping by 8 modulo 525 visits each line once in 525 reads and
// ends back at 0.
TEST_F(MmioTest, VideoBeamVisitsEveryLine) {
  bool seen[525] = {};
  for (int i = 0; i < 525; ++i) seen[mem_read16(&cpu, 0xCC00202Cu)] = true;
  for (int line = 0; line < 525; ++line) EXPECT_TRUE(seen[line]) << line;
  EXPECT_EQ(vi_beam_line, 0u);
}

TEST_F(MmioTest, VideoReadIsAByteRangeOfTheRegisterImage) {
  for (int i = 0; i < 128; ++i) vi_regs[i] = static_cast<u8>(i);
  EXPECT_EQ(mem_read32(&cpu, 0xCC002010u), 0x10111213u);
  EXPECT_EQ(mem_read8(&cpu, 0xCC00207Fu), 0x7Fu);
  // 0x90 & 0x7F is 0x10, the same bytes as in the first read.
  EXPECT_EQ(mem_read16(&cpu, 0xCC002090u), 0x1011u);  // the block repeats every 128 bytes
  EXPECT_EQ(mem_read32(&cpu, 0xCC00207Eu), 0u);       // runs past the image
}

TEST_F(MmioTest, DspMailboxDeliveryAndReads) {
  dsp_mail_pending = 0x80001234u;
  dsp_mail_due = 100;
  // One tick before the due time the mail must stay pending; delivery happens on a read once the
  // timebase reaches 100.
  cpu.timebase = 99;
  EXPECT_EQ(mem_read32(&cpu, 0xCC005004u), 0u);  // not due yet
  EXPECT_EQ(dsp_mail_pending, 0x80001234u);

  cpu.timebase = 100;
  dsp_control = 0x0100;  // DSP interrupt mask on
  // This read first delivers the mail and then returns its high half. Delivery clears the pending
  // word, sets 0x0080 in dsp_control and, as 0x0100 is set there, raises 0x40 in pi_cause.
  EXPECT_EQ(mem_read16(&cpu, 0xCC005004u), 0x8000u);  // half read: the mail stays
  EXPECT_EQ(dsp_mail_pending, 0u);
  EXPECT_EQ(dsp_control, 0x0180u);
  EXPECT_EQ(pi_cause & 0x40u, 0x40u);
  EXPECT_EQ(mem_read32(&cpu, 0xCC005004u), 0x80001234u);
  // The full read above took the mail, which clears only the top bit; the rest of the word stays
  // readable.
  EXPECT_EQ(mem_read32(&cpu, 0xCC005004u), 0x00001234u);  // taken

  // Low half read takes the mail as well.
  dsp_mail_out = 0x8000ABCDu;
  EXPECT_EQ(mem_read16(&cpu, 0xCC005006u), 0xABCDu);
  EXPECT_EQ(dsp_mail_out, 0x0000ABCDu);
}

TEST_F(MmioTest, DspDeliveryWaitsForTheMailboxAndFollowsTheMask) {
  // The top bit marks the outgoing mail as unread, and that holds back the next one even though
  // its due time of 0 does not. The cause bit is left alone too, since nothing was delivered.
  dsp_mail_out = 0x80000001u;  // an unread mail
  dsp_mail_pending = 0x80000002u;
  pi_cause = 0x40;
  mem_read16(&cpu, 0xCC00500Au);
  EXPECT_EQ(dsp_mail_pending, 0x80000002u);
  EXPECT_EQ(pi_cause, 0x40u);

  dsp_mail_out = 0x00000001u;
  dsp_control = 0;  // masked: the cause bit is cleared
  // Reading the control register also triggers delivery, and the value returned already includes
  // the new 0x0080 bit.
  EXPECT_EQ(mem_read16(&cpu, 0xCC00500Au), 0x0080u);
  EXPECT_EQ(dsp_mail_out, 0x80000002u);
  EXPECT_EQ(pi_cause, 0u);
}

TEST_F(MmioTest, DspFixedOffsetsAndRegisterImage) {
  mem_write32(&cpu, 0xCC005000u, 0x12345678u);
  // The word reads 0 whatever was written before, while offset 0x16 reads 1 with no setup at all.
  EXPECT_EQ(mem_read32(&cpu, 0xCC005000u), 0u);
  EXPECT_EQ(mem_read16(&cpu, 0xCC005002u), 0u);
  EXPECT_EQ(mem_read16(&cpu, 0xCC005016u), 1u);
  dsp_regs[0x20] = 0xAB;
  dsp_regs[0x21] = 0xCD;
  dsp_regs[0xFF] = 0x77;
  EXPECT_EQ(mem_read16(&cpu, 0xCC005020u), 0xABCDu);
  EXPECT_EQ(mem_read8(&cpu, 0xCC0050FFu), 0x77u);
  EXPECT_EQ(mem_read16(&cpu, 0xCC0050FFu), 0u);  // runs past the image
}

TEST_F(MmioTest, SerialPadBytesComeFromTheSnapshotOrTheHostPads) {
  // The four signed values are sent with 128 added, so -128, 127, 0 and -1 become 00, FF, 80 and
  // 7F. The two values after them pass unchanged, and the last two do not appear in either word.
  // Channels are 12 bytes apart.
  host_pads[1] = {0x1234, -128, 127, 0, -1, 0x40, 0xFF, 1, 0};
  EXPECT_EQ(mem_read32(&cpu, 0xCC006410u), 0x123400FFu);  // channel 1 input high
  EXPECT_EQ(mem_read32(&cpu, 0xCC006414u), 0x807F40FFu);  // channel 1 input low
  EXPECT_EQ(mem_read32(&cpu, 0xCC006404u), 0x00008080u);  // channel 0: centred sticks

  HostPadState snapshot[4] = {};
  snapshot[3] = {0x1000, 1, -2, 3, -4, 5, 6, 0, 0};
  // A snapshot replaces the host pads for the other channels as well, so channel 1 reads as
  // centred below although host_pads[1] is still set. The thread state points at a local array
  // that is valid only until this test returns; SetUp resets that state before the next one.
  host_thread_state()->pad_snapshot = snapshot;
  EXPECT_EQ(mem_read32(&cpu, 0xCC006428u), 0x1000817Eu);  // channel 3 input high
  EXPECT_EQ(mem_read32(&cpu, 0xCC00642Cu), 0x837C0506u);  // channel 3 input low
  EXPECT_EQ(mem_read32(&cpu, 0xCC006410u), 0x00008080u);  // channel 1 of the snapshot
}

TEST_F(MmioTest, SerialTransfersCompleteAtOnce) {
  mem_write32(&cpu, 0xCC006434u, 1);
  // Bit 0 is dropped and bit 31 set as soon as the write is made, so a guest polling for
  // completion finds it on its first read. Offset 0x34 is word 13.
  EXPECT_EQ(mem_read32(&cpu, 0xCC006434u), 0x80000000u);
  EXPECT_EQ(si_regs[13], 0x80000000u);
  mem_write32(&cpu, 0xCC006400u, 0x1234);
  EXPECT_EQ(mem_read32(&cpu, 0xCC006400u), 0x1234u);
  mem_write32(&cpu, 0xCC006424u, 0x00F00003u);
  // The other bits survive: 0x00F00003 loses bit 0 and gains bit 31.
  EXPECT_EQ(mem_read32(&cpu, 0xCC006424u), 0x80F00002u);
  // Channel status words always show a finished transfer.
  EXPECT_EQ(mem_read32(&cpu, 0xCC00640Cu), 0x80000000u);
  EXPECT_EQ(mem_read32(&cpu, 0xCC006438u), 0x00800000u);
  // The rest of the block aliases the sixteen words.
  EXPECT_EQ(mem_read32(&cpu, 0xCC006440u), 0x1234u);
  mem_write32(&cpu, 0x0C006444u, 0x54);
  EXPECT_EQ(si_regs[1], 0x54u);
  EXPECT_TRUE(device_calls.empty());
}

TEST_F(MmioTest, ExternalInterfacePollCounter) {
  EXPECT_EQ(mem_read32(&cpu, 0xCC006808u), 1u);
  EXPECT_EQ(mem_read32(&cpu, 0xCC006808u), 2u);
  // Offsets 0x0C and 0x00 read 0 without moving the counter, while 0x08, 0x1C and 0x30 share it,
  // so the values run on from 1 to 4.
  EXPECT_EQ(mem_read32(&cpu, 0xCC00680Cu), 0u);
  EXPECT_EQ(mem_read32(&cpu, 0xCC00681Cu), 3u);
  EXPECT_EQ(mem_read16(&cpu, 0x0C006830u), 4u);
  EXPECT_EQ(mem_read32(&cpu, 0xCC006800u), 0u);
  EXPECT_EQ(exi_poll_counter, 4u);
}

TEST_F(MmioTest, AudioReadUpdatesFirstThenReadsTheImage) {
  for (int i = 0; i < 32; ++i) ai_regs[i] = static_cast<u8>(0xA0 + i);
  EXPECT_EQ(mem_read32(&cpu, 0xCC006C08u), 0xA8A9AAABu);
  // 0x3C & 0x1F is 0x1C, so the read returns the last four bytes of the image, BC to BF.
  EXPECT_EQ(mem_read32(&cpu, 0xCC006C3Cu), 0xBCBDBEBFu);  // low five address bits
  EXPECT_EQ(mem_read32(&cpu, 0xCC006C1Eu), 0u);          // runs past the image
  // Three reads make three updates, including the one that ran past the image and returned 0.
  ASSERT_EQ(device_calls.size(), 3u);
  for (const DeviceCall& call : device_calls) EXPECT_EQ(call.routine, "ai_update");
}

}  // namespace
