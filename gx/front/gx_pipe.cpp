// The GX pipe's doors to the guest: the write-gather pipe, the CP FIFO and PE
// registers, the drain that moves guest FIFO lines into the host ring, and
// the pipe's start and end.
//
// Stores reach the ring in one of two modes, chosen at every store: with a
// valid PI FIFO in guest RAM they are gathered into 32-byte lines written to
// that FIFO, and the CP side copies lines from guest RAM into the ring (the
// linked FIFO); without one they go straight into the ring.
#include <cfenv>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cpu/chain_credit.h"
#include "cpu/device_links.h"
#include "cpu/frame_links.h"
#include "cpu/host_thread.h"
#include "cpu/mem.h"
#include "cpu/runtime_switches.h"
#include "gx/front/gx_pipe.h"
#include "gx/front/gx_stage_links.h"
#include "gx/front/tmem.h"
#include "gx/front/gx_state.h"
#include "shared/bytes.h"

GxPipeState gx_pipe_state;
u64 gx_xfb_copy_count = 0;

namespace {

GxPipeState& P = gx_pipe_state;

u32& cp_reg(CpFifoReg r) { return P.cp_fifo[r]; }

// Copies n bytes to the ring's write position, splitting at its end.
void ring_put(const u8* src, u32 n) {
  const u32 at = P.ring_write & kGxRingMask;
  const u32 first = n < kGxRingSize - at ? n : kGxRingSize - at;
  std::memcpy(P.ring + at, src, first);
  std::memcpy(P.ring, src + first, n - first);
  P.ring_write = (P.ring_write + n) & kGxRingMask;
}

void parse_timed(CpuState* cpu) {
  GxPhase phase(kPhaseGxDecode);
  gx_pipe_parse(cpu);
}

// True when the 32-byte line at physical address a lies in guest RAM.
bool line_in_ram(const CpuState* cpu, u32 a) { return u64{a} + 32 <= cpu->ram_size; }

bool guest_fifo_mode(const CpuState* cpu) { return pi_fifo.base < pi_fifo.end && pi_fifo.end < cpu->ram_size; }

bool breakpoint_stops(u32 read_pointer) {
  return (P.cp_control & kCpBreakpointEnable) && read_pointer == cp_reg(kCpBreakpoint);
}

// The line at the PI write pointer goes to guest RAM; the CP side learns of it
// when the FIFO is linked.
void store_gathered_line(CpuState* cpu) {
  const u32 w = pi_fifo.write;
  if (pi_fifo.base <= w && w <= pi_fifo.end && line_in_ram(cpu, w)) {
    u8* dst = cpu->ram + w;
    mem_store_side_effects(cpu, GC_RAM_BASE + w, dst, 32);
    std::memcpy(dst, P.gather_line, 32);
    u32 next = w + 32;
    if (next > pi_fifo.end) next = pi_fifo.base;
    if ((P.cp_control & kCpLinkEnable) && cp_reg(kCpFifoBase) == pi_fifo.base) {
      cp_reg(kCpRwDistance) += 32;
      cp_reg(kCpWritePointer) = next;
    }
    pi_fifo.write = next;
  }
  ++P.lines;
  P.gather_fill = 0;
}

// The common case of the linked FIFO: exactly the line just written is
// pending, so it moves into the ring without a drain.
bool fast_path_line(CpuState* cpu) {
  const u32 rp = cp_reg(kCpReadPointer);
  if (cp_reg(kCpRwDistance) != 32 || breakpoint_stops(rp)) return false;
  if (rp < cp_reg(kCpFifoBase) || rp > cp_reg(kCpFifoEnd) || !line_in_ram(cpu, rp)) return false;
  if (gx_ring_pending() + 32 >= kGxRingSize) return false;
  ring_put(cpu->ram + rp, 32);
  u32 next = rp + 32;
  if (next > cp_reg(kCpFifoEnd)) next = cp_reg(kCpFifoBase);
  cp_reg(kCpReadPointer) = next;
  cp_reg(kCpRwDistance) = 0;
  if (gx_ring_pending() < P.bytes_needed) {
    ++P.incomplete_deferrals;
  } else {
    parse_timed(cpu);
  }
  return true;
}

void gather_store(CpuState* cpu, const u8* bytes, u32 size) {
  u32 done = 0;
  while (done < size) {
    const u32 take = size - done < 32 - P.gather_fill ? size - done : 32 - P.gather_fill;
    std::memcpy(P.gather_line + P.gather_fill, bytes + done, take);
    P.gather_fill += take;
    done += take;
    if (P.gather_fill < 32) break;
    store_gathered_line(cpu);
    const u16 linked = kCpReadEnable | kCpLinkEnable;
    if ((P.cp_control & linked) != linked) continue;
    if (!fast_path_line(cpu)) gx_pipe_drain_timed(cpu);
  }
}

void open_trace_once() {
  if (P.trace_consulted) return;
  P.trace_consulted = true;
  const char* path = std::getenv("GX_FIFO_TRACE");
  if (path && *path) P.trace = std::fopen(path, "wb");
}

// Returns false when the ring has no room even after a parse.
bool direct_store(CpuState* cpu, u32 address, u64 value, const u8* bytes, u32 size) {
  if (gx_ring_pending() + size > kGxRingMask) {
    parse_timed(cpu);
    if (gx_ring_pending() + size > kGxRingMask) {
      std::fputs("[GX] FIFO full: incomplete packet; refusing overwrite\n", stderr);
      cpu->exception |= EXC_PROGRAM;
      chain_links_revoke();
      return false;
    }
  }
  ring_put(bytes, size);
  if (!P.first_direct_announced) {
    P.first_direct_announced = true;
    std::printf("[GX GPU Pipe] Primeiro comando recebido no FIFO da GPU! (ea=0x%08X, size=%u, val=0x%llX)\n", address,
                size, static_cast<unsigned long long>(value));
    std::fflush(stdout);
  }
  open_trace_once();
  if (P.trace) {
    std::fwrite(bytes, 1, size, P.trace);
    std::fflush(P.trace);
  }
  return true;
}

// One copy of the drain loop: how many bytes may move from the read pointer
// now (a multiple of 32; 0 = stop).
u32 drain_chunk(const CpuState* cpu, u32 budget_lines) {
  const u32 rp = cp_reg(kCpReadPointer);
  u64 chunk = cp_reg(kCpRwDistance) & ~31u;
  const u64 to_end = u64{cp_reg(kCpFifoEnd)} - rp + 32;
  if (chunk > to_end) chunk = to_end;
  if (chunk > u64{cpu->ram_size} - rp) chunk = (u64{cpu->ram_size} - rp) & ~u64{31};
  const u64 room = (kGxRingMask - gx_ring_pending()) & ~u32{31};
  if (chunk > room) chunk = room;
  if (chunk > 0x10000) chunk = 0x10000;
  if (chunk > u64{budget_lines} * 32) chunk = u64{budget_lines} * 32;
  const u32 bp = cp_reg(kCpBreakpoint);
  if ((P.cp_control & kCpBreakpointEnable) && bp > rp && bp - rp < chunk) chunk = (bp - rp) & ~31u;
  return static_cast<u32>(chunk);
}

// The register of a CP offset in 0x20-0x3F, and whether it is the high half.
u32& cp_fifo_half(u32 offset, bool* high) {
  *high = (offset & 2) != 0;
  return P.cp_fifo[(offset - 0x20) >> 2];
}

}  // namespace

