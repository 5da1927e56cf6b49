// A CPU record with 24 MiB of zeroed guest RAM and every device module of
// the replacement table, callback ring and processor interface back in its
// start-up state; plus the doubles that stand in for the subsystems those
// modules call (linked with --wrap, see CMakeLists.txt).
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cpu/cpu_state.h"
#include "cpu/device_links.h"
#include "cpu/dispatch.h"
#include "cpu/host_thread.h"
#include "devices/guest_ram.h"
#include "devices/hle_callbacks.h"
#include "devices/pi.h"
#include "devices/replacement_table.h"

// What the wrapped subsystem routines saw and will answer.
struct SubsystemDoubles {
  bool dvd_accept = true;
  u32 dvd_pending = 0;
  u32 dvd_calls = 0;
  u32 dvd_block = 0, dvd_dst = 0, dvd_len = 0, dvd_callback = 0;
  u64 dvd_offset = 0;
  bool dvd_raw = true;
  const HostPadState* pads_seen = nullptr;
  u32 pad_address = 0;
  u32 pad_mask = 0;
  std::vector<u32> card_pcs;
  bool floor_accepts = false;
};
extern SubsystemDoubles doubles;

constexpr u32 kRamEnd = GC_RAM_BASE + GC_RAM_SIZE;

class DevicesTest : public ::testing::Test {
 protected:
  CpuState cpu;

  void SetUp() override {
    ASSERT_TRUE(cpu_init(&cpu));
    replacement_test_reset();
    hle_callbacks_test_reset();
    pi_test_reset();
    host_thread_state_reset();
    dispatch_test_reset();
    std::memset(vi_regs, 0, sizeof vi_regs);
    std::memset(host_pads, 0, sizeof host_pads);
    pi_fifo = {};
    doubles = SubsystemDoubles{};
  }
  void TearDown() override { cpu_release(&cpu); }

  u32 rd(u32 address) const { return guest_peek32(&cpu, address); }
  void wr(u32 address, u32 value) { guest_poke32(&cpu, address, value); }
};

// Runs f with standard output captured and returns what it printed.
template <typename F>
std::string stdout_of(F f) {
  ::testing::internal::CaptureStdout();
  f();
  std::fflush(stdout);
  return ::testing::internal::GetCapturedStdout();
}

inline int count_of(const std::string& text, const std::string& needle) {
  int n = 0;
  for (size_t p = text.find(needle); p != std::string::npos; p = text.find(needle, p + 1)) ++n;
  return n;
}
