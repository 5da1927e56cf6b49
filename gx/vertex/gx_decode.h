// Vertex decoding, the CPU transform and lighting, the draw decoder with its
// helper threads, decoded-vertex caches and geometry memo. The parser reaches
// the draw decoder through gx/front/gx_stage_links.h; this header holds what
// the validation modes, the frame pipeline's executor, the tests and the
// benchmark use as well.
#pragma once

#include <atomic>

#include "cpu/cpu_state.h"
#include "gx/front/gx_records.h"
#include "gx/front/gx_stage_links.h"

struct SDL_Thread;
struct SDL_semaphore;

// ---- Transform state ----

// One host matrix-cache slot: rows 0-3 the columns of the 3x4 position
// matrix (row 3 the translation), rows 4-6 the columns of the 3x3 normal
// matrix; lane 3 is 0.
struct GxMatrixSlot {
  alignas(16) f32 rows[7][4];
};
static_assert(sizeof(GxMatrixSlot) == 112);

// What a thread decodes against instead of the live transform state while
// the thread's HostThreadState::decode_context points here. Its valid mask
// covers its snapshot; whoever installs a new snapshot clears the mask.
struct GxTransformContext {
  const GxVertexSource* source;  // CP words and command buffer of the draw
  const XfSnapshot* snapshot;
  u64 valid;    // one bit per cache slot
  u8 lighting;  // the draw's lighting flag (gx_xf_has_lighting)
  u8 reserved[7];
  GxMatrixSlot cache[64];
};

// The live transform state of the parsing thread (the live valid mask is
// matrix_cache_valid of gx/front/gx_stage_links.h).
struct GxTransformState {
  GxMatrixSlot cache[64];
  u8 draw_lighting;  // lighting flag of the draw being decoded live
  u8 scalar_mode;    // transforms read the XF words directly (decode validation)
  u8 widescreen;     // 1 for 16:9: orthographic projections are narrowed
};
extern GxTransformState gx_transform;

// Converts slot a (0-63) of the current cache unless it is valid; returns
// the valid mask afterwards.
u64 gx_xf_load_matrix(u32 a);
// Records the draw's lighting flag and loads every position matrix the
// draw's vertices name. Without a source the current context's source is
// read, or, for live decoding, the command ring.
void gx_xf_prepare_matrices(const GxVertexFormat* format, u32 offset, u32 count,
                            const GxVertexSource* source = nullptr);
bool gx_xf_has_lighting();
// out = M x (v, 1) with the 3x4 matrix at XF words 4i, or, with normal set,
// N x v with the 3x3 normal matrix of i; straight from the XF words.
void gx_xf_transform_scalar(u32 index, const f32 v[3], f32 out[3], bool normal);
// The transform the decoder uses: from the matrix cache when slot index is
// loaded (and scalar mode is off), else straight from the XF words.
void gx_xf_transform_cached(u32 index, const f32 v[3], f32 out[3], bool normal);
// Lights colour 0 of the vertex in place.
void gx_xf_light_vertex(GxVertex* v, const f32 eye[3], const f32 model_normal[3], u32 matrix_index);
// The widescreen flag (the program start publishes the aspect setting).
void gx_xf_set_widescreen(bool on);

// A decoded vertex on its way through the transform.
struct GxXfInput {
  f32 position[3];
  f32 normal[3];
  f32 texcoords[8][2];
  u8 colour[4];
  u8 texture_matrix[8];
  u32 position_matrix;
};
// Texture coordinates, position, projection, viewport and lighting of one
// vertex into v (which the caller has cleared).
void gx_xf_vertex(const GxXfInput& in, u32 texcoord_index, GxVertex* v);

// ---- Vertex decoding ----

// Bytes of one element of attribute a (0-11) in the format: count x
// component size, or the colour format's size.
u32 gx_element_size(const GxVertexFormat& f, u32 a);

// Decodes one vertex at the source offset (reads wrap at the buffer's end).
// With raw set only *raw is written; otherwise *out is cleared and written
// through the CPU transform. False (outputs zeroed) for a source of size 0.
bool gx_decode_vertex(CpuState* cpu, const GxVertexFormat* format, u32 offset, GxVertex* out, u32 texcoord_index,
                      bool software, GxRawVertex* raw, const GxVertexSource* source);

// ---- Draw decoding ----

constexpr u32 kGxDecodeCacheEntries = 4096;

struct GxDecodedEntry {
  u32 generation;
  u8 key[64];
  GxVertex vertex;
};

// One decode job of one thread.
struct GxDecodeContext {
  CpuState* cpu;
  GxVertexFormat format;
  GxVertexSource source;
  GxTransformContext* transform;  // none: the live state
  GxVertex* out;
  GxDecodedEntry* cache;
  u32 first_offset;
  u32 count;
  u32 texcoord_index;
  u32 mxcsr;
  u8 software;
  u8 stop;  // helpers: end the thread at the next wake-up
  u32 rounding;  // fegetround value
  u64 hits;
  u64 misses;
  SDL_Thread* thread;
  SDL_semaphore* wake;
  GxRawVertex* raw;
  GxRawVertex* raw_cache;
  // Per job: the cache generation to match, and how the helper reports
  // completion (through the counter group, else the "done" semaphore).
  u32 generation;
  u8 use_group;
  u8 env_failed;  // the helper could not take the caller's rounding state
};

