// The self-test's pieces one by one: the contract routines, the inline CPU-
// core groups (each after the groups it follows), the FIFO helpers' byte
// streams and the fixture files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "cpu/cpu_state.h"
#include "cpu/device_links.h"
#include "cpu/exceptions.h"
#include "cpu/mem.h"
#include "devices/ax.h"
#include "devices/dvd_vfs.h"
#include "diagnostics/self_test.h"
#include "guest/guest_addresses.h"
#include "shared/disc_image.h"

namespace {

// ---- Contracts ----
TEST(SelfTestContracts, FrameTiming) { EXPECT_EQ(frame_timing_contracts(), 0); }
TEST(SelfTestContracts, KeyboardMultiplayer) { EXPECT_EQ(keyboard_multiplayer_contracts(), 0); }
TEST(SelfTestContracts, GeneratedFloat) { EXPECT_EQ(generated_float_contracts(), 0); }
TEST(SelfTestContracts, FpGuard) { EXPECT_EQ(fp_guard_contracts(), 0); }
TEST(SelfTestContracts, ScalarMemory) { EXPECT_EQ(scalar_memory_contracts(), 0); }

TEST(SelfTestContracts, NoKeyDownReleasesEveryPortEvenWithShift) {
  u8 keys[512] = {};
  HostPadState pads[4];
  std::memset(pads, 0x5A, sizeof pads);
  const HostPadState first = pads[0];
  keys[229] = 1;  // right shift alone
  EXPECT_FALSE(input_map_extra_keys(keys, true, pads));
  EXPECT_EQ(std::memcmp(&pads[0], &first, sizeof first), 0);
  for (int port = 1; port <= 3; ++port) {
    EXPECT_EQ(pads[port].connected, 1);
    EXPECT_EQ(pads[port].buttons, 0);
    EXPECT_EQ(pads[port].stick_x, 0);
  }
}

TEST(SelfTestContracts, WithoutFocusNoExtraKeyCounts) {
  u8 keys[512] = {};
  keys[37] = keys[225] = 1;
  HostPadState pads[4] = {};
  EXPECT_FALSE(input_map_extra_keys(keys, false, pads));
  EXPECT_EQ(pads[2].buttons, 0);
  EXPECT_EQ(pads[2].connected, 1);
}

TEST(SelfTestContracts, GuardWithMachineCheckKeepsOnlyMachineCheck) {
  CpuState cpu;
  std::memset(&cpu, 0, sizeof cpu);
  cpu.msr = 0x9032;
  EXPECT_FALSE(ppc_fp_available(&cpu, 0x8024BC48u));
  EXPECT_EQ(cpu.msr, 0x1000u);
  EXPECT_EQ(cpu.srr1, 0x9032u);
  EXPECT_EQ(cpu.srr0, 0x8024BC48u);
  EXPECT_EQ(cpu.pc, 0x800u);
}

u32 g_watch_offset = 0xFFFFFFFFu;
void record_offset(u32 offset, u32 size, void* user) {
  g_watch_offset = offset;
  journal_write_watch(offset, size, user);
}

// The uncached mirror reaches the same RAM: the watch sees the RAM offset.
TEST(SelfTestContracts, MirrorStoreReportsRamOffsetToTheWatch) {
  std::vector<u8> ram(0x200);
  CpuState cpu;
  std::memset(&cpu, 0, sizeof cpu);
  cpu.ram = ram.data();
  cpu.ram_size = static_cast<u32>(ram.size());
  u32 bytes = 0;
  mem_set_write_watch(record_offset, &bytes);
  mem_write32(&cpu, 0xC0000100u, 0xDEADBEEFu);
  mem_set_write_watch(nullptr, nullptr);
  EXPECT_EQ(g_watch_offset, 0x100u);
  EXPECT_EQ(bytes, 4u);
  EXPECT_EQ(ram[0x100], 0xDE);
}

// ---- CPU-core groups: each case runs the groups before it first ----
using Group = int (*)(SelfTest*);
constexpr Group kGroups[] = {self_test_group_ram_aliases,   self_test_group_fpu_context,  self_test_group_locked_cache,
                             self_test_group_paired_memory, self_test_group_paired_arith,
                             self_test_group_dispatcher_saving, self_test_group_audio_dma,
                             self_test_group_guest_callback};

SelfTest g_st;

// after, when given, looks at the CPU the last group left.
void run_groups_through(size_t last, void (*after)(CpuState*) = nullptr) {
  std::memset(static_cast<void*>(&g_st), 0, sizeof g_st);
  ASSERT_TRUE(self_test_prepare_cpu(&g_st));
  for (size_t i = 0; i <= last; ++i) ASSERT_EQ(kGroups[i](&g_st), 0) << "group " << i + 1;
  if (after) after(&g_st.cpu);
  cpu_release(&g_st.cpu);
}

TEST(SelfTestGroups, RamAliases) { run_groups_through(0); }
TEST(SelfTestGroups, FpuContext) { run_groups_through(1); }
TEST(SelfTestGroups, LockedCache) { run_groups_through(2); }
TEST(SelfTestGroups, PairedMemory) { run_groups_through(3); }
TEST(SelfTestGroups, PairedArithmetic) { run_groups_through(4); }
TEST(SelfTestGroups, Dispatcher) { run_groups_through(5); }
// Group 7 starts from the copy taken before group 6 and reads back the word
// group 1 wrote, so it runs after the CPU-core groups.
TEST(SelfTestGroups, AudioInterfaceDspAndAramDma) { run_groups_through(6); }

// Group 8: the disc-read callback calls the record handler at +0x38 and
// neither uses floating point, so the callback, entered with MSR.FP clear,
// runs to its return without the floating-point-unavailable exception.
TEST(SelfTestGroups, GuestCallback) {
  run_groups_through(7, [](CpuState* cpu) {
    EXPECT_EQ(mem_read32(cpu, GUEST_RESULTS + 4 * GUEST_RESULT_DVD_CALLBACK_R3_WORD), 64u);
    EXPECT_EQ(mem_read32(cpu, GUEST_RESULTS + 4 * GUEST_RESULT_DVD_HANDLER_WORD), 0x80001000u);  // the handler ran
    EXPECT_EQ(cpu->exception, 0u);
  });
}

// The device groups with fixture files, each case in a folder of its own.
class SelfTestDeviceGroups : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("korvane_selftest_devices_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir_);
    before_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
    std::memset(static_cast<void*>(&g_st), 0, sizeof g_st);
    ASSERT_TRUE(self_test_prepare_cpu(&g_st));
  }
  void TearDown() override {
    dvd_vfs_shutdown();
    cpu_release(&g_st.cpu);
    EXPECT_TRUE(std::filesystem::is_empty(dir_)) << "a fixture file was left behind";
    std::filesystem::current_path(before_);
    std::filesystem::remove_all(dir_);
  }
  std::filesystem::path dir_, before_;
};

