/*
 * Turns register loads and vertices into single stores that all go through mmio_write. No state is
 * kept here, so the order and the size of the stores alone form a command.
 */
#include "tests/render/fifo_test_helpers.h"

#include <cstring>

#include "cpu/mmio.h"

namespace {
u32 bits(f32 v) {
  u32 b;
  std::memcpy(&b, &v, sizeof b);
  return b;
}
}  // namespace

void fifo_test_write(CpuState* cpu, u32 value, u8 size) { mmio_write(cpu, kWriteGatherBase, value, size); }

void fifo_test_bp(CpuState* cpu, u8 reg, u32 value) {
  fifo_test_write(cpu, 0x61, 1);
  fifo_test_write(cpu, (u32{reg} << 24) | value, 4);
}

void fifo_test_cp(CpuState* cpu, u8 reg, u32 value) {
  fifo_test_write(cpu, 0x08, 1);
  fifo_test_write(cpu, reg, 1);
  fifo_test_write(cpu, value, 4);
}

void fifo_test_xf(CpuState* cpu, u16 address, u32 value) {
  fifo_test_write(cpu, 0x10, 1);
  fifo_test_write(cpu, 0, 2);
  fifo_test_write(cpu, address, 2);
  fifo_test_write(cpu, value, 4);
}

// Sends position and colour only; if the format also has texture coordinates, the caller must
// store them next.
void fifo_test_vertex(CpuState* cpu, f32 x, f32 y) {
  fifo_test_write(cpu, bits(x), 4);
  mmio_write(cpu, kWriteGatherBase + 4, bits(y), 4);
  fifo_test_write(cpu, 0xFF0000FF, 4);
}
