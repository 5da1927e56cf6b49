/*
 * Graphics stage: everything through the write-gather pipe at 0xCC008000,
 * as the SDK's GX library sends it. Set-up: indexed vertex arrays
 * (positions, one normal, texture coordinates), one colour channel lit by
 * one point light, one texture generator, the disc file's RGB565 texture on
 * map 0, two TEV stages (texture x lit colour, then plus a tint from TEV
 * register C0), a perspective projection, the viewport and the scissor.
 * Every frame: the model and normal matrices of a square that spins, tilts
 * and follows the pad offset, the light's position, one quad, and the copy
 * of the EFB to the external frame buffer with the clear.
 */
#include "guest/builtin/demo.h"
#include "guest/builtin/demo_math.h"

#define WG 0xCC008000u

static void wg8(u32 v) { mmio_write8(WG, (u8)v); }
static void wg16(u32 v) { mmio_write16(WG, (u16)v); }
static void wg32(u32 v) { mmio_write32(WG, v); }

static u32 fbits(float f) {
  union {
    float f;
    u32 u;
  } v;
  v.f = f;
  return v.u;
}

static void bp(u32 reg, u32 value) {
  wg8(0x61);
  wg32((reg << 24) | (value & 0xFFFFFFu));
}

static void cp(u32 reg, u32 value) {
  wg8(0x08);
  wg8(reg);
  wg32(value);
}

static void xf(u32 address, u32 count, const u32* words) {
  wg8(0x10);
  wg16(count - 1);
  wg16(address);
  for (u32 i = 0; i < count; ++i) wg32(words[i]);
}

static void xf1(u32 address, u32 word) { xf(address, 1, &word); }

static u32 physical(u32 address) { return address - GUEST_RAM_BASE; }

/* Vertex arrays: four corners, one normal, four texture coordinates. */
#define POSITIONS (DEMO_VERTICES + 0x000)
#define NORMALS (DEMO_VERTICES + 0x100)
#define TEXCOORDS (DEMO_VERTICES + 0x200)
#define TEXTURE (DEMO_FILE + DEMO_FILE_HEADER)

/* The clear colour (dark blue) and the object's size. */
#define CLEAR_R 16
#define CLEAR_G 32
#define CLEAR_B 96
#define HALF_SIZE 1.5f
#define DISTANCE 5.0f

static void fill_arrays(void) {
  static const float corners[4][2] = {{-1, 1}, {1, 1}, {1, -1}, {-1, -1}};
  float* p = (float*)POSITIONS;
  float* t = (float*)TEXCOORDS;
  for (int i = 0; i < 4; ++i) {
    p[3 * i] = corners[i][0] * HALF_SIZE;
    p[3 * i + 1] = corners[i][1] * HALF_SIZE;
    p[3 * i + 2] = 0.0f;
    t[2 * i] = corners[i][0] > 0 ? 1.0f : 0.0f;
    t[2 * i + 1] = corners[i][1] > 0 ? 0.0f : 1.0f;
  }
  float* n = (float*)NORMALS;
  n[0] = 0.0f, n[1] = 0.0f, n[2] = 1.0f;
}

