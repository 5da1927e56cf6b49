// FIFO helpers, fixture files and the frame-timing contract of the self-test.
#include <cstdio>
#include <cstring>
#include <vector>

#include "diagnostics/self_test.h"
#include "shared/bytes.h"
#include "shell/frame_phase.h"

// ---- FIFO helpers ----
// Each store goes through the record's memory-mapped write hook exactly as a
// guest store to the write-gather door would; the pipe sees the bytes in big-
// endian order. Shifts are done on u32 (a promoted u8 shifted by 24 would
// overflow int).

void fifo_test_write(CpuState* cpu, u32 value, u8 size) { cpu->mmio_write_fn(cpu, kFifoDoor, value, size); }

void fifo_test_bp(CpuState* cpu, u8 reg, u32 value) {
  cpu->mmio_write_fn(cpu, kFifoDoor, 0x61, 1);
  cpu->mmio_write_fn(cpu, kFifoDoor, (static_cast<u32>(reg) << 24) | value, 4);
}

void fifo_test_cp(CpuState* cpu, u8 reg, u32 value) {
  cpu->mmio_write_fn(cpu, kFifoDoor, 0x08, 1);
  cpu->mmio_write_fn(cpu, kFifoDoor, reg, 1);
  cpu->mmio_write_fn(cpu, kFifoDoor, value, 4);
}

void fifo_test_xf(CpuState* cpu, u16 address, u32 value) {
  cpu->mmio_write_fn(cpu, kFifoDoor, 0x10, 1);
  cpu->mmio_write_fn(cpu, kFifoDoor, 0, 2);  // length field 0: one word
  cpu->mmio_write_fn(cpu, kFifoDoor, address, 2);
  cpu->mmio_write_fn(cpu, kFifoDoor, value, 4);
}

void fifo_test_vertex(CpuState* cpu, f32 x, f32 y) {
  cpu->mmio_write_fn(cpu, kFifoDoor, f32_bits(x), 4);
  cpu->mmio_write_fn(cpu, kFifoDoor + 4, f32_bits(y), 4);  // the same door
  cpu->mmio_write_fn(cpu, kFifoDoor, 0xFF0000FFu, 4);      // colour 0: opaque red
}

// ---- Fixture files ----
const char kFixtureCoefficients[] = "platform_coefficients.bin";
const char kFixtureCiso[] = "platform_fixture.ciso";
const char kFixtureTruncatedDol[] = "platform_truncated.dol";

namespace {
// Writes size bytes to a new file; false when opening, writing or closing failed.
bool write_whole_file(const char* name, const void* data, size_t size) {
  std::FILE* f = std::fopen(name, "wb");
  if (!f) return false;
  const bool wrote = size == 0 || std::fwrite(data, 1, size, f) == size;
  const bool closed = std::fclose(f) == 0;
  return wrote && closed;
}
}  // namespace

void fixture_ciso_header(u8 header[kFixtureCisoHeaderSize], bool truncated) {
  std::memset(header, 0, kFixtureCisoHeaderSize);
  std::memcpy(header, "CISO", 4);
  header[4] = 0x00;  // block size 0x800, little-endian
  header[5] = 0x08;
  header[8] = 1;                 // block 0 present
  if (truncated) header[9] = 1;  // block 1 claimed but absent from the file
}

void fixture_ciso_block(u8 block[kFixtureCisoBlockSize]) {
  std::memset(block, 0, kFixtureCisoBlockSize);
  store_be32(block + 0x424, 0x600);  // file-table offset
  store_be32(block + 0x428, 1);      // file-table size
  for (u32 i = 0; i < 16; ++i) block[2032 + i] = static_cast<u8>(i + 1);
}

bool fixture_write_coefficients() {
  std::vector<u8> bytes(4096);
  for (u32 i = 0; i < 2048; ++i) store_be16(&bytes[2 * i], (i % 4 == 1 || i % 4 == 2) ? 0x4000 : 0);
  return write_whole_file(kFixtureCoefficients, bytes.data(), bytes.size());
}

bool fixture_write_ciso(bool truncated) {
  std::vector<u8> bytes(kFixtureCisoHeaderSize + kFixtureCisoBlockSize);
  fixture_ciso_header(bytes.data(), truncated);
  fixture_ciso_block(bytes.data() + kFixtureCisoHeaderSize);
  return write_whole_file(kFixtureCiso, bytes.data(), bytes.size());
}

bool fixture_write_truncated_dol() { return write_whole_file(kFixtureTruncatedDol, "bad", 3); }

// ---- Frame timing ----
// Sixty frames of 100 ticks (1 ms each): phases 0-4 get 5, 40, 15, 5, 15
// ticks while the frame runs and the end of the frame charges the last 20 to
// phase 0. The report of the sixtieth frame must hold the exact averages.
int frame_timing_contracts() {
  FramePhaseTimer timer;
  std::memset(&timer, 0, sizeof timer);
  timer.frequency = 1000;
  FramePhaseReport report{};
  static constexpr u64 kCharge[kFramePhaseCount] = {5, 40, 15, 5, 15, 0, 0};
  for (u64 i = 0; i < 60; ++i) {
    std::memcpy(timer.snapshot, timer.total, sizeof timer.total);
    for (int p = 0; p < kFramePhaseCount; ++p) timer.total[p] += kCharge[p];
    timer.last = 100 * i + 80;
    timer.frame_start = 100 * i;
    timer.active = 1;
    timer.phase = kPhaseHostOther;
    if (frame_phase_end_frame(&timer, 100 * i + 100, &report) != (i == 59)) return 1;
  }
  static constexpr double kExpected[kFramePhaseCount] = {25, 40, 15, 5, 15, 0, 0};
  double sum = 0.0;
  for (int p = 0; p < kFramePhaseCount; ++p) {
    if (report.phase_avg_ms[p] != kExpected[p] || report.phase_peak_ms[p] != kExpected[p]) return 1;
    sum += report.phase_avg_ms[p];
  }
  if (report.frame_avg_ms != sum || report.frames != 60 || report.frame_peak_ms != 100) return 1;
  return 0;
}
