// The GLSL 1.20 sources of the backend: the pass-through vertex shader (the
// CPU has transformed the vertices), the transform vertex shader (the GX
// transform unit on the GPU) and the TEV fragment shader both share.
//
// GLSL 1.20 has no bitwise operators and indexes sampler arrays only with
// constants, so register fields arrive already unpacked as integers and the
// texture maps are chosen by if-chains. All colour values are in 0-255
// units and every rounding the formulas ask for is an explicit floor.
#include "gx/render/gx_gl.h"

namespace {

// Supplies the GLSL text for two alternative vertex stages and the fragment stage that follows
// either of them. Both vertex shaders write the same varyings: depth and w, a colour in 0-255
// units, and eight coordinates whose third component is the divisor. Both also put 0 in
// gl_Position.z and carry the real depth in depthZW, from which the fragment shader computes
// gl_FragDepth. Uniform names and array sizes must agree with the name tables and upload counts on
// the C++ side, and the varyings must match between stages or linking fails.
constexpr const char* kPassthroughVertex = R"(#version 120
varying vec2 depthZW;
varying vec4 raster;
varying vec3 tc[8];
void main() {
  vec4 p = gl_Vertex;
  gl_Position = vec4(p.x, p.y, 0.0, p.w);
  gl_ClipVertex = vec4(0.0, 0.0, gl_MultiTexCoord0.w, p.w);
  depthZW = vec2(p.z, p.w);
  raster = gl_Color * 255.0;
  tc[0] = gl_MultiTexCoord0.xyz;
  tc[1] = gl_MultiTexCoord1.xyz;
  tc[2] = gl_MultiTexCoord2.xyz;
  tc[3] = gl_MultiTexCoord3.xyz;
  tc[4] = gl_MultiTexCoord4.xyz;
  tc[5] = gl_MultiTexCoord5.xyz;
  tc[6] = gl_MultiTexCoord6.xyz;
  tc[7] = gl_MultiTexCoord7.xyz;
}
)";

// The w of gl_Vertex carries the position matrix row and the w of each texture coordinate its
// texture matrix row; adding 0.5 before int() keeps a slightly low float from truncating to the
// row below. Rows wrap at 64 and a matrix spans three, so row 63 reads up to points[65]. Normal
// matrices take nine words from (row mod 32) * 3: row 31 starts at word 93 and ends at 101, inside
// normals[25]. Texture row 60 means no matrix, and the source's xy is used directly. Lighting uses
// the eye position, so it comes after the projection block.
constexpr const char* kXfVertex = R"(#version 120
uniform vec4 points[66];
uniform vec4 normals[26];
uniform vec4 postMatrices[66];
uniform vec4 lights[32];
uniform vec4 lightColors[8];
uniform vec4 lightMasks[4];
uniform vec4 ambientColor;
uniform vec4 materialColor;
uniform ivec4 channelControl[2];
uniform ivec4 channelAttenuation[2];
uniform ivec4 texInfo[8];
uniform ivec4 postInfo[8];
uniform vec4 projectionData[2];
uniform vec4 viewportScale;
uniform vec4 viewportOffset;
uniform int hasProjection;
uniform int hasLighting;
uniform int perspective;
varying vec2 depthZW;
varying vec4 raster;
varying vec3 tc[8];

int imod(int a, int b) { return a - (a / b) * b; }
float component(vec4 v, int i) {
  if (i == 0) return v.x;
  if (i == 1) return v.y;
  if (i == 2) return v.z;
  return v.w;
}
// The sums in the CPU transform's order: x term, y, z, then the constant.
float dot3(vec3 a, vec3 b) { return (a.x * b.x + a.y * b.y) + a.z * b.z; }
float rowDot(vec4 row, vec3 v) { return ((row.x * v.x + row.y * v.y) + row.z * v.z) + row.w; }
float normalWord(int n) { return component(normals[n / 4], imod(n, 4)); }
vec3 normalise(vec3 v) {
  float length = sqrt(dot3(v, v));
  return length > 0.0 ? v / length : v;
}

