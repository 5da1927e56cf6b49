// Decoding of whole draws: the memo path for GPU-transformed draws, the split
// of large draws across the "GX vertices" helpers, the calling thread's own
// range with its decoded-vertex caches, the optional serial re-check, and the
// counters the statistics lines print.
#include <SDL.h>
#include <xmmintrin.h>
#include <xxhash.h>

#include <cfenv>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cpu/host_thread.h"
#include "cpu/runtime_switches.h"
#include "gx/vertex/gx_decode.h"
#include "gx/front/gx_state.h"
#include "gx/front/gx_validation.h"

// Turns one draw's vertex stream into decoded vertices. gx_decode_draw first tries the geometry
// memo for raw draws; on a miss it cuts the draw into slices, posts the leading ones to the
// helpers and runs gx_decode_range over the rest itself. The state in D (the calling thread's
// caches and the last geometry key) is shared between calls, so gx_decode_draw is not reentrant.
// The helpers must be waited for before their counts are collected, the result is checked or the
// raw vertices are hashed and stored.
GxDecodeStats gx_decode_stats;

namespace {

// The calling thread's decoded caches and the key the last draw left.
struct GxDecodeState {
  GxDecodedEntry cache[kGxDecodeCacheEntries];
  GxRawVertex raw_cache[kGxDecodeCacheEntries];
  // Hash of the last draw's raw vertices, or 0 when that draw had no memo key.
  u64 geometry_key;
};
GxDecodeState D;
GxDecodeStats& S = gx_decode_stats;

u64 now() { return SDL_GetPerformanceCounter(); }

// The multiplication wraps at 32 bits, as FNV-1a expects. The hash only picks a cache slot, so a
// collision costs a miss and not a wrong vertex.
u32 fnv1a(const u8* p, u32 n) {
  u32 h = 0x811C9DC5u;
  for (u32 i = 0; i < n; ++i) h = (h ^ p[i]) * 16777619u;
  return h;
}

void zero_outputs(GxVertex* out, GxRawVertex* raw, u32 count) {
  if (raw) std::memset(raw, 0, sizeof(GxRawVertex) * count);
  else std::memset(out, 0, sizeof(GxVertex) * count);
}

// True when the memo held the draw; its vertices are then in raw.
bool memo_lookup(u64 hash, u32 count, GxRawVertex* raw) {
  const u64 start = now();
  const int i = gx_geometry_find(hash, count);
  S.lookup_ticks += now() - start;
  if (i < 0) return false;
  GeometryMemoEntry& e = gx_memo.entries[i];
  // Refreshing the stamp on a hit makes eviction go by last use and not by insertion.
  e.stamp = ++gx_memo.stamp;
  std::memcpy(raw, e.vertices, sizeof(GxRawVertex) * count);
  // The vertices were hashed when the draw was stored, so a hit need not hash them again.
  D.geometry_key = e.geometry_key;
  return true;
}

// Under GX_VALIDATE_WORKERS: the parallel result must equal a serial decode.
void validate_parallel(const GxDecodeContext& c, u32 count) {
  for (u32 i = 0; i < count; ++i) {
    // Same offset rule as gx_decode_range. The decoded-vertex caches are bypassed here, so a wrong
    // cache hit shows up as a mismatch too.
    const u32 o = static_cast<u32>((c.first_offset + u64{i} * c.format.vertex_size) % c.source.size);
    GxVertex v;
    GxRawVertex rv;
    gx_decode_vertex(c.cpu, &c.format, o, &v, c.texcoord_index, c.software, c.raw ? &rv : nullptr, &c.source);
    const bool same = c.raw ? std::memcmp(&rv, &c.raw[i], sizeof rv) == 0 : std::memcmp(&v, &c.out[i], sizeof v) == 0;
    if (!same) {
      char line[64];
      std::snprintf(line, sizeof line, "[GX workers] serial/parallel mismatch at vertex %u", i);
      gx_validation_mismatch(line);  // returns only when a handler takes the report
      return;
    }
  }
}

}  // namespace

