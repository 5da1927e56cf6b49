// A disc read end to end through the built-in guest program's translation:
// the guest routine at GUEST_DVD_READ_AND_WAIT calls the SDK read by bctrl
// (served by the replacement table), then waits with MSR.EE set until the
// disc-read callback, started from the callback ring, clears its flag. The
// host loop runs the frame runner's device steps between slices. The same
// read is made from an ISO, a CISO and an RVZ image.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "cpu/dispatch.h"
#include "cpu/exceptions.h"
#include "devices/dvd_vfs.h"
#include "devices/guest_ram.h"
#include "devices/hle_callbacks.h"
#include "devices/pi.h"
#include "devices/replacement_table.h"
#include "guest/guest_addresses.h"
#include "shell/dol_loader.h"
#include "shell/run_guest/run_guest.h"
#include "tests/dvd/dvd_fixture.h"

namespace {

constexpr u32 kBlock = 0x81300000;
constexpr u32 kDst = 0x81310000;
constexpr u32 kFlagBase = 0x81100000;
constexpr u32 kLength = 0x2345;
constexpr u32 kFileOffset = 0x1003;

struct Case {
  const char* name;
  DiscFormat format;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class DvdGuestTest : public ::testing::TestWithParam<Case> {};

TEST_P(DvdGuestTest, SdkReadThroughTheGuestRoutineRunsItsCallback) {
  ScratchDir dir;
  TestDisc disc;
  ASSERT_TRUE(make_test_disc(dir, GetParam().format, &disc));
  CpuState cpu;
  pi_test_reset();
  hle_callbacks_test_reset();
  replacement_test_reset();
  dvd_vfs_test_reset();
  ASSERT_TRUE(run_guest_init(&cpu));
  testing::internal::CaptureStdout();
  ASSERT_TRUE(dol_load(KORVANE_TEST_GUEST_DOL, &cpu));
  ASSERT_TRUE(dvd_vfs_init(disc.path.c_str(), &cpu));
  testing::internal::GetCapturedStdout();

  std::memset(cpu.ram + (kBlock - GC_RAM_BASE), 0xCD, 96);
  // The record's handler, called by the callback, touches the floating-point unit.
  guest_poke32(&cpu, kBlock + GUEST_DVD_RECORD_HANDLER_OFFSET, GUEST_DVD_RECORD_HANDLER_FP);
  std::memset(cpu.ram + (kDst - GC_RAM_BASE), 0xEE, kLength + 64);
  cpu.msr = MSR_FP;  // the routine enables external interrupts itself
  cpu.gpr[1] = 0x81010000;
  cpu.gpr[13] = kFlagBase;
  cpu.gpr[3] = kBlock;
  cpu.gpr[4] = kDst;
  cpu.gpr[5] = kLength;
  cpu.gpr[6] = disc.data_offset + kFileOffset;
  cpu.gpr[7] = GUEST_DVD_CALLBACK;
  cpu.pc = GUEST_DVD_READ_AND_WAIT;
  cpu.lr = GUEST_EXIT;

  testing::internal::CaptureStdout();
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  u32 slices = 0;
  while (cpu.pc != GUEST_EXIT && std::chrono::steady_clock::now() < end) {
    dvd_vfs_complete_reads(&cpu);
    deliver_external_interrupt(&cpu);
    hle_callbacks_dispatch(&cpu);
    if (!platform_execute_cpu_slice(&cpu)) {
      ASSERT_TRUE(cpu.exception != 0 && handle_guest_exception(&cpu)) << "stopped at 0x" << std::hex << cpu.pc;
    }
    ++slices;
  }
  const std::string log = testing::internal::GetCapturedStdout();
  ASSERT_EQ(cpu.pc, u32{GUEST_EXIT}) << "still at 0x" << std::hex << cpu.pc << " after " << std::dec << slices;
  EXPECT_NE(log.find("[DVD queued #1]"), std::string::npos);

  EXPECT_EQ(cpu.gpr[3], 1u);  // the SDK read accepted the request
  EXPECT_NE(cpu.msr & MSR_EE, 0u);
  EXPECT_FALSE(hle_callback_in_progress());
  EXPECT_EQ(hle_callbacks_queued(), 0u);
  EXPECT_EQ(dvd_vfs_pending_reads(), 0u);
  EXPECT_EQ(guest_peek32(&cpu, kFlagBase - GUEST_DVD_CALLBACK_FLAG_BACK), 0u);
  // Command block: done, counts, and the words beyond its 48 bytes untouched.
  EXPECT_EQ(guest_peek32(&cpu, kBlock + 8), 1u);
  EXPECT_EQ(guest_peek32(&cpu, kBlock + 12), 0u);
  EXPECT_EQ(guest_peek32(&cpu, kBlock + 16), disc.data_offset + kFileOffset);
  EXPECT_EQ(guest_peek32(&cpu, kBlock + 20), kLength);
  EXPECT_EQ(guest_peek32(&cpu, kBlock + 24), kDst);
  EXPECT_EQ(guest_peek32(&cpu, kBlock + 28), kLength);
  EXPECT_EQ(guest_peek32(&cpu, kBlock + 32), kLength);
  EXPECT_EQ(guest_peek32(&cpu, kBlock + 40), u32{GUEST_DVD_CALLBACK});
  for (u32 off = 48; off < 96; off += 4) {
    if (off != GUEST_DVD_RECORD_HANDLER_OFFSET) {
      EXPECT_EQ(guest_peek32(&cpu, kBlock + off), 0xCDCDCDCDu) << off;
    }
  }
  EXPECT_EQ(guest_peek32(&cpu, kBlock + GUEST_DVD_RECORD_HANDLER_OFFSET), u32{GUEST_DVD_RECORD_HANDLER_FP});
  // The callback's arguments as the guest saw them.
  EXPECT_EQ(guest_peek32(&cpu, GUEST_RESULTS + 4 * GUEST_RESULT_DVD_CALLBACK_R3_WORD), kLength);
  EXPECT_EQ(guest_peek32(&cpu, GUEST_RESULTS + 4 * GUEST_RESULT_DVD_CALLBACK_R4_WORD), kBlock);
  EXPECT_EQ(guest_peek32(&cpu, GUEST_RESULTS + 4 * GUEST_RESULT_DVD_HANDLER_WORD), kBlock);  // the handler ran
  // The bytes, and nothing after them.
  const u8* p = cpu.ram + (kDst - GC_RAM_BASE);
  for (u32 i = 0; i < kLength; ++i) ASSERT_EQ(p[i], data_byte(kFileOffset + i)) << i;
  EXPECT_EQ(p[kLength], 0xEE);

  dvd_vfs_test_reset();
  cpu_release(&cpu);
}

INSTANTIATE_TEST_SUITE_P(Images, DvdGuestTest,
                         ::testing::Values(Case{"iso", DiscFormat::kIso}, Case{"ciso", DiscFormat::kCiso},
                                           Case{"rvz", DiscFormat::kRvz}),
                         [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

}  // namespace