float lightFactor(int j, ivec4 control, int attenuation, vec3 n, vec3 eye) {
  bool spot = attenuation == 3;
  if (control.w == 0 && !spot) return 1.0;
  vec4 l1 = lights[4 * j + 1];
  vec4 l2 = lights[4 * j + 2];
  vec4 l3 = lights[4 * j + 3];
  vec3 l = vec3(l2.z, l2.w, l3.x) - eye;
  float d2 = dot3(l, l);
  float d = sqrt(d2);
  if (d > 0.0) l = l / d;
  float diffuse = 1.0;
  if (control.w != 0) {
    diffuse = dot3(l, n);
    if (control.w != 1 && diffuse < 0.0) diffuse = 0.0;
  }
  if (!spot) return diffuse;
  float cosine = -dot3(l, l3.yzw);
  float a = cosine * l1.z * cosine + (l1.y * cosine + l1.x);
  if (a <= 0.0) return 0.0;
  float k = d2 * l2.y + (d * l2.x + l1.w);
  return k > 0.0 ? a / k * diffuse : diffuse;
}

vec4 lightChannel(int ch, vec4 vertexColour, vec3 n, vec3 eye) {
  ivec4 control = channelControl[ch];
  vec4 material = control.x == 1 ? vertexColour : materialColor;
  if (control.y == 0) return material;
  vec4 sum = control.z == 1 ? vertexColour : ambientColor;
  for (int j = 0; j < 8; ++j) {
    if (component(lightMasks[ch * 2 + j / 4], imod(j, 4)) != 0.0)
      sum = sum + lightColors[j] * lightFactor(j, control, channelAttenuation[ch].x, n, eye);
  }
  sum = clamp(sum, 0.0, 255.0);
  return clamp(floor(sum * material / 255.0 + 0.5), 0.0, 255.0);
}

void main() {
  vec3 position = gl_Vertex.xyz;
  int pm = imod(int(gl_Vertex.w + 0.5), 64);
  vec4 raw[8];
  raw[0] = gl_MultiTexCoord0;
  raw[1] = gl_MultiTexCoord1;
  raw[2] = gl_MultiTexCoord2;
  raw[3] = gl_MultiTexCoord3;
  raw[4] = gl_MultiTexCoord4;
  raw[5] = gl_MultiTexCoord5;
  raw[6] = gl_MultiTexCoord6;
  raw[7] = gl_MultiTexCoord7;

  for (int i = 0; i < 8; ++i) {
    vec3 stq = vec3(raw[i].xy, 1.0);
    ivec4 info = texInfo[i];
    ivec4 post = postInfo[i];
    if (post.w == 1) {
      vec3 source;
      if (info.x == 0) source = position;
      else if (info.x == 1) source = gl_Normal;
      // A texture coordinate has two components; its third input is 1, as on
      // the CPU (an absent coordinate's raw record holds 0 there).
      else if (info.x >= 5 && info.x <= 12) source = vec3(raw[info.x - 5].xy, 1.0);
      else source = vec3(raw[i].xy, 1.0);
      vec3 inp = vec3(source.xy, info.y == 1 ? source.z : 1.0);
      int m = imod(int(raw[i].w + 0.5), 64);
      if (m != 60 && info.z == 0) {
        stq = vec3(rowDot(points[m], inp), rowDot(points[m + 1], inp), info.w == 1 ? rowDot(points[m + 2], inp) : 1.0);
      } else {
        stq = vec3(source.xy, 1.0);
      }
    }
    if (post.z == 1) {
      vec3 v = post.y == 1 ? normalise(stq) : stq;
      int p = post.x;
      stq = vec3(rowDot(postMatrices[p], v), rowDot(postMatrices[p + 1], v), rowDot(postMatrices[p + 2], v));
    }
    tc[i] = stq;
  }

  float w = 1.0;
  float clipZ = -0.5;
  float depthZ = 0.5;
  vec2 xy = position.xy;
  vec3 eye = position;
  if (hasProjection == 1) {
    eye = vec3(rowDot(points[pm], position), rowDot(points[pm + 1], position), rowDot(points[pm + 2], position));
    vec4 p0 = projectionData[0];
    vec4 p1 = projectionData[1];
    float wp = perspective == 1 ? -eye.z : 1.0;
    float zin = perspective == 1 ? eye.z : 1.0;
    float x = p0.x * eye.x + p0.y * zin;
    float y = p0.z * eye.y + p0.w * zin;
    float cz = eye.z * p1.x + p1.y;
    if (abs(wp) > 0.000001) {
      w = wp;
      xy = (viewportOffset.xy - 342.0) * w + vec2(x, y) * viewportScale.xy;
      clipZ = cz;
      depthZ = (cz / w * viewportScale.z + viewportOffset.z) / 16777215.0;
    }
  }
  gl_Position = vec4(xy.x / 320.0 - w, xy.y / 264.0 - w, 0.0, w);
  gl_ClipVertex = vec4(0.0, 0.0, clipZ, w);
  depthZW = vec2((2.0 * depthZ - 1.0) * w, w);

  vec4 colour = floor(gl_Color * 255.0 + 0.5);
  if (hasLighting == 1) {
    int b = imod(pm, 32) * 3;
    vec3 n = vec3(0.0);
    for (int r = 0; r < 3; ++r) {
      float v = (normalWord(b + 3 * r) * gl_Normal.x + normalWord(b + 3 * r + 1) * gl_Normal.y) +
                normalWord(b + 3 * r + 2) * gl_Normal.z;
      if (r == 0) n.x = v;
      else if (r == 1) n.y = v;
      else n.z = v;
    }
    n = normalise(n);
    colour = vec4(lightChannel(0, colour, n, eye).rgb, lightChannel(1, colour, n, eye).a);
  }
  raster = colour;
}
)";

