// Counter accessors that the statistics read from subsystems which define
// them outside the shell: native kernels, the video and processor
// interfaces, the replacement table's scene object, vertex decoding and the
// frame pipeline's own-counter snapshot. Each is one function so that the
// subsystem that owns the counter defines exactly that name. Counters the
// tree already exposes (GX pipe and stages, AX mixer, dispatch statistics,
// tuning switches) are read from their own headers instead.
#pragma once

#include "devices/pi.h"                 // pi_interrupt_count
#include "devices/replacement_table.h"  // hle_scene_object
#include "devices/video.h"              // video_get_xfb_addr, video_retrace_count

#include "gx/vertex/gx_decode.h"   // decode and memo counters
#include "gx/front/gx_records.h"
#include "shared/types.h"

// ---- Native kernels (cumulative, never reset) ----
u64 native_floor_calls();                    // "floor"
u64 native_matrix_copy_bytes();              // "matrix_copy_bytes"
u64 native_vector_transforms();              // "vector_transforms"
u64 paired_skinning_loop_vertices();         // "native loop vertices"
u64 paired_skinning_accumulated();           // "accumulate"
u64 paired_skinning_environment_vertices();  // "envmap"
u64 paired_skinning_transformed();           // "transform"
u64 paired_skinning_environment_batches();   // "env_batches"
u64 paired_skinning_blended();               // "blend"
u64 platform_native_block_entries();         // "block_entries"
u64 sdk_mtx44_calls();                       // "concat44"

// ---- Video interface ----
// video_get_xfb_addr (xfb_current) and video_retrace_count ("VBL"): devices/video.h

// ---- Processor interface ----

// ---- Replacement table ----
// Guest address of the game's scene object; 0 while the game has named none.

// ---- Vertex decoding and the geometry memo ----
// gx/gx_decode.h (gx_decode_*, gx_memo_*).

// ---- Frame pipeline ----
// gx_frame_stats_snapshot (the live GX counters in the render ring's record
// layout): gx/frame_pipeline.h.