GxPhase::GxPhase(int phase) : previous_(frame_phase_enter(phase)) {}
GxPhase::~GxPhase() { frame_phase_restore(previous_); }

bool gx_pipe_start(CpuState*) {
  if (!P.ring) {
    P.ring = static_cast<u8*>(std::calloc(kGxRingSize, 1));
    if (!P.ring) {
      std::fputs("[GX Pipe] Falha ao alocar buffer FIFO de 1MB!\n", stderr);
      return false;
    }
  }
  P.render_thread = std::this_thread::get_id();
  gx_texture_regs_init();
  P.ring_write = 0;
  P.ring_read = 0;
  P.bytes_needed = 1;
  P.pe_interrupt_control = 0x000F;
  P.bytes = 0;
  P.draws = 0;
  gx_xfb_copy_count = 0;
  matrix_cache_valid = 0;

  static constexpr struct {
    u32 address;
    f32 value;
  } kViewport[] = {{0x101A, 320.0f}, {0x101B, -240.0f}, {0x101C, 16777215.0f},
                   {0x101D, 662.0f}, {0x101E, 582.0f},  {0x101F, 0.0f}};
  for (const auto& v : kViewport) gx_regs.xf_mem[v.address] = f32_bits(v.value);

  // Scissor corners (marked written), copy source origin and size,
  // destination stride and vertical scale.
  static constexpr struct {
    u8 reg;
    u32 value;
    u8 dirty;
  } kBp[] = {{0x20, 0, 1}, {0x21, 0x1DF27F, 1}, {0x49, 0, 0}, {0x4A, 0x077E7F, 0}, {0x4D, 40, 0}, {0x4E, 0x100, 0}};
  for (const auto& b : kBp) {
    gx_regs.bp_regs[b.reg] = b.value;
    if (b.dirty) gx_regs.bp_dirty[b.reg] = 1;
  }

  runtime_switches.xfb_in_vram.store(1, std::memory_order_relaxed);
  std::printf("[GX GPU Pipe] Pipeline de Comandos GX (Flipper GPU) inicializado.\n");
  return true;
}

void gx_pipe_set_renderer(SDL_Renderer* renderer) { P.renderer = renderer; }

bool gx_on_render_thread() { return std::this_thread::get_id() == P.render_thread; }

