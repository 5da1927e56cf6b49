// The DVD file system on its own: mounting and the file table, the read
// queue with its reader thread, completion into guest RAM (command block,
// callback ring, write watch and reservation), the drive registers, and
// shutdown and remount with reads in flight.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "cpu/mem.h"
#include "devices/dvd_vfs.h"
#include "devices/guest_ram.h"
#include "devices/hle_callbacks.h"
#include "devices/pi.h"
#include "shared/disc_image.h"
#include "tests/dvd/dvd_fixture.h"

namespace {

// Guest address of the first command block. Tests that queue several reads place further blocks
// 0x40 bytes apart, so the state word (offset 12) of the second one is at 0x8000304C.
constexpr u32 kBlock = 0x80003000;
constexpr u32 kDst = 0x80100000;
// Used only as a value to compare: no test here dispatches the callback ring, so nothing runs at
// this address.
constexpr u32 kCallback = 0x802B6C5C;

// Gives each test a fresh CPU, a scratch folder and an ISO image on disk. The image is not mounted
// yet: a test calls mount() itself, or works on the drive registers without a disc. Reads are
// finished by the reader thread, but reach guest RAM only when the test's own thread calls
// dvd_vfs_complete_reads.
class DvdTest : public ::testing::Test {
 protected:
  CpuState cpu;
  ScratchDir dir;
  TestDisc disc;

