// The flush of the pending draws and the walk over a batch list: the path per
// batch, merging of GPU-transformed runs, texture fetches, and the draw
// through the backend seam.
#include "gx/render/gx_render.h"

#include <SDL2/SDL.h>

#include <cstdio>
#include <cstring>

#include "cpu/host_thread.h"
#include "gx/render/gx_gl_backend.h"
#include "gx/render/gx_efb.h"
#include "gx/front/gx_parser.h"
#include "gx/front/gx_state.h"
#include "gx/texture/texture_cache.h"
#include "gx/front/tmem.h"

GxRenderStats gx_render_stats;

namespace {

// Passes no index list, so SDL takes the vertices in order, three to a triangle.
int sdl_geometry(SDL_Renderer* renderer, SDL_Texture* texture, const SDL_Vertex* vertices, int count) {
  return SDL_RenderGeometry(renderer, texture, vertices, count, nullptr, 0);
}
constexpr GxRenderBackend kRealBackend{gx_gl_available, gx_gl_draw, sdl_geometry};
// Stays non-null, because gx_render_set_backend turns null into the real backend; callers use it
// unchecked.
const GxRenderBackend* g_backend = &kRealBackend;

// Merged batches must agree in bytes 32-1123 of their records (the register
// snapshots through the reserved byte after scissor_written) and in their
// transform snapshots' words and two flag bytes.
constexpr u32 kBatchStateStart = offsetof(GxBatch, bp);
// Depends on the field order of GxBatch: whatever lies from bp up to cp is compared, and a field
// placed elsewhere has no say in merging.
constexpr u32 kBatchStateBytes = offsetof(GxBatch, cp) - kBatchStateStart;
constexpr u32 kXfCompared = offsetof(XfSnapshot, reserved);
static_assert(kBatchStateBytes == 1092 && kXfCompared == 16738);

bool inside_executor() { return host_thread_state()->inside_executor != 0; }

// Vertices per primitive of a mergeable draw; 0 for strips and fans.
u32 merge_unit(u8 primitive) {
  // Joining two strips or fans would create triangles across the seam, so they get 0 and
  // extend_run leaves them alone.
  switch (primitive) {
    case 0x80: case 0x88: return 4;
    case 0x90: return 3;
    case 0xA8: return 2;
    case 0xB8: return 1;
    default: return 0;
  }
}

// Compares raw bytes, so a difference in padding merely prevents a merge. Equality lets
// gx_render_batches take the textures, draw state and transform of the first batch for the whole
// run.
bool same_state(const GxBatch& a, const GxBatch& b, const XfSnapshot& xa, const XfSnapshot& xb) {
  const auto* pa = reinterpret_cast<const u8*>(&a);
  const auto* pb = reinterpret_cast<const u8*>(&b);
  return std::memcmp(pa + kBatchStateStart, pb + kBatchStateStart, kBatchStateBytes) == 0 &&
         std::memcmp(&xa, &xb, kXfCompared) == 0;
}

// Index one past the last batch of the run that starts at i, and its total
// vertex count.
u32 extend_run(const GxBatchList& l, u32 i, u32* run_count) {
  const GxBatch& first = l.batches[i];
  u32 count = first.vertex_count;
  const u32 unit = merge_unit(first.primitive);
  u32 j = i + 1;
  // A decoded batch, missing snapshots or a primitive without a unit gives a run of one. The
  // caller must have checked that raw_flags is not null.
  if (!l.raw_flags[i] || l.xf_snapshots == nullptr || unit == 0) {
    *run_count = count;
    return j;
  }
  // The run ends at the first batch that does not fit, which keeps the draw order. Vertices must
  // also follow on without a gap, as one draw covers them all; the sum is 64-bit so that it cannot
  // wrap.
  for (; j < l.batch_count; ++j) {
    const GxBatch& next = l.batches[j];
    // A leftover vertex would shift the primitives after it: four triangle-list vertices followed
    // by three would pair the fourth with two of the next batch.
    if (!l.raw_flags[j] || next.primitive != first.primitive || count % unit != 0 || next.vertex_count % unit != 0 ||
        next.first_vertex != u64{first.first_vertex} + count ||
        !same_state(first, next, l.xf_snapshots[i], l.xf_snapshots[j]))
      break;
    count += next.vertex_count;
    // Counts the joined batches without the first, so a run of three adds 2.
    ++gx_render_stats.merged_packets;
  }
  *run_count = count;
  return j;
}

// The textures of the maps the batch's TEV stages enable.
void fetch_textures(SDL_Renderer* renderer, CpuState* cpu, const GxBatch& b, SDL_Texture* out[8]) {
  // A bit per map, so that a map used by several stages is fetched once.
  u32 marked = 0;
  // The stage count and order fields are decoded as in gx_gl_tev_values. The two must change
  // together, or a stage could sample a map left null here.
  const u32 stages = ((b.bp[0x00] >> 10) & 0xF) + 1;
  for (u32 s = 0; s < stages; ++s) {
    const u32 r = b.bp[0x28 + s / 2];
    const u32 order = (s & 1) ? (r >> 12) & 0xFFF : r & 0xFFF;
    if ((order >> 6) & 1) marked |= 1u << (order & 7);
  }
  for (u32 m = 0; m < 8; ++m) {
    out[m] = nullptr;
    if (!((marked >> m) & 1)) continue;
    // Maps 4 to 7 have their own register block: map 5 reads 0xA9, 0xB5 and 0xB9.
    const u32 k = m & 3;
    const u32 size = b.bp[(m < 4 ? 0x88 : 0xA8) + k];
    const u32 address = b.bp[(m < 4 ? 0x94 : 0xB4) + k];
    const u32 palette = b.bp[(m < 4 ? 0x98 : 0xB8) + k];
    // Comes before gx_texture_get, which receives no palette argument of its own. The offset is
    // stored in steps of 512 bytes.
    gx_texture_set_palette((palette & 0x3FF) * 512, static_cast<u8>((palette >> 10) & 3));
    if (address == 0) continue;
    // The address is stored in 32-byte steps and the sizes less one: 0x1000 becomes 0x80020000,
    // and a width field of 63 means 64 texels.
    out[m] = gx_texture_get(renderer, cpu, 0x80000000u | (address << 5), (size & 0x3FF) + 1,
                            ((size >> 10) & 0x3FF) + 1, (size >> 20) & 0xF);
  }
}

// A batch whose vertex range lies outside the list draws nothing.
bool range_ok(const GxBatchList& l, const GxBatch& b, u32 count) {
  // Widened to 64 bits so that a large first_vertex cannot wrap round and pass.
  return u64{b.first_vertex} + count <= l.vertex_count;
}

// Writes the two counts, texture memory, batches and vertices in this order. Records go out as
// they lie in memory, so a reader must share their layout.
void write_capture_flush(std::FILE* f) {
  const u32 counts[2] = {gx_pending.batch_count, gx_pending.vertex_count};
  std::fwrite(counts, sizeof counts, 1, f);
  std::fwrite(tmem, kTmemSize, 1, f);
  std::fwrite(gx_pending.batches, sizeof(GxBatch), gx_pending.batch_count, f);
  std::fwrite(gx_pending.vertices, sizeof(GxVertex), gx_pending.vertex_count, f);
}

}  // namespace

