// Self-test units of the GPU-side shortcuts: display copies kept in XFB
// slots until materialised, raw draws of the frame pipeline that reproduce
// the CPU decoder after every live source was overwritten, and asynchronous
// GPU-only copies inside the pipeline.
#include <SDL.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "cpu/frame_links.h"
#include "cpu/runtime_switches.h"
#include "diagnostics/gx_contracts.h"
#include "diagnostics/gx_unit_support.h"
#include "gx/pipeline/frame_pipeline.h"
#include "gx/texture/gpu_only.h"
#include "gx/vertex/gx_decode.h"
#include "gx/render/gx_efb.h"
#include "gx/front/gx_state.h"
#include "gx/pipeline/render_ring.h"
#include "gx/texture/texture_cache.h"
#include "gx/copy/gx_copy.h"
#include "gx/copy/xfb_slots.h"
#include "shared/bytes.h"

namespace {

// An empty range (n = 0) counts as a match. The callers fill guest RAM first, so a single changed
// byte shows that a copy wrote there.
bool all_bytes(const u8* p, u32 n, u8 value) {
  for (u32 i = 0; i < n; ++i)
    if (p[i] != value) return false;
  return true;
}

// The BP registers of one copy: source (x, y), size w x h, destination,
// stride in bytes and the vertical scale.
void copy_registers(u32 x, u32 y, u32 w, u32 h, u32 destination, u32 stride, u32 scale) {
  // Each coordinate gets ten bits and nothing is masked, so x must stay below 1024 or it spills
  // into y.
  gx_regs.bp_regs[0x49] = x | y << 10;
  // Sizes are stored minus one, so w and h must be at least 1. A 16 x 8 copy gives 15 | 7 << 10 =
  // 0x1C0F.
  gx_regs.bp_regs[0x4A] = (w - 1) | (h - 1) << 10;
  // Drops the top three address bits and counts in 32-byte units: 0x80030000 becomes 0x30000 / 32
  // = 0x1800. The destination has to be a multiple of 32, or its low bits are lost.
  gx_regs.bp_regs[0x4B] = (destination & 0x1FFFFFFF) / 32;
  gx_regs.bp_regs[0x4D] = stride / 32;
  gx_regs.bp_regs[0x4E] = scale;
}

// The first pixel of the pending XFB slot of address, drawn into a w x h
// target; false when the slot cannot be drawn or read.
bool slot_first_pixel(SDL_Renderer* renderer, u32 address, int w, int h, u8 out[4]) {
  SDL_Texture* target = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_RGBA32, SDL_TEXTUREACCESS_TARGET, w, h);
  if (!target) return false;
  // The caller's render target is remembered here and set again before the temporary texture is
  // destroyed, whether or not the draw succeeded.
  SDL_Texture* previous = SDL_GetRenderTarget(renderer);
  const SDL_Rect dst{0, 0, w, h}, at{0, 0, 1, 1};
  // The steps short-circuit, so nothing is read back unless the slot was drawn. On a false result
  // out may be unset and must not be used.
  const bool ok = SDL_SetRenderTarget(renderer, target) == 0 && xfb_slot_draw(renderer, address, &dst) &&
                  SDL_RenderReadPixels(renderer, &at, SDL_PIXELFORMAT_RGBA32, out, 4) == 0;
  SDL_SetRenderTarget(renderer, previous);
  SDL_DestroyTexture(target);
  return ok;
}

