// Self-test units of the GX front end: the cached CPU transform and lighting
// against the scalar form, the two ways of reading vertex attributes
// (copied elements and direct RAM spans), parallel and memoised draw
// decoding against a serial decode, and the texture cache. Each saves what
// it changes, compares, restores, prints its line and returns 0 or 1.
#include <SDL.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "cpu/runtime_switches.h"
#include "diagnostics/gx_contracts.h"
#include "diagnostics/gx_unit_support.h"
#include "gx/pipeline/frame_pipeline.h"
#include "gx/texture/gpu_only.h"
#include "gx/copy/gx_copy.h"
#include "gx/vertex/gx_decode.h"
#include "gx/render/gx_efb.h"
#include "gx/front/gx_state.h"
#include "gx/texture/texture_cache.h"
#include "gx/texture/texture_decode.h"
#include "shared/bytes.h"

namespace {

// ---- Shared state savers ----

// The transform unit's part of the register files and transform state.
struct SavedTransform {
  std::unique_ptr<u32[]> xf{new u32[kXfWords]};
  u8 lighting_written = gx_regs.xf_lighting_written;
  u8 projection_written = gx_regs.xf_projection_written;
  u8 draw_lighting = gx_transform.draw_lighting;
  u8 scalar_mode = gx_transform.scalar_mode;
  SavedTransform() { std::memcpy(xf.get(), gx_regs.xf_mem, sizeof gx_regs.xf_mem); }
  void restore() const {
    std::memcpy(gx_regs.xf_mem, xf.get(), sizeof gx_regs.xf_mem);
    gx_regs.xf_lighting_written = lighting_written;
    gx_regs.xf_projection_written = projection_written;
    gx_transform.draw_lighting = draw_lighting;
    gx_transform.scalar_mode = scalar_mode;
    matrix_cache_valid = 0;
  }
};

struct SavedCp {
  u32 cp[256];
  SavedCp() { std::memcpy(cp, gx_regs.cp_regs, sizeof cp); }
  void restore() const { std::memcpy(gx_regs.cp_regs, cp, sizeof cp); }
};

void clear_cp_and_xf() {
  std::memset(gx_regs.cp_regs, 0, sizeof gx_regs.cp_regs);
  std::memset(gx_regs.xf_mem, 0, sizeof gx_regs.xf_mem);
  gx_regs.xf_lighting_written = 0;
  gx_regs.xf_projection_written = 0;
  matrix_cache_valid = 0;
}

// The linear congruential generator of the transform unit.
struct Lcg {
  u32 state;
  // ((next state >> 16) AND 0xFFFF) - 0x8000.
  s32 next() {
    state = state * 1664525u + 1013904223u;
    return static_cast<s32>((state >> 16) & 0xFFFF) - 0x8000;
  }
};

bool same_bytes(const void* a, const void* b, size_t n) { return std::memcmp(a, b, n) == 0; }

// ---- Transform ----

// The cached transforms of one vector against the scalar form; counts both.
bool compare_transforms(u32 index, const f32 v[3], u32* comparisons) {
  for (bool normal : {false, true}) {
    f32 cached[3], scalar[3];
    gx_xf_transform_cached(index, v, cached, normal);
    gx_xf_transform_scalar(index, v, scalar, normal);
    ++*comparisons;
    if (!same_bytes(cached, scalar, sizeof cached)) return false;
  }
  return true;
}

// The 24 vectors of one matrix: the special patterns first (+0, -0 and the
// smallest denormals with their negatives), then generated ones.
void make_vectors(Lcg& rng, f32 vectors[24][3]) {
  static constexpr u32 kPatterns[4][3] = {
      {0, 0, 0}, {0x80000000u, 0x80000000u, 0x80000000u}, {1, 2, 3}, {0x80000001u, 0x80000002u, 0x80000003u}};
  for (u32 i = 0; i < 24; ++i)
    for (u32 k = 0; k < 3; ++k)
      vectors[i][k] = i < 4 ? bits_f32(kPatterns[i][k]) : static_cast<f32>(rng.next()) * (1.0f / 1024.0f);
}

bool transform_sweep(u32* comparisons) {
  for (int rounding : kGxUnitRoundings) {
    for (bool flush : {false, true}) {
      std::fesetround(rounding);
      const u32 mxcsr = _mm_getcsr();
      _mm_setcsr(flush ? (mxcsr | kMxcsrFlushBits) : (mxcsr & ~kMxcsrFlushBits));
      Lcg rng{0x587231};
      for (u32 w = 0; w < 1544; ++w) gx_regs.xf_mem[w] = f32_bits(static_cast<f32>(rng.next()) * (1.0f / 4096.0f));
      matrix_cache_valid = 0;
      gx_transform.scalar_mode = 0;
      bool ok = true;
      for (u32 index = 0; index < 64 && ok; ++index) {
        gx_xf_load_matrix(index);
        f32 vectors[24][3];
        make_vectors(rng, vectors);
        for (const auto& v : vectors)
          if (!(ok = compare_transforms(index, v, comparisons))) break;
        if (!ok) break;
        // New words behind a loaded slot: after invalidation the cache
        // must hold them.
        gx_regs.xf_mem[4 * index] = f32_bits(1.0f);
        gx_regs.xf_mem[0x400 + 3 * (index & 31)] = f32_bits(2.0f);
        matrix_cache_valid = 0;
        gx_xf_load_matrix(index);
        ok = compare_transforms(index, vectors[4], comparisons);
      }
      _mm_setcsr(mxcsr);
      if (!ok) return false;
    }
  }
  return true;
}

bool lighting_sweep() {
  static constexpr u32 kControls[7] = {0, 1, 2, 3, 0x46, 0x606, 0x626};
  std::memset(gx_regs.xf_mem, 0, sizeof gx_regs.xf_mem);
  gx_regs.xf_lighting_written = 1;
  gx_regs.xf_mem[0x100A] = 0x324F6587u;
  gx_regs.xf_mem[0x100C] = 0xB7D3E97Fu;
  const f32 eye[3] = {1.0f, 2.0f, 3.0f}, normal[3] = {0.25f, 0.5f, 0.75f};
  GxVertex base{};
  store_be32(base.colour, 0x59432D7Bu);
  for (u32 control : kControls) {
    gx_regs.xf_mem[0x100E] = control;
    gx_regs.xf_mem[0x1010] = control;
    matrix_cache_valid = 0;
    gx_transform.draw_lighting = gx_xf_has_lighting();
    GxVertex scalar = base, cached = base;
    gx_transform.scalar_mode = 1;
    gx_xf_light_vertex(&scalar, eye, normal, 0);
    gx_transform.scalar_mode = 0;
    gx_xf_load_matrix(0);
    gx_xf_light_vertex(&cached, eye, normal, 0);
    if (!same_bytes(&scalar, &cached, sizeof scalar)) return false;
  }
  return true;
}

// ---- Attributes ----

// Ring offsets of the attribute unit's vertices, and the saved ring spans.
constexpr u32 kAttributeRingFront = 512;
constexpr u32 kAttributeRamFirst = 0x1000;
constexpr u32 kAttributeRamSize = 0x1600;  // the RAM the unit pretends to have
constexpr u32 kAttributeStride = 32;

// One set-up of the attribute sweep.
struct AttributeCase {
  u32 mode;       // 1 direct, 2 8-bit index, 3 16-bit index
  u32 format;     // component format (colour format for the colours)
  u32 fraction;   // 0-31
  bool nbt;       // three normals with three indices
  u32 placement;  // 0-3
};

// Builds the vertex format, the arrays' registers and the vertex bytes in the
// ring; returns the vertex's ring offset.
u32 build_attribute_case(const AttributeCase& c, GxVertexFormat* f) {
  std::memset(f, 0, sizeof *f);
  const u32 r = c.fraction;
  const bool odd = r & 1;
  for (u32 a = 0; a < kAttrCount; ++a) {
    if (c.placement == 3 && (a & 1)) continue;  // every odd attribute absent
    f->modes[a] = static_cast<u8>(c.mode);
    f->formats[a] = static_cast<u8>(c.format);
    f->fractions[a] = static_cast<u8>(r);
    if (a == kAttrPosition) f->counts[a] = odd ? 3 : 2;
    else if (a == kAttrNormal) f->counts[a] = c.nbt ? 9 : 3;
    else if (a >= kAttrTex0) f->counts[a] = odd ? 2 : 1;
  }
  f->normal_index_count = c.nbt && c.mode != 1 ? 3 : 1;
  const u32 offset = c.placement == 0 ? 32 : kGxRingMask - r;
  u32 at = offset, next_index = 2;
  const auto put = [&at](u8 value) { gx_unit_ring_put(at++, value); };
  for (u32 a = 0; a < kAttrCount; ++a) {
    if (!f->modes[a]) continue;
    const u32 element = gx_element_size(*f, a);
    u32 base = kAttributeRamFirst + 96 * a;
    if (c.placement == 2) base = kAttributeRamSize - element;
    if (c.placement == 3) base = kAttributeRamSize - 1;
    gx_regs.cp_regs[0xA0 + a] = base;
    gx_regs.cp_regs[0xB0 + a] = kAttributeStride;
    if (c.mode == 1) {
      for (u32 b = 0; b < element; ++b) put(static_cast<u8>(a * 31 + b * 19 + r));
      continue;
    }
    const u32 indices = a == kAttrNormal ? f->normal_index_count : 1;
    for (u32 k = 0; k < indices; ++k) {
      const u32 index = c.placement == 2 ? 0 : next_index++;
      if (c.mode == 3) put(static_cast<u8>(index >> 8));
      put(static_cast<u8>(index));
    }
  }
  f->vertex_size = at - offset;
  return offset & kGxRingMask;
}

// Decodes the case's vertex with and without direct spans; the vertices and
// the MXCSR after each decode must be equal.
bool compare_attribute_case(CpuState* cpu, const AttributeCase& c) {
  GxVertexFormat f;
  const u32 offset = build_attribute_case(c, &f);
  const GxVertexSource source{gx_regs.cp_regs, gx_pipe_state.ring, kGxRingSize};
  GxVertex legacy, direct;
  const u32 csr = _mm_getcsr();
  runtime_switches.attrs.store(0, std::memory_order_relaxed);
  gx_decode_vertex(cpu, &f, offset, &legacy, c.fraction & 7, false, nullptr, &source);
  const u32 legacy_csr = _mm_getcsr();
  _mm_setcsr(csr);
  runtime_switches.attrs.store(1, std::memory_order_relaxed);
  gx_decode_vertex(cpu, &f, offset, &direct, c.fraction & 7, false, nullptr, &source);
  const u32 direct_csr = _mm_getcsr();
  return same_bytes(&legacy, &direct, sizeof legacy) && legacy_csr == direct_csr;
}

// ---- Workers ----

constexpr u32 kWorkerMaxVertices = 8192;
constexpr u32 kWorkerRingBefore = 7;  // the ring bytes before its end the unit writes
constexpr u32 kWorkerRingSpan = kWorkerRingBefore + 2 * kWorkerMaxVertices + 7;  // 16,391 bytes

struct WorkerBuffers {
  std::vector<GxVertex> reference, decoded;
  std::vector<GxRawVertex> raw_reference, raw_decoded;
  bool allocate() {
    try {
      reference.resize(kWorkerMaxVertices);
      decoded.resize(kWorkerMaxVertices);
      raw_reference.resize(kWorkerMaxVertices);
      raw_decoded.resize(kWorkerMaxVertices);
    } catch (...) {
      return false;
    }
    return true;
  }
};

void next_decode_generation() {
  if (++gx_parser.decode_generation == 0) gx_parser.decode_generation = 1;  // 0 never matches
}

// The serial reference of one draw.
void decode_serially(CpuState* cpu, const GxVertexFormat& f, u32 offset, u32 count, bool raw, WorkerBuffers& b,
                     const GxVertexSource& source) {
  for (u32 i = 0; i < count; ++i) {
    const u32 o = (offset + i * f.vertex_size) & kGxRingMask;
    gx_decode_vertex(cpu, &f, o, &b.reference[i], 0, false, raw ? &b.raw_reference[i] : nullptr, &source);
  }
}

bool decoded_equal(u32 count, bool raw, const WorkerBuffers& b) {
  return raw ? same_bytes(b.raw_reference.data(), b.raw_decoded.data(), sizeof(GxRawVertex) * count)
             : same_bytes(b.reference.data(), b.decoded.data(), sizeof(GxVertex) * count);
}

u64 decode_once(CpuState* cpu, const GxVertexFormat& f, u32 offset, u32 count, bool raw, WorkerBuffers& b,
                const GxVertexSource& source) {
  return gx_decode_draw(cpu, &f, offset, b.decoded.data(), count, 0, false, raw ? b.raw_decoded.data() : nullptr,
                        &source);
}

// The memo rounds of one raw draw: unchanged data, the first RAM array byte
// flipped, the second index byte flipped. Each must decode to the serial
// reference, then hit the memo, then hit again with registers changed that
// the key does not contain.
bool memo_rounds(CpuState* cpu, const GxVertexFormat& f, u32 offset, u32 count, WorkerBuffers& b,
                 const GxVertexSource& source) {
  runtime_switches.geometry_memo.store(1, std::memory_order_relaxed);
  u8* flipped[3] = {nullptr, cpu->ram + kAttributeRamFirst, &gx_pipe_state.ring[(offset + 1) & kGxRingMask]};
  bool ok = true;
  for (u8* flip : flipped) {
    if (flip) *flip ^= 0xFF;
    decode_serially(cpu, f, offset, count, true, b, source);
    // A memo miss decodes; the decoded-vertex caches key on the stream bytes
    // only, so they start a new generation after RAM changed.
    next_decode_generation();
    decode_once(cpu, f, offset, count, true, b, source);
    ok = decoded_equal(count, true, b);
    for (int again = 0; again < 2 && ok; ++again) {
      if (again == 1) {
        gx_regs.cp_regs[0xA1] ^= 0x40;
        gx_regs.cp_regs[0x77] ^= 0x1234;
      }
      const u64 hits = gx_decode_stats.memo_hits;
      std::memset(b.raw_decoded.data(), 0, sizeof(GxRawVertex) * count);
      decode_once(cpu, f, offset, count, true, b, source);
      ok = gx_decode_stats.memo_hits == hits + 1 && decoded_equal(count, true, b);
    }
    gx_regs.cp_regs[0xA1] = 0;
    gx_regs.cp_regs[0x77] = 0;
    if (flip) *flip ^= 0xFF;
    if (!ok) break;
  }
  runtime_switches.geometry_memo.store(0, std::memory_order_relaxed);
  return ok;
}

bool worker_sweep(CpuState* cpu, WorkerBuffers& b, u32* vertices) {
  static constexpr u32 kCounts[3] = {1024, 4096, 8192};
  static constexpr u32 kPositions[2] = {0, kGxRingSize - kWorkerRingBefore};
  GxVertexFormat f{};
  f.vertex_size = 2;
  f.modes[kAttrPosition] = 3;
  f.formats[kAttrPosition] = 3;  // s16
  f.counts[kAttrPosition] = 3;
  f.fractions[kAttrPosition] = 8;
  f.normal_index_count = 1;
  const GxVertexSource source{gx_regs.cp_regs, gx_pipe_state.ring, kGxRingSize};
  for (int rounding : kGxUnitRoundings) {
    std::fesetround(rounding);
    for (u32 count : kCounts) {
      for (u32 position : kPositions) {
        // Index of vertex i: the big-endian pair (0, i x 17).
        for (u32 i = 0; i < count; ++i) {
          gx_unit_ring_put(position + 2 * i, 0);
          gx_unit_ring_put(position + 2 * i + 1, static_cast<u8>(i * 17));
        }
        for (bool raw : {false, true}) {
          if (!raw) gx_xf_prepare_matrices(&f, position, count, &source);
          decode_serially(cpu, f, position, count, raw, b, source);
          for (u8 completion : {0, 1}) {
            runtime_switches.completion.store(completion, std::memory_order_relaxed);
            next_decode_generation();
            std::memset(b.decoded.data(), 0, sizeof(GxVertex) * count);
            std::memset(b.raw_decoded.data(), 0, sizeof(GxRawVertex) * count);
            decode_once(cpu, f, position, count, raw, b, source);
            if (!decoded_equal(count, raw, b)) return false;
          }
          *vertices += 2 * count;
          if (raw && !memo_rounds(cpu, f, position, count, b, source)) return false;
        }
      }
    }
  }
  return true;
}

// ---- Texture cache ----

constexpr u32 kTextureBase = 0x80010000u;
constexpr u32 kTextureBytes = 64;  // one 4 x 4 RGBA8 tile
constexpr u32 kTextureCount = 520;
constexpr u32 kTextureRamFirst = 0x10000, kTextureRamLength = 0x8200;  // 0x10000-0x181FF
constexpr u32 kCopyRamFirst = 0x20000, kCopyRamLength = 0x800;         // 0x20000-0x207FF

u32 texture_address(u32 i) { return kTextureBase + kTextureBytes * i; }

// Texture i: every texel (A 255, R i, G 55, B 101) in the RGBA8 tile layout
// (the A/R pairs of the 16 texels, then their G/B pairs). R keeps the low
// byte of i, so textures i and i + 256 hold equal bytes at distinct
// addresses: the cache keys them apart by address.
void write_rgba8_texture(CpuState* cpu, u32 i) {
  u8* p = cpu->ram + (texture_address(i) - 0x80000000u);
  for (u32 t = 0; t < 16; ++t) {
    p[2 * t] = 255;
    p[2 * t + 1] = static_cast<u8>(i);
    p[32 + 2 * t] = 55;
    p[32 + 2 * t + 1] = 101;
  }
}

SDL_Texture* get_rgba8(SDL_Renderer* renderer, CpuState* cpu, u32 i) {
  return gx_texture_get(renderer, cpu, texture_address(i), 4, 4, kGxTexRGBA8);
}

bool texture_keys_and_lru(SDL_Renderer* renderer, CpuState* cpu) {
  std::vector<SDL_Texture*> first(kTextureCount, nullptr);
  for (u32 i = 0; i < kTextureCount; ++i) write_rgba8_texture(cpu, i);
  for (u32 i = 0; i < 512; ++i)
    if (!(first[i] = get_rgba8(renderer, cpu, i))) return false;
  // Equal bytes at another address are another texture.
  for (u32 i = 0; i < 256; ++i)
    if (first[i] == first[i + 256]) return false;
  for (u32 i = 0; i < 8; ++i)
    if (get_rgba8(renderer, cpu, i) != first[i]) return false;
  for (u32 i = 512; i < kTextureCount; ++i)
    if (!get_rgba8(renderer, cpu, i)) return false;
  for (u32 i = 0; i < 8; ++i)
    if (get_rgba8(renderer, cpu, i) != first[i]) return false;

  // Revalidation by hash: a new generation with unchanged bytes uploads
  // nothing; a changed texel uploads once, into the same texture.
  gx_texture_generation_advance();
  u64 uploads = gx_texture_upload_count();
  if (get_rgba8(renderer, cpu, 0) != first[0] || gx_texture_upload_count() != uploads) return false;
  gx_texture_generation_advance();
  cpu->ram[texture_address(0) - 0x80000000u + 1] = 213;
  if (get_rgba8(renderer, cpu, 0) != first[0] || gx_texture_upload_count() != uploads + 1) return false;
  u8 texel[4];
  return gx_unit_read_texel(renderer, first[0], 4, 4, texel) && texel[0] == 213 && texel[1] == 55 &&
         texel[2] == 101;
}

// The copy as the parser runs it: through the frame pipeline when it runs
// and the caller is not its executor, else directly.
bool run_texture_copy(CpuState* cpu, u32 copy_value) {
  if (gx_frame_pipeline_running() && !render_ring_owner_thread()) return gx_async_copy(cpu, copy_value, false);
  return gx_copy_efb_to_texture(cpu, copy_value);
}

void fill_efb(SDL_Renderer* renderer, const SDL_Rect& rect, u8 r, u8 g, u8 b) {
  gx_unit_fill_efb(renderer, rect.x, rect.y, rect.w, rect.h, r, g, b);
}

bool all_bytes(const u8* p, u32 n, u8 value) {
  for (u32 i = 0; i < n; ++i)
    if (p[i] != value) return false;
  return true;
}

// The EFB copies into the texture cache: an 8 x 8 I4 copy through the GPU
// that also lands in RAM, then a 64 x 64 GPU-only copy that stays out of RAM
// until it is materialised.
bool texture_copies(SDL_Renderer* renderer, CpuState* cpu, int* result) {
  u8* ram = cpu->ram + kCopyRamFirst;
  fill_efb(renderer, SDL_Rect{8, 12, 8, 8}, 200, 100, 50);
  gx_regs.bp_regs[0x49] = 0x3008;  // source (8, 12)
  gx_regs.bp_regs[0x4A] = 0x1C07;  // 8 x 8
  gx_regs.bp_regs[0x4B] = 0x1000;  // destination 0x20000 (32-byte units)
  gx_regs.bp_regs[0x4D] = 1;
  u64 vram_copies = gx_copy.vram_copies, uploads = gx_texture_upload_count();
  if (!run_texture_copy(cpu, 0) || gx_copy.vram_copies != vram_copies + 1 || gx_texture_upload_count() != uploads)
    return false;
  SDL_Texture* t = gx_texture_get(renderer, cpu, 0x80000000u + kCopyRamFirst, 8, 8, kGxTexI4);
  u8 texel[4];
  if (!t || !all_bytes(ram, 32, 0xCC) || !gx_unit_read_texel(renderer, t, 8, 8, texel) ||
      !all_bytes(texel, 4, 204))
    return false;

  // GPU only: nothing read back, RAM untouched, the texture still samples.
  fill_efb(renderer, SDL_Rect{8, 12, 64, 64}, 200, 100, 50);
  gx_regs.bp_regs[0x4A] = 0xFC3F;  // 64 x 64
  gx_regs.bp_regs[0x4D] = 8;
  std::memset(ram, 0x5A, kCopyRamLength);
  runtime_switches.vram_only.store(1, std::memory_order_relaxed);
  const u64 readbacks = gx_copy.efb_readbacks, vram_only = gx_copy.vram_only_copies;
  const u64 materializations = gx_gpu_only.materializations;
  bool ok = run_texture_copy(cpu, 0) && all_bytes(ram, kCopyRamLength, 0x5A);
  t = ok ? gx_texture_get(renderer, cpu, 0x80000000u + kCopyRamFirst, 64, 64, kGxTexI4) : nullptr;
  ok = t && gx_copy.efb_readbacks == readbacks && gx_copy.vram_only_copies == vram_only + 1 &&
       gx_gpu_only_count() == 1 && gx_unit_read_texel(renderer, t, 64, 64, texel) && texel[0] == 204 &&
       texel[3] == 204;
  for (u32 i = 0; ok; ++i) {
    TextureCacheEntry* e = gx_texture_cache_entry(i);
    if (!e) break;
    ok = gx_texture_materialize(cpu, e);
  }
  runtime_switches.vram_only.store(0, std::memory_order_relaxed);
  ok = ok && gx_gpu_only_count() == 0 && gx_gpu_only.materializations == materializations + 1 &&
       all_bytes(ram, kCopyRamLength, 0xCC);
  *result = ok ? 0 : 1;
  std::printf(
      "[GX VRAM-only] I4 64x64: no readback/RAM write, GPU sample, reference-mode materialization result=%d\n",
      *result);
  return ok;
}

// Steps 5-7 of the texture unit with everything they change saved.
bool texture_copy_unit(SDL_Renderer* renderer, CpuState* cpu) {
  u32 bp[256];
  std::memcpy(bp, gx_regs.bp_regs, sizeof bp);
  GxSavedBytes ram;
  if (!ram.save(cpu->ram, cpu->ram_size, kCopyRamFirst, kCopyRamLength)) return false;
  GxSavedRenderState render;
  render.save(renderer);
  const u8 vram_only = runtime_switches.vram_only.load(std::memory_order_relaxed);

  int result = 1;
  const bool ok = gx_pipe_flush(cpu) && texture_copies(renderer, cpu, &result);

  fill_efb(renderer, SDL_Rect{8, 12, 64, 64}, 0, 0, 0);
  render.restore(renderer);
  std::memcpy(gx_regs.bp_regs, bp, sizeof bp);
  runtime_switches.vram_only.store(vram_only, std::memory_order_relaxed);
  ram.restore();
  gx_texture_cache_release();
  return ok;
}

}  // namespace

