// Texture decode throughput per GX format, beside memcpy and XXH64 over
// buffers of the same size measured in the same run (Google Benchmark).
// "in_MB" counts texture bytes read per second (in 10^6 bytes), "out_MB" the
// RGBA bytes written per second. Each texture is 512 x 512 with bytes from a fixed
// linear congruential sequence and, for palette formats, a full palette.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "gx/texture/texture_decode.h"
#include "gx/texture/texture_cache.h"

namespace {

constexpr u32 kSide = 512;

std::vector<u8> lcg_bytes(size_t n, u32 seed) {
  std::vector<u8> v(n);
  u32 x = seed;
  for (auto& b : v) {
    x = x * 1664525u + 1013904223u;
    b = u8(x >> 24);
  }
  return v;
}

void set_rates(benchmark::State& state, u64 in_bytes, u64 out_bytes) {
  const double iterations = static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in_bytes));
  state.counters["in_MB"] = benchmark::Counter(iterations * in_bytes / 1e6, benchmark::Counter::kIsRate);
  state.counters["out_MB"] = benchmark::Counter(iterations * out_bytes / 1e6, benchmark::Counter::kIsRate);
}

void BM_Decode(benchmark::State& state) {
  const u32 format = static_cast<u32>(state.range(0));
  const u64 bytes = gx_texture_byte_size(kSide, kSide, format);
  const std::vector<u8> src = lcg_bytes(bytes, 1);
  const std::vector<u8> pal = lcg_bytes(2 * 16384, 2);
  const GxPalette palette{pal.data(), gx_texture_palette_entries(format), kGxPaletteRGB5A3};
  std::vector<u32> px(kSide * kSide);
  for (auto _ : state) {
    gx_texture_decode(src.data(), src.size(), kSide, kSide, format, palette, px.data());
    benchmark::DoNotOptimize(px.data());
    benchmark::ClobberMemory();
  }
  set_rates(state, bytes, px.size() * 4);
}

// memcpy of the decoded image's size: the bandwidth ceiling of the decode's
// output side on this machine, in the same run.
void BM_Memcpy(benchmark::State& state) {
  const std::vector<u8> src = lcg_bytes(kSide * kSide * 4, 3);
  std::vector<u8> dst(src.size());
  for (auto _ : state) {
    std::memcpy(dst.data(), src.data(), src.size());
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  set_rates(state, src.size(), src.size());
}

// Revalidation cost of a cached texture: one XXH64 over an RGBA8 texture's bytes.
void BM_Revalidate(benchmark::State& state) {
  const std::vector<u8> src = lcg_bytes(gx_texture_byte_size(kSide, kSide, kGxTexRGBA8), 4);
  for (auto _ : state) benchmark::DoNotOptimize(gx_texture_content_hash(src.data(), src.size()));
  set_rates(state, src.size(), 0);
}

const char* format_name(int f) {
  switch (f) {
    case kGxTexI4: return "I4";
    case kGxTexI8: return "I8";
    case kGxTexIA4: return "IA4";
    case kGxTexIA8: return "IA8";
    case kGxTexRGB565: return "RGB565";
    case kGxTexRGB5A3: return "RGB5A3";
    case kGxTexRGBA8: return "RGBA8";
    case kGxTexC4: return "C4";
    case kGxTexC8: return "C8";
    case kGxTexC14X2: return "C14X2";
    default: return "CMPR";
  }
}

const int kRegistered = [] {
  for (int f : {0, 1, 2, 3, 4, 5, 6, 8, 9, 10, 14})
    benchmark::RegisterBenchmark((std::string("decode/") + format_name(f)).c_str(), BM_Decode)->Arg(f);
  benchmark::RegisterBenchmark("memcpy/1MiB", BM_Memcpy);
  benchmark::RegisterBenchmark("xxh64_revalidate/RGBA8", BM_Revalidate);
  return 0;
}();

}  // namespace

BENCHMARK_MAIN();