void gx_decode_range(GxDecodeContext* c) {
  HostThreadState* ts = host_thread_state();
  GxTransformContext* previous = ts->decode_context;
  ts->decode_context = c->transform;
  const u32 size = c->source.size;
  const u32 vs = c->format.vertex_size;
  // Only vertices with an indexed position use the cache, and only up to 64 bytes, the size of an
  // entry's key.
  const bool cached = c->format.modes[kAttrPosition] >= 2 && vs <= 64 && c->cache && size != 0;
  for (u32 i = 0; i < c->count; ++i) {
    // The product is formed in 64 bits before it wraps: with first_offset 90, vs 12 and size 100,
    // vertex 1 starts at 102 % 100 = 2.
    const u32 o = size ? static_cast<u32>((c->first_offset + u64{i} * vs) % size) : 0;
    // A raw draw's GxVertex output is never written and may be one record.
    GxVertex* out = c->raw ? c->out : &c->out[i];
    GxRawVertex* raw = c->raw ? &c->raw[i] : nullptr;
    if (!cached) {
      gx_decode_vertex(c->cpu, &c->format, o, out, c->texcoord_index, c->software, raw, &c->source);
      continue;
    }
    u8 key[64] = {};
    // A vertex that straddles the buffer's end is gathered byte by byte, so the copy never runs
    // past the buffer.
    if (u64{o} + vs <= size) std::memcpy(key, c->source.buffer + o, vs);
    else for (u32 k = 0; k < vs; ++k) key[k] = c->source.buffer[(u64{o} + k) % size];
    const u32 slot = fnv1a(key, vs) & (kGxDecodeCacheEntries - 1);
    GxDecodedEntry& e = c->cache[slot];
    // The key holds indices, not the array data behind them, so equal bytes count as a hit only
    // within the same generation.
    if (e.generation == c->generation && std::memcmp(e.key, key, vs) == 0) {
      if (raw) *raw = c->raw_cache[slot];
      else *out = e.vertex;
      ++c->hits;
      continue;
    }
    gx_decode_vertex(c->cpu, &c->format, o, out, c->texcoord_index, c->software, raw, &c->source);
    // Each key has a single possible slot; a miss overwrites whatever was there.
    e.generation = c->generation;
    std::memcpy(e.key, key, sizeof key);
    if (raw) c->raw_cache[slot] = *raw;
    else e.vertex = *out;
    ++c->misses;
  }
  ts->decode_context = previous;
}

u64 gx_decode_draw(CpuState* cpu, const GxVertexFormat* format, u32 offset, GxVertex* out, u32 count,
                   u32 texcoord_index, bool software, GxRawVertex* raw, const GxVertexSource* source) {
  const u64 start = now();
  D.geometry_key = 0;
  // A source without bytes cannot be read (and its size is never divided by).
  if (!source || !source->buffer || source->size == 0) {
    zero_outputs(out, raw, count);
    S.decode_ticks += now() - start;
    return S.decode_ticks;
  }
  offset %= source->size;

  bool key_built = false;
  u64 key_hash = 0;
  if (raw && runtime_switch_on(runtime_switches.geometry_memo)) {
    // key_ticks spans building, hashing and lookup, so hash_ticks and lookup_ticks are parts of it
    // and must not be added to it.
    const u64 key_start = now();
    key_built = gx_geometry_key(cpu, format, offset, count, source);
    if (key_built) {
      const u64 hash_start = now();
      key_hash = XXH64(gx_memo.key, gx_memo.key_length, kGeometrySeed);
      S.hash_ticks += now() - hash_start;
      const bool hit = memo_lookup(key_hash, count, raw);
      S.key_ticks += now() - key_start;
      if (hit) {
        ++S.memo_hits;
        S.decode_ticks += now() - start;
        return S.decode_ticks;
      }
    } else {
      S.key_ticks += now() - key_start;
    }
    // Also counts draws for which no key could be built.
    ++S.memo_misses;
  } else if (!raw) {
    // Without raw output the vertices go through the CPU transform, so the matrices they name are
    // loaded before any slice is posted.
    gx_xf_prepare_matrices(format, offset, count, source);
  }
  const u64 miss_start = now();

  u32 h = 0;
  // Smaller draws stay on the calling thread. The switch is read again after the start, so helpers
  // are used only if it is still on.
  if (count >= (raw ? 4096u : 1024u) && runtime_switch_on(runtime_switches.gx_workers)) {
    gx_vertex_workers_start();
    if (runtime_switch_on(runtime_switches.gx_workers)) h = gx_workers.count;
  }
  // The division's remainder falls to the calling thread: 4,099 vertices with 3 helpers give per
  // 1,024, and the caller takes 4,099 - 3,072 = 1,027.
  const u32 per = count / (h + 1);

  GxDecodeContext c{};
  c.cpu = cpu;
  c.format = *format;
  c.source = *source;
  c.transform = host_thread_state()->decode_context;
  c.texcoord_index = texcoord_index;
  c.software = software;
  // Rounding modes belong to a thread, so the caller's are passed along for the helpers to decode
  // under the same ones.
  c.rounding = static_cast<u32>(std::fegetround());
  c.mxcsr = _mm_getcsr();
  c.generation = gx_parser.decode_generation;
  c.first_offset = offset;
  c.count = count;
  c.out = out;
  c.raw = raw;

  // The calling thread takes the slices after the helpers'.
  GxDecodeContext own = c;
  const u32 first = h * per;
  own.first_offset = static_cast<u32>((offset + u64{first} * format->vertex_size) % source->size);
  own.count = count - first;
  own.out = raw ? out : out + first;
  own.raw = raw ? raw + first : nullptr;
  own.cache = D.cache;
  own.raw_cache = D.raw_cache;

  // Posted before the caller starts its own range, so both run at the same time.
  if (h > 0) gx_vertex_workers_post(c, h, per);
  const u64 range_start = now();
  gx_decode_range(&own);
  S.range_ticks += now() - range_start;
  if (h > 0) {
    const u64 wait_start = now();
    gx_vertex_workers_wait(h);
    S.wait_ticks += now() - wait_start;
    gx_vertex_workers_collect(h, &S.cache_hits, &S.cache_misses);
    ++S.parallel_batches;
    if (gx_workers.validate) validate_parallel(c, count);
  }
  S.cache_hits += own.hits;
  S.cache_misses += own.misses;

  if (key_built) {
    // Hashes the decoded result and not the source, so draws that decode to the same vertices
    // share a geometry key.
    const u64 key = XXH64(raw, sizeof(GxRawVertex) * count, kGeometrySeed);
    D.geometry_key = key;
    gx_geometry_store(key_hash, count, raw, key);
  }
  if (raw && runtime_switch_on(runtime_switches.geometry_memo)) S.miss_decode_ticks += now() - miss_start;
  S.decode_ticks += now() - start;
  // This is the running total over all draws, not the time of this one.
  return S.decode_ticks;
}