// The saved register files of the raw-draw checks.
struct SavedRegisters {
  // Taken by the constructor, but put back only by an explicit restore(): there is no destructor
  // doing it, so each user has to call it before returning. restore() leaves the saved copies
  // intact and can be called repeatedly, as raw_frame_case does for each combination.
  std::unique_ptr<u32[]> cp{new u32[256]}, xf{new u32[kXfWords]}, bp{new u32[256]};
  u8 projection = gx_regs.xf_projection_written, lighting = gx_regs.xf_lighting_written;
  SavedRegisters() {
    std::memcpy(cp.get(), gx_regs.cp_regs, sizeof gx_regs.cp_regs);
    std::memcpy(xf.get(), gx_regs.xf_mem, sizeof gx_regs.xf_mem);
    std::memcpy(bp.get(), gx_regs.bp_regs, sizeof gx_regs.bp_regs);
  }
  void restore() const {
    std::memcpy(gx_regs.cp_regs, cp.get(), sizeof gx_regs.cp_regs);
    std::memcpy(gx_regs.xf_mem, xf.get(), sizeof gx_regs.xf_mem);
    std::memcpy(gx_regs.bp_regs, bp.get(), sizeof gx_regs.bp_regs);
    gx_regs.xf_projection_written = projection;
    gx_regs.xf_lighting_written = lighting;
    // Matrices cached from the overwritten XF words would otherwise be used with the restored
    // ones.
    matrix_cache_valid = 0;
  }
};

// ---- XFB slots ----

constexpr u32 kXfbRam = 0x30000, kXfbRamLength = 512;

// Makes two display copies to adjoining destinations. Each is 16 x 8 pixels at two bytes, 0x100
// bytes in all, so the second starts where the first ends and 512 bytes hold both. An early return
// can leave the slots enabled; the caller sets the switch back.
bool xfb_slot_checks(CpuState* cpu, SDL_Renderer* renderer) {
  u8* ram = cpu->ram + kXfbRam;
  std::memset(ram, 0x5A, kXfbRamLength);
  if (!xfb_slots_set_enabled(cpu, true)) return false;
  gx_unit_fill_efb(renderer, 0, 0, 16, 8, 255, 0, 0);
  copy_registers(0, 0, 16, 8, 0x80000000u + kXfbRam, 32, 256);
  const bool red = gx_copy_display(cpu, 0);
  // The EFB turns blue after the first copy was taken, so the first slot can still show red only
  // if it keeps its own image instead of referring to the EFB.
  gx_unit_fill_efb(renderer, 0, 0, 16, 8, 0, 0, 255);
  copy_registers(0, 0, 16, 8, 0x80000000u + kXfbRam + 0x100, 32, 256);
  const bool blue = gx_copy_display(cpu, 0);
  if (!red || !blue || !all_bytes(ram, kXfbRamLength, 0x5A)) return false;  // the copies stayed in slots
  u8 first[4], second[4];
  if (!slot_first_pixel(renderer, 0x80000000u + kXfbRam, 16, 8, first) ||
      !slot_first_pixel(renderer, 0x80000000u + kXfbRam + 0x100, 16, 8, second))
    return false;
  // The pixels are in R, G, B, A byte order: index 0 is red and index 2 is blue.
  if (first[0] != 0xFF || first[2] != 0 || second[2] != 0xFF || second[0] != 0) return false;
  if (!xfb_slots_set_enabled(cpu, false)) return false;  // materialises all eight
  // YUY2 of red (Y 0x52, U 0x5A, V 0xF0) and of blue (Y 0x29).
  return ram[0] == 0x52 && ram[1] == 0x5A && ram[3] == 0xF0 && ram[0x100] == 0x29;
}

// ---- Raw draws of the frame pipeline ----

constexpr u32 kRawRam = 0x90000, kRawRamLength = 0x2000;
// A multiple of three, giving ten whole triangles.
constexpr u32 kRawVertices = 30;
// The smallest vertex here is 9 bytes (two matrix indices, three 8-bit indices, four colour
// bytes), so the wrap falls inside the first vertex in all formats.
constexpr u32 kRawRingBefore = 7;  // the vertices start 7 bytes before the ring's end
// Must cover the longest vertex run: direct floats with NBT take 2 + 12 + 36 + 4 + 8 = 62 bytes,
// or 1860 for 30 vertices.
constexpr u32 kRawRingSaved = 0x1000;
// Equals nine floats, the largest element, so neighbouring NBT elements do not overlap.
constexpr u32 kRawArrayStride = 36;
constexpr u8 kTriangles = 0x90;
// Component formats of position, normal and texture coordinate.
constexpr u32 kRawFormats[5] = {0, 1, 2, 3, 4};  // u8, s8, u16, s16, float