int gx_pipe_transform_contracts() {
  const SavedTransform saved;
  const GxUnitFpState fp;
  u32 comparisons = 0;
  const bool ok = transform_sweep(&comparisons) && lighting_sweep();
  fp.restore();
  saved.restore();
  const int result = ok ? 0 : 1;
  std::printf("[GX XF] %u transform comparisons, cache invalidation and lighting result=%d\n", comparisons, result);
  return result;
}

int gx_pipe_attribute_contracts(CpuState* cpu) {
  // The RAM size is shrunk below: only while no helper thread decodes, which
  // holds outside a draw and without the frame pipeline.
  if (!gx_pipe_state.ring || !cpu || !cpu->ram || cpu->ram_size < 8192 || gx_frame_pipeline_running()) return 1;
  const SavedCp cp;
  const SavedTransform xf;
  GxSavedBytes ram, front, back;
  ram.save(cpu->ram, cpu->ram_size, kAttributeRamFirst, kAttributeRamSize - kAttributeRamFirst);
  front.save(gx_pipe_state.ring, kGxRingSize, 0, kAttributeRingFront);
  back.save(gx_pipe_state.ring, kGxRingSize, kGxRingSize - kAttributeRingFront, kAttributeRingFront);
  const u8 attrs = runtime_switches.attrs.load(std::memory_order_relaxed);
  const GxUnitFpState fp;
  const u32 ram_size = cpu->ram_size;

  clear_cp_and_xf();
  cpu->ram_size = kAttributeRamSize;  // array reads can run off its end
  for (u32 i = 0; i < kAttributeRamSize - kAttributeRamFirst; ++i)
    cpu->ram[kAttributeRamFirst + i] = static_cast<u8>(i * 37 + 11);

  // Every loop the unit lists runs: 4 rounding modes x 3 attribute modes x 8
  // formats x 32 fractions x 2 normal forms x 4 placements = 24,576 pairs.
  u32 comparisons = 0;
  bool ok = true;
  for (int rounding : kGxUnitRoundings) {
    std::fesetround(rounding);
    for (u32 mode = 1; mode <= 3 && ok; ++mode)
      for (u32 format = 0; format < 8 && ok; ++format)
        for (u32 fraction = 0; fraction < 32 && ok; ++fraction)
          for (bool nbt : {false, true})
            for (u32 placement = 0; placement < 4 && ok; ++placement) {
              ok = compare_attribute_case(cpu, {mode, format, fraction, nbt, placement});
              ++comparisons;
            }
    if (!ok) break;
  }

  cpu->ram_size = ram_size;
  fp.restore();
  runtime_switches.attrs.store(attrs, std::memory_order_relaxed);
  back.restore();
  front.restore();
  ram.restore();
  xf.restore();
  cp.restore();
  const int result = ok ? 0 : 1;
  std::printf(
      "[GX attribute spans] %u legacy/direct comparisons: formats, fractions, NBT, bounds, FIFO wrap, rounding and "
      "FP flags result=%d\n",
      comparisons, result);
  return result;
}