bool gx_pipe_flush(CpuState* cpu) {
  // Inside the executor nothing is rendered or submitted; the result only tells whether the EFB
  // target is there.
  if (inside_executor()) return gx_efb_target_ensure();
  if (render_pipeline_enabled) return gx_submit_batches(cpu);
  GxPhase phase(kPhaseDrawSubmit);
  SDL_Renderer* renderer = gx_pipe_state.renderer;
  // A failure here or at the bind returns before rendering, so the pending draws stay queued.
  if (renderer == nullptr) return false;
  // Read before the bind replaces it, so that it can be restored after the draws.
  SDL_Texture* previous = SDL_GetRenderTarget(renderer);
  if (!gx_efb_target_bind(renderer)) return false;
  gx_render_pending(renderer, cpu, gx_efb_target_width(), gx_efb_scaled(480.0f));
  SDL_RenderFlush(renderer);
  SDL_SetRenderTarget(renderer, previous);
  return true;
}

void gx_render_pending(SDL_Renderer* renderer, CpuState* cpu, int w, int h) {
  // The executor must take the direct path below, or it would hand its own work back to the
  // pipeline.
  if (render_pipeline_enabled && !inside_executor()) {
    gx_submit_batches(cpu);
    render_ring_submit(false);
    return;
  }
  GxPhase phase(kPhaseGxDecode);
  // Has to run before the counts are cleared below, as they give the number of records to write.
  if (gx_capture_file && gx_pending.batch_count > 0) write_capture_flush(gx_capture_file);
  const GxBatchList list{gx_pending.batches,     gx_pending.vertices,  gx_pending.raw_vertices,
                         gx_pending.xf_snapshots, gx_pending.raw_flags, gx_pending.geometry_keys,
                         gx_pending.batch_count, gx_pending.vertex_count};
  gx_render_batches(renderer, cpu, w, h, &list);
  // Emptying resets only the counts. With a null renderer the draws are dropped too, since
  // gx_render_batches returns without drawing.
  gx_pending.batch_count = 0;
  gx_pending.vertex_count = 0;
}