// Built by position in gx_raw_frame_check, so the field order matters.
struct RawCase {
  bool gpu;
  u32 mode;    // 1 direct, 2 8-bit index, 3 16-bit index (position, normal and texture coordinate)
  u32 format;  // their component format
  bool nbt;
};

// Bytes of one attribute in the vertex (element or indices).
u32 attribute_bytes(const GxVertexFormat& f, u32 a) {
  // Meant for attributes that are present: mode 0 would fall through to the 16-bit index size, so
  // callers test the mode first. An NBT normal with 16-bit indices has three of them and takes 6
  // bytes.
  if (f.modes[a] == 1) return gx_element_size(f, a);
  const u32 indices = a == kAttrNormal ? f.normal_index_count : 1;
  return f.modes[a] == 2 ? indices : 2 * indices;
}

// The format: position-matrix and texture-matrix index bytes, then
// position, normal, colour 0 (direct RGBA8) and texture coordinate 0.
GxVertexFormat raw_format(const RawCase& c) {
  GxVertexFormat f{};
  f.matrix_index_bytes = 2;
  for (u32 a : {kAttrPosition, kAttrNormal, kAttrTex0}) {
    f.modes[a] = static_cast<u8>(c.mode);
    f.formats[a] = static_cast<u8>(c.format);
    f.fractions[a] = a == kAttrNormal ? 0 : 6;
  }
  f.counts[kAttrPosition] = 3;
  f.counts[kAttrNormal] = c.nbt ? 9 : 3;
  f.counts[kAttrTex0] = 2;
  // Only an indexed NBT normal carries three separate indices; a direct one stores its nine
  // components in place.
  f.normal_index_count = c.nbt && c.mode != 1 ? 3 : 1;
  // The colour stays direct in all cases, so the index modes also exercise a vertex that mixes
  // indices with inline data.
  f.modes[kAttrColor0] = 1;
  f.formats[kAttrColor0] = 5;
  // Summed last, because attribute_bytes reads the modes, formats, counts and index count set
  // above. An 8-bit indexed vertex without NBT comes to 2 + 1 + 1 + 4 + 1 = 9 bytes.
  f.vertex_size = f.matrix_index_bytes;
  for (u32 a = 0; a < kAttrCount; ++a)
    if (f.modes[a]) f.vertex_size += attribute_bytes(f, a);
  return f;
}

// Writes the 30 vertices into the ring; returns the bytes written.
u32 write_raw_vertices(const GxVertexFormat& f, u32 start, u32 seed) {
  // This position is not masked and runs on past kGxRingSize; gx_unit_ring_put has to wrap it.
  // That keeps at - start a plain byte count.
  u32 at = start;
  const auto put = [&at](u8 v) { gx_unit_ring_put(at++, v); };
  for (u32 i = 0; i < kRawVertices; ++i) {
    // Runs through 0, 3, 6, 9, 2, 5, 8, 1, 4, 7, so the 30 vertices use each index below ten three
    // times.
    put(static_cast<u8>((3 * i) % 10));  // position matrix index
    put(60);                             // texture matrix 0: the identity index
    for (u32 a = 0; a < kAttrCount; ++a) {
      if (!f.modes[a]) continue;
      const u32 n = attribute_bytes(f, a);
      for (u32 k = 0; k < n; ++k) {
        // The byte depends on the seed, vertex, byte position and attribute, so data taken from
        // the wrong place is likely to show up as a difference.
        if (f.modes[a] == 1) put(static_cast<u8>(seed + 17 * i + 5 * k + 29 * a));
        else if (f.modes[a] == 2) put(static_cast<u8>(i + k));
        else put(k & 1 ? static_cast<u8>(i + k / 2) : 0);
      }
    }
  }
  return at - start;
}

