// Cost of one accepted call of each native kernel of the copy and matrix
// family, called directly on a prepared record: the record copy finishing a
// 170-record loop (4,080 bytes), floor on its longest path, the vector
// transform and the 4x4 concatenation. Each iteration restores the few
// registers the call consumes, so every call is accepted (checked once).
#include <benchmark/benchmark.h>

#include "cpu/cpu_state.h"
#include "cpu/fpscr.h"
#include "cpu/runtime_switches.h"
#include "guest/guest_addresses.h"
#include "native/native_kernels.h"
#include "shared/bytes.h"

namespace {

// Times four native kernels by calling them directly on hand-built CPU state. Record fills in the
// registers, constants and matrices and keeps fast_float on for its lifetime. Each benchmark owns
// one Record, reloads the argument registers and budget before every call, and folds acceptance
// into a flag tested after the loop, so a declined call reports an error instead of a misleading
// time.
constexpr u32 kReturn = 0x80003100u;
constexpr u32 kSmallData = 0x80190000u;
constexpr u32 kStack = 0x80180000u;
// kB starts 64 bytes after kA, exactly the size of sixteen floats, so a larger first matrix would
// overlap it.
constexpr u32 kA = 0x80100000u, kB = 0x80100040u, kR = 0x80100100u, kV = 0x80100200u, kOut = 0x80100300u;

u8* at(CpuState& cpu, u32 address) { return cpu.ram + (address - GC_RAM_BASE); }

struct Record {
  CpuState cpu;
  Record() {
    cpu_init(&cpu);
    cpu.msr = MSR_FP;
    cpu.hid2 = HID2_PSE | HID2_LSQE;
    cpu.lr = kReturn;
    cpu.gpr[13] = kSmallData;
    store_be64(at(cpu, kSmallData - GUEST_FLOOR_HUGE_BACK), f64_bits(1e300));
    for (int k = 0; k < 16; ++k) {
      // The first matrix runs from -1.25 (k = 0) to 2.5 (k = 15), the second from 1/2 down to
      // 1/17.
      store_be32(at(cpu, kA + 4 * k), f32_bits(0.25f * static_cast<f32>(k + 1) - 1.5f));
      store_be32(at(cpu, kB + 4 * k), f32_bits(1.0f / static_cast<f32>(k + 2)));
    }
    for (int k = 0; k < 3; ++k) store_be32(at(cpu, kV + 4 * k), f32_bits(0.5f + static_cast<f32>(k)));
    // The switch is global rather than part of cpu, so the destructor must clear it, and two
    // Records must not overlap in lifetime.
    fast_float.store(1);
  }
  ~Record() {
    fast_float.store(0);
    cpu_release(&cpu);
  }
};

void BM_RecordCopy4080(benchmark::State& state) {
  Record r;
  CpuState& cpu = r.cpu;
  bool accepted = true;
  for (auto _ : state) {
    cpu.gpr[11] = kA;
    cpu.gpr[9] = 0x80200000u;
    // 4080 is 170 records of 24 bytes. An accepted call leaves 0 here, so without the reload later
    // calls would start at 0 and the check below could pass without a copy.
    cpu.gpr[10] = 4080;
    cpu.budget = 4096;
    native_record_copy(&cpu, 11, 9, 10);
    accepted = accepted && cpu.gpr[10] == 0;
  }
  if (!accepted) state.SkipWithError("the record copy declined");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 4080);
}
BENCHMARK(BM_RecordCopy4080);

void BM_FloorNegativeFraction(benchmark::State& state) {
  Record r;
  CpuState& cpu = r.cpu;
  bool accepted = true;
  for (auto _ : state) {
    // The floor of -2.5 is -3 while truncation gives -2, so the kernel has to adjust downwards.
    cpu.fpr[1] = -2.5;
    cpu.gpr[1] = kStack;
    cpu.budget = 1000;
    cpu.pc = GUEST_FLOOR;
    // The call stands left of && so that it still runs after an earlier decline.
    accepted = native_floor(&cpu, false) && accepted;
  }
  if (!accepted) state.SkipWithError("floor declined");
}
BENCHMARK(BM_FloorNegativeFraction);

void BM_VectorTransform(benchmark::State& state) {
  Record r;
  CpuState& cpu = r.cpu;
  bool accepted = true;
  for (auto _ : state) {
    cpu.gpr[3] = kA;
    cpu.gpr[4] = kV;
    cpu.gpr[5] = kOut;
    cpu.budget = 1000;
    cpu.pc = GUEST_VECTOR_TRANSFORM_A;
    accepted = native_vector_transform(&cpu, false) && accepted;
  }
  if (!accepted) state.SkipWithError("the vector transform declined (no fused multiply-add?)");
}
BENCHMARK(BM_VectorTransform);

void BM_Mtx44Concat(benchmark::State& state) {
  Record r;
  CpuState& cpu = r.cpu;
  bool accepted = true;
  for (auto _ : state) {
    cpu.gpr[3] = kA;
    cpu.gpr[4] = kB;
    // The result address lies clear of both inputs, so every iteration multiplies the same
    // matrices.
    cpu.gpr[5] = kR;
    cpu.budget = 1000;
    cpu.pc = GUEST_MTX44_CONCAT;
    accepted = sdk_mtx44_concat(&cpu) && accepted;
  }
  if (!accepted) state.SkipWithError("the concatenation declined (no fused multiply-add?)");
}
BENCHMARK(BM_Mtx44Concat);

}  // namespace

BENCHMARK_MAIN();
