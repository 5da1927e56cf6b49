// Draw commands (0x80-0xBF): one pending batch per draw, with the snapshot of
// every register it depends on, and its vertices handed to the decoder (or,
// with the frame pipeline on, to a raw-draw packet; a draw too large for one
// is decoded here and handed on as a batch packet).
#include <cfenv>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cpu/runtime_switches.h"
#include "gx/front/gx_parser.h"
#include "gx/front/gx_pipe.h"
#include "gx/front/gx_stage_links.h"
#include "gx/front/gx_state.h"
#include "gx/front/tmem.h"

namespace {

GxPipeState& P = gx_pipe_state;
GxRegisterFiles& R = gx_regs;
GxPendingStore& S = gx_pending;

// A draw whose layout cannot be right blocks the stream where it stands.
void report_invalid_draw(u8 opcode, u32 n, u32 vat) {
  u64 seq;
  if (!gx_log_budget_take(gx_parser.invalid_draw_log, &seq)) return;
  std::fprintf(stderr, "[GX] invalid VCD/VAT at FIFO offset %u\n", P.ring_read);
  std::fprintf(stderr, "opcode=%02X count=%u lo=%08X hi=%08X VAT=%08X bytes:", opcode, n, R.cp_regs[0x50],
               R.cp_regs[0x60], R.cp_regs[0x70 + vat]);
  for (u32 i = 0; i < 32; ++i) std::fprintf(stderr, " %02X", gx_ring_peek8(i));
  std::fputs("\n", stderr);
}

// Does TEV combiner input field `input` (4-bit colour or 3-bit alpha
// selector) read the texture?
bool combiner_reads_texture(u32 colour_env, u32 alpha_env) {
  for (u32 shift = 0; shift < 16; shift += 4) {
    const u32 sel = (colour_env >> shift) & 0xF;
    if (sel == 8 || sel == 9) return true;
  }
  for (u32 shift = 4; shift < 16; shift += 3)
    if (((alpha_env >> shift) & 7) == 4) return true;
  return false;
}

struct DrawTexture {
  u32 texcoord_index;
};

// Texture, palette and blend fields of the batch from its first stage that
// reads a texture.
DrawTexture fill_texture_fields(GxBatch& b) {
  const u32 s = gx_tev_first_pixel_stage() & 15;
  const u32 order_reg = R.bp_regs[0x28 + s / 2];
  const u32 order = (s & 1) ? (order_reg >> 12) & 0xFFF : order_reg & 0xFFF;
  const u32 map = order & 7;
  const bool enabled = (order >> 6) & 1;
  const GxTexStage& t = gx_texture_regs.tex_stage[map];
  b.texture_address = t.address;
  b.texture_width = t.width;
  b.texture_height = t.height;
  b.texture_format = t.format;
  b.per_pixel_tev = enabled && t.address != 0 && combiner_reads_texture(R.bp_regs[0xC0 + 2 * s], R.bp_regs[0xC1 + 2 * s]);
  const u32 tlut = (map & 4) ? R.bp_regs[0xB8 + (map & 3)] : R.bp_regs[0x98 + (map & 3)];
  b.tlut_offset = (tlut & 0x3FF) * 512;
  b.tlut_format = static_cast<u8>((tlut >> 10) & 3);
  b.blend_mode = R.bp_regs[0x41];
  return {(order >> 3) & 7};
}

void fill_snapshots(GxBatch& b, u32 vat) {
  std::memcpy(b.bp, R.bp_regs, sizeof b.bp);
  std::memcpy(b.tev_color, R.tev_color_regs, sizeof b.tev_color);
  std::memcpy(b.tev_konst, R.tev_konst_regs, sizeof b.tev_konst);
  b.tev_written = R.bp_dirty[0xC0] || R.bp_dirty[0xC1];
  b.alpha_test_written = R.bp_dirty[0xF3];
  b.scissor_written = R.bp_dirty[0x20] && R.bp_dirty[0x21];
  std::memcpy(b.cp, R.cp_regs, sizeof b.cp);
  b.cp[255] = vat;
  std::memcpy(b.xf_matrices, R.xf_mem, sizeof b.xf_matrices);
  std::memcpy(b.viewport, &R.xf_mem[0x101A], sizeof b.viewport);
  std::memcpy(b.projection, &R.xf_mem[0x1020], sizeof b.projection);
}

// True when this draw must be drawn without GL. The pipeline test comes
// before any GL question: with the pipeline on this thread is the frame
// worker and must not call SDL or GL.
bool software_draw() {
  if (gx_capture_file) return true;
  if (gx_force_sdl()) return true;
  if (render_pipeline_enabled) return false;
  return !gx_gl_available(P.renderer);
}

bool gpu_transform(bool software) {
  return runtime_switch_on(runtime_switches.gpu_xf) && !software && R.xf_projection_written &&
         std::fegetround() == FE_TONEAREST && (render_pipeline_enabled || gx_gl_xf_available(P.renderer));
}

void fill_xf_snapshot(XfSnapshot& x) {
  std::memcpy(x.words, R.xf_mem, sizeof x.words);
  x.has_projection = R.xf_projection_written;
  x.has_lighting = R.xf_lighting_written;
  x.reserved[0] = x.reserved[1] = 0;
}

void next_decode_generation() {
  if (++gx_parser.decode_generation == 0) {
    gx_decode_caches_clear();
    gx_parser.decode_generation = 1;
  }
}

bool store_full(u32 n) { return S.batch_count >= kGxMaxBatches || u64{S.vertex_count} + n > kGxMaxVertices; }

// Steps 5-11 of a draw whose vertices are complete in the ring.
void record_draw(CpuState* cpu, u8 opcode, u32 n, const GxVertexFormat& format) {
  // With the pipeline on, batches still pending go first; this draw's batch
  // then sits alone at the front of the store.
  if (render_pipeline_enabled && !gx_submit_batches(cpu)) {
    render_ring_fail();
    return;
  }
  const u32 index = S.batch_count++;
  GxBatch& b = S.batches[index];
  std::memset(&b, 0, sizeof b);
  b.primitive = opcode & 0xF8;
  b.first_vertex = static_cast<u16>(S.vertex_count);
  b.vertex_count = static_cast<u16>(n);
  const u32 vat = opcode & 7;
  const DrawTexture tex = fill_texture_fields(b);
  fill_snapshots(b, vat);
  const bool software = software_draw();
  const bool gpu = gpu_transform(software);
  S.raw_flags[index] = gpu;
  S.geometry_keys[index] = 0;
  if (gpu || render_pipeline_enabled) fill_xf_snapshot(S.xf_snapshots[index]);
  if (gpu) ++gx_parser.gpu_xf_batches;
  const u32 first_vertex_byte = (P.ring_read + 3) & kGxRingMask;

  if (render_pipeline_enabled) {
    const GxRawDrawResult r =
        gx_record_raw_draw(cpu, &b, &S.xf_snapshots[index], &format, first_vertex_byte, gpu, tex.texcoord_index);
    // A draw too large to snapshot is decoded here, from live RAM, as with
    // the pipeline off, and travels as a batch packet. The barrier first:
    // the decoder's caches and helpers are shared with the executor, which
    // is idle once everything before this draw has run.
    if (r != kRawDrawTooLarge || !render_ring_submit(true)) {
      --S.batch_count;  // the batch travels in the packet instead
      if (r != kRawDrawRecorded) render_ring_fail();
      return;
    }
  }
  next_decode_generation();
  const GxVertexSource source{R.cp_regs, P.ring, kGxRingSize};
  gx_tev_bind_batch(&b);  // the per-vertex TEV reads this draw's snapshot
  gx_decode_draw(cpu, &format, first_vertex_byte, &S.vertices[S.vertex_count], n, tex.texcoord_index, software,
                 gpu ? &S.raw_vertices[S.vertex_count] : nullptr, &source);
  gx_tev_bind_batch(nullptr);
  S.vertex_count += n;
  if (gpu) S.geometry_keys[index] = gx_decode_geometry_key();
  if (render_pipeline_enabled && !gx_submit_batches(cpu)) render_ring_fail();
}

}  // namespace

bool gx_force_sdl() {
  if (gx_parser.force_sdl < 0) gx_parser.force_sdl = std::getenv("GX_FORCE_SDL") != nullptr;
  return gx_parser.force_sdl != 0;
}

GxStep gx_parse_draw(CpuState* cpu, u8 opcode) {
  const u32 n = gx_ring_peek16(1);
  const u32 vat = opcode & 7;
  GxVertexFormat format;
  gx_vertex_format(&format, vat);
  const u64 length = 3 + u64{n} * format.vertex_size;
  if ((n > 0 && format.vertex_size == 0) || length >= kGxRingSize) {
    report_invalid_draw(opcode, n, vat);
    return gx_stop();
  }
  if (gx_ring_pending() < length) return gx_wait(static_cast<u32>(length));
  if (store_full(n)) gx_pipe_flush(cpu);
  if (!store_full(n)) record_draw(cpu, opcode, n, format);
  ++P.draws;
  return gx_consume(static_cast<u32>(length));
}
