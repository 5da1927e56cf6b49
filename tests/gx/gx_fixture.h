// Fixture and command builders shared by the GX tests: a CPU record with
// guest RAM, the GX pipe initialised from its starting state, and helpers
// that write command bytes the way the game does (through the write-gather
// pipe).
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "cpu/cpu_state.h"
#include "cpu/device_links.h"
#include "cpu/frame_links.h"
#include "cpu/host_thread.h"
#include "cpu/runtime_switches.h"
#include "gx/gx.h"
#include "gx/front/gx_pipe.h"
#include "gx/front/gx_state.h"
#include "shared/bytes.h"
#include "tests/gx/gx_doubles.h"

using Bytes = std::vector<u8>;

inline void put8(Bytes& s, u32 v) { s.push_back(static_cast<u8>(v)); }
inline void put16(Bytes& s, u32 v) {
  put8(s, v >> 8);
  put8(s, v);
}
inline void put24(Bytes& s, u32 v) {
  put8(s, v >> 16);
  put16(s, v);
}
inline void put32(Bytes& s, u32 v) {
  put16(s, v >> 16);
  put16(s, v);
}

inline void cp_load(Bytes& s, u8 reg, u32 v) {
  put8(s, 0x08);
  put8(s, reg);
  put32(s, v);
}
inline void xf_load(Bytes& s, u16 first, const std::vector<u32>& words) {
  put8(s, 0x10);
  put16(s, static_cast<u32>(words.size() - 1));
  put16(s, first);
  for (u32 w : words) put32(s, w);
}
inline void xf_indexed(Bytes& s, u32 k, u16 index, u32 n, u16 address) {
  put8(s, 0x20 + 8 * k);
  put16(s, index);
  put16(s, ((n - 1) << 12) | address);
}
inline void call_list(Bytes& s, u32 address, u32 size) {
  put8(s, 0x40);
  put32(s, address);
  put32(s, size);
}
inline void bp_load(Bytes& s, u8 reg, u32 v) {
  put8(s, 0x61);
  put8(s, reg);
  put24(s, v);
}
inline void draw(Bytes& s, u8 opcode, u16 n, const Bytes& vertices) {
  put8(s, opcode);
  put16(s, n);
  s.insert(s.end(), vertices.begin(), vertices.end());
}

class GxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(cpu_init(&cpu));
    gx_test_reset();
    gx_doubles_reset();
    host_thread_state_reset();
    runtime_switches_test_reset();
    ASSERT_TRUE(gx_pipe_init(&cpu));
  }
  void TearDown() override {
    gx_pipe_shutdown();
    gx_test_reset();
    cpu_release(&cpu);
  }

  void store(u64 value, u8 size) { gx_pipe_write_gather(&cpu, 0xCC008000u, value, size); }
  void store_bytes(const Bytes& s) {
    for (u8 b : s) store(b, 1);
  }
  // Direct mode: the bytes go into the ring, then a drain parses them.
  void run(const Bytes& s) {
    store_bytes(s);
    gx_pipe_drain(&cpu);
  }
  void put_ram(u32 offset, const Bytes& s) {
    for (size_t i = 0; i < s.size(); ++i) cpu.ram[offset + i] = s[i];
  }
  void write_cp32(u32 offset, u32 v) {
    gx_pipe_write_cp(&cpu, offset, v & 0xFFFF);
    gx_pipe_write_cp(&cpu, offset + 2, v >> 16);
  }
  u32 read_cp32(u32 offset) { return gx_pipe_read_cp(&cpu, offset) | (gx_pipe_read_cp(&cpu, offset + 2) << 16); }
  // A linked FIFO of `lines` 32-byte lines at physical address base, on both
  // the PI and the CP side; control is written last.
  void link_fifo(u32 base, u32 lines, u16 control) {
    pi_fifo = {base, base + (lines - 1) * 32, base};
    write_cp32(0x20, base);
    write_cp32(0x24, base + (lines - 1) * 32);
    write_cp32(0x34, base);
    write_cp32(0x38, base);
    gx_pipe_write_cp(&cpu, 0x02, control);
  }

  CpuState cpu;
};