// Groups 10 and 12 need only a prepared CPU. The AX group installs the
// fixture's coefficient table only while it runs.
TEST_F(SelfTestDeviceGroups, AxMixerAndTruncatedDol) {
  ax_hle_test_reset();
  ax_mixer.coef[5] = 77;
  EXPECT_EQ(self_test_group_ax_mixer(&g_st), 0);
  EXPECT_FALSE(ax_mixer.coef_loaded);
  EXPECT_EQ(ax_mixer.coef[5], 77);
  EXPECT_EQ(self_test_group_truncated_dol(&g_st), 0);
}

// Group 11 runs the disc-read callback on the state group 8 leaves.
TEST_F(SelfTestDeviceGroups, DvdAfterTheCallbackGroup) {
  for (size_t i = 0; i < std::size(kGroups); ++i) ASSERT_EQ(kGroups[i](&g_st), 0) << "group " << i + 1;
  EXPECT_EQ(self_test_group_ax_mixer(&g_st), 0);
  EXPECT_EQ(self_test_group_dvd(&g_st), 0);
  // The callback the SDK read queued called the record's handler.
  EXPECT_EQ(mem_read32(&g_st.cpu, GUEST_RESULTS + 4 * GUEST_RESULT_DVD_HANDLER_WORD), 0x80003000u);
}

// Groups rely on what earlier ones leave: group 4 without group 2 (which
// enables paired singles in HID2) fails its first check with its FAIL line.
TEST(SelfTestGroups, PairedMemoryWithoutFpuGroupFailsWithItsLine) {
  std::memset(static_cast<void*>(&g_st), 0, sizeof g_st);
  ASSERT_TRUE(self_test_prepare_cpu(&g_st));
  testing::internal::CaptureStderr();
  const int result = self_test_group_paired_memory(&g_st);
  const std::string err = testing::internal::GetCapturedStderr();
  cpu_release(&g_st.cpu);
  EXPECT_EQ(result, 1);
  EXPECT_EQ(err, "FAIL line 821: ppc_psq_load_inline(&cpu,2,0x80008000u,true,2,false,0x800034C0u)\n");
}

// ---- FIFO helpers ----
struct Captured {
  std::vector<u8> bytes;
  std::vector<u32> addresses;
} g_fifo;

void capture_write(CpuState*, u32 address, u64 value, u8 size) {
  for (int i = size - 1; i >= 0; --i) g_fifo.bytes.push_back(static_cast<u8>(value >> (8 * i)));
  g_fifo.addresses.push_back(address);
}

CpuState capture_cpu() {
  CpuState cpu;
  std::memset(&cpu, 0, sizeof cpu);
  cpu.mmio_write_fn = capture_write;
  g_fifo = {};
  return cpu;
}

