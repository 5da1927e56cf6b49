// The TEV stages evaluated once per vertex for draws that the SDL renderer
// fallback draws: texture inputs count as white, the texture of the first
// stage that reads one is applied by SDL's modulation. Runs on the vertex
// helpers too; the batch binding is written only while they are idle.
#include <cstring>

#include "gx/vertex/gx_decode.h"
#include "gx/front/gx_state.h"

namespace {

struct GxTevBinding {
  const GxBatch* batch;
};
GxTevBinding g_tev;

// The registers one evaluation reads.
struct TevRegs {
  const u32* bp;
  const u32* colour;  // 4 pairs {red/alpha, blue/green}
  const u32* konst;
};

TevRegs current_regs() {
  if (const GxBatch* b = g_tev.batch) return {b->bp, b->tev_color, b->tev_konst};
  return {gx_regs.bp_regs, gx_regs.tev_color_regs, gx_regs.tev_konst_regs};
}

u32 stage_count(const u32* bp) { return ((bp[0x00] >> 10) & 0xF) + 1; }
u32 stage_order(const u32* bp, u32 s) {
  const u32 r = bp[0x28 + s / 2];
  return (s & 1) ? (r >> 12) & 0xFFF : r & 0xFFF;
}

bool stage_reads_texture(const u32* bp, u32 s) {
  const u32 c = bp[0xC0 + 2 * s], a = bp[0xC1 + 2 * s];
  for (u32 shift = 0; shift < 16; shift += 4) {
    const u32 in = (c >> shift) & 0xF;
    if (in == 8 || in == 9) return true;
  }
  for (u32 shift = 4; shift < 16; shift += 3)
    if (((a >> shift) & 7) == 4) return true;
  return false;
}

s32 sign11(u32 v) { return static_cast<s32>((v & 0x7FF) ^ 0x400) - 0x400; }

// Channel k (0 red, 1 green, 2 blue, 3 alpha) of konst register i.
s32 konst_channel(const u32* konst, u32 i, u32 k) {
  const u32 ra = konst[2 * i], bg = konst[2 * i + 1];
  switch (k) {
    case 0: return static_cast<s32>(ra & 0xFF);
    case 1: return static_cast<s32>((bg >> 12) & 0xFF);
    case 2: return static_cast<s32>(bg & 0xFF);
    default: return static_cast<s32>((ra >> 12) & 0xFF);
  }
}

// The konst value of selector sel for channel k.
s32 konst_value(const u32* konst, u32 sel, u32 k) {
  if (sel < 8) return sel == 0 ? 255 : 256 - 32 * static_cast<s32>(sel);
  if (sel < 12) return 0;
  if (sel < 16) return konst_channel(konst, sel & 3, k);
  return konst_channel(konst, sel & 3, ((sel - 16) >> 2) & 3);
}

// One combiner of one channel: inputs a, b, c, d and the operation bits.
s32 combine(s32 a, s32 b, s32 c, s32 d, u32 op) {
  const u32 bias = (op >> 16) & 3;
  const bool sub = (op >> 18) & 1;
  s32 r;
  if (bias == 3) {
    const bool flag = sub ? a == b : a > b;
    r = flag ? d + c : d;
  } else {
    const s32 lerp = (c * b + (255 - c) * a + 127) / 255;
    r = sub ? d - lerp : d + lerp;
    if (bias == 1) r += 128;
    if (bias == 2) r -= 128;
    const u32 scale = (op >> 20) & 3;
    r = scale == 3 ? r / 2 : r * (1 << scale);
  }
  if ((op >> 19) & 1) return r < 0 ? 0 : r > 255 ? 255 : r;
  return r < -1024 ? -1024 : r > 1023 ? 1023 : r;
}

u8 limit_byte(s32 v) { return static_cast<u8>(v < 0 ? 0 : v > 255 ? 255 : v); }

}  // namespace

void gx_tev_bind_batch(const GxBatch* batch) { g_tev.batch = batch; }

u32 gx_tev_first_pixel_stage() {
  const u32* bp = gx_regs.bp_regs;
  const u32 n = stage_count(bp);
  for (u32 s = 0; s < n; ++s)
    if (((stage_order(bp, s) >> 6) & 1) && stage_reads_texture(bp, s)) return s;
  return 0;
}

void gx_tev_vertex_color(GxVertex* v) {
  const TevRegs t = current_regs();
  if (t.bp[0xC0] == 0 && t.bp[0xC1] == 0) return;
  s32 reg[4][4];  // registers 0-3, channels r, g, b, a
  for (u32 i = 0; i < 4; ++i) {
    const u32 ra = t.colour[2 * i], bg = t.colour[2 * i + 1];
    reg[i][0] = sign11(ra);
    reg[i][1] = sign11(bg >> 12);
    reg[i][2] = sign11(bg);
    reg[i][3] = sign11(ra >> 12);
  }
  s32 raster[4];
  for (u32 k = 0; k < 4; ++k) raster[k] = v->colour[k];
  const u32 n = stage_count(t.bp);
  u32 colour_dest = 0, alpha_dest = 0;
  for (u32 s = 0; s < n; ++s) {
    const u32 cc = t.bp[0xC0 + 2 * s], ac = t.bp[0xC1 + 2 * s];
    const u32 ksel = t.bp[0xF6 + s / 2];
    const u32 kc = (s & 1) ? (ksel >> 14) & 0x1F : (ksel >> 4) & 0x1F;
    const u32 ka = (s & 1) ? (ksel >> 19) & 0x1F : (ksel >> 9) & 0x1F;
    s32 out[4];
    for (u32 k = 0; k < 3; ++k) {
      auto in = [&](u32 i) -> s32 {
        if (i < 8) return reg[i >> 1][(i & 1) ? 3 : k];
        switch (i) {
          case 8: case 9: case 12: return 255;
          case 10: return raster[k];
          case 11: return raster[3];
          case 13: return 128;
          case 14: return konst_value(t.konst, kc, k);
          default: return 0;
        }
      };
      out[k] = combine(in((cc >> 12) & 0xF), in((cc >> 8) & 0xF), in((cc >> 4) & 0xF), in(cc & 0xF), cc);
    }
    auto ain = [&](u32 i) -> s32 {
      if (i < 4) return reg[i][3];
      switch (i) {
        case 4: return 255;
        case 5: return raster[3];
        case 6: return konst_value(t.konst, ka, 3);
        default: return 0;
      }
    };
    out[3] = combine(ain((ac >> 13) & 7), ain((ac >> 10) & 7), ain((ac >> 7) & 7), ain((ac >> 4) & 7), ac);
    colour_dest = (cc >> 22) & 3;
    alpha_dest = (ac >> 22) & 3;
    for (u32 k = 0; k < 3; ++k) reg[colour_dest][k] = out[k];
    reg[alpha_dest][3] = out[3];
  }
  for (u32 k = 0; k < 3; ++k) v->colour[k] = limit_byte(reg[colour_dest][k]);
  v->colour[3] = limit_byte(reg[alpha_dest][3]);
}