// Produces the reference result on the CPU from the live registers, ring and RAM, so it must run
// before those are overwritten. cpu_out is passed in both modes, raw_out only for gpu.
void decode_expected(CpuState* cpu, const GxVertexFormat& f, u32 offset, bool gpu, GxVertex* cpu_out,
                     GxRawVertex* raw_out) {
  const GxVertexSource source{gx_regs.cp_regs, gx_pipe_state.ring, kGxRingSize};
  gx_xf_prepare_matrices(&f, offset, kRawVertices, &source);
  for (u32 i = 0; i < kRawVertices; ++i) {
    // Each vertex start is wrapped separately: with 14-byte vertices the first starts 7 bytes
    // before the end and the second at offset 7.
    const u32 o = (offset + i * f.vertex_size) & kGxRingMask;
    gx_decode_vertex(cpu, &f, o, &cpu_out[i], 0, false, gpu ? &raw_out[i] : nullptr, &source);
  }
}

// Takes a fresh set of statistics on each call. The counters are not reset between checks, so
// callers compare against a value read beforehand.
u64 stat(u32 slot) {
  RenderPipelineStats s;
  render_ring_stats(&s);
  return s.slot[slot];
}

bool raw_frame_case(CpuState* cpu, const SavedRegisters& saved, const RawCase& c, u32 combination) {
  // The previous combination left CP and XF filled with junk, so each one starts from the saved
  // registers.
  saved.restore();
  const GxVertexFormat f = raw_format(c);
  u32* cp = gx_regs.cp_regs;
  cp[0x50] = 3;  // position-matrix and texture-matrix 0 index bytes
  for (u32 a = 0; a < kAttrCount; ++a) {
    // The arrays may overlap: index 31 at stride 36 lies 1116 bytes in, beyond the 0x200 spacing.
    // This does no harm because the decoder only reads them.
    cp[0xA0 + a] = kRawRam + 0x200 * a;
    cp[0xB0 + a] = kRawArrayStride;
  }
  u8* ram = cpu->ram + kRawRam;
  // i * 13 alone repeats every 256 bytes, which would make arrays 0x200 apart identical; the i >>
  // 8 term tells them apart.
  for (u32 i = 0; i < kRawRamLength; ++i) ram[i] = static_cast<u8>(i * 13 + combination * 7 + (i >> 8));

  const u32 start = kGxRingSize - kRawRingBefore;
  // Confirms that the bytes written agree with vertex_size, on which the decoder's stepping
  // depends.
  if (write_raw_vertices(f, start, combination) != kRawVertices * f.vertex_size) return false;
  static GxBatch batch;
  // The batch is static and still holds the previous combination's values.
  std::memset(&batch, 0, sizeof batch);
  batch.primitive = kTriangles;
  batch.vertex_count = kRawVertices;
  std::memcpy(batch.cp, cp, sizeof batch.cp);
  static XfSnapshot snapshot;
  std::memcpy(snapshot.words, gx_regs.xf_mem, sizeof snapshot.words);
  snapshot.has_projection = gx_regs.xf_projection_written;
  snapshot.has_lighting = gx_regs.xf_lighting_written;
  snapshot.reserved[0] = snapshot.reserved[1] = 0;

  static GxVertex cpu_expected[kRawVertices];
  static GxRawVertex raw_expected[kRawVertices];
  // Read before recording, so that a barrier or an executed arena caused by recording itself is
  // noticed too.
  const u64 barriers = stat(kStatBarriers), arenas = stat(kStatArenasExecuted), pe = stat(kStatAsyncPeSubmits);
  decode_expected(cpu, f, start, c.gpu, cpu_expected, raw_expected);
  bool recorded = gx_record_raw_draw(cpu, &batch, &snapshot, &f, start, c.gpu, 0) == kRawDrawRecorded;
  recorded = gx_record_raw_draw(cpu, &batch, &snapshot, &f, start, c.gpu, 0) == kRawDrawRecorded && recorded;  // reuses the first's bytes
  // Changes every byte of the arrays. In the index modes a draw that reused the earlier snapshot
  // would now decode different values.
  for (u32 i = 0; i < kRawRamLength; ++i) ram[i] ^= 1;
  // Replaces the first expectation. The comparison at the end is therefore with the third draw,
  // made from the changed RAM.
  decode_expected(cpu, f, start, c.gpu, cpu_expected, raw_expected);
  recorded = gx_record_raw_draw(cpu, &batch, &snapshot, &f, start, c.gpu, 0) == kRawDrawRecorded && recorded;  // stores the changes

  // Every live source is gone before the executor runs.
  std::memset(ram, 0xCC, kRawRamLength);
  for (u32 i = 0; i < kRawVertices * f.vertex_size; ++i) gx_unit_ring_put(start + i, 0xCD);
  // The batch and the XF snapshot are spoiled as well, so the recorded draw must own copies of
  // both.
  std::memset(batch.cp, 0, sizeof batch.cp);
  std::memset(&snapshot, 0xAB, sizeof snapshot);
  for (u32& w : gx_regs.cp_regs) w = 0xCECECECEu;
  for (u32& w : gx_regs.xf_mem) w = 0xCFCFCFCFu;

  // This submit must not wait: the counters below have to show no new barrier, no executed arena
  // and exactly one more asynchronous PE submit.
  if (!recorded || !render_ring_submit(false)) return false;
  render_ring_count_pe_event();
  if (stat(kStatBarriers) != barriers || stat(kStatArenasExecuted) != arenas || stat(kStatAsyncPeSubmits) != pe + 1)
    return false;
  // The executed vertices are read only after this waiting submit; before it they may not exist
  // yet.
  if (!render_ring_submit(true)) return false;
  // Compares bytes, not float values, so a difference in the last bit fails and identical NaN
  // patterns pass.
  return c.gpu ? std::memcmp(gx_frame_executed_raw(), raw_expected, sizeof raw_expected) == 0
               : std::memcmp(gx_frame_executed_vertices(), cpu_expected, sizeof cpu_expected) == 0;
}