// Decodes the context's vertices with its caches, its transform context
// installed as the thread's current one for the duration.
void gx_decode_range(GxDecodeContext* ctx);

// Counters of the draw decoder (calling thread only).
struct GxDecodeStats {
  u64 cache_hits;
  u64 cache_misses;
  u64 memo_hits;
  u64 memo_misses;
  u64 parallel_batches;
  u64 ram_key_bytes;      // guest RAM copied into memo keys
  u64 version_key_bytes;  // the rest of the memo keys: layout, CP words, stream bytes, range words
  u64 page_query_ticks;   // finding the RAM range each indexed attribute of a keyed draw reads
  u64 decode_ticks;       // all of gx_decode_draw
  u64 range_ticks;        // the calling thread's own range
  u64 wait_ticks;         // waiting for helpers
  u64 key_ticks;          // memo key building and lookup
  u64 hash_ticks;         // memo key hashing
  u64 lookup_ticks;       // memo search
  u64 miss_decode_ticks;  // decoding after a memo miss
};
extern GxDecodeStats gx_decode_stats;
u64 gx_pipe_get_parallel_batches();

// Counters of the statistics lines (cumulative).
u64 gx_decode_total_ticks();
u64 gx_decode_cache_hits();
u64 gx_decode_cache_misses();
u64 gx_decode_key_ticks();
u64 gx_decode_wait_ticks();
u64 gx_decode_main_ticks();
u64 gx_memo_hash_ticks();
u64 gx_memo_lookup_ticks();
u64 gx_memo_ram_key_bytes();
u64 gx_memo_version_key_bytes();
u64 gx_memo_page_query_ticks();
u64 gx_memo_miss_decode_ticks();

// ---- Helper threads ----

constexpr u32 kGxMaxHelpers = 3;

struct GxVertexWorkers {
  GxDecodeContext helpers[kGxMaxHelpers];
  u32 count;
  bool started;
  bool validate;  // GX_VALIDATE_WORKERS
  SDL_semaphore* done;
  std::atomic<u32> group_counter;  // low 16 bits unfinished helpers; 0x10000 the caller sleeps
  SDL_semaphore* group;
};
extern GxVertexWorkers gx_workers;

// Starts the helpers once (none with GX_SINGLE_THREADED or one CPU).
void gx_vertex_workers_start();
int gx_vertex_worker_main(void* context);
// Hands slices 0..h-1 (per vertices each) of the caller's job to helpers
// 0..h-1 and wakes them.
void gx_vertex_workers_post(const GxDecodeContext& caller, u32 h, u32 per);
// Waits until those helpers are done; a slice whose helper could not take
// the caller's rounding state is decoded again on the calling thread.
void gx_vertex_workers_wait(u32 h);
// Clears every helper's decoded caches (helpers idle).
void gx_vertex_workers_clear_caches();
// Adds the helpers' hits and misses of the last job.
void gx_vertex_workers_collect(u32 h, u64* hits, u64* misses);
// Stops and joins the helpers (gx_pipe_shutdown).
void gx_vertex_workers_stop();

// ---- Geometry memo ----

constexpr u32 kGeometryMemoEntries = 256;
constexpr u64 kGeometryMemoBytes = 0x2000000;
constexpr u32 kGeometryKeyLimit = 0x100000;
constexpr u64 kGeometrySeed = 0x58464758;

struct GeometryMemoEntry {
  u64 hash;
  u64 stamp;
  u64 geometry_key;
  u32 key_length;
  u32 count;
  u8* key;
  GxRawVertex* vertices;  // none: the entry is free
};

struct GeometryMemo {
  GeometryMemoEntry entries[kGeometryMemoEntries];
  u64 total;  // key lengths plus count x 136 over the used entries
  u64 stamp;
  u8* key;  // the key being built
  u32 key_length;
  u32 key_capacity;
};
extern GeometryMemo gx_memo;

// Builds the draw's memo key into the key buffer; false when it cannot be.
bool gx_geometry_key(CpuState* cpu, const GxVertexFormat* format, u32 offset, u32 count,
                     const GxVertexSource* source);
// Index of the entry holding the built key with that hash and count, or -1.
int gx_geometry_find(u64 hash, u32 count);
// Stores a decoded draw under the built key with its geometry key. False
// when nothing was stored.
bool gx_geometry_store(u64 hash, u32 count, const GxRawVertex* raw, u64 geometry_key);
// Frees every entry and the key buffer (gx_pipe_shutdown).
void gx_geometry_memo_release();

// ---- Per-vertex TEV (gx_tev_vertex.cpp) ----
// Evaluates the TEV stages for one decoded vertex of a draw without GL and
// stores the result as its colour. Called on the helper threads too.
// The TEV registers are read from the bound batch's snapshot (none bound:
// the live registers; gx_tev_bind_batch).
void gx_tev_vertex_color(GxVertex* v);

// Test-only: decoder caches, counters, memo and transform state back to
// their starting values (helpers stopped).
void gx_decode_test_reset();