TEST(SelfTestFifo, HelpersEmitTheCommandBytesBigEndian) {
  struct Case {
    void (*emit)(CpuState*);
    std::vector<u8> bytes;
  };
  const Case cases[] = {
      {[](CpuState* c) { fifo_test_bp(c, 0x52, 0x4000); }, {0x61, 0x52, 0x00, 0x40, 0x00}},
      {[](CpuState* c) { fifo_test_xf(c, 0x100C, 0xFF00FF); }, {0x10, 0x00, 0x00, 0x10, 0x0C, 0x00, 0xFF, 0x00, 0xFF}},
      {[](CpuState* c) { fifo_test_cp(c, 0x50, 0x12345678); }, {0x08, 0x50, 0x12, 0x34, 0x56, 0x78}},
      {[](CpuState* c) { fifo_test_bp(c, 0xFE, 0xFFFFFF); }, {0x61, 0xFE, 0xFF, 0xFF, 0xFF}},
      {[](CpuState* c) { fifo_test_write(c, 0xABCD, 2); }, {0xAB, 0xCD}},
      {[](CpuState* c) { fifo_test_vertex(c, 1.0f, -2.0f); },
       {0x3F, 0x80, 0x00, 0x00, 0xC0, 0x00, 0x00, 0x00, 0xFF, 0x00, 0x00, 0xFF}},
  };
  for (const Case& c : cases) {
    CpuState cpu = capture_cpu();
    c.emit(&cpu);
    EXPECT_EQ(g_fifo.bytes, c.bytes);
    for (u32 a : g_fifo.addresses) EXPECT_TRUE(a == 0xCC008000u || a == 0xCC008004u);
  }
}

// ---- Fixture files ----
class SelfTestFixtures : public testing::Test {
 protected:
  void SetUp() override {
    old_ = std::filesystem::current_path();
    dir_ = std::filesystem::temp_directory_path() / ("korvane_selftest_" + std::to_string(getpid()) + "_" +
                                                     testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    std::filesystem::current_path(dir_);
  }
  void TearDown() override {
    std::filesystem::current_path(old_);
    std::filesystem::remove_all(dir_);
  }
  std::filesystem::path old_, dir_;
};

TEST_F(SelfTestFixtures, CisoReadsBlockZeroThenZerosAndTheTruncatedStateFails) {
  char err[256] = {};
  ASSERT_TRUE(fixture_write_ciso(false));
  EXPECT_EQ(std::filesystem::file_size(kFixtureCiso), 34816u);
  DiscImage* img = disc_image_open(kFixtureCiso, err, sizeof err);
  ASSERT_NE(img, nullptr) << err;
  u8 got[32];
  ASSERT_TRUE(disc_image_read(img, 2032, got, sizeof got));
  for (int i = 0; i < 32; ++i) EXPECT_EQ(got[i], i < 16 ? i + 1 : 0) << i;
  u8 table[8];
  ASSERT_TRUE(disc_image_read(img, 0x424, table, sizeof table));
  EXPECT_EQ(std::memcmp(table, "\x00\x00\x06\x00\x00\x00\x00\x01", 8), 0);
  disc_image_close(img);

  ASSERT_TRUE(fixture_write_ciso(true));
  EXPECT_EQ(std::filesystem::file_size(kFixtureCiso), 34816u);
  img = disc_image_open(kFixtureCiso, err, sizeof err);
  ASSERT_NE(img, nullptr) << err;  // the header is sound; only the read past block 0 fails
  EXPECT_FALSE(disc_image_read(img, 2032, got, sizeof got));
  EXPECT_TRUE(disc_image_read(img, 2032, got, 16));
  disc_image_close(img);
}

TEST_F(SelfTestFixtures, CoefficientsAndTruncatedDol) {
  ASSERT_TRUE(fixture_write_coefficients());
  ASSERT_TRUE(fixture_write_truncated_dol());
  std::FILE* f = std::fopen(kFixtureCoefficients, "rb");
  ASSERT_NE(f, nullptr);
  std::vector<u8> c(4097);
  EXPECT_EQ(std::fread(c.data(), 1, c.size(), f), 4096u);
  std::fclose(f);
  for (u32 i = 0; i < 2048; ++i) {
    const u16 v = static_cast<u16>(c[2 * i] << 8 | c[2 * i + 1]);
    EXPECT_EQ(v, (i % 4 == 1 || i % 4 == 2) ? 0x4000 : 0) << i;
  }
  EXPECT_EQ(std::filesystem::file_size(kFixtureTruncatedDol), 3u);
}

// A fixture that cannot be written is reported by its writer, not discovered
// by a later unrelated check.
TEST_F(SelfTestFixtures, UnwritableFixtureReportsFailure) {
  std::filesystem::create_directory(kFixtureCiso);
  std::filesystem::create_directory(kFixtureCoefficients);
  std::filesystem::create_directory(kFixtureTruncatedDol);
  EXPECT_FALSE(fixture_write_ciso(false));
  EXPECT_FALSE(fixture_write_coefficients());
  EXPECT_FALSE(fixture_write_truncated_dol());
}

}  // namespace
