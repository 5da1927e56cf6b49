// Records of the GX pipe that leave the parser: they travel in frame-pipeline
// packets, capture files and decode-validation files, so their layouts are
// fixed byte for byte (little-endian host order) and checked here. Every one
// is plain data, copied and compared as bytes.
#pragma once

#include <cstddef>
#include <type_traits>

#include "shared/types.h"

// Number of transform-unit words, XF addresses 0x0000-0x1057.
constexpr u32 kXfWords = 4184;

// Attribute order of the vertex-format arrays.
enum GxAttribute : u32 {
  kAttrPosition = 0,
  kAttrNormal = 1,
  kAttrColor0 = 2,
  kAttrColor1 = 3,
  kAttrTex0 = 4,  // texture coordinates 0-7 are 4-11
  kAttrCount = 12,
};

// Layout of one draw's vertices in the command stream.
struct GxVertexFormat {
  u32 vertex_size;         // bytes per vertex in the command stream
  u32 matrix_index_bytes;  // matrix-index bytes at the start of each vertex (0-9)
  u8 modes[12];            // 0 absent, 1 direct, 2 8-bit index, 3 16-bit index
  u8 formats[12];          // component format
  u8 counts[12];           // components (colours 0)
  u8 fractions[12];        // fixed-point fraction bits
  u8 normal_index_count;   // 3 with NBT and three indices, else 1
  u8 reserved[3];
};
static_assert(sizeof(GxVertexFormat) == 60);
static_assert(offsetof(GxVertexFormat, matrix_index_bytes) == 4);
static_assert(offsetof(GxVertexFormat, modes) == 8);
static_assert(offsetof(GxVertexFormat, formats) == 20);
static_assert(offsetof(GxVertexFormat, counts) == 32);
static_assert(offsetof(GxVertexFormat, fractions) == 44);
static_assert(offsetof(GxVertexFormat, normal_index_count) == 56);

// A CPU-transformed vertex; its first 20 bytes have the layout of SDL_Vertex.
struct GxVertex {
  f32 x, y;               // screen position in EFB pixels
  u8 colour[4];           // RGBA after the per-vertex TEV, else the lit colour
  f32 u, v;               // texture coordinate the batch's texture uses
  f32 hx, hy;             // homogeneous screen position
  f32 depth;
  f32 w;
  f32 z_clip;
  f32 texcoords[24];      // (s, t, q) of texture coordinates 0-7
  u8 lit_colour[4];       // colour channel 0 after lighting
  f32 model_position[3];  // decoded position
  u32 position_matrix;    // 0-63
  u8 raw_position[12];    // the position's first stream or array bytes
};
static_assert(sizeof(GxVertex) == 168);
static_assert(offsetof(GxVertex, colour) == 8);
static_assert(offsetof(GxVertex, u) == 12);
static_assert(offsetof(GxVertex, hx) == 20);
static_assert(offsetof(GxVertex, depth) == 28);
static_assert(offsetof(GxVertex, w) == 32);
static_assert(offsetof(GxVertex, z_clip) == 36);
static_assert(offsetof(GxVertex, texcoords) == 40);
static_assert(offsetof(GxVertex, lit_colour) == 136);
static_assert(offsetof(GxVertex, model_position) == 140);
static_assert(offsetof(GxVertex, position_matrix) == 152);
static_assert(offsetof(GxVertex, raw_position) == 156);

// An untransformed vertex of a GPU-transformed draw (the GL vertex stride).
struct GxRawVertex {
  f32 position[3];
  f32 normal[3];
  f32 texcoords[24];
  u8 colour[4];
  u8 texture_matrix[8];
  u32 position_matrix;
};
static_assert(sizeof(GxRawVertex) == 136);
static_assert(offsetof(GxRawVertex, normal) == 12);
static_assert(offsetof(GxRawVertex, texcoords) == 24);
static_assert(offsetof(GxRawVertex, colour) == 120);
static_assert(offsetof(GxRawVertex, texture_matrix) == 124);
static_assert(offsetof(GxRawVertex, position_matrix) == 132);

