/*
 * The graphics SDK's 4x4 matrix concatenation at 0x802B4D08, rebuilt from
 * its effects: r3 = A, r4 = B, r5 = R, row-major 4x4 single-precision
 * matrices; R := A x B through paired singles and GQR0 (float). One block of
 * 65 instructions: B's rows are loaded once (left halves in f6-f9, right
 * halves in f2-f5), each row of A in f0/f1 gives the two pairs of R's row
 * (f10, f11; each element one product and three fused multiply-adds), stored
 * as it is done; R is then read back into f6-f13, so the routine leaves A's
 * last row in f0/f1, B's right halves in f2-f5 and R in f6-f13, with FPRF
 * from the last result R[3][2].
 */
#include "guest/guest_addresses.h"

  .section .text.at_802B4D08, "ax", @progbits
  .globl mtx44_concat
mtx44_concat:
  psq_l f6, 0(r4), 0, 0
  psq_l f2, 8(r4), 0, 0
  psq_l f7, 16(r4), 0, 0
  psq_l f3, 24(r4), 0, 0
  psq_l f8, 32(r4), 0, 0
  psq_l f4, 40(r4), 0, 0
  psq_l f9, 48(r4), 0, 0
  psq_l f5, 56(r4), 0, 0
  psq_l f0, 0(r3), 0, 0
  psq_l f1, 8(r3), 0, 0
  ps_muls0 f10, f6, f0
  ps_madds1 f10, f7, f0, f10
  ps_madds0 f10, f8, f1, f10
  ps_madds1 f10, f9, f1, f10
  ps_muls0 f11, f2, f0
  ps_madds1 f11, f3, f0, f11
  ps_madds0 f11, f4, f1, f11
  ps_madds1 f11, f5, f1, f11
  psq_st f10, 0(r5), 0, 0
  psq_st f11, 8(r5), 0, 0
  psq_l f0, 16(r3), 0, 0
  psq_l f1, 24(r3), 0, 0
  ps_muls0 f10, f6, f0
  ps_madds1 f10, f7, f0, f10
  ps_madds0 f10, f8, f1, f10
  ps_madds1 f10, f9, f1, f10
  ps_muls0 f11, f2, f0
  ps_madds1 f11, f3, f0, f11
  ps_madds0 f11, f4, f1, f11
  ps_madds1 f11, f5, f1, f11
  psq_st f10, 16(r5), 0, 0
  psq_st f11, 24(r5), 0, 0
  psq_l f0, 32(r3), 0, 0
  psq_l f1, 40(r3), 0, 0
  ps_muls0 f10, f6, f0
  ps_madds1 f10, f7, f0, f10
  ps_madds0 f10, f8, f1, f10
  ps_madds1 f10, f9, f1, f10
  ps_muls0 f11, f2, f0
  ps_madds1 f11, f3, f0, f11
  ps_madds0 f11, f4, f1, f11
  ps_madds1 f11, f5, f1, f11
  psq_st f10, 32(r5), 0, 0
  psq_st f11, 40(r5), 0, 0
  psq_l f0, 48(r3), 0, 0
  psq_l f1, 56(r3), 0, 0
  ps_muls0 f10, f6, f0
  ps_madds1 f10, f7, f0, f10
  ps_madds0 f10, f8, f1, f10
  ps_madds1 f10, f9, f1, f10
  ps_muls0 f11, f2, f0
  ps_madds1 f11, f3, f0, f11
  ps_madds0 f11, f4, f1, f11
  ps_madds1 f11, f5, f1, f11
  psq_st f10, 48(r5), 0, 0
  psq_st f11, 56(r5), 0, 0
  psq_l f6, 0(r5), 0, 0
  psq_l f7, 8(r5), 0, 0
  psq_l f8, 16(r5), 0, 0
  psq_l f9, 24(r5), 0, 0
  psq_l f10, 32(r5), 0, 0
  psq_l f11, 40(r5), 0, 0
  psq_l f12, 48(r5), 0, 0
  psq_l f13, 56(r5), 0, 0
  blr
  .if (. - mtx44_concat) != 65 * 4
  .error "the concatenation is not 65 instructions"
  .endif