// ---- GPU-only copies in the pipeline ----

constexpr u32 kFrameTextureRam = 0x70000, kFrameTextureLength = 0x800;
// 16 x 8 pixels at two bytes each make 0x100 bytes.
constexpr u32 kFrameXfbRam = 0x80000, kFrameXfbLength = 0x100;

bool record_clear(u8 r, u8 g, u8 b) {
  auto* c = reinterpret_cast<ClearPacket*>(render_ring_alloc(sizeof(ClearPacket)));
  if (!c) return false;
  // Clears the ring memory first, so packet fields not set below are zero.
  std::memset(c, 0, sizeof *c);
  c->type = kPacketClear;
  c->size = sizeof(ClearPacket);
  c->width = 64;
  c->height = 64;
  // Each word packs two channels, with alpha and green in the high bytes. Opaque blue gives 0xFF00
  // here and 0x00FF in clear_gb.
  c->clear_ar = 0xFF00u | r;
  c->clear_gb = (u32{g} << 8) | b;
  c->clear_z = 0xFFFFFF;
  return true;
}

// The copies as the parser records them: through the pipeline while it
// runs, else directly.
bool record_copy(CpuState* cpu, bool xfb) {
  if (gx_frame_pipeline_running()) return gx_async_copy(cpu, 0, xfb);
  return xfb ? gx_copy_efb_to_xfb(cpu, 0) : gx_copy_efb_to_texture(cpu, 0);
}

// Round 0 clears to red and round 1 to blue, with the same two destinations, so the second round
// meets the texture and slot of the first. A slot that was not updated would still show red in
// round 1.
bool frame_round(CpuState* cpu, SDL_Renderer* renderer, u32 round) {
  const u64 barriers = stat(kStatBarriers);
  bool ok = round == 0 ? record_clear(255, 0, 0) : record_clear(0, 0, 255);
  // 64 x 64 texels at four bits are 0x800 bytes, exactly the guarded range: eight rows of blocks
  // with a stride of 256.
  copy_registers(0, 0, 64, 64, 0x80000000u + kFrameTextureRam, 256, 256);
  // The call stands before && ok so that the copy is recorded even if the clear failed.
  ok = record_copy(cpu, false) && ok;
  copy_registers(0, 0, 16, 8, 0x80000000u + kFrameXfbRam, 32, 256);
  const bool xfb = record_copy(cpu, true);
  if (xfb) gx_xfb_copy_count += 1;
  // Recording the clear and both copies must not have forced a barrier; the waiting submit follows
  // only after this test.
  ok = xfb && ok && stat(kStatBarriers) == barriers;
  if (!ok || !render_ring_submit(true)) return false;
  // The commands have now been executed, yet guest RAM still holds the fill, so the results exist
  // only on the GPU.
  if (!all_bytes(cpu->ram + kFrameTextureRam, kFrameTextureLength, 0x5A) ||
      !all_bytes(cpu->ram + kFrameXfbRam, kFrameXfbLength, 0x5A))
    return false;
  u8 pixel[4];
  if (!slot_first_pixel(renderer, 0x80000000u + kFrameXfbRam, 16, 8, pixel)) return false;
  return round == 0 ? pixel[0] == 0xFF && pixel[2] == 0 : pixel[2] == 0xFF && pixel[0] == 0;
}