u64 gx_decode_geometry_key() { return D.geometry_key; }

// Leaves the geometry memo alone. The helpers must be idle, since their caches are cleared from
// this thread.
void gx_decode_caches_clear() {
  std::memset(D.cache, 0, sizeof D.cache);
  std::memset(D.raw_cache, 0, sizeof D.raw_cache);
  gx_vertex_workers_clear_caches();
}

u64 gx_pipe_get_parallel_batches() { return gx_decode_stats.parallel_batches; }

void gx_decode_test_reset() {
  // The helpers go first, so none is still decoding while the shared state below is wiped.
  gx_vertex_workers_stop();
  gx_geometry_memo_release();
  std::memset(D.cache, 0, sizeof D.cache);
  std::memset(D.raw_cache, 0, sizeof D.raw_cache);
  D.geometry_key = 0;
  gx_decode_stats = GxDecodeStats{};
  std::memset(&gx_transform, 0, sizeof gx_transform);
  // Must go with the zeroed matrix cache; a bit left set would pass off a zero matrix as loaded.
  matrix_cache_valid = 0;
}

u64 gx_decode_total_ticks() { return gx_decode_stats.decode_ticks; }
u64 gx_decode_cache_hits() { return gx_decode_stats.cache_hits; }
u64 gx_decode_cache_misses() { return gx_decode_stats.cache_misses; }
u64 gx_decode_key_ticks() { return gx_decode_stats.key_ticks; }
u64 gx_decode_wait_ticks() { return gx_decode_stats.wait_ticks; }
u64 gx_decode_main_ticks() { return gx_decode_stats.range_ticks; }
u64 gx_memo_hash_ticks() { return gx_decode_stats.hash_ticks; }
u64 gx_memo_lookup_ticks() { return gx_decode_stats.lookup_ticks; }
u64 gx_memo_ram_key_bytes() { return gx_decode_stats.ram_key_bytes; }
u64 gx_memo_version_key_bytes() { return gx_decode_stats.version_key_bytes; }
u64 gx_memo_page_query_ticks() { return gx_decode_stats.page_query_ticks; }
u64 gx_memo_miss_decode_ticks() { return gx_decode_stats.miss_decode_ticks; }