// Stages run in order over R0-R3, at most 16 of them. order.z packs the texture switch in bit 0
// and the colour destination above it, order.w the raster channel in its low three bits and the
// alpha destination above: z = 5 samples a texture and writes R2, w = 15 takes channel 7, which
// reads as zero, and writes R1's alpha. Colour and alpha are both computed before either is
// stored, so the alpha combiner still sees the old registers. The output is read from the last
// stage's two destinations, which may be different registers.
constexpr const char* kTevFragment = R"(#version 120
uniform sampler2D image0;
uniform sampler2D image1;
uniform sampler2D image2;
uniform sampler2D image3;
uniform sampler2D image4;
uniform sampler2D image5;
uniform sampler2D image6;
uniform sampler2D image7;
uniform vec4 initial[4];
uniform vec4 konst[4];
uniform vec4 swapTable[4];
uniform ivec4 colorInput[16];
uniform ivec4 alphaInput[16];
uniform ivec4 colorOp[16];
uniform ivec4 alphaOp[16];
uniform ivec4 order[16];
uniform ivec4 selectors[16];
uniform int stages;
uniform int bypass;
uniform int alphaEnabled;
uniform ivec4 alphaTest;
uniform vec2 alphaRef;
varying vec2 depthZW;
varying vec4 raster;
varying vec3 tc[8];

vec4 R0, R1, R2, R3;