bool materialize_all(CpuState* cpu) {
  // Walks the cache by index until a null entry marks its end; an empty cache succeeds. The first
  // failure stops the walk and leaves later entries as they are.
  for (u32 i = 0;; ++i) {
    TextureCacheEntry* e = gx_texture_cache_entry(i);
    if (!e) return true;
    if (!gx_texture_materialize(cpu, e)) return false;
  }
}

}  // namespace

int gx_pipe_xfb_contracts(CpuState* cpu, SDL_Renderer* renderer) {
  // XFB slots are textures of the OpenGL backend: without it there is
  // nothing to check, and the line says so.
  if (!gx_gl_available(renderer)) {
    std::printf("[XFB VRAM] skipped: the OpenGL backend is unavailable, nothing checked result=0\n");
    return 0;
  }
  if (!cpu || !gx_unit_ram_holds(cpu, kXfbRam, kXfbRamLength)) return 1;
  const SavedRegisters registers;
  GxSavedBytes ram;
  ram.save(cpu->ram, cpu->ram_size, kXfbRam, kXfbRamLength);
  const bool slots_on = runtime_switch_on(runtime_switches.xfb_in_vram);
  GxSavedRenderState render;
  render.save(renderer);
  GxSavedEfbCorner efb;
  // Pending draws are flushed first so that the saved EFB corner includes them. 16 x 8 is the
  // whole area the check paints.
  bool ok = gx_pipe_flush(cpu) && efb.save(renderer, 16, 8);
  ok = ok && xfb_slot_checks(cpu, renderer);

  efb.restore(renderer);
  render.restore(renderer);
  xfb_slots_set_enabled(cpu, slots_on);
  // Follows the slot switch, because turning slots off can write their contents to guest RAM.
  ram.restore();
  registers.restore();
  const int result = ok ? 0 : 1;
  std::printf("[XFB VRAM] two independent VI allocations, no guest write, later YUY2 materialization result=%d\n",
              result);
  return result;
}

// Returns 0 on success and needs a running frame pipeline, which gx_pipe_frame_contracts starts
// before calling it.
int gx_raw_frame_check(CpuState* cpu) {
  if (!cpu || !gx_pipe_state.ring || !gx_frame_pipeline_running() || !gx_unit_ram_holds(cpu, kRawRam, kRawRamLength))
    return 1;
  GxSavedBytes ram, ring;
  ram.save(cpu->ram, cpu->ram_size, kRawRam, kRawRamLength);
  // The span starts 7 bytes before the ring's end and is 0x1000 long, so it continues at the
  // ring's beginning.
  ring.save(gx_pipe_state.ring, kGxRingSize, kGxRingSize - kRawRingBefore, kRawRingSaved);
  const SavedRegisters registers;
  const GxUnitFpState fp;

  // The attribute mode and the component format are each one choice for
  // position, normal and texture coordinate together: 4 rounding modes x 2
  // transforms x 3 modes x 5 formats x 2 normal forms = 240 combinations.
  u32 vertices = 0, combination = 0;
  bool ok = true;
  for (int rounding : kGxUnitRoundings) {
    for (bool gpu : {false, true})
      for (u32 mode = 1; mode <= 3 && ok; ++mode)
        for (u32 format : kRawFormats)
          for (bool nbt : {false, true}) {
            // Leaves only the innermost loop. After a failure the remaining formats break here at
            // once, the mode loop ends on its own condition, and the test below ends the rounding
            // loop.
            if (!ok) break;
            std::fesetround(rounding);
            // The running number seeds the vertex and array bytes, so consecutive combinations use
            // different data. A full pass counts 240 x 30 = 7200 vertices.
            ok = raw_frame_case(cpu, registers, {gpu, mode, format, nbt}, combination++);
            if (ok) vertices += kRawVertices;
          }
    if (!ok) break;
  }

  fp.restore();
  registers.restore();
  ring.restore();
  ram.restore();
  const int result = ok ? 0 : 1;
  std::printf(
      "[GX raw frame] %u raw/native-XF/direct/index8/index16/NBT vertices, all rounding modes; exact snapshot "
      "reuse/invalidation, FIFO wrap and overwritten RAM/CP/XF; zero PE drains result=%d\n",
      vertices, result);
  return result;
}

