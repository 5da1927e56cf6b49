// Cost of the AX mixer per voice per 5 ms frame: one command list (clear,
// PB list, output) over N running voices, for the resampling paths the game
// uses. Reported as ns_per_voice (wall time of a list / N).
#include <benchmark/benchmark.h>

#include <vector>

#include "cpu/cpu_state.h"
#include "devices/ax.h"
#include "shared/bytes.h"

namespace {

// Builds a guest memory image once per benchmark case, then times repeated execution of one
// command list over it. Fixture writes a linked chain of voice blocks at kPbs and a list at kList
// that points to them, and BM_Mixer passes that same list to ax_hle_execute in each iteration.
// Guest memory is not rewritten between iterations, so anything a pass stores in the blocks
// carries over to the next.
constexpr u32 kList = 0x80006000u;
constexpr u32 kPbs = 0x80100000u;

enum Kind { kPcm16Linear, kAdpcmPolyphase, kAdpcmPolyphaseLowPass };

struct Fixture {
  CpuState cpu;
  std::vector<u8> aram;

  Fixture(int voices, Kind kind) : aram(1u << 20) {
    cpu_init(&cpu);
    ax_hle_test_reset();
    ax_mixer.stats.lists = ax_mixer.pb_calls = 1000;  // the first-lists log lines are spent
    for (int i = 0; i < kAxCoefficients; ++i) ax_mixer.coef[i] = static_cast<s16>((i % 4 == 1 || i % 4 == 2) ? 0x4000 : 0);
    ax_mixer.coef_loaded = true;
    u32 x = 12345;
    for (u8& b : aram) b = static_cast<u8>((x = x * 1664525u + 1013904223u) >> 24);
    for (int v = 0; v < voices; ++v) {
      u8* pb = cpu.ram + (kPbs - GC_RAM_BASE) + v * kAxPbBytes;
      // The last voice gets link 0, which ends the chain: with 16 voices, block 15 stores 0.
      const u32 next = v + 1 < voices ? kPbs + (v + 1) * kAxPbBytes : 0;
      store_be32(pb + 0x00, next);
      store_be16(pb + 0x08, kind == kPcm16Linear ? 1 : 0);
      store_be16(pb + 0x0C, 0x0003 | 0x0010 | 0x0020);
      store_be16(pb + 0x0E, 1);
      for (u32 off : {0x12u, 0x16u, 0x1Au, 0x1Eu}) store_be16(pb + off, 0x6000);
      store_be16(pb + 0x64, 0x7000);
      store_be16(pb + 0x6E, 1);  // loops forever
      store_be16(pb + 0x70, kind == kPcm16Linear ? 10 : 0);
      // Both spans cover 512 KiB of the 1 MiB buffer: 0x40000 two-byte samples, or 0x100000 ADPCM
      // nibbles.
      const u32 span = kind == kPcm16Linear ? 0x40000 : 0x100000;
      store_be32(pb + 0x72, 2);
      store_be32(pb + 0x76, span - 1);
      store_be32(pb + 0x7A, 2 + v * 64);
      // Voice 32 reaches 0x10000 (1.0) and voice 63 reaches 0x17C00 (about 1.48), so only the
      // 64-voice case has ratios above 1.
      store_be32(pb + 0xA6, 0x8000 + v * 0x400);  // 0.5x .. ratios above 1
      if (kind == kAdpcmPolyphaseLowPass) {
        store_be16(pb + 0xBA, 1);
        store_be16(pb + 0xBE, 0x6000);
        store_be16(pb + 0xC0, 0x2000);
      }
    }
    // These are 13 halfwords, and BM_Mixer passes that length as a literal, so change both
    // together.
    const u16 list[] = {0x0000, 0x0000, 0x0000, 0x0002, static_cast<u16>(kPbs >> 16), static_cast<u16>(kPbs), 0x0003,
                        0x000E, 0x8000, 0x6700, 0x8000, 0x6400, 0x000F};
    for (size_t i = 0; i < std::size(list); ++i) store_be16(cpu.ram + (kList - GC_RAM_BASE) + 2 * i, list[i]);
  }
  ~Fixture() { cpu_release(&cpu); }
};

void BM_Mixer(benchmark::State& state) {
  const int voices = static_cast<int>(state.range(0));
  Fixture f(voices, static_cast<Kind>(state.range(1)));
  for (auto _ : state) {
    const bool ok = ax_hle_execute(&f.cpu, f.aram.data(), static_cast<u32>(f.aram.size()), kList, 13);
    benchmark::DoNotOptimize(ok);
  }
  // Inverting the rate gives nanoseconds per voice: 1000 iterations of 16 voices in 0.008 s give
  // 0.002, inverted to 500.
  state.counters["ns_per_voice"] = benchmark::Counter(static_cast<double>(state.iterations()) * voices * 1e-9,
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

BENCHMARK(BM_Mixer)
    ->ArgNames({"voices", "kind"})
    ->ArgsProduct({{1, 16, 64}, {kPcm16Linear, kAdpcmPolyphase, kAdpcmPolyphaseLowPass}});

}  // namespace

BENCHMARK_MAIN();