void gx_render_batches(SDL_Renderer* renderer, CpuState* cpu, int w, int h, const GxBatchList* list) {
  // Returns before the counters, so empty lists do not show up in the statistics.
  if (renderer == nullptr || list == nullptr || list->batch_count == 0) return;
  const u64 start = SDL_GetPerformanceCounter();
  gx_texture_generation_advance();
  const u64 call = ++gx_render_stats.render_calls;
  if (call <= 10) {
    std::printf("[GX SDL2 Renderer #%u] Desenhando %u primitivas (%u vertices) na janela SDL2! Viewport: (%d, %d, %dx%d)\n",
                static_cast<u32>(call), list->batch_count, list->vertex_count, 0, 0, w, h);
    std::fflush(stdout);
  }
  SDL_SetRenderDrawBlendMode(renderer, SDL_BLENDMODE_BLEND);
  const GxBatchList& l = *list;
  for (u32 i = 0; i < l.batch_count;) {
    const GxBatch& b = l.batches[i];
    const bool raw = l.raw_flags && l.raw_flags[i];
    if (gx_force_sdl() || !g_backend->gl_available(renderer)) {
      // The SDL fallback draws decoded vertices only.
      if (!raw && l.vertices && range_ok(l, b, b.vertex_count))
        gx_sdl_draw_batch(renderer, cpu, w, h, b, l.vertices);
      ++i;
      continue;
    }
    u32 count = 0;
    // extend_run reads raw_flags without a check, hence the test. Without flags each batch counts
    // as decoded and is drawn by itself.
    const u32 next = l.raw_flags ? extend_run(l, i, &count) : i + 1;
    if (!l.raw_flags) count = b.vertex_count;
    SDL_Texture* textures[8];
    fetch_textures(renderer, cpu, b, textures);
    const GxDrawState state = gx_draw_state_of(b);
    if (raw) {
      if (l.raw_vertices == nullptr || l.xf_snapshots == nullptr) break;
      if (range_ok(l, b, count)) {
        // A key belongs to the vertices of a single batch, so a merged run passes 0.
        const u64 key = next == i + 1 && l.geometry_keys ? l.geometry_keys[i] : 0;
        GxPhase draw(kPhaseDrawSubmit);
        g_backend->gl_draw(renderer, &state, textures, nullptr, 0, count, b.primitive, &l.raw_vertices[b.first_vertex],
                           &l.xf_snapshots[i], key);
      }
    } else if (l.vertices && range_ok(l, b, count)) {
      GxPhase draw(kPhaseDrawSubmit);
      // Decoded vertices start at hx and are stepped by the full record size; the raw arguments
      // stay null.
      g_backend->gl_draw(renderer, &state, textures, &l.vertices[b.first_vertex].hx, sizeof(GxVertex), count,
                         b.primitive, nullptr, nullptr, 0);
    }
    i = next;
  }
  // The fallback leaves the triangles of its last batch in the buffer, so they must be drawn
  // before returning.
  gx_sdl_flush_triangles(renderer);
  gx_render_stats.render_ticks += SDL_GetPerformanceCounter() - start;
}

u64 gx_render_merged_packets() { return gx_render_stats.merged_packets; }
u64 gx_render_ticks() { return gx_render_stats.render_ticks; }
u64 gx_render_calls() { return gx_render_stats.render_calls; }

void gx_render_set_backend(const GxRenderBackend* backend) { g_backend = backend ? backend : &kRealBackend; }
const GxRenderBackend& gx_render_backend() { return *g_backend; }