int gx_pipe_worker_contracts(CpuState* cpu) {
  const u8 memo = runtime_switches.geometry_memo.load(std::memory_order_relaxed);
  runtime_switches.geometry_memo.store(0, std::memory_order_relaxed);
  const auto give_up = [memo] {
    runtime_switches.geometry_memo.store(memo, std::memory_order_relaxed);
    return 1;
  };
  if (!gx_pipe_state.ring || !cpu || !cpu->ram || cpu->ram_size < 8192) return give_up();
  WorkerBuffers buffers;
  if (!buffers.allocate()) return give_up();
  const SavedCp cp;
  const SavedTransform xf;
  GxSavedBytes ram, ring;
  ram.save(cpu->ram, cpu->ram_size, kAttributeRamFirst, kAttributeRamSize - kAttributeRamFirst);
  ring.save(gx_pipe_state.ring, kGxRingSize, kGxRingSize - kWorkerRingBefore, kWorkerRingSpan);
  const u8 workers = runtime_switches.gx_workers.load(std::memory_order_relaxed);
  const u8 completion = runtime_switches.completion.load(std::memory_order_relaxed);
  const GxUnitFpState fp;

  clear_cp_and_xf();
  gx_regs.cp_regs[0xA0] = kAttributeRamFirst;
  gx_regs.cp_regs[0xB0] = 6;
  runtime_switches.gx_workers.store(1, std::memory_order_relaxed);
  for (u32 i = 0; i < 768; ++i) store_be16(cpu->ram + kAttributeRamFirst + 2 * i, static_cast<u16>(i * 97));

  u32 vertices = 0;
  const bool ok = worker_sweep(cpu, buffers, &vertices);

  fp.restore();
  runtime_switches.completion.store(completion, std::memory_order_relaxed);
  runtime_switches.gx_workers.store(workers, std::memory_order_relaxed);
  ring.restore();
  ram.restore();
  xf.restore();
  cp.restore();
  give_up();
  const int result = ok ? 0 : 1;
  std::printf(
      "[GX worker completion] %u vertices, original/coalesced vs serial CPU/raw, FIFO wrap, four rounding modes "
      "result=%d\n",
      vertices, result);
  return result;
}

int gx_pipe_texture_contracts(CpuState* cpu, SDL_Renderer* renderer) {
  // The unit writes up to 0x207FF (the copies' destination area).
  if (!cpu || !cpu->ram || !gx_unit_ram_holds(cpu, kCopyRamFirst, kCopyRamLength) ||
      gx_texture_cache.count != 0)
    return 1;
  GxSavedBytes ram;
  ram.save(cpu->ram, cpu->ram_size, kTextureRamFirst, kTextureRamLength);
  const u32 palette_offset = gx_texture_cache.palette_offset;
  const u8 palette_format = gx_texture_cache.palette_format;
  gx_texture_set_palette(0, 0);

  bool ok = texture_keys_and_lru(renderer, cpu);
  gx_texture_cache_release();
  if (ok && gx_gl_available(renderer)) ok = texture_copy_unit(renderer, cpu);

  ram.restore();
  gx_texture_set_palette(palette_offset, palette_format);
  const int result = ok ? 0 : 1;
  std::printf(
      "[GX texture cache] 520 keys/collisions, LRU live references, content coherence and in-place pixel update "
      "result=%d\n",
      result);
  return result;
}