// Replays a captured draw through the pipeline and compares it with vertices decoded earlier. On
// entry RAM, ring and CP registers must still hold the captured state, while XF comes from the
// snapshot. It starts and stops the pipeline itself, and returns true on success, unlike the int
// checks.
bool gx_raw_captured_check(CpuState* cpu, SDL_Window* window, const GxVertexFormat* vertex_format,
                           u32 command_offset, const XfSnapshot* snapshot, const GxRawVertex* expected_raw,
                           const GxVertex* expected_cpu, u32 count) {
  if (!cpu || !cpu->ram || !gx_pipe_state.ring || !vertex_format || !snapshot || !expected_raw || !expected_cpu ||
      count == 0 || count > 0xFFFF)  // a batch counts its vertices in 16 bits
    return false;
  // The check overwrites all of guest RAM, the ring and the registers; they
  // are put back afterwards.
  std::vector<u8> ram(cpu->ram, cpu->ram + cpu->ram_size);
  std::vector<u8> ring(gx_pipe_state.ring, gx_pipe_state.ring + kGxRingSize);
  const SavedRegisters registers;

  bool pass = gx_frame_pipeline_start(cpu, window) && gx_frame_mirror_clear();
  if (pass) {
    static GxBatch batch;
    std::memset(&batch, 0, sizeof batch);
    batch.primitive = kTriangles;
    batch.vertex_count = static_cast<u16>(count);
    std::memcpy(batch.cp, gx_regs.cp_regs, sizeof batch.cp);
    const u64 barriers = stat(kStatBarriers), arenas = stat(kStatArenasExecuted);
    // The same source is recorded once for the GPU transform and once for the CPU one, so the
    // second draw can share the first's snapshot bytes.
    pass = gx_record_raw_draw(cpu, &batch, snapshot, vertex_format, command_offset, true, 0) == kRawDrawRecorded;
    pass = gx_record_raw_draw(cpu, &batch, snapshot, vertex_format, command_offset, false, 0) == kRawDrawRecorded && pass;
    pass = pass && render_ring_submit(false);
    render_ring_count_pe_event();
    pass = pass && stat(kStatBarriers) == barriers && stat(kStatArenasExecuted) == arenas;
    std::memset(cpu->ram, 0xCC, cpu->ram_size);
    std::memset(gx_pipe_state.ring, 0xCD, kGxRingSize);
    std::memset(gx_regs.cp_regs, 0, sizeof gx_regs.cp_regs);
    std::memset(gx_regs.xf_mem, 0, sizeof gx_regs.xf_mem);
    // Placed before && pass so that submitted work is waited for even after a failure.
    pass = render_ring_submit(true) && pass;
    pass = pass && std::memcmp(gx_frame_executed_raw(), expected_raw, sizeof(GxRawVertex) * count) == 0;
    const GxVertex* executed = gx_frame_executed_vertices();
    // Only the bytes from hx to the end of the four-byte lit_colour are compared; fields outside
    // that range may differ. Moving members of GxVertex changes what is covered.
    constexpr size_t kCompared = offsetof(GxVertex, lit_colour) + 4 - offsetof(GxVertex, hx);  // hx..lit_colour
    for (u32 i = 0; pass && i < count; ++i)
      pass = std::memcmp(&executed[i].hx, &expected_cpu[i].hx, kCompared) == 0;
    pass = pass && stat(50) > 0;  // snapshot bytes reused
  }
  // Also runs when the start or the mirror clear failed, and comes before the restore so that RAM
  // and ring are put back with the pipeline stopped.
  pass = gx_frame_pipeline_stop(cpu) && pass;

  std::memcpy(cpu->ram, ram.data(), ram.size());
  std::memcpy(gx_pipe_state.ring, ring.data(), ring.size());
  registers.restore();
  std::printf(
      "[GX raw captured combat] %u raw and CPU-XF vertices identical after full RAM/FIFO/CP/XF overwrite; shared "
      "snapshots, zero PE drains result=%d\n",
      count, pass ? 0 : 1);
  return pass;
}

