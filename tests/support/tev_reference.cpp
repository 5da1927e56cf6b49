// The TEV reference model: integer arithmetic straight from the combiner
// formulas, one stage after the other.
#include "tests/support/tev_reference.h"

#include <algorithm>
#include <cmath>

namespace tev_ref {
namespace {

// Decodes combiner register words and computes one colour from them. combine unpacks the colour
// and konst registers, then for each stage picks the inputs by selector, runs colour_stage once
// for colour and once for alpha, and writes both results back to the registers, where the next
// stage can read them. The registers the last stage wrote give the output. The model argument
// switches the arithmetic along the way, and the builders at the end pack words in the layout that
// field unpacks.
u32 field(u32 v, u32 first, u32 count) { return (v >> first) & ((1u << count) - 1); }
// Bit 10 is the sign: 0x7FF gives -1 and 0x400 gives -1024. The argument must already be cut to 11
// bits.
int signed11(u32 v) { return (v & 0x400) ? static_cast<int>(v) - 0x800 : static_cast<int>(v); }
// Rounds toward minus infinity for a positive d: floor_div(-1, 255) is -1, where plain division
// gives 0.
int floor_div(int n, int d) { return n >= 0 ? n / d : -((-n + d - 1) / d); }
// The second modulo is needed because % keeps the sign: -1 becomes 255, and 256 becomes 0.
int wrap256(int v) { return ((v % 256) + 256) % 256; }

Colour swap(const u32* bp, const Colour& c, u32 table) {
  // Tables that are all zero count as identity; otherwise they would copy channel 0 into all four
  // channels.
  bool any = false;
  for (u32 k = 0; k < 8; ++k) any |= (bp[0xF6 + k] & 0xF) != 0;
  if (!any) return c;
  const u32 lo = bp[0xF6 + 2 * table], hi = bp[0xF7 + 2 * table];
  return {c[field(lo, 0, 2)], c[field(lo, 2, 2)], c[field(hi, 0, 2)], c[field(hi, 2, 2)]};
}

// Konst value of selector s for channel ch (0-2 colour, 3 the alpha combiner).
int konst_value(const Colour konst[4], u32 s, int ch, Model model) {
  if (s == 0) return 255;
  // Steps of one eighth: s = 1 gives 224, s = 7 gives 32.
  if (s < 8) return 256 - 32 * static_cast<int>(s);
  if (s < 12) return 0;
  if (s < 16) {
    if (ch == 3) return model == Model::kPerVertex ? konst[s & 3][3] : 0;
    return konst[s - 12][ch];
  }
  // Selectors 16-31 spread one component over every channel: s = 22 gives n = 6, the green of
  // konst 2.
  const u32 n = s - 16;
  return konst[n & 3][n >> 2];
}

struct Op {
  u32 bias, sub, scale, clamp;
};
Op op_of(u32 word) { return {field(word, 16, 2), field(word, 18, 1), field(word, 20, 2), field(word, 19, 1)}; }

int finish(int v, const Op& op) {
  return op.clamp ? std::clamp(v, 0, 255) : std::clamp(v, -1024, 1023);
}

int lerp_and_scale(int a, int b, int c, int d, const Op& op, Model model) {
  int lerp;
  if (model == Model::kPerPixel) {
    lerp = floor_div(a * (255 - c) + b * c + 127, 255);
  } else {
    // With a = -1 and c = 0 this is -128 / 255 = 0. The per-pixel inputs are wrapped beforehand,
    // so they are never negative here.
    lerp = (c * b + (255 - c) * a + 127) / 255;  // C++ division truncates toward zero
  }
  int r = op.sub ? d - lerp : d + lerp;
  if (op.bias == 1) r += 128;
  if (op.bias == 2) r -= 128;
  if (model == Model::kPerPixel) {
    static const double kScale[4] = {1.0, 2.0, 4.0, 0.5};
    // Halving differs between the models for odd negatives: -3 becomes -2 here and -1 in the
    // per-vertex branch.
    r = static_cast<int>(std::floor(r * kScale[op.scale]));
  } else {
    r = op.scale == 3 ? r / 2 : r * (1 << op.scale);
  }
  return r;
}

// One colour combiner over r, g, b.
void colour_stage(const int a[3], const int b[3], const int c[3], const int d[3], const Op& op, Model model,
                  int out[3]) {
  // Only a, b and c are wrapped; d keeps its sign and full range in both models.
  int wa[3], wb[3], wc[3];
  for (int k = 0; k < 3; ++k) {
    wa[k] = model == Model::kPerPixel ? wrap256(a[k]) : a[k];
    wb[k] = model == Model::kPerPixel ? wrap256(b[k]) : b[k];
    wc[k] = model == Model::kPerPixel ? wrap256(c[k]) : c[k];
  }
  // Bias 3 turns the stage into a compare: sub picks equality over greater-than, and c is added to
  // d where it holds. Per pixel, scale sets the width: 0 compares red, 1 red + 256 green, 2 all
  // three, with one flag for every channel; 3 compares each channel alone.
  if (op.bias == 3) {
    if (model == Model::kPerPixel && op.scale != 3) {
      static const long kWeight[3][3] = {{1, 0, 0}, {1, 256, 0}, {1, 256, 65536}};
      long pa = 0, pb = 0;
      for (int k = 0; k < 3; ++k) pa += wa[k] * kWeight[op.scale][k], pb += wb[k] * kWeight[op.scale][k];
      const bool flag = op.sub ? pa == pb : pa > pb;
      for (int k = 0; k < 3; ++k) out[k] = finish(d[k] + (flag ? wc[k] : 0), op);
    } else {
      for (int k = 0; k < 3; ++k) {
        const bool flag = op.sub ? wa[k] == wb[k] : wa[k] > wb[k];
        out[k] = finish(d[k] + (flag ? wc[k] : 0), op);
      }
    }
    return;
  }
  for (int k = 0; k < 3; ++k) out[k] = finish(lerp_and_scale(wa[k], wb[k], wc[k], d[k], op, model), op);
}

}  // namespace

Colour combine(const Registers& regs, const Inputs& in, Model model) {
  const u32* bp = regs.bp;
  if (model == Model::kPerPixel && !regs.tev_written) {
    Colour c = in.raster;
    for (int& v : c) v = std::clamp(v, 0, 255);
    return c;
  }
  // Only the two words of stage 0 are checked, and the raster colour returns without the final
  // clamp.
  if (model == Model::kPerVertex && bp[0xC0] == 0 && bp[0xC1] == 0) return in.raster;
  Colour r[4], konst[4];
  for (u32 i = 0; i < 4; ++i) {
    const u32 ra = regs.tev_color[2 * i], bg = regs.tev_color[2 * i + 1];
    r[i] = {signed11(field(ra, 0, 11)), signed11(field(bg, 12, 11)), signed11(field(bg, 0, 11)),
            signed11(field(ra, 12, 11))};
    const u32 kra = regs.tev_konst[2 * i], kbg = regs.tev_konst[2 * i + 1];
    // Konst components are unsigned 8-bit values, unlike the signed 11-bit colour registers above.
    konst[i] = {int(field(kra, 0, 8)), int(field(kbg, 12, 8)), int(field(kbg, 0, 8)), int(field(kra, 12, 8))};
  }
  const u32 stages = field(bp[0x00], 10, 4) + 1;
  u32 last_colour = 0, last_alpha = 0;
  for (u32 i = 0; i < stages; ++i) {
    const u32 cc = bp[0xC0 + 2 * i], ac = bp[0xC1 + 2 * i];
    // Two stages share an order word, the odd one in the upper half: stage 3 reads bits 12-23 of
    // bp[0x29].
    const u32 order = field(bp[0x28 + i / 2], (i & 1) ? 12 : 0, 12);
    const u32 ksel = bp[0xF6 + i / 2];
    Colour tex{255, 255, 255, 255}, ras = in.raster;
    if (model == Model::kPerPixel) {
      if (order & 0x40) tex = swap(bp, in.texel[field(order, 0, 3)], field(ac, 2, 2));
      const u32 channel = field(order, 7, 3);
      if (channel == 7 || channel == 5) ras = {0, 0, 0, 0};
      ras = swap(bp, ras, field(ac, 0, 2));
    }
    // Konst selectors are paired the same way; they start at bit 4 because the low four bits of
    // these words hold the swap tables.
    const u32 kc = field(ksel, (i & 1) ? 14 : 4, 5), ka = field(ksel, (i & 1) ? 19 : 9, 5);
    // Colour inputs per channel.
    int args[4][3];
    const u32 ci[4] = {field(cc, 12, 4), field(cc, 8, 4), field(cc, 4, 4), field(cc, 0, 4)};
    for (int n = 0; n < 4; ++n) {
      for (int k = 0; k < 3; ++k) {
        const u32 s = ci[n];
        int v;
        // Even selectors give a register's colour, odd ones its alpha on all channels: s = 5 reads
        // r[2][3].
        if (s < 8) v = (s & 1) ? r[s >> 1][3] : r[s >> 1][k];
        else if (s == 8) v = tex[k];
        else if (s == 9) v = tex[3];
        else if (s == 10) v = ras[k];
        else if (s == 11) v = ras[3];
        else if (s == 12) v = 255;
        else if (s == 13) v = 128;
        else if (s == 14) v = konst_value(konst, kc, k, model);
        else v = 0;
        args[n][k] = v;
      }
    }
    int colour[3];
    colour_stage(args[0], args[1], args[2], args[3], op_of(cc), model, colour);
    // Alpha inputs, through the same combiner on a replicated value.
    const u32 ai[4] = {field(ac, 13, 3), field(ac, 10, 3), field(ac, 7, 3), field(ac, 4, 3)};
    int aargs[4][3];
    for (int n = 0; n < 4; ++n) {
      const u32 s = ai[n];
      int v;
      if (s < 4) v = r[s][3];
      else if (s == 4) v = tex[3];
      else if (s == 5) v = ras[3];
      else if (s == 6) v = konst_value(konst, ka, 3, model);
      else v = 0;
      aargs[n][0] = aargs[n][1] = aargs[n][2] = v;
    }
    int alpha[3];
    colour_stage(aargs[0], aargs[1], aargs[2], aargs[3], op_of(ac), model, alpha);
    last_colour = field(cc, 22, 2);
    last_alpha = field(ac, 22, 2);
    // Stored only after both combiners have run, so the alpha inputs of a stage never see its own
    // colour result.
    for (int k = 0; k < 3; ++k) r[last_colour][k] = colour[k];
    r[last_alpha][3] = alpha[0];
  }
  // Colour and alpha may come from different registers, as each combiner names its own
  // destination.
  Colour out{r[last_colour][0], r[last_colour][1], r[last_colour][2], r[last_alpha][3]};
  for (int& v : out) v = std::clamp(v, 0, 255);
  return out;
}

bool alpha_test(u32 reg, int alpha) {
  const auto compare = [alpha](u32 f, int ref) {
    switch (f) {
      case 0: return false;
      case 1: return alpha < ref;
      case 2: return alpha == ref;
      case 3: return alpha <= ref;
      case 4: return alpha > ref;
      case 5: return alpha != ref;
      case 6: return alpha >= ref;
      default: return true;
    }
  };
  // Each compare has a 3-bit function and an 8-bit reference; bits 22-23 then join the two results
  // by and, or, xor or xnor.
  const bool p0 = compare(field(reg, 16, 3), int(field(reg, 0, 8)));
  const bool p1 = compare(field(reg, 19, 3), int(field(reg, 8, 8)));
  switch (field(reg, 22, 2)) {
    case 0: return p0 && p1;
    case 1: return p0 || p1;
    case 2: return p0 != p1;
    default: return p0 == p1;
  }
}

// Arguments are not masked, so each must fit its field: a bias of 4 would set the subtract bit.
u32 colour_combiner(u32 a, u32 b, u32 c, u32 d, u32 bias, u32 sub, u32 clamp, u32 scale, u32 dest) {
  return (dest << 22) | (scale << 20) | (clamp << 19) | (sub << 18) | (bias << 16) | (a << 12) | (b << 8) |
         (c << 4) | d;
}

// Alpha inputs are three bits wide, not four, which leaves the low four bits for the swap table
// numbers.
u32 alpha_combiner(u32 a, u32 b, u32 c, u32 d, u32 bias, u32 sub, u32 clamp, u32 scale, u32 dest,
                   u32 raster_swap, u32 texture_swap) {
  return (dest << 22) | (scale << 20) | (clamp << 19) | (sub << 18) | (bias << 16) | (a << 13) | (b << 10) |
         (c << 7) | (d << 4) | (texture_swap << 2) | raster_swap;
}

}  // namespace tev_ref