int imod(int a, int b) { return a - (a / b) * b; }
float component(vec4 v, int i) {
  if (i == 0) return v.x;
  if (i == 1) return v.y;
  if (i == 2) return v.z;
  return v.w;
}
vec4 reg(int i) {
  if (i == 0) return R0;
  if (i == 1) return R1;
  if (i == 2) return R2;
  return R3;
}
void setRgb(int i, vec3 v) {
  if (i == 0) R0.rgb = v;
  else if (i == 1) R1.rgb = v;
  else if (i == 2) R2.rgb = v;
  else R3.rgb = v;
}
void setAlpha(int i, float v) {
  if (i == 0) R0.a = v;
  else if (i == 1) R1.a = v;
  else if (i == 2) R2.a = v;
  else R3.a = v;
}
vec4 swapped(vec4 c, int table) {
  vec4 t = swapTable[table];
  return vec4(component(c, int(t.x)), component(c, int(t.y)), component(c, int(t.z)), component(c, int(t.w)));
}
vec3 coordinate(int i) {
  if (i == 0) return tc[0];
  if (i == 1) return tc[1];
  if (i == 2) return tc[2];
  if (i == 3) return tc[3];
  if (i == 4) return tc[4];
  if (i == 5) return tc[5];
  if (i == 6) return tc[6];
  return tc[7];
}
vec4 sampleMap(int m, vec2 uv) {
  if (m == 0) return texture2D(image0, uv);
  if (m == 1) return texture2D(image1, uv);
  if (m == 2) return texture2D(image2, uv);
  if (m == 3) return texture2D(image3, uv);
  if (m == 4) return texture2D(image4, uv);
  if (m == 5) return texture2D(image5, uv);
  if (m == 6) return texture2D(image6, uv);
  return texture2D(image7, uv);
}
vec4 konstOf(int i) {
  if (i == 0) return konst[0];
  if (i == 1) return konst[1];
  if (i == 2) return konst[2];
  return konst[3];
}
vec3 konstColour(int s) {
  if (s == 0) return vec3(255.0);
  if (s < 8) return vec3(256.0 - 32.0 * float(s));
  if (s < 12) return vec3(0.0);
  if (s < 16) return konstOf(s - 12).rgb;
  int n = s - 16;
  return vec3(component(konstOf(imod(n, 4)), n / 4));
}
float konstAlpha(int s) {
  if (s == 0) return 255.0;
  if (s < 8) return 256.0 - 32.0 * float(s);
  if (s < 16) return 0.0;
  int n = s - 16;
  return component(konstOf(imod(n, 4)), n / 4);
}
vec3 colourArg(int i, vec4 tex, vec4 ras, vec3 k) {
  if (i < 8) {
    vec4 r = reg(i / 2);
    return imod(i, 2) == 0 ? r.rgb : vec3(r.a);
  }
  if (i == 8) return tex.rgb;
  if (i == 9) return vec3(tex.a);
  if (i == 10) return ras.rgb;
  if (i == 11) return vec3(ras.a);
  if (i == 12) return vec3(255.0);
  if (i == 13) return vec3(128.0);
  if (i == 14) return k;
  return vec3(0.0);
}
float alphaArg(int i, vec4 tex, vec4 ras, float k) {
  if (i < 4) return reg(i).a;
  if (i == 4) return tex.a;
  if (i == 5) return ras.a;
  if (i == 6) return k;
  return 0.0;
}
vec3 wrapped(vec3 v) { return v - 256.0 * floor(v / 256.0); }
// One combiner; op = (bias, subtract, scale, clamp).
vec3 combine(vec3 a, vec3 b, vec3 c, vec3 d, ivec4 op) {
  a = wrapped(a);
  b = wrapped(b);
  c = wrapped(c);
  vec3 result;
  if (op.x == 3) {
    vec3 flag;
    if (op.z == 3) {
      flag = op.y == 0 ? vec3(greaterThan(a, b)) : vec3(equal(a, b));
    } else {
      vec3 weight = op.z == 0 ? vec3(1.0, 0.0, 0.0) : (op.z == 1 ? vec3(1.0, 256.0, 0.0) : vec3(1.0, 256.0, 65536.0));
      float pa = (a.x * weight.x + a.y * weight.y) + a.z * weight.z;
      float pb = (b.x * weight.x + b.y * weight.y) + b.z * weight.z;
      bool f = op.y == 0 ? pa > pb : pa == pb;
      flag = vec3(f ? 1.0 : 0.0);
    }
    result = d + flag * c;
  } else {
    // floor(n / 255) of a whole n, kept exact: n + 0.5 never crosses a
    // multiple of 255, so an inexact division cannot move the floor.
    vec3 lerp = floor((a * (255.0 - c) + b * c + 127.5) / 255.0);
    result = op.y == 1 ? d - lerp : d + lerp;
    if (op.x == 1) result = result + 128.0;
    else if (op.x == 2) result = result - 128.0;
    float scale = op.z == 0 ? 1.0 : (op.z == 1 ? 2.0 : (op.z == 2 ? 4.0 : 0.5));
    result = floor(result * scale);
  }
  return op.w == 1 ? clamp(result, 0.0, 255.0) : clamp(result, -1024.0, 1023.0);
}
bool alphaCompare(int f, float a, float ref) {
  if (f == 0) return false;
  if (f == 1) return a < ref;
  if (f == 2) return a == ref;
  if (f == 3) return a <= ref;
  if (f == 4) return a > ref;
  if (f == 5) return a != ref;
  if (f == 6) return a >= ref;
  return true;
}

