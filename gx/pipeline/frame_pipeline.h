// The frame pipeline: while it runs, the thread that runs guest code records
// its GX work as render packets into the render ring (gx/render_ring.h) and
// the main thread, which owns SDL and OpenGL, executes them against its own
// mirrors of guest RAM, TMEM and the CPU record. Every packet carries the RAM
// and TMEM bytes its work reads ("ranges"), restored into the mirrors before
// the work runs. Copies the guest may read are barriers; copies that stay on
// the GPU (GPU-only textures, XFB slots) run asynchronously.
#pragma once

#include "cpu/cpu_state.h"
#include "gx/front/gx_records.h"
#include "gx/pipeline/render_ring.h"

struct SDL_Renderer;
struct SDL_Window;

// Packet types.
enum RenderPacketType : u32 {
  kPacketBatches = 1,
  kPacketCopy = 2,
  kPacketPresent = 3,
  kPacketMaterialize = 4,
  kPacketClear = 5,
  kPacketRawDraw = 6,
};

// Every packet starts with these two words; size includes the header and is
// a multiple of 16.
struct RenderPacketHeader {
  u32 type;
  u32 size;
};

// The bytes one packet's work reads, restored into a mirror before it runs.
struct RenderRange {
  u32 kind;         // kRangeRam or kRangeTmem
  u32 offset;       // into guest RAM (physical) or TMEM
  u32 length;
  u32 data_offset;  // flag 0: from the packet; flag 1: from the arena start
  u32 flag;
};
static_assert(sizeof(RenderRange) == 20);
constexpr u32 kRangeRam = 0;
constexpr u32 kRangeTmem = 1;
constexpr u32 kMaxRanges = 1024;

// Type 1: a batch flush; the arrays follow at 16-aligned offsets.
struct BatchPacketHeader {
  u32 type;  // 1
  u32 size;
  u32 batches_offset;  // 48
  u32 vertices_offset;
  u32 raw_vertices_offset;
  u32 snapshots_offset;
  u32 raw_flags_offset;
  u32 keys_offset;
  u32 ranges_offset;
  u32 batch_count;
  u32 vertex_count;
  u32 range_count;
};
static_assert(sizeof(BatchPacketHeader) == 48);
static_assert(offsetof(BatchPacketHeader, ranges_offset) == 32);
static_assert(offsetof(BatchPacketHeader, range_count) == 44);

// Type 2: an EFB copy.
struct CopyPacket {
  u32 type;  // 2
  u32 size;  // 3104
  u32 bp[256];
  u32 copy_value;
  u32 is_xfb;
  u32 barrier;           // 1: runs on live guest RAM
  u32 preimage_length;   // 0 or 2048
  u8 preimage[2048];
  u8 reserved[8];
};
static_assert(sizeof(CopyPacket) == 3104);
static_assert(offsetof(CopyPacket, copy_value) == 1032);
static_assert(offsetof(CopyPacket, is_xfb) == 1036);
static_assert(offsetof(CopyPacket, barrier) == 1040);
static_assert(offsetof(CopyPacket, preimage_length) == 1044);
static_assert(offsetof(CopyPacket, preimage) == 1048);

// Type 3: present (recorded by the main loop); the XFB bytes follow.
struct PresentPacketFields {
  u32 type;  // 3
  u32 size;
  u32 xfb_address;
  u32 width;
  u32 height;
  u32 pitch;
  u32 data_offset;  // 32
  u32 data_length;
};
static_assert(sizeof(PresentPacketFields) == 32);

// Type 4: materialise the GPU-only textures overlapping a guest range.
struct MaterializePacket {
  u32 type;  // 4
  u32 size;  // 16
  u32 address;
  u32 length;
};
static_assert(sizeof(MaterializePacket) == 16);

// Type 5: an EFB clear (recorded by capture replay).
struct ClearPacket {
  u32 type;  // 5
  u32 size;  // 48
  u32 x, y, width, height;
  u32 clear_ar;
  u32 clear_gb;
  u32 clear_z;
  u8 reserved[12];
};
static_assert(sizeof(ClearPacket) == 48);

// Draws the external frame buffer into the window (the video interface's
// presenter); the main loop installs it. Called on the owner thread with the
// executor's work record, whose RAM is the pipeline's mirror.
using GxFramePresenter = void (*)(SDL_Renderer* renderer, CpuState* work, int width, int height, u32 address,
                                  u32 xfb_width, u32 xfb_height, u32 pitch);
void gx_frame_set_presenter(GxFramePresenter presenter);

bool gx_frame_pipeline_start(CpuState* cpu, SDL_Window* window);
bool gx_frame_pipeline_stop(CpuState* cpu);
bool gx_frame_pipeline_running();

// The recorders gx_submit_batches, gx_record_raw_draw and gx_async_copy:
// gx/front/gx_stage_links.h (through render_ring.h).

// The most array bytes one raw draw may snapshot; a draw needing more is
// decoded by the parser instead (kRawDrawTooLarge). A real draw reads a few
// thousand elements, far below it. The other parts of a raw-draw packet are
// bounded by their formats: at most eight textures of 4 MiB (1024 x 1024
// RGBA8) and their palettes, under 1 MiB of command bytes (the ring's size)
// and the header and range table; with 16 MiB of arrays the packet stays
// below 50 MiB, so it always fits the ring's largest allocation.
constexpr u64 kRawDrawArrayLimit = 16u << 20;
void gx_vram_lists_rebuild();
// Whether a display copy of exactly this address and size is kept in an XFB
// slot in this frame (listed as a pending XFB copy).
bool gx_frame_xfb_copy_in_vram(u32 address, u32 width, u32 height, u32 pitch);

bool gx_frame_execute(const u8* buffer, u32 size, void* user);
// The ring's statistics hook: fills slots 0-27, 32-39 and 49-51 (the GX
// counters, each read from the stage that owns it, and the executor's) and
// leaves the ring's slots alone. The statistics also call it for the live
// counters while the pipeline is off (or on the executor's thread). Call it
// on the renderer-owning thread: the counters are that thread's.
void gx_frame_stats_snapshot(RenderPipelineStats* stats);

// What the executor decoded for the last raw draw of each kind (owner
// thread; valid until the next raw draw or the stop): CPU-transformed
// vertices, and raw vertices of a GPU-transformed draw.
const GxVertex* gx_frame_executed_vertices();
const GxRawVertex* gx_frame_executed_raw();
// Zeroes the RAM mirror while the pipeline runs, so that only the ranges of
// recorded packets supply memory (the diagnostics' captured-draw check).
bool gx_frame_mirror_clear();

// Test-only: starts the pipeline without the renderer and GL checks (mirrors,
// lists and the ring with the executor, owner = the calling thread).
bool gx_frame_pipeline_test_start(CpuState* cpu);
