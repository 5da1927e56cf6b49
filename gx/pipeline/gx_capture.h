// The GX capture file (".gxc", little-endian) and its recorder. Layout:
//   header   u32 magic kGxcMagic, u32 vertex record size, u32 batch record
//            size, u32 guest RAM size
//   RAM      the guest RAM when recording started
//   EFB      640 x 528 pixels, bytes R, G, B, A
//   records  each starts with two u32 (a, b):
//            flush (a batches, b vertices; a > 0): the TMEM image, a GxBatch
//              records, b GxVertex records
//            copy (0, 1): GxcCopyRecord, then its destination bytes
//            end (0, 0)
// Recording ("GX_RECORD" set) starts at the 60th and 180th consecutive
// display copy of scenes 3, 4, 11 and 18 and covers the GX work up to the
// next display copy; the replay is "--gx-replay" (diagnostics/).
#pragma once

#include <cstdio>

#include "cpu/cpu_state.h"
#include "gx/front/gx_records.h"
#include "gx/front/gx_stage_links.h"

constexpr u32 kGxcMagic = 0x47584331u;  // bytes "1CXG"
constexpr u32 kGxcHeaderBytes = 16;
constexpr u32 kGxcEfbWidth = 640;
constexpr u32 kGxcEfbHeight = 528;
constexpr u64 kGxcEfbBytes = u64{kGxcEfbWidth} * kGxcEfbHeight * 4;
// Guest word holding the current scene's id.
constexpr u32 kGxcSceneWord = 0x80682D50u;

// The 40 bytes that follow a copy record's (0, 1).
struct GxcCopyRecord {
  u32 destination;  // offset in guest RAM
  u32 byte_length;
  u32 clear;
  u32 x, y, width, height;  // source rectangle, EFB units
  u32 clear_ar, clear_gb, clear_z;  // BP 0x4F, 0x50, 0x51
};
static_assert(sizeof(GxcCopyRecord) == 40);
static_assert(offsetof(GxcCopyRecord, x) == 12);
static_assert(offsetof(GxcCopyRecord, clear_ar) == 28);

// Recorder state: the open capture is gx_capture_file, which the renderer and
// the copies test too; it, gx_capture_frame and gx_capture_copy_record are
// declared in gx/front/gx_stage_links.h.
struct GxCaptureState {
  s8 record = -1;              // "GX_RECORD": -1 not read yet, else 0/1
  u32 last_scene = 0xFFFFFFFFu;
  u32 scene_copies = 0;        // consecutive display copies in last_scene
  bool pipeline_noted = false;  // the "frame pipeline runs" line was printed
};
extern GxCaptureState gx_capture_state;

// Closes an open capture with its end record (gx_pipe_shutdown).
void gx_capture_close();

// Test-only: closes an open capture (with its end record) and forgets the
// state, so "GX_RECORD" is read again.
void gx_capture_test_reset();