void gx_pipe_write_gather(CpuState* cpu, u32 address, u64 value, u8 size) {
  if (!P.ring) return;
  ++P.stores;
  u8 bytes[8];
  switch (size) {
    case 1: bytes[0] = static_cast<u8>(value); break;
    case 2: store_be16(bytes, static_cast<u16>(value)); break;
    case 4: store_be32(bytes, static_cast<u32>(value)); break;
    case 8: store_be64(bytes, value); break;
    default: return;  // counted as a store, nothing else
  }
  if (guest_fifo_mode(cpu)) {
    gather_store(cpu, bytes, size);
  } else if (!direct_store(cpu, address, value, bytes, size)) {
    return;
  }
  P.bytes += size;
}

void gx_pipe_drain(CpuState* cpu) {
  if (!P.ring) return;
  u32 budget = 0x8000;  // lines per call (1 MiB)
  while ((P.cp_control & kCpReadEnable) && cp_reg(kCpRwDistance) >= 32 && budget > 0) {
    const u32 rp = cp_reg(kCpReadPointer);
    if (breakpoint_stops(rp) || !line_in_ram(cpu, rp) || rp < cp_reg(kCpFifoBase) || rp > cp_reg(kCpFifoEnd)) break;
    if (gx_ring_pending() + 32 >= kGxRingSize) {
      parse_timed(cpu);
      if (gx_ring_pending() + 32 >= kGxRingSize) break;
      continue;  // the pointers are read again
    }
    const u32 chunk = drain_chunk(cpu, budget);
    if (chunk == 0) break;
    ring_put(cpu->ram + rp, chunk);
    u32 next = rp + chunk;
    if (next > cp_reg(kCpFifoEnd)) next = cp_reg(kCpFifoBase);
    cp_reg(kCpReadPointer) = next;
    cp_reg(kCpRwDistance) -= chunk;
    parse_timed(cpu);
    budget -= chunk / 32;
  }
  parse_timed(cpu);  // bytes already in the ring are consumed too
}

void gx_pipe_drain_timed(CpuState* cpu) {
  GxPhase phase(kPhaseGxDecode);
  gx_pipe_drain(cpu);
}

u32 gx_pipe_read_cp(CpuState* cpu, u32 offset) {
  offset &= 0x7E;
  switch (offset) {
    case 0x00:
      if ((P.cp_control & kCpReadEnable) && cp_reg(kCpRwDistance) >= 32) gx_pipe_drain_timed(cpu);
      return 0x000E;
    case 0x02: return P.cp_control;
    case 0x04: return P.cp_clear;
    default: break;
  }
  if (offset < 0x20 || offset > 0x3E) return 0;
  bool high;
  const u32 r = cp_fifo_half(offset, &high);
  return high ? r >> 16 : r & 0xFFFF;
}

void gx_pipe_write_cp(CpuState* cpu, u32 offset, u32 value) {
  offset &= 0x7E;
  const u16 v = static_cast<u16>(value);
  switch (offset) {
    case 0x02:
      P.cp_control = v;
      if (v & kCpReadEnable) gx_pipe_drain_timed(cpu);
      return;
    case 0x04: P.cp_clear = v; return;
    default: break;
  }
  if (offset < 0x20 || offset > 0x3E) return;
  bool high;
  u32& r = cp_fifo_half(offset, &high);
  r = high ? (r & 0x0000FFFFu) | (u32{v} << 16) : (r & 0xFFFF0000u) | v;
}

u32 gx_pipe_read_pe(CpuState*, u32 offset) {
  switch (offset & 0x3E) {
    case 0x04:
    case 0x06:
    case 0x0A: return P.pe_interrupt_control;
    case 0x0E: return P.pe_token;
    default: return 0;
  }
}

void gx_pipe_write_pe(CpuState*, u32 offset, u32 value) {
  switch (offset & 0x3E) {
    case 0x0A:
      P.pe_interrupt_control = static_cast<u16>(value & 3);
      video_pe_set_enables(value & 3);
      video_pe_clear_interrupts((value & 4) != 0, (value & 8) != 0);
      return;
    case 0x0E: P.pe_token = static_cast<u16>(value); return;
    default: return;
  }
}

void gx_pipe_fifo_stats(u64* stores, u64* lines, u64* incomplete_deferrals, u64* parser_calls) {
  *stores = P.stores;
  *lines = P.lines;
  *incomplete_deferrals = P.incomplete_deferrals;
  *parser_calls = P.parser_calls;
}

u32 gx_pipe_get_draw_calls() { return P.draws; }
u64 gx_pipe_get_bytes() { return P.bytes; }

u64 gx_pipe_get_texture_uploads() {
  if (render_pipeline_enabled && !host_thread_state()->inside_executor) {
    RenderPipelineStats stats{};
    render_ring_stats(&stats);
    return stats.slot[kStatTextureUploads];
  }
  return gx_texture_upload_count();
}

void gx_pipe_release_draws() {
  gx_pending.batch_count = 0;
  gx_pending.vertex_count = 0;
  for (u8*& list : gx_parser.display_lists) {
    std::free(list);
    list = nullptr;
  }
  gx_parser.display_list_depth = 0;
}

void gx_pipe_release_ring() {
  P.renderer = nullptr;
  std::free(P.ring);
  P.ring = nullptr;
  P.ring_read = P.ring_write = 0;
}
