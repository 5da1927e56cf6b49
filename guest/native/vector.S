/*
 * The vector transform at 0x8028BEDC and its identical copy at 0x8028BF58,
 * rebuilt from its effects: r3 a 4x4 single-precision matrix M (only
 * M[0..2], M[4..6], M[8..10] and M[12..14] are read), r4 the vector
 * (x, y, z), r5 three output floats; for each row i
 *   out[i] = (M[8+i] z + (M[i] x + M[4+i] y)) + M[12+i]
 * with the two inner steps fused. One block of 31 instructions; the registers
 * it leaves: f0 out[2], f5 M[14], f6 M[10], f7-f9 the inner sums of rows 2,
 * 1, 0, f10 M[13], f11 M[12], f12 out[0], f13 out[1].
 *
 * Every input is loaded before the first store, so an output that overlaps
 * the matrix or the vector gives the same results as a separate one; the
 * native kernel relies on this and makes no overlap check.
 */
#include "guest/guest_addresses.h"

#define VECTOR_TRANSFORM(name, hex) \
  .section .text.at_##hex, "ax", @progbits; \
  .globl name; \
name: \
  lfs f13, 0(r4); \
  lfs f12, 4(r4); \
  lfs f0, 8(r4); \
  lfs f9, 16(r3); \
  lfs f8, 20(r3); \
  lfs f7, 24(r3); \
  fmuls f9, f9, f12; \
  fmuls f8, f8, f12; \
  fmuls f7, f7, f12; \
  lfs f12, 0(r3); \
  lfs f11, 4(r3); \
  lfs f10, 8(r3); \
  fmadds f9, f12, f13, f9; \
  fmadds f8, f11, f13, f8; \
  fmadds f7, f10, f13, f7; \
  lfs f12, 32(r3); \
  lfs f13, 36(r3); \
  lfs f6, 40(r3); \
  fmadds f12, f12, f0, f9; \
  fmadds f13, f13, f0, f8; \
  fmadds f0, f6, f0, f7; \
  lfs f11, 48(r3); \
  lfs f10, 52(r3); \
  lfs f5, 56(r3); \
  fadds f12, f12, f11; \
  fadds f13, f13, f10; \
  fadds f0, f0, f5; \
  stfs f0, 8(r5); \
  stfs f12, 0(r5); \
  stfs f13, 4(r5); \
  blr

VECTOR_TRANSFORM(vector_transform_a, 8028BEDC)
VECTOR_TRANSFORM(vector_transform_b, 8028BF58)
