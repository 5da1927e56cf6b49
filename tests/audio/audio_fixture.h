// Fixture of the audio device tests: a CPU record with 24 MiB of RAM and the
// real memory-mapped I/O router, every audio device reset, and a recording
// stand-in for the SDL output.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "cpu/cpu_state.h"
#include "cpu/device_links.h"
#include "cpu/frame_links.h"
#include "cpu/mem.h"
#include "cpu/mmio.h"
#include "devices/ai.h"
#include "devices/ai_output.h"
#include "devices/ax.h"
#include "devices/dsp.h"
#include "shared/bytes.h"

struct FakeOutput {
  bool open = true;
  u32 queued_override = 0;  // non-zero: the queued size the device reports
  u32 lump = 0;             // non-zero: the stream hands its output over in whole lumps of this size
  std::vector<u32> created_rates;
  int frees = 0;
  u64 put_bytes = 0;
  std::vector<u8> stream;   // put but not yet taken
  std::vector<u8> queued;   // handed to the device
  std::vector<bool> pauses; // device_pause calls, in order
};
extern FakeOutput fake_output;
extern u32 double_retrace_count;

class AudioTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  u8* ram(u32 address) { return cpu.ram + (address & 0x1FFFFFFFu); }
  void put16(u32 address, u16 v) { store_be16(ram(address), v); }
  void put32(u32 address, u32 v) { store_be32(ram(address), v); }
  u16 get16(u32 address) { return load_be16(ram(address)); }
  u32 get32(u32 address) { return load_be32(ram(address)); }
  void put_words(u32 address, const std::vector<u16>& words) {
    for (size_t i = 0; i < words.size(); ++i) put16(address + 2 * static_cast<u32>(i), words[i]);
  }
  // Guest accesses of the device blocks through the accessors and router.
  u32 reg_read32(u32 address) { return mem_read32(&cpu, address); }
  u16 reg_read16(u32 address) { return mem_read16(&cpu, address); }
  void reg_write32(u32 address, u32 v) { mem_write32(&cpu, address, v); }
  void reg_write16(u32 address, u16 v) { mem_write16(&cpu, address, v); }

  CpuState cpu;
};