void main() {
  R0 = initial[0];
  R1 = initial[1];
  R2 = initial[2];
  R3 = initial[3];
  vec4 ras = floor(raster + 0.5);
  vec4 result = ras;
  if (bypass == 0) {
    int lastColour = 0;
    int lastAlpha = 0;
    for (int i = 0; i < 16; ++i) {
      if (i >= stages) break;
      ivec4 o = order[i];
      ivec4 sel = selectors[i];
      vec4 tex = vec4(255.0);
      if (imod(o.z, 2) == 1) {
        vec3 t = coordinate(o.y);
        vec2 uv = t.z != 0.0 ? t.xy / t.z : t.xy;
        tex = swapped(floor(sampleMap(o.x, uv) * 255.0 + 0.5), sel.w);
      }
      int channel = imod(o.w, 8);
      vec4 rs = swapped((channel == 7 || channel == 5) ? vec4(0.0) : ras, sel.z);
      vec3 kc = konstColour(sel.x);
      float ka = konstAlpha(sel.y);
      ivec4 ci = colorInput[i];
      ivec4 ai = alphaInput[i];
      vec3 c = combine(colourArg(ci.x, tex, rs, kc), colourArg(ci.y, tex, rs, kc), colourArg(ci.z, tex, rs, kc),
                       colourArg(ci.w, tex, rs, kc), colorOp[i]);
      float a = combine(vec3(alphaArg(ai.x, tex, rs, ka)), vec3(alphaArg(ai.y, tex, rs, ka)),
                        vec3(alphaArg(ai.z, tex, rs, ka)), vec3(alphaArg(ai.w, tex, rs, ka)), alphaOp[i]).x;
      lastColour = o.z / 2;
      lastAlpha = o.w / 8;
      setRgb(lastColour, c);
      setAlpha(lastAlpha, a);
    }
    result = vec4(reg(lastColour).rgb, reg(lastAlpha).a);
  }
  result = clamp(result, 0.0, 255.0);
  if (alphaEnabled != 0) {
    float a = floor(result.a + 0.5);
    bool p0 = alphaCompare(alphaTest.x, a, alphaRef.x);
    bool p1 = alphaCompare(alphaTest.y, a, alphaRef.y);
    bool pass;
    if (alphaTest.z == 0) pass = p0 && p1;
    else if (alphaTest.z == 1) pass = p0 || p1;
    else if (alphaTest.z == 2) pass = p0 != p1;
    else pass = p0 == p1;
    if (!pass) discard;
  }
  gl_FragDepth = clamp((depthZW.x / depthZW.y + 1.0) * 0.5, 0.0, 1.0);
  gl_FragColor = result / 255.0;
}
)";

}  // namespace

// gl_Position keeps x, y and w, so interpolation stays perspective-correct, while its zero z keeps
// the near and far planes from cutting geometry with positive w. The clip depth travels in the
// otherwise unused w of texture coordinate 0 and reaches user clip planes through gl_ClipVertex.
// The vertex z must already be scaled by w, because the fragment shader divides it again: z = 0
// with w = 1 gives a depth of 0.5. The colour is not rounded here but after interpolation, where
// 127.5 becomes 128.
const char* gx_gl_passthrough_vertex_source() { return kPassthroughVertex; }
// Screen positions are multiplied by w, so the later perspective divide returns pixels. An x
// offset of 662 with a projected x of 0 gives 320 * w, and 320 * w / 320 - w is 0, the centre; y
// is centred on 264. If w is almost zero the block keeps its defaults, w = 1 and the untransformed
// xy, to avoid the division. In lightFactor the spot term returns 0 for a non-positive numerator,
// and a non-positive distance term leaves just the diffuse factor. Lit colours are rounded: a sum
// of 100 with material 128 gives 50.
const char* gx_gl_xf_vertex_source() { return kXfVertex; }
// In combine, a, b and c wrap to 0-255 but d keeps its full range, so -1 counts as 255 in the
// first three. With a = 0, b = 255, c = 128, d = 10 the blend is 128; a bias of 1 and scale of 1
// make it (10 + 128 + 128) * 2 = 532, which ends as 255 when clamped and stays 532 otherwise. Bias
// 3 selects a comparison instead, joining up to three components into one number. Constant
// selectors from 16 pick a single component: 22 is the green of konst[2]. The alpha test compares
// rounded values.
const char* gx_gl_tev_fragment_source() { return kTevFragment; }
