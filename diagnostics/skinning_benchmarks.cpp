// The SKINNING_BENCH timing runs: one fixed case of a skinning contract run
// 5,000 times through the translated code alone, then 5,000 times with the
// native kernel offered first. Both paths fold their results into an FNV-1a
// checksum that must agree; the timings are printed, never checked.
#include <SDL.h>

#include <cstdio>
#include <cstring>

#include "diagnostics/self_test.h"
#include "diagnostics/skinning_contracts.h"
#include "native/native_kernels.h"
#include "shared/bytes.h"

namespace {

constexpr int kRepetitions = 5000;

u32 fnv1a(u32 sum, const u8* bytes, u32 n) {
  for (u32 i = 0; i < n; ++i) sum = (sum ^ bytes[i]) * 16777619u;
  return sum;
}

u32 fpr11_halves(const CpuState& cpu) {
  const u64 bits = f64_bits(cpu.fpr[11]);
  return static_cast<u32>(bits >> 32) ^ static_cast<u32>(bits);
}

struct Bench {
  // Path 1: true when a kernel accepted (the dispatcher is then not called).
  bool (*offer)(CpuState*);
  u32 folded_bytes;  // from offset 0x1000
  // Value XORed into the sum after the folded bytes of a repetition.
  u32 (*mixed)(const CpuState&);
  int line_return;
  int line_sums;
};

bool offer_accumulate(CpuState* cpu) { return cpu->pc == 0x8024C244u && paired_skinning_accumulate_step(cpu); }
bool offer_transform(CpuState* cpu) { return paired_skinning_transform_loop(cpu) || paired_skinning_transform_step(cpu); }
u32 mixed_budget(const CpuState& cpu) { return static_cast<u32>(cpu.budget); }

// Runs both paths; ms[] receives each path's time. 0 when the sums agree.
int run_bench(const Bench& b, const CpuState& seed, const u8* ram, f64 ms[2], u32* checksum) {
  static u8 work_ram[kContractRamSize];
  u32 sums[2] = {0x811C9DC5u, 0x811C9DC5u};
  for (int path = 0; path < 2; ++path) {
    const u64 start = SDL_GetPerformanceCounter();
    for (int rep = 0; rep < kRepetitions; ++rep) {
      std::memcpy(work_ram, ram, kContractRamSize);
      CpuState work = seed;
      work.ram = work_ram;
      work.budget = 4096;
      for (int i = 0; i < 1000 && work.pc != work.lr; ++i) {
        if (path == 0 || !b.offer(&work)) contract_chunk_once(&work, kSkinningChunkAt);
      }
      SELF_TEST_CHECK(b.line_return, work.pc == work.lr, "work.pc==work.lr");
      sums[path] = fnv1a(sums[path], work_ram + 0x1000, b.folded_bytes);
      sums[path] ^= b.mixed(work);
      sums[path] ^= work.fpscr;
    }
    ms[path] = static_cast<f64>(SDL_GetPerformanceCounter() - start) * 1000.0 /
               static_cast<f64>(SDL_GetPerformanceFrequency());
  }
  SELF_TEST_CHECK(b.line_sums, sums[0] == sums[1], "sums[0]==sums[1]");
  *checksum = sums[0];
  return 0;
}

f64 speedup(const f64 ms[2]) { return ms[1] > 0 ? ms[0] / ms[1] : 0.0; }

}  // namespace

int skinning_accumulate_benchmark(const CpuState& seed_in, const u8* ram) {
  if (!paired_skinning_accumulate_available()) {
    std::printf("[Skinning benchmark] native FMA unavailable; original path retained\n");
    return 0;
  }
  CpuState seed = seed_in;
  seed.gqr[7] = (seed.gqr[7] & ~0x3700u) | 0x800u;  // store scale 8
  const Bench b{offer_accumulate, 12 * seed.ctr, fpr11_halves, 188, 194};
  f64 ms[2];
  u32 checksum = 0;
  if (run_bench(b, seed, ram, ms, &checksum)) return 1;
  std::printf("[Skinning benchmark] %u vertices: original=%.3f ms native=%.3f ms speedup=%.2fx checksum=%08X\n",
              seed.ctr * kRepetitions, ms[0], ms[1], speedup(ms), checksum);
  return 0;
}

int transform_skinning_benchmark(const CpuState& seed, const u8* ram) {
  if (!paired_skinning_accumulate_available()) return 0;
  const Bench b{offer_transform, 12 * seed.ctr + 12, mixed_budget, 296, 302};
  f64 ms[2];
  u32 checksum = 0;
  if (run_bench(b, seed, ram, ms, &checksum)) return 1;
  std::printf(
      "[Rigid transform benchmark] entry=%08X %u loop vertices: original=%.3f ms native=%.3f ms speedup=%.2fx "
      "checksum=%08X\n",
      seed.pc, seed.ctr * kRepetitions, ms[0], ms[1], speedup(ms), checksum);
  return 0;
}

int environment_skinning_benchmark(const CpuState& seed, const u8* ram) {
  if (!paired_skinning_accumulate_available()) return 0;
  const Bench b{paired_skinning_environment_step, 16 * seed.ctr, fpr11_halves, 502, 508};
  f64 ms[2];
  u32 checksum = 0;
  if (run_bench(b, seed, ram, ms, &checksum)) return 1;
  std::printf("[Environment benchmark] %u vertices: original=%.3f ms native=%.3f ms speedup=%.2fx checksum=%08X\n",
              seed.ctr * 2 * kRepetitions, ms[0], ms[1], speedup(ms), checksum);
  return 0;
}
