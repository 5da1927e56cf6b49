// Vertices decoded per second by gx_decode_draw for the common vertex
// layouts, on the calling thread alone and with the "GX vertices" helpers.
// The pixel-engine, frame-phase and device routines the GX library links
// against are the inert doubles of the GX tests.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "cpu/cpu_state.h"
#include "cpu/runtime_switches.h"
#include "gx/gx.h"
#include "gx/vertex/gx_decode.h"
#include "gx/front/gx_pipe.h"
#include "gx/front/gx_state.h"
#include "shared/bytes.h"

namespace {

struct Layout {
  const char* name;
  u32 vcd_lo, vcd_hi, vat_a;
  bool raw;  // GPU-transformed: raw vertices only
};

// 0: f32 position, RGBA8 colour, s16 texture coordinate, all direct.
// 1: 16-bit indices for position, normal and texture coordinate, lit.
// 2: the same indexed layout as raw vertices of a GPU-transformed draw.
constexpr Layout kLayouts[] = {
    {"direct f32 pos + rgba8 + s16 uv", (1u << 9) | (1u << 13), 1, 1u | (4u << 1) | (5u << 14) | (1u << 21) | (3u << 22) | (7u << 25), false},
    {"indexed pos/nrm/uv, lit", 1u | (3u << 9) | (3u << 11), 3, 1u | (4u << 1) | (3u << 10) | (1u << 21) | (3u << 22) | (7u << 25), false},
    {"indexed pos/nrm/uv, raw", (3u << 9) | (3u << 11), 3, 1u | (4u << 1) | (3u << 10) | (1u << 21) | (3u << 22) | (7u << 25), true},
};

struct Bench {
  CpuState cpu;
  std::vector<u8> ring;
  std::vector<GxVertex> out;
  std::vector<GxRawVertex> raw;
  bool ready = false;

  void set_up() {
    if (ready) return;
    ready = cpu_init(&cpu) && gx_pipe_init(&cpu);
    ring.assign(kGxRingSize, 0);
    u32 state = 12345;
    auto next = [&state] { return state = state * 1664525u + 1013904223u; };
    for (u32 i = 0; i < 0x680; ++i)
      gx_regs.xf_mem[i] = f32_bits(static_cast<f32>(static_cast<s32>(next() >> 20) - 2048) / 1024.0f);
    gx_regs.xf_mem[0x1020] = f32_bits(1.25f);
    gx_regs.xf_mem[0x1022] = f32_bits(-1.5f);
    gx_regs.xf_mem[0x1024] = f32_bits(-1.0f);
    gx_regs.xf_mem[0x100E] = 0x2 | 0x4 | 0x8 | (2u << 7);
    gx_regs.xf_mem[0x1010] = 0x2 | 0x4 | (2u << 7);
    gx_regs.xf_mem[0x103F] = 1;
    gx_regs.xf_projection_written = 1;
    gx_regs.xf_lighting_written = 1;
    for (u32 a = 0; a < 12; ++a) {
      gx_regs.cp_regs[0xA0 + a] = 0x100000 + a * 0x10000;
      gx_regs.cp_regs[0xB0 + a] = 12;
    }
    // Words that read as singles of magnitude 0.125-1 (no denormals, no NaNs:
    // a game's vertices, not the slow paths of the host's float unit).
    auto word = [&next] { return (next() & 0x807FFFFFu) | 0x3E000000u; };
    for (u32 i = 0; i < 0xC0000; i += 4) store_be32(&cpu.ram[0x100000 + i], word());
    for (u32 i = 0; i < kGxRingSize; i += 4) store_be32(&ring[i], word());
  }
};
Bench B;

void BM_DecodeDraw(benchmark::State& state) {
  B.set_up();
  if (!B.ready) {
    state.SkipWithError("no guest RAM");
    return;
  }
  const Layout& l = kLayouts[state.range(0)];
  const u32 count = static_cast<u32>(state.range(1));
  runtime_switches.gx_workers.store(static_cast<u8>(state.range(2)));
  runtime_switches.geometry_memo.store(0);
  gx_regs.cp_regs[0x50] = l.vcd_lo;
  gx_regs.cp_regs[0x60] = l.vcd_hi;
  gx_regs.cp_regs[0x70] = l.vat_a;
  GxVertexFormat f;
  gx_vertex_format(&f, 0);
  // Indices stay inside the arrays (and repeat, as strips do).
  for (u32 i = 0; i < count; ++i) {
    u8* v = &B.ring[i * f.vertex_size];
    u32 at = f.matrix_index_bytes;
    if (at) v[0] = static_cast<u8>(i % 10);
    for (u32 a = 0; a < kAttrCount; ++a) {
      if (f.modes[a] != 3) continue;  // the indexed layouts index every attribute
      store_be16(v + at, static_cast<u16>((i * 7) % 3000));
      at += 2;
    }
  }
  B.out.resize(count);
  B.raw.resize(count);
  const GxVertexSource source{gx_regs.cp_regs, B.ring.data(), kGxRingSize};
  for (auto _ : state) {
    ++gx_parser.decode_generation;
    gx_decode_draw(&B.cpu, &f, 0, B.out.data(), count, 0, false, l.raw ? B.raw.data() : nullptr, &source);
    benchmark::DoNotOptimize(B.out.data());
    benchmark::DoNotOptimize(B.raw.data());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * count);
  state.SetLabel(std::string(l.name) + (state.range(2) ? ", helpers" : ", serial"));
}

BENCHMARK(BM_DecodeDraw)
    ->ArgNames({"layout", "vertices", "helpers"})
    ->ArgsProduct({{0, 1, 2}, {4096, 16384}, {0, 1}})
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
