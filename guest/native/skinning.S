/*
 * Skinning routines the native kernels stand for, transcribed instruction
 * for instruction at their fixed addresses (quantized operands: offset(rA),
 * W flag, GQR number).
 *
 * skin_transform (0x8024BF84): r3 a 3x4 float matrix, r4 the input vertices
 * (three signed 16-bit values each, through GQR7), r5 the output vertices,
 * r6 the vertex count (at least 2). The prologue (0x8024BF84-0x8024C010)
 * saves f14-f18, loads the matrix and starts the software pipeline; the loop
 * 0x8024C014-0x8024C060 stores the previous vertex and loads the next one.
 * The code after the loop exit (0x8024C064) is ours: it stores the last
 * vertex, restores f14-f18 and returns.
 *
 * skin_accumulate (0x8024C244): the weighted accumulation loop entered at
 * its head with its registers set (matrix f0-f7, current vertex f8-f10,
 * r5 vertices, r7 indices, r8 weights, r6 table, r21 current entry, CTR);
 * the blr at its exit (0x8024C2D4) is ours.
 */
#include "guest/guest_addresses.h"

  .section .text.at_8024BF84, "ax", @progbits
  .globl skin_transform
skin_transform:
  stwu r1, -64(r1)
  stfd f14, 8(r1)
  stfd f15, 16(r1)
  addi r6, r6, -1
  stfd f16, 24(r1)
  stfd f17, 32(r1)
  stfd f18, 40(r1)
  mtctr r6
  psq_l f0, 0(r3), 0, 0
  addi r4, r4, -4
  psq_l f1, 8(r3), 1, 0
  addi r5, r5, -2
  psq_l f6, 36(r3), 0, 0
  psq_lu f8, 4(r4), 0, 7
  psq_l f7, 44(r3), 1, 0
  psq_lu f9, 4(r4), 0, 7
  ps_madds0 f11, f0, f8, f6
  psq_l f2, 12(r3), 0, 0
  ps_madds0 f12, f1, f8, f7
  psq_l f3, 20(r3), 1, 0
  ps_muls1 f13, f0, f9
  psq_lu f10, 4(r4), 0, 7
  ps_muls1 f14, f1, f9
  psq_l f5, 32(r3), 1, 0
  ps_madds1 f11, f2, f8, f11
  ps_madds1 f12, f3, f8, f12
  psq_l f4, 24(r3), 0, 0
  ps_madds0 f13, f2, f10, f13
  psq_lu f8, 4(r4), 0, 7
  ps_madds0 f14, f3, f10, f14
  ps_madds0 f15, f4, f9, f11
  ps_madds0 f16, f5, f9, f12
  psq_lu f9, 4(r4), 0, 7
  ps_madds1 f17, f4, f10, f13
  ps_madds1 f18, f5, f10, f14
  psq_lu f10, 4(r4), 0, 7
  .if (. - skin_transform) != (GUEST_SKIN_TRANSFORM_LOOP - GUEST_SKIN_TRANSFORM)
  .error "the transform prologue does not end before the loop head"
  .endif
  .globl skin_transform_loop
skin_transform_loop:
  ps_madds0 f11, f0, f8, f6
  psq_stu f15, 2(r5), 0, 7
  ps_madds0 f12, f1, f8, f7
  psq_stu f16, 4(r5), 1, 7
  ps_muls1 f13, f0, f9
  psq_stu f17, 2(r5), 0, 7
  ps_muls1 f14, f1, f9
  psq_stu f18, 4(r5), 1, 7
  ps_madds1 f11, f2, f8, f11
  ps_madds1 f12, f3, f8, f12
  psq_lu f8, 4(r4), 0, 7
  ps_madds0 f13, f2, f10, f13
  ps_madds0 f14, f3, f10, f14
  ps_madds0 f15, f4, f9, f11
  ps_madds0 f16, f5, f9, f12
  psq_lu f9, 4(r4), 0, 7
  ps_madds1 f17, f4, f10, f13
  ps_madds1 f18, f5, f10, f14
  psq_lu f10, 4(r4), 0, 7
  bdnz skin_transform_loop
  psq_stu f15, 2(r5), 0, 7
  psq_stu f16, 4(r5), 1, 7
  psq_stu f17, 2(r5), 0, 7
  psq_stu f18, 4(r5), 1, 7
  lfd f14, 8(r1)
  lfd f15, 16(r1)
  lfd f16, 24(r1)
  lfd f17, 32(r1)
  lfd f18, 40(r1)
  addi r1, r1, 64
  blr

  .section .text.at_8024C244, "ax", @progbits
  .globl skin_accumulate
skin_accumulate:
  ps_madds0 f11, f0, f8, f6
  psq_lu f23, 1(r8), 1, 6
  ps_madds0 f12, f1, f8, f7
  ps_muls1 f13, f0, f9
  psq_l f19, 0(r21), 0, 7
  ps_muls1 f14, f1, f9
  ps_madds1 f11, f2, f8, f11
  ps_madds1 f12, f3, f8, f12
  psq_l f20, 4(r21), 1, 7
  ps_madds0 f13, f2, f10, f13
  ps_madds0 f14, f3, f10, f14
  psq_l f21, 6(r21), 0, 7
  ps_madds0 f15, f4, f9, f11
  ps_madds0 f16, f5, f9, f12
  lhzu r20, 2(r7)
  ps_madds1 f17, f4, f10, f13
  ps_madds1 f18, f5, f10, f14
  psq_l f22, 10(r21), 1, 7
  ps_madds0 f19, f15, f23, f19
  psq_lu f8, 4(r5), 0, 7
  ps_madds0 f20, f16, f23, f20
  psq_lu f9, 4(r5), 0, 7
  ps_madds0 f21, f17, f23, f21
  psq_lu f10, 4(r5), 0, 7
  ps_madds0 f22, f18, f23, f22
  add r22, r20, r20
  psq_st f19, 0(r21), 0, 7
  add r20, r20, r22
  psq_st f20, 4(r21), 1, 7
  slwi r20, r20, 1
  psq_st f21, 6(r21), 0, 7
  slwi r20, r20, 1
  psq_st f22, 10(r21), 1, 7
  dcbst 0, r21
  add r21, r20, r6
  bdnz skin_accumulate
  .if (. - skin_accumulate) != 0x90
  .error "the accumulate loop does not end at its exit"
  .endif
  blr
