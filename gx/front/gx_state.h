// Module state of the GX pipe: the host command ring and the guest FIFO
// bookkeeping (GxPipeState), the register files the command stream writes
// (GxRegisterFiles), the pending draws (GxPendingStore) and the parser's own
// bookkeeping (GxParserState). One instance of each; everything runs on the
// thread that runs guest code.
#pragma once

#include <cstdio>
#include <thread>

#include "gx/front/gx_log_budget.h"
#include "gx/front/gx_records.h"

struct CpuState;
struct SDL_Renderer;

constexpr u32 kGxRingSize = 0x100000;  // 1 MiB host command ring
constexpr u32 kGxRingMask = 0xFFFFF;
constexpr u32 kGxMaxBatches = 2048;
constexpr u32 kGxMaxVertices = 65536;
constexpr u32 kGxDisplayListDepth = 8;
// Bytes of display lists one top-level call may run, nested runs included.
// The depth alone does not bound the work: a list that calls itself k times
// runs (k^8 - 1) / (k - 1) times. 16 MiB is far above what a frame's lists
// hold; calls past it are ignored like calls past the depth.
constexpr u32 kGxDisplayListBudget = 16u << 20;

// The CP FIFO's 32-bit registers, in guest order from offset 0x20 (each is
// reached as two 16-bit halves: low half at the group's offset, high at +2).
enum CpFifoReg : u32 {
  kCpFifoBase = 0,
  kCpFifoEnd,  // address of the FIFO's last 32-byte line
  kCpHighWatermark,
  kCpLowWatermark,
  kCpRwDistance,  // bytes in the guest FIFO not yet copied to the ring
  kCpWritePointer,
  kCpReadPointer,
  kCpBreakpoint,
  kCpFifoRegCount,
};

// Bits of cp_control.
constexpr u16 kCpReadEnable = 0x1;
constexpr u16 kCpBreakpointEnable = 0x2;
constexpr u16 kCpLinkEnable = 0x10;

// Frame phases charged by GX work (frame phase timer).
constexpr int kPhaseGxDecode = 2;
constexpr int kPhaseDrawSubmit = 3;
constexpr int kPhaseEfbCopy = 4;

struct GxPipeState {
  u8* ring;  // gx_ring; points at a display-list buffer while a list runs
  u32 ring_read;
  u32 ring_write;
  u32 bytes_needed = 1;  // length of the incomplete command at ring_read; 1 when idle

  u16 cp_control;
  u16 cp_clear;
  u32 cp_fifo[kCpFifoRegCount];

  u8 gather_line[32];
  u32 gather_fill;  // 0-32

  u16 pe_interrupt_control = 0x000F;
  u16 pe_token;

  // Counters; all only grow (reset by gx_pipe_init where noted there).
  u64 stores;
  u64 lines;
  u64 incomplete_deferrals;
  u64 parser_calls;
  u64 bytes;
  u32 draws;

  std::FILE* trace;     // GX_FIFO_TRACE file, or none
  bool trace_consulted;  // the variable has been read (once per process)
  bool first_direct_announced;

  SDL_Renderer* renderer;  // the GX pipe's renderer, none until the shell sets it
  std::thread::id render_thread;  // owns SDL and the GL context: the one that ran gx_pipe_init
};


struct GxRegisterFiles {
  u32 cp_regs[256];
  u32 xf_mem[kXfWords];
  u8 xf_lighting_written;    // an XF load covered 0x100A-0x1011
  u8 xf_projection_written;  // an XF load covered 0x1026
  u32 bp_regs[256];  // 24-bit values
  u8 bp_dirty[256];  // 1 once written
  u32 bp_mask = 0xFFFFFF;
  u32 tev_color_regs[8];
  u32 tev_konst_regs[8];
};

// Draws parsed since the last flush. Only the counts are state; the arrays
// are filled up to them.
struct GxPendingStore {
  GxBatch batches[kGxMaxBatches];
  GxVertex vertices[kGxMaxVertices];
  GxRawVertex raw_vertices[kGxMaxVertices];
  XfSnapshot xf_snapshots[kGxMaxBatches];
  u8 raw_flags[kGxMaxBatches];
  u64 geometry_keys[kGxMaxBatches];
  u32 batch_count;
  u32 vertex_count;
};

struct GxParserState {
  u8* display_lists[kGxDisplayListDepth];  // 1 MiB each, allocated on first use
  u32 display_list_depth;                  // 0-8
  u32 display_list_budget;                 // bytes left to the running top-level call
  u64 display_list_runs;                   // lists run, nested ones included
  u32 decode_generation;  // decoded-vertex cache generation; 0 never matches
  s8 force_sdl = -1;      // GX_FORCE_SDL: -1 not looked up yet, else 0/1
  u64 gpu_xf_batches;
  u64 texture_copy_ticks;
  GxLogBudget cp_log{25, 0, 0};
  GxLogBudget xf_log{25, 0, 0};
  GxLogBudget call_log{20, 0, 0};
  GxLogBudget call_budget_log{1, 0, 0};
  GxLogBudget bp_log{20, 0, 0};
  GxLogBudget tlut_address_log{10, 0, 0};
  GxLogBudget settlut_log{10, 0, 0};
  GxLogBudget texture_log{25, 0, 0};
  GxLogBudget invalid_draw_log{4, 1024, 0};
  GxLogBudget standin_log{1, 0, 0};
};

extern GxPipeState gx_pipe_state;
extern GxRegisterFiles gx_regs;
extern GxPendingStore gx_pending;
extern GxParserState gx_parser;

// Test-only: every GX record back to its state at program start (the ring
// and the display-list buffers are freed). gx_pipe_init keeps the register
// files, so tests start from here.
void gx_test_reset();

// Bytes in the ring not yet parsed.
inline u32 gx_ring_pending() { return (gx_pipe_state.ring_write - gx_pipe_state.ring_read) & kGxRingMask; }
// The ring byte at offset o from the read position (wraps at the ring's end).
inline u8 gx_ring_peek8(u32 o) { return gx_pipe_state.ring[(gx_pipe_state.ring_read + o) & kGxRingMask]; }
inline u16 gx_ring_peek16(u32 o) { return static_cast<u16>((u32{gx_ring_peek8(o)} << 8) | gx_ring_peek8(o + 1)); }
inline u32 gx_ring_peek32(u32 o) { return (u32{gx_ring_peek16(o)} << 16) | gx_ring_peek16(o + 2); }

// Brackets GX work in one phase of the frame phase timer.
class GxPhase {
 public:
  explicit GxPhase(int phase);
  ~GxPhase();
  GxPhase(const GxPhase&) = delete;
  GxPhase& operator=(const GxPhase&) = delete;

 private:
  int previous_;
};