int gx_pipe_frame_contracts(CpuState* cpu, SDL_Window* window) {
  SDL_Renderer* renderer = gx_pipe_state.renderer;
  if (!cpu || !renderer || !gx_unit_ram_holds(cpu, kFrameTextureRam, kFrameTextureLength) ||
      !gx_unit_ram_holds(cpu, kFrameXfbRam, kFrameXfbLength))
    return 1;
  const SavedRegisters registers;
  GxSavedBytes texture_ram, xfb_ram;
  texture_ram.save(cpu->ram, cpu->ram_size, kFrameTextureRam, kFrameTextureLength);
  xfb_ram.save(cpu->ram, cpu->ram_size, kFrameXfbRam, kFrameXfbLength);
  const bool vram_only = runtime_switch_on(runtime_switches.vram_only);
  const bool slots_on = runtime_switch_on(runtime_switches.xfb_in_vram);
  GxSavedRenderState render;
  render.save(renderer);
  GxSavedEfbCorner efb;
  // The clears of frame_round cover 64 x 64 pixels, so a corner of that size is saved.
  bool ok = gx_pipe_flush(cpu) && efb.save(renderer, 64, 64);

  if (ok) {
    // Both switches are set before the pipeline starts, so the copies recorded in it stay on the
    // GPU.
    runtime_switches.vram_only.store(1, std::memory_order_relaxed);
    ok = xfb_slots_set_enabled(cpu, true) && gx_frame_pipeline_start(cpu, window);
  }
  if (ok) {
    ok = gx_raw_frame_check(cpu) == 0;
    // Filled just before the rounds; frame_round expects this exact value to survive both of them.
    std::memset(cpu->ram + kFrameTextureRam, 0x5A, kFrameTextureLength);
    std::memset(cpu->ram + kFrameXfbRam, 0x5A, kFrameXfbLength);
    for (u32 round = 0; ok && round < 2; ++round) ok = frame_round(cpu, renderer, round);
    // The pipeline is stopped before anything is materialised, even when a round has failed.
    ok = gx_frame_pipeline_stop(cpu) && ok;
    ok = ok && materialize_all(cpu);
    runtime_switches.vram_only.store(0, std::memory_order_relaxed);
    // Switching the slots off writes the XFB copy to guest RAM, as materialize_all did for the
    // texture. Both values checked below differ from the 0x5A fill and belong to the blue round.
    ok = ok && xfb_slots_set_enabled(cpu, false);
    // The I4 copy of the blue EFB (red channel 0) and the Y of blue.
    ok = ok && cpu->ram[kFrameTextureRam] == 0 && cpu->ram[kFrameXfbRam] == 0x29;
  }
  // Covers the path where the block above was skipped because setup failed; after a normal run
  // this is a second stop, and its result is ignored.
  gx_frame_pipeline_stop(cpu);

  texture_ram.restore();
  xfb_ram.restore();
  registers.restore();
  gx_pipe_set_vram_only(cpu, vram_only);
  xfb_slots_set_enabled(cpu, slots_on);
  efb.restore(renderer);
  render.restore(renderer);
  const int result = ok ? 0 : 1;
  std::printf(
      "[GX frame GPU contracts] ordered I4/XFB copies, async reuse, unchanged guest RAM, explicit materialization "
      "result=%d\n",
      result);
  return result;
}