void demo_gx_init(void) {
  fill_arrays();

  /* Vertex descriptor: position, normal and texture 0 by 8-bit index. */
  cp(0x50, (2u << 9) | (2u << 11));
  cp(0x60, 2u);
  /* Format 0: position xyz f32, normal xyz f32, texture st f32. */
  cp(0x70, 1u | (4u << 1) | (4u << 10) | (1u << 21) | (4u << 22));
  cp(0x80, 0);
  cp(0x90, 0);
  cp(0xA0, physical(POSITIONS));
  cp(0xB0, 12);
  cp(0xA1, physical(NORMALS));
  cp(0xB1, 12);
  cp(0xA4, physical(TEXCOORDS));
  cp(0xB4, 8);
  /* Matrix indices: position 0, texture 0 identity (60). */
  cp(0x30, 60u << 6);
  cp(0x40, 60u | (60u << 6) | (60u << 12) | (60u << 18));
  xf1(0x1018, 60u << 6);

  /* Lighting: one channel; colour lit by light 0 with a clamped diffuse
     term, material white, ambient a quarter; alpha from the material. */
  const u32 lighting[8] = {
      0x404040FFu,                   /* 0x100A ambient 0 */
      0x404040FFu,                   /* 0x100B ambient 1 */
      0xFFFFFFFFu,                   /* 0x100C material 0 */
      0xFFFFFFFFu,                   /* 0x100D material 1 */
      0x2u | (1u << 2) | (2u << 7),  /* 0x100E colour 0: lit by light 0 */
      0,                             /* 0x100F colour 1 */
      0,                             /* 0x1010 alpha 0: material */
      0,                             /* 0x1011 alpha 1 */
  };
  xf1(0x1009, 1); /* one colour channel */
  xf(0x100A, 8, lighting);
  /* Texture generator 0: texture coordinate 0 through the identity. */
  xf1(0x103F, 1);
  xf1(0x1040, 5u << 7);
  xf1(0x1012, 0);

  /* Perspective: 60 degrees vertically, 4:3, near 1, far 100. */
  const float cot = 1.7320508f, near_z = 1.0f, far_z = 100.0f;
  const u32 projection[7] = {fbits(cot / (4.0f / 3.0f)),
                             0,
                             fbits(cot),
                             0,
                             fbits(-near_z / (far_z - near_z)),
                             fbits(-(far_z * near_z) / (far_z - near_z)),
                             0};
  xf(0x1020, 7, projection);
  const u32 viewport[6] = {fbits(320.0f), fbits(-240.0f), fbits(16777215.0f),
                           fbits(342.0f + 320.0f), fbits(342.0f + 240.0f), fbits(16777215.0f)};
  xf(0x101A, 6, viewport);

  /* One texture generator, one colour channel, two TEV stages. */
  bp(0x00, 1u | (1u << 4) | (1u << 10));
  /* Map 0: the texture, 32 x 32 RGB565, repeating, nearest sampling. */
  bp(0x80, 1u | (1u << 2));
  bp(0x84, 0);
  bp(0x88, (DEMO_TEXTURE_SIZE - 1) | ((DEMO_TEXTURE_SIZE - 1) << 10) | (4u << 20));
  bp(0x94, physical(TEXTURE) >> 5);
  /* Stage 0: map 0 with coordinate 0 and colour channel 0; stage 1: the
     channel, no texture. */
  bp(0x28, (1u << 6) | (0u << 12));
  /* Stage 0: colour = texture x raster, alpha = raster alpha. */
  bp(0xC0, 0xFu | (10u << 4) | (8u << 8) | (15u << 12) | (1u << 19));
  bp(0xC1, (7u << 4) | (7u << 7) | (7u << 10) | (5u << 13) | (1u << 19));
  /* Stage 1: colour = previous + C0, alpha = previous. */
  bp(0xC2, 2u | (15u << 4) | (15u << 8) | (0u << 12) | (1u << 19));
  bp(0xC3, (7u << 4) | (7u << 7) | (7u << 10) | (0u << 13) | (1u << 19));
  /* C0: a blue tint (red 0, alpha 255; blue 40, green 8). */
  bp(0xE2, 0u | (255u << 12));
  bp(0xE3, 40u | (8u << 12));
  /* Alpha test always passes; no blending, colour and alpha written; no
     depth test. */
  bp(0xF3, (7u << 16) | (7u << 19));
  bp(0x41, (1u << 3) | (1u << 4));
  bp(0x40, 0);
  bp(0x43, 0);

  /* Scissor: the whole 640 x 480 EFB, corners with the hardware's 342
     offset and the matching scissor offset (in units of two pixels). */
  bp(0x20, 342u | (342u << 12));
  bp(0x21, (342u + GUEST_DEMO_XFB_HEIGHT - 1) | ((342u + GUEST_DEMO_XFB_WIDTH - 1) << 12));
  bp(0x59, (342u / 2) | ((342u / 2) << 10));

  /* Display copy: the whole 640 x 480 EFB to the XFB, 1,280 bytes a row,
     no vertical scaling; the clear colour and depth. */
  bp(0x49, 0);
  bp(0x4A, (GUEST_DEMO_XFB_WIDTH - 1) | ((GUEST_DEMO_XFB_HEIGHT - 1) << 10));
  bp(0x4B, physical(GUEST_DEMO_XFB) >> 5);
  bp(0x4D, GUEST_DEMO_XFB_WIDTH * 2 / 32);
  bp(0x4E, 0x100);
  bp(0x4F, (255u << 8) | CLEAR_R);
  bp(0x50, (CLEAR_G << 8) | CLEAR_B);
  bp(0x51, 0xFFFFFF);
}

void demo_gx_frame(u32 frame, int x, int y) {
  const float a = (float)frame * 0.03f;
  const float b = 0.5f * demo_sin((float)frame * 0.02f);
  const float c = demo_cos(a), s = demo_sin(a), cb = demo_cos(b), sb = demo_sin(b);
  const float tx = (float)x * 0.02f, ty = (float)y * 0.02f;
  /* Model-view: translation x rotation about y (b) x rotation about z (a). */
  const float r[3][3] = {{cb * c, -cb * s, sb}, {s, c, 0.0f}, {-sb * c, sb * s, cb}};
  const u32 position[12] = {fbits(r[0][0]), fbits(r[0][1]), fbits(r[0][2]), fbits(tx),
                            fbits(r[1][0]), fbits(r[1][1]), fbits(r[1][2]), fbits(ty),
                            fbits(r[2][0]), fbits(r[2][1]), fbits(r[2][2]), fbits(-DISTANCE)};
  xf(0x000, 12, position);
  const u32 normal[9] = {fbits(r[0][0]), fbits(r[0][1]), fbits(r[0][2]), fbits(r[1][0]), fbits(r[1][1]),
                         fbits(r[1][2]), fbits(r[2][0]), fbits(r[2][1]), fbits(r[2][2])};
  xf(0x400, 9, normal);

  /* Light 0: white, circling in front of the square. */
  const float la = (float)frame * 0.05f;
  const u32 light[16] = {0, 0, 0, 0xFFFFFFFFu, fbits(1.0f), 0, 0, fbits(1.0f), 0, 0,
                         fbits(3.0f * demo_cos(la)), fbits(3.0f * demo_sin(la)), fbits(-1.0f),
                         0, 0, fbits(-1.0f)};
  xf(0x600, 16, light);

  /* The square: quads, format 0, four corners by index. */
  wg8(0x80);
  wg16(4);
  for (u32 i = 0; i < 4; ++i) {
    wg8(i);
    wg8(0);
    wg8(i);
  }

  /* EFB to XFB with the clear. */
  bp(0x52, (1u << 14) | (1u << 11));
}