  void SetUp() override {
    ASSERT_TRUE(cpu_init(&cpu));
    // The DVD, callback and interrupt state lives outside the fixture, so it is reset here or a
    // previous test would show through.
    dvd_vfs_test_reset();
    hle_callbacks_test_reset();
    pi_test_reset();
    ASSERT_TRUE(make_test_disc(dir, DiscFormat::kIso, &disc));
  }
  void TearDown() override {
    // The DVD state goes before cpu_release: it was given &cpu at mount, and ending its reads can
    // still write to guest RAM.
    dvd_vfs_test_reset();
    // The watch's user pointer leads to a log on the finished test's stack, so it must not stay
    // installed.
    mem_set_write_watch(nullptr, nullptr);
    cpu_release(&cpu);
  }
  // Swallows only standard output. Standard error still reaches a capture started by the caller,
  // and the result is returned rather than asserted so that tests can expect a failed mount.
  bool mount() {
    testing::internal::CaptureStdout();
    const bool ok = dvd_vfs_init(disc.path.c_str(), &cpu);
    testing::internal::GetCapturedStdout();
    return ok;
  }
  // Waits until n reads are finished by the reader thread.
  void wait_finished(u32 n) {
    // The deadline turns a stuck reader thread into a failed test instead of a hang.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (dvd_vfs_finished_reads() < n && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // A failed ASSERT leaves only this helper; the calling test records the failure and runs on.
    ASSERT_GE(dvd_vfs_finished_reads(), n);
  }
  // Completes until nothing is pending (or 5 s pass).
  void drain() {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Pending counts drop in dvd_vfs_complete_reads, not when the reader thread is done, so the
    // loop has to keep calling it. Nothing here empties the callback ring: with a full ring, a
    // read that has a callback would hold this loop until the deadline.
    while (dvd_vfs_pending_reads() != 0 && std::chrono::steady_clock::now() < end) {
      dvd_vfs_complete_reads(&cpu);
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    ASSERT_EQ(dvd_vfs_pending_reads(), 0u);
  }
  u32 rd(u32 a) const { return guest_peek32(&cpu, a); }
  const u8* ram(u32 a) const { return cpu.ram + (a - GC_RAM_BASE); }
};

TEST_F(DvdTest, MountPrintsTheFileTableAndReadsSynchronously) {
  // Calls dvd_vfs_init directly because mount() would throw away the line under test.
  testing::internal::CaptureStdout();
  ASSERT_TRUE(dvd_vfs_init(disc.path.c_str(), &cpu));
  const std::string out = testing::internal::GetCapturedStdout();
  char line[128];
  std::snprintf(line, sizeof line, "[DVD VFS] ISO montada! FST Offset: 0x%08X, Tamanho: %u bytes\n", disc.fst_offset,
                disc.fst_size);
  EXPECT_EQ(out, line);
  EXPECT_EQ(dvd_vfs_file_table_offset(), disc.fst_offset);
  EXPECT_EQ(dvd_vfs_file_table_size(), disc.fst_size);
  u8 buf[32];
  ASSERT_TRUE(dvd_vfs_read_bytes(disc.data_offset + 100, buf, sizeof buf));
  // The data file starts at data_offset, so file position 100 must hold data_byte(100): 700 + 0 +
  // 1 = 701, which is 0xBD as a byte.
  for (u32 i = 0; i < 32; ++i) EXPECT_EQ(buf[i], data_byte(100 + i));
  // Only 8 of the 16 bytes exist, and the read is refused as a whole rather than shortened.
  EXPECT_FALSE(dvd_vfs_read_bytes(disc.image_size - 8, buf, 16));
  EXPECT_EQ(dvd_vfs_pending_reads(), 0u);  // nothing queued, no thread yet
}

TEST_F(DvdTest, FileTableOutOfRangeFailsTheMountAndLeavesNothingMounted) {
  struct Case {
    const char* name;
    void (*patch)(std::vector<u8>&);
  };
  // The patches edit the header words for the file table: its offset at 0x424 and its size at
  // 0x428. 0x1800001 is one byte more than guest RAM holds, and an offset of size - 4 leaves room
  // for just four bytes of table.
  const Case cases[] = {
      {"size 0", [](std::vector<u8>& iso) { store_be32(iso.data() + 0x428, 0); }},
      {"larger than RAM", [](std::vector<u8>& iso) { store_be32(iso.data() + 0x428, 0x1800001); }},
      {"past the image", [](std::vector<u8>& iso) { store_be32(iso.data() + 0x424, static_cast<u32>(iso.size() - 4)); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(make_test_disc(dir, DiscFormat::kIso, &disc, c.patch));
    testing::internal::CaptureStderr();
    EXPECT_FALSE(mount());
    EXPECT_NE(testing::internal::GetCapturedStderr().find("[DVD] "), std::string::npos);
    u8 b;
    // Offset 0 exists in every one of these images, so a refusal here shows that no image stayed
    // mounted.
    EXPECT_FALSE(dvd_vfs_read_bytes(0, &b, 1));
    EXPECT_EQ(dvd_vfs_file_table_size(), 0u);
  }
  testing::internal::CaptureStderr();
  EXPECT_FALSE(dvd_vfs_init(dir.file("missing.iso").c_str(), &cpu));
  // rfind with position 0 matches only at the start, so the message must begin with the tag.
  EXPECT_EQ(testing::internal::GetCapturedStderr().rfind("[DVD] ", 0), 0u);
}

TEST_F(DvdTest, SdkReadCompletesTheBlockAndQueuesTheCallback) {
  ASSERT_TRUE(mount());
  // The fill patterns make untouched bytes recognisable: 0xCD in the block, 0xEE at the
  // destination.
  std::memset(cpu.ram + (kBlock - GC_RAM_BASE), 0xCD, 96);
  std::memset(cpu.ram + (kDst - GC_RAM_BASE), 0xEE, 80);
  ASSERT_TRUE(dvd_vfs_read_async(kBlock, kDst, 64, disc.data_offset + 5, kCallback));
  // Stays 1 even if the reader thread has already finished, because only completion takes a read
  // off the queue.
  EXPECT_EQ(dvd_vfs_pending_reads(), 1u);
  drain();
  EXPECT_EQ(rd(kBlock + 8), 1u);
  EXPECT_EQ(rd(kBlock + 12), 0u);
  EXPECT_EQ(rd(kBlock + 16), disc.data_offset + 5);
  EXPECT_EQ(rd(kBlock + 20), 64u);
  EXPECT_EQ(rd(kBlock + 24), kDst);
  EXPECT_EQ(rd(kBlock + 28), 64u);
  EXPECT_EQ(rd(kBlock + 32), 64u);
  EXPECT_EQ(rd(kBlock + 40), kCallback);
  // Words inside the block (0, 4, 36, 44) and beyond it (48, 92) that completion must leave alone.
  for (u32 w : {0u, 4u, 36u, 44u, 48u, 92u}) EXPECT_EQ(rd(kBlock + w), 0xCDCDCDCDu) << w;
  for (u32 i = 0; i < 64; ++i) ASSERT_EQ(ram(kDst)[i], data_byte(5 + i)) << i;
  EXPECT_EQ(ram(kDst)[64], 0xEE);
  ASSERT_EQ(hle_callbacks_queued(), 1u);
  // The entry at head is the oldest one. Its r3 carries the byte count and r4 the block address.
  const HleCallback& c = hle_callback_ring.entries[hle_callback_ring.head];
  EXPECT_EQ(c.function, kCallback);
  EXPECT_EQ(c.r3, 64u);
  EXPECT_EQ(c.r4, kBlock);
}

TEST_F(DvdTest, FailedAndEmptyReads) {
  ASSERT_TRUE(mount());
  std::memset(cpu.ram + (kDst - GC_RAM_BASE), 0xEE, 64);
  // Past the end of the image: error state, counts 0, nothing copied.
  ASSERT_TRUE(dvd_vfs_read_async(kBlock, kDst, 32, disc.image_size - 16, kCallback));
  // Length 0: success with counts 0 and callback argument 0.
  ASSERT_TRUE(dvd_vfs_read_async(kBlock + 0x40, kDst, 0, disc.data_offset, kCallback));
  // Destination outside RAM at completion time: error.
  ASSERT_TRUE(dvd_vfs_read_async(kBlock + 0x80, 0x81800000u - 8, 16, disc.data_offset, kCallback));
  // The three reads were all accepted when queued; their failures show up only now, in the blocks
  // and callback arguments.
  drain();
  EXPECT_EQ(rd(kBlock + 12), 0xFFFFFFFFu);
  EXPECT_EQ(rd(kBlock + 28), 0u);
  EXPECT_EQ(rd(kBlock + 32), 0u);
  // Covers the out-of-range read and the empty one, which both name kDst as their destination.
  for (u32 i = 0; i < 64; ++i) ASSERT_EQ(ram(kDst)[i], 0xEE) << i;
  EXPECT_EQ(rd(kBlock + 0x40 + 12), 0u);
  EXPECT_EQ(rd(kBlock + 0x40 + 28), 0u);
  EXPECT_EQ(rd(kBlock + 0x80 + 12), 0xFFFFFFFFu);
  ASSERT_EQ(hle_callbacks_queued(), 3u);
  const u32 h = hle_callback_ring.head;
  EXPECT_EQ(hle_callback_ring.entries[h].r3, 0xFFFFFFFFu);
  // Ring indexes wrap, so with the head at 127 the next entry is (127 + 1) % 128 = 0. The entries
  // follow the order in which the reads were queued.
  EXPECT_EQ(hle_callback_ring.entries[(h + 1) % 128].r3, 0u);
  EXPECT_EQ(hle_callback_ring.entries[(h + 2) % 128].r3, 0xFFFFFFFFu);
  // One byte over the limit is refused by the call itself, so there is no completion and no
  // callback.
  EXPECT_FALSE(dvd_vfs_read_async(kBlock, kDst, kDvdMaxReadLength + 1, 0, 0));
}

// A cut image file: the DOL and the file table are intact, the data file is
// not. Its reads fail as before, and the first one says why, once.
TEST_F(DvdTest, ReadPastTheEndOfACutImageIsReportedOnce) {
  struct Case {
    DiscFormat format;
    const char* name;
  };
  for (const Case c : {Case{DiscFormat::kIso, "iso"}, Case{DiscFormat::kCiso, "ciso"}}) {
    SCOPED_TRACE(c.name);
    // SetUp runs once per test, not per image, so the state left by the previous image is cleared
    // here.
    dvd_vfs_test_reset();
    hle_callbacks_test_reset();
    ASSERT_TRUE(make_test_disc(dir, c.format, &disc));
    std::vector<u8> file;
    ASSERT_TRUE(test_read_file(disc.path, &file));
    // ISO: cut 4 KiB into the data file; CISO: cut into its last stored
    // block, which holds the end of the data file (the last file on the disc).
    const u64 keep = c.format == DiscFormat::kIso ? disc.data_offset + 0x1000u : file.size() - 0x8000u + 0x100u;
    // Makes sure the cut really shortens the file.
    ASSERT_LT(keep, file.size());
    ASSERT_TRUE(test_write_file(disc.path, file.data(), keep));
    ASSERT_TRUE(mount());

    // The last 0x100 bytes of the data file, 0x11F00 into it. The cut ISO keeps only the first
    // 0x1000 bytes of that file.
    const u64 tail = disc.data_offset + kDataFileSize - 0x100;
    testing::internal::CaptureStderr();
    ASSERT_TRUE(dvd_vfs_read_async(kBlock, kDst, 0x100, tail, 0));
    ASSERT_TRUE(dvd_vfs_read_async(kBlock + 0x40, kDst, 0x80, tail + 0x80, 0));
    ASSERT_TRUE(dvd_vfs_read_async(kBlock + 0x80, kDst, 32, disc.data_offset, 0));  // still inside the file
    drain();
    u8 buf[16];
    // The synchronous read fails on the same range and must not add a second message.
    EXPECT_FALSE(dvd_vfs_read_bytes(tail, buf, sizeof buf));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(rd(kBlock + 12), 0xFFFFFFFFu);
    EXPECT_EQ(rd(kBlock + 0x40 + 12), 0xFFFFFFFFu);
    EXPECT_EQ(rd(kBlock + 0x80 + 12), 0u);
    char line[256];
    // The message describes the first failing request, 256 bytes at tail, and gives the length of
    // the file as cut.
    std::snprintf(line, sizeof line,
                  "[DVD] Read of 256 bytes at disc offset 0x%llX lies past the end of the disc image (a file of "
                  "%llu bytes): the image is truncated.",
                  static_cast<unsigned long long>(tail), static_cast<unsigned long long>(keep));
    EXPECT_EQ(err.find(line), 0u) << err;
    // A single newline means that the three failing reads together produced one line.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  }
}

// Failures that are not a cut image say nothing.
TEST_F(DvdTest, OtherReadFailuresAreNotCalledTruncation) {
  ASSERT_TRUE(mount());
  testing::internal::CaptureStderr();
  ASSERT_TRUE(dvd_vfs_read_async(kBlock, 0x81800000u - 8, 16, disc.data_offset, 0));  // outside RAM
  drain();
  u8 buf[8];
  // The same disc range reads well, so the destination is the only reason for the failure above.
  EXPECT_TRUE(dvd_vfs_read_bytes(disc.data_offset, buf, sizeof buf));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(rd(kBlock + 12), 0xFFFFFFFFu);
}

TEST_F(DvdTest, SixteenPendingRefuseTheSeventeenthWhileSynchronousReadsWork) {
  ASSERT_TRUE(mount());
  // All sixteen share one command block, which does no harm as only the data is checked: one byte
  // each, to consecutive addresses.
  for (u32 i = 0; i < 16; ++i) ASSERT_TRUE(dvd_vfs_read_async(kBlock, kDst + i, 1, disc.data_offset + i, 0)) << i;
  EXPECT_EQ(dvd_vfs_pending_reads(), 16u);
  // Refused even if the reader thread has finished some reads, since a place is freed only by
  // completion.
  EXPECT_FALSE(dvd_vfs_read_async(kBlock, kDst, 32, disc.data_offset, 0));
  u8 buf[32];
  // Synchronous reads do not go through the queue, so a full one does not stop them.
  EXPECT_TRUE(dvd_vfs_read_bytes(disc.data_offset, buf, sizeof buf));
  EXPECT_EQ(buf[31], data_byte(31));
  wait_finished(16);
  EXPECT_EQ(dvd_vfs_pending_reads(), 16u);  // finished, not yet completed
  dvd_vfs_complete_reads(&cpu);
  EXPECT_EQ(dvd_vfs_pending_reads(), 0u);
  for (u32 i = 0; i < 16; ++i) EXPECT_EQ(ram(kDst)[i], data_byte(i)) << i;
  EXPECT_TRUE(dvd_vfs_read_async(kBlock, kDst, 32, disc.data_offset, 0));
}

TEST_F(DvdTest, AFullCallbackRingHoldsCompletionInOrder) {
  ASSERT_TRUE(mount());
  for (u32 i = 0; i < kHleCallbackRingSize; ++i) ASSERT_TRUE(hle_callbacks_enqueue(0x80001000, i, 0));
  ASSERT_TRUE(dvd_vfs_read_async(kBlock, kDst, 8, disc.data_offset, kCallback));
  ASSERT_TRUE(dvd_vfs_read_async(kBlock + 0x40, kDst + 8, 8, disc.data_offset + 8, 0));  // no callback
  // Both state words are preset to 1, so a later 0 proves that completion wrote them.
  guest_poke32(&cpu, kBlock + 12, 1);
  guest_poke32(&cpu, kBlock + 0x40 + 12, 1);
  wait_finished(2);
  dvd_vfs_complete_reads(&cpu);
  EXPECT_EQ(dvd_vfs_pending_reads(), 2u);  // the second waits behind the first
  EXPECT_EQ(rd(kBlock + 12), 1u);
  EXPECT_EQ(rd(kBlock + 0x40 + 12), 1u);
  // One callback leaves the ring.
  hle_callback_ring.head = (hle_callback_ring.head + 1) % kHleCallbackRingSize;
  // Head and count must change together, as the ring's fill is judged by the count.
  --hle_callback_ring.count;
  dvd_vfs_complete_reads(&cpu);
  EXPECT_EQ(dvd_vfs_pending_reads(), 0u);
  EXPECT_EQ(rd(kBlock + 12), 0u);
  EXPECT_EQ(rd(kBlock + 0x40 + 12), 0u);
  EXPECT_EQ(hle_callbacks_queued(), kHleCallbackRingSize);
  // The newest entry is 127 places after the head. With the head at 1, (1 + 127) % 128 is 0, the
  // slot just freed.
  const HleCallback& last = hle_callback_ring.entries[(hle_callback_ring.head + 127) % 128];
  EXPECT_EQ(last.function, kCallback);
  EXPECT_EQ(last.r4, kBlock);
}

struct WatchLog {
  std::vector<std::pair<u32, u32>> calls;
  u8 first_byte = 0;
  const CpuState* cpu = nullptr;
};
void watch(u32 offset, u32 size, void* user) {
  auto* log = static_cast<WatchLog*>(user);
  log->calls.push_back({offset, size});
  // Reads RAM during the call itself: the log would hold the old byte if the watch ran before the
  // copy. The offset counts from the start of RAM, not from the guest base address.
  log->first_byte = log->cpu->ram[offset];
}

TEST_F(DvdTest, CompletionReportsToTheWriteWatchAfterTheCopyAndBreaksAReservation) {
  ASSERT_TRUE(mount());
  WatchLog log;
  log.cpu = &cpu;
  // Block address 0 means there is no command block to fill, which leaves the data range as the
  // one write to report.
  ASSERT_TRUE(dvd_vfs_read_async(0, kDst, 40, disc.data_offset, 0));
  cpu.reserve_valid = 1;
  cpu.reserve_address = kDst + 32;  // granule overlaps the last 8 bytes
  wait_finished(1);
  // Installed once the reader thread is done and before completion, so the single expected call
  // must come from dvd_vfs_complete_reads.
  mem_set_write_watch(watch, &log);
  dvd_vfs_complete_reads(&cpu);
  ASSERT_EQ(log.calls.size(), 1u);
  EXPECT_EQ(log.calls[0].first, kDst - GC_RAM_BASE);
  EXPECT_EQ(log.calls[0].second, 40u);
  EXPECT_EQ(log.first_byte, data_byte(0));  // the bytes were there already
  EXPECT_EQ(cpu.reserve_valid, 0);

  // The read covers bytes 0 to 39 of kDst, so a reservation at byte 64 must survive.
  cpu.reserve_valid = 1;
  cpu.reserve_address = kDst + 64;  // beyond the range
  ASSERT_TRUE(dvd_vfs_read_async(0, kDst, 40, disc.data_offset, 0));
  drain();
  EXPECT_EQ(cpu.reserve_valid, 1);
}

// ---- Drive registers ----

void program_read(CpuState* cpu, u32 disc_offset, u32 dma, u32 len) {
  dvd_vfs_write_reg(cpu, 0x08, 0xA8000000u);
  // The register takes the disc offset in 4-byte units, so offset 0x20 is written as 8. The offset
  // must be a multiple of 4, or the division drops the rest.
  dvd_vfs_write_reg(cpu, 0x0C, disc_offset / 4);
  dvd_vfs_write_reg(cpu, 0x14, dma);
  // This only loads the registers; the caller starts the command by writing 1 to 0x1C.
  dvd_vfs_write_reg(cpu, 0x18, len);
}

TEST_F(DvdTest, DriveReadRaisesTheDriveInterruptWhenItCompletes) {
  ASSERT_TRUE(mount());
  std::memset(cpu.ram + 0x5000, 0xEE, 64);
  dvd_vfs_write_reg(&cpu, 0x00, 0x08);  // transfer-complete mask
  program_read(&cpu, disc.data_offset + 32, 0x5000, 32);
  dvd_vfs_write_reg(&cpu, 0x1C, 1);
  EXPECT_EQ(dvd_vfs_read_reg(&cpu, 0x1C) & 1u, 1u);
  // RAM and the interrupt cause stay unchanged until the drain below, even if the reader thread is
  // already done.
  EXPECT_EQ(cpu.ram[0x5000], 0xEE);
  EXPECT_EQ(pi_cause & kPiCauseDi, 0u);
  // A second start while busy only keeps bit 0; the first command goes on.
  dvd_vfs_write_reg(&cpu, 0x08, 0x12000000u);
  dvd_vfs_write_reg(&cpu, 0x1C, 1);
  EXPECT_EQ(dvd_vfs_pending_reads(), 1u);
  drain();
  for (u32 i = 0; i < 32; ++i) ASSERT_EQ(cpu.ram[0x5000 + i], data_byte(32 + i)) << i;
  EXPECT_EQ(cpu.ram[0x5020], 0xEE);
  // The transfer address moves past the 32 bytes copied (0x5000 + 0x20) and the length counts down
  // to 0.
  EXPECT_EQ(dvd_vfs_read_reg(&cpu, 0x14), 0x5020u);
  EXPECT_EQ(dvd_vfs_read_reg(&cpu, 0x18), 0u);
  EXPECT_EQ(dvd_vfs_read_reg(&cpu, 0x1C) & 1u, 0u);
  // 0x10 reports the finished transfer, next to the 0x08 mask set earlier.
  EXPECT_EQ(dvd_vfs_read_reg(&cpu, 0x00), 0x18u);
  EXPECT_EQ(pi_cause & kPiCauseDi, kPiCauseDi);
  // A drive read signals through the interrupt only and queues no callback.
  EXPECT_EQ(hle_callbacks_queued(), 0u);
  // Writing the interrupt bits clears them; the masks take the written value.
  dvd_vfs_write_reg(&cpu, 0x00, 0x14);
  // 0x14 clears the status bits 0x10 and 0x04. It lacks 0x08, so the mask goes to 0 as well.
  EXPECT_EQ(dvd_vfs_read_reg(&cpu, 0x00), 0u);
  EXPECT_EQ(pi_cause & kPiCauseDi, 0u);
}

TEST_F(DvdTest, DriveCommandsThatEndAtOnce) {
  // Inquiry at 0x1000 with the mask set: reply, status 0x10, cause 0x4.
  dvd_vfs_write_reg(&cpu, 0x00, 0x08);
  dvd_vfs_write_reg(&cpu, 0x08, 0x12000000u);
  dvd_vfs_write_reg(&cpu, 0x14, 0x00001000u);
  dvd_vfs_write_reg(&cpu, 0x18, 0x20);
  testing::internal::CaptureStdout();
  // No disc is mounted in this test: an inquiry is answered within the register write, with no
  // read queued.
  dvd_vfs_write_reg(&cpu, 0x1C, 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "[DVD VFS] DVD Inquiry atendido em RAM=0x80001000\n");
  const u8 reply[9] = {0, 0, 0, 0, 0x20, 0x06, 0x05, 0x26, 0x41};
  EXPECT_EQ(std::memcmp(cpu.ram + 0x1000, reply, 9), 0);
  // The rest of the 0x20 bytes asked for is filled with zeros.
  for (u32 i = 9; i < 32; ++i) EXPECT_EQ(cpu.ram[0x1000 + i], 0) << i;
  EXPECT_EQ(dvd_vfs_read_reg(&cpu, 0x00), 0x18u);
  EXPECT_EQ(dvd_vfs_read_reg(&cpu, 0x14), 0x1020u);
  EXPECT_EQ(dvd_vfs_read_reg(&cpu, 0x1C), 0u);
  EXPECT_EQ(pi_cause & kPiCauseDi, kPiCauseDi);

  struct Case {
    const char* name;
    u32 cmd, dma, len;
  };
  // Address 0x17FFFF0 plus 32 is 0x1800010, 16 bytes past the end of RAM. Each command must fail
  // without queueing a read.
  const Case errors[] = {
      {"unknown command", 0xE0000000u, 0x2000, 32},
      {"read past the end of RAM", 0xA8000000u, 0x17FFFF0, 32},
      {"inquiry at the end of RAM", 0x12000000u, 0x17FFFF0, 32},
  };
  for (const Case& c : errors) {
    SCOPED_TRACE(c.name);
    dvd_vfs_write_reg(&cpu, 0x00, 0x14 | 0x02);  // clear, mask the error bit
    dvd_vfs_write_reg(&cpu, 0x08, c.cmd);
    dvd_vfs_write_reg(&cpu, 0x14, c.dma);
    dvd_vfs_write_reg(&cpu, 0x18, c.len);
    dvd_vfs_write_reg(&cpu, 0x1C, 1);
    // The error bit 0x04 with its mask 0x02; the transfer-complete bit 0x10 stays clear.
    EXPECT_EQ(dvd_vfs_read_reg(&cpu, 0x00), 0x06u);
    EXPECT_EQ(dvd_vfs_read_reg(&cpu, 0x18), 0u);
    // Address and length registers end as after a full transfer, even though the command failed:
    // 0x2000 becomes 0x2020.
    EXPECT_EQ(dvd_vfs_read_reg(&cpu, 0x14), c.dma + c.len);
    EXPECT_EQ(pi_cause & kPiCauseDi, kPiCauseDi);
    EXPECT_EQ(dvd_vfs_pending_reads(), 0u);
  }
  EXPECT_EQ(dvd_vfs_read_reg(&cpu, 0x20), 0u);
}

// ---- Shutdown ----

TEST_F(DvdTest, ShutdownFinishesEveryReadAndRemountWorks) {
  // Repeated because the outcome depends on how far the reader thread has got when shutdown
  // arrives.
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(mount());
    // Empties the ring so that the 12 callbacks expected below belong to this round alone.
    hle_callbacks_test_reset();
    for (u32 i = 0; i < 12; ++i) {
      const u32 b = kBlock + 0x40 * i;
      guest_poke32(&cpu, b + 12, 1);
      ASSERT_TRUE(dvd_vfs_read_async(b, kDst + 0x1000 * i, 0x1000, disc.data_offset + i, kCallback));
    }
    // Odd rounds first complete whatever is ready, so shutdown also meets a partly emptied queue.
    if (round % 2) dvd_vfs_complete_reads(&cpu);
    dvd_vfs_shutdown();
    EXPECT_EQ(dvd_vfs_pending_reads(), 0u);
    EXPECT_EQ(dvd_vfs_finished_reads(), 0u);
    for (u32 i = 0; i < 12; ++i) {
      const u32 state = rd(kBlock + 0x40 * i + 12);
      // A state still at 1 would be a read the guest waits on for ever. Success and failure are
      // both allowed, but data is checked only after success.
      EXPECT_TRUE(state == 0 || state == 0xFFFFFFFFu) << i;
      if (state == 0) {
        EXPECT_EQ(ram(kDst + 0x1000 * i)[0], data_byte(i));
      }
    }
    // Each read leaves one callback, whether it succeeded, failed, or was completed before the
    // shutdown.
    EXPECT_EQ(hle_callbacks_queued(), 12u);
  }
  ASSERT_TRUE(mount());
  ASSERT_TRUE(dvd_vfs_read_async(kBlock, kDst, 16, disc.data_offset, 0));
  drain();
  EXPECT_EQ(rd(kBlock + 12), 0u);
  EXPECT_EQ(ram(kDst)[15], data_byte(15));
}

TEST_F(DvdTest, ShutdownFailsADriveReadAndClearsTheDrive) {
  ASSERT_TRUE(mount());
  dvd_vfs_write_reg(&cpu, 0x00, 0x08);
  program_read(&cpu, disc.data_offset, 0x5000, 32);
  dvd_vfs_write_reg(&cpu, 0x1C, 1);
  // Nothing has called dvd_vfs_complete_reads, so the drive is still busy here, whatever the
  // reader thread has done.
  dvd_vfs_shutdown();
  EXPECT_EQ(dvd_drive.busy, 0);
  EXPECT_EQ(dvd_vfs_read_reg(&cpu, 0x00), 0u);
  EXPECT_EQ(dvd_vfs_read_reg(&cpu, 0x1C), 0u);
  // The transfer-complete mask was set, yet shutdown raises no drive interrupt for the abandoned
  // read.
  EXPECT_EQ(pi_cause & kPiCauseDi, 0u);
}

}  // namespace