// One draw: every register it depends on, plus its vertex range.
struct GxBatch {
  u8 primitive;  // draw opcode AND 0xF8
  u8 reserved0;
  u16 first_vertex;
  u16 vertex_count;
  u8 reserved1[2];
  u32 texture_address;
  u16 texture_width;
  u16 texture_height;
  u8 texture_format;
  u8 per_pixel_tev;
  u8 reserved2[2];
  u32 blend_mode;  // BP 0x41
  u32 tlut_offset;
  u8 tlut_format;
  u8 reserved3[3];
  u32 bp[256];
  u32 tev_color[8];
  u32 tev_konst[8];
  u8 tev_written;
  u8 alpha_test_written;
  u8 scissor_written;
  u8 reserved4;
  u32 cp[256];  // word 255 holds the draw's VAT index
  u32 xf_matrices[256];
  f32 viewport[6];
  u32 projection[7];
};
static_assert(sizeof(GxBatch) == 3224);
static_assert(offsetof(GxBatch, first_vertex) == 2);
static_assert(offsetof(GxBatch, vertex_count) == 4);
static_assert(offsetof(GxBatch, texture_address) == 8);
static_assert(offsetof(GxBatch, texture_width) == 12);
static_assert(offsetof(GxBatch, texture_height) == 14);
static_assert(offsetof(GxBatch, texture_format) == 16);
static_assert(offsetof(GxBatch, per_pixel_tev) == 17);
static_assert(offsetof(GxBatch, blend_mode) == 20);
static_assert(offsetof(GxBatch, tlut_offset) == 24);
static_assert(offsetof(GxBatch, tlut_format) == 28);
static_assert(offsetof(GxBatch, bp) == 32);
static_assert(offsetof(GxBatch, tev_color) == 1056);
static_assert(offsetof(GxBatch, tev_konst) == 1088);
static_assert(offsetof(GxBatch, tev_written) == 1120);
static_assert(offsetof(GxBatch, alpha_test_written) == 1121);
static_assert(offsetof(GxBatch, scissor_written) == 1122);
static_assert(offsetof(GxBatch, cp) == 1124);
static_assert(offsetof(GxBatch, xf_matrices) == 2148);
static_assert(offsetof(GxBatch, viewport) == 3172);
static_assert(offsetof(GxBatch, projection) == 3196);

// The whole transform-unit word file kept beside each batch.
struct XfSnapshot {
  u32 words[kXfWords];
  u8 has_projection;  // xf_projection_written at draw time
  u8 has_lighting;    // xf_lighting_written at draw time
  u8 reserved[2];     // always zero
};
static_assert(sizeof(XfSnapshot) == 16740);
static_assert(offsetof(XfSnapshot, has_projection) == 16736);
static_assert(offsetof(XfSnapshot, has_lighting) == 16737);

// What the batch renderer walks: the pending store, a frame-pipeline packet
// or a replayed capture flush presents its batches this way. vertices hold
// the CPU-transformed draws, raw_vertices the GPU-transformed ones (raw_flags
// 1); xf_snapshots, raw_flags and geometry_keys have one entry per batch.
struct GxBatchList {
  const GxBatch* batches;
  const GxVertex* vertices;
  const GxRawVertex* raw_vertices;
  const XfSnapshot* xf_snapshots;
  const u8* raw_flags;
  const u64* geometry_keys;
  u32 batch_count;
  u32 vertex_count;
};
static_assert(sizeof(GxBatchList) == 56);
static_assert(offsetof(GxBatchList, batch_count) == 48);

// Statistics of the frame pipeline: 52 u64 slots (slot 27 holds a u32 in its
// low half). The frame pipeline's statistics hook (gx_frame_stats_snapshot)
// fills slots 0-27, 32-39 and 49-51 from the GX counters, the render ring
// the rest.
struct RenderPipelineStats {
  u64 slot[52];
};
static_assert(sizeof(RenderPipelineStats) == 416);

enum RenderStatSlot : u32 {
  // GL backend (0-10 in the order of the "[GL driver]" line).
  kStatDraws = 0,
  kStatStreamBytes = 1,
  kStatOrphans = 2,
  kStatShaderCompiles = 3,
  kStatUniformQueries = 4,
  kStatVramCopies = 5,  // GPU copy passes and blits of the EFB copies
  kStatGeometryHits = 6,
  kStatGeometryUploads = 7,
  kStatXfUniformBlocks = 8,
  kStatGeometryHashes = 9,
  kStatDynamicStreams = 10,
  kStatVboHashTicks = 11,
  kStatVboLookupTicks = 12,
  kStatVboRepackTicks = 13,
  kStatRenderTicks = 14,       // in gx_render_batches
  kStatXfbCopyTicks = 15,      // in display copies
  kStatTextureCopyTicks = 16,  // in texture copies
  kStatTextureUploads = 17,
  kStatTextureCacheHits = 18,
  kStatTextureHashBytes = 19,
  kStatEfbReadbacks = 20,  // CPU read-backs of the EFB, GPU-only write-backs included
  kStatVramOnlyCopies = 21,
  kStatVramMaterializations = 22,  // GPU-only textures written back to RAM
  kStatXfbSlotStores = 23,
  kStatXfbSlotResolves = 24,
  kStatXfbCopies = 25,  // display copies completed by gx_copy_efb_to_xfb
  kStatMergedPackets = 26,
  kStatVramPending = 27,  // u32 in the low half: GPU-only textures outstanding
  // Render ring.
  kStatArenasExecuted = 28,
  kStatBytesExecuted = 29,
  kStatBackendTicks = 30,
  kStatProducerWaitTicks = 31,  // only in copies returned by render_ring_stats
  // Frame pipeline executor.
  kStatExecDrawTicks = 32,
  kStatExecCopyTicks = 33,
  kStatExecSwapTicks = 34,
  kStatExecDecodeTicks = 35,
  kStatRawDraws = 36,
  kStatRawVertices = 37,
  kStatRestoredBytes = 38,  // bytes restored into the executor's mirrors
  kStatLiveCopies = 39,     // copies executed on live guest RAM
  // Render ring.
  kStatBarriers = 40,
  kStatBlockingBarriers = 41,
  kStatBarrierWaitTicks = 42,
  kStatFullRingAcquisitions = 43,
  kStatFreeArenaWaitTicks = 44,
  kStatAsyncPeSubmits = 45,
  kStatFramesQueued = 46,
  kStatFramesPresented = 47,
  kStatFrameLimitTicks = 48,
  // Frame pipeline recorder (the raw-draw snapshot reuse).
  kStatSnapshotStored = 49,
  kStatSnapshotReused = 50,
  kStatSnapshotCompareTicks = 51,
};

// Header of a raw-draw packet (type 6); the command bytes follow at 20,096.
struct RawDrawPacketHeader {
  u32 type;  // 6
  u32 size;
  GxBatch batch;  // first_vertex 0
  XfSnapshot snapshot;
  GxVertexFormat format;
  u32 command_offset;  // 20096
  u32 command_length;  // vertex count x vertex size
  u32 range_table_offset;
  u32 range_count;
  u32 texcoord_index;
  u32 mxcsr;
  u32 rounding_mode;
  u8 gpu_transform;
  u8 reserved0[3];
  u64 snapshot_bytes_stored;
  u64 snapshot_bytes_reused;
  u64 snapshot_compare_ticks;
  u8 reserved1[8];
};
static_assert(sizeof(RawDrawPacketHeader) == 20096);
static_assert(offsetof(RawDrawPacketHeader, batch) == 8);
static_assert(offsetof(RawDrawPacketHeader, snapshot) == 3232);
static_assert(offsetof(RawDrawPacketHeader, format) == 19972);
static_assert(offsetof(RawDrawPacketHeader, command_offset) == 20032);
static_assert(offsetof(RawDrawPacketHeader, texcoord_index) == 20048);
static_assert(offsetof(RawDrawPacketHeader, mxcsr) == 20052);
static_assert(offsetof(RawDrawPacketHeader, rounding_mode) == 20056);
static_assert(offsetof(RawDrawPacketHeader, gpu_transform) == 20060);
static_assert(offsetof(RawDrawPacketHeader, snapshot_bytes_stored) == 20064);
static_assert(offsetof(RawDrawPacketHeader, reserved1) == 20088);

static_assert(std::is_trivially_copyable_v<GxVertexFormat> && std::is_trivially_copyable_v<GxVertex> &&
              std::is_trivially_copyable_v<GxRawVertex> && std::is_trivially_copyable_v<GxBatch> &&
              std::is_trivially_copyable_v<XfSnapshot> && std::is_trivially_copyable_v<RenderPipelineStats> &&
              std::is_trivially_copyable_v<RawDrawPacketHeader>);
