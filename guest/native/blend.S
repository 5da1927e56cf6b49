/*
 * The two-matrix blend skinning routine (0x8024BB18), transcribed
 * instruction for instruction (quantized operands: offset(rA), W flag, GQR
 * number). r3 and r4 two 3x4 float matrices, r5 the weights (two unsigned
 * bytes per vertex through GQR6), r6 the input vertices and r7 the output
 * vertices (12 bytes each, signed 16-bit through GQR7), r8 the vertex count
 * (at least 2). The prologue (0x8024BB18-0x8024BC44) is the first pass
 * without its stores; the loop 0x8024BC48-0x8024BCE8 stores the previous
 * vertex and computes the next. The code after the loop exit (0x8024BCEC)
 * is ours: it stores the last vertex, restores f14-f27 and r25, returns.
 */
#include "guest/guest_addresses.h"

  .section .text.at_8024BB18, "ax", @progbits
  .globl skin_blend
skin_blend:
  stwu r1, -160(r1)
  stfd f14, 8(r1)
  stfd f15, 16(r1)
  stfd f16, 24(r1)
  stfd f17, 32(r1)
  stfd f18, 40(r1)
  stfd f19, 48(r1)
  stfd f20, 56(r1)
  stfd f21, 64(r1)
  stfd f22, 72(r1)
  stfd f23, 80(r1)
  stfd f24, 88(r1)
  stfd f25, 96(r1)
  stfd f26, 104(r1)
  stfd f27, 112(r1)
  stw r25, 120(r1)
  addi r25, r8, -1
  mtctr r25
  psq_l f0, 0(r3), 0, 0
  addi r6, r6, -4
  psq_l f1, 8(r3), 1, 0
  addi r7, r7, -2
  psq_l f6, 36(r3), 0, 0
  addi r5, r5, -2
  psq_lu f8, 4(r6), 0, 7
  psq_l f7, 44(r3), 1, 0
  psq_lu f9, 4(r6), 0, 7
  psq_lu f27, 2(r5), 0, 6
  ps_madds0 f15, f0, f8, f6
  psq_l f2, 12(r3), 0, 0
  ps_madds0 f16, f1, f8, f7
  psq_l f3, 20(r3), 1, 0
  ps_muls1 f17, f0, f9
  psq_lu f10, 4(r6), 0, 7
  ps_muls1 f18, f1, f9
  psq_l f5, 32(r3), 1, 0
  ps_madds1 f15, f2, f8, f15
  psq_l f19, 0(r4), 0, 0
  ps_madds1 f16, f3, f8, f16
  psq_l f4, 24(r3), 0, 0
  ps_madds0 f17, f2, f10, f17
  psq_l f20, 8(r4), 1, 0
  ps_madds0 f18, f3, f10, f18
  psq_l f21, 12(r4), 0, 0
  ps_madds0 f15, f4, f9, f15
  psq_l f22, 20(r4), 1, 0
  ps_madds0 f16, f5, f9, f16
  psq_l f23, 24(r4), 0, 0
  ps_madds1 f17, f4, f10, f17
  psq_l f24, 32(r4), 1, 0
  ps_madds1 f18, f5, f10, f18
  psq_l f25, 36(r4), 0, 0
  ps_muls0 f15, f15, f27
  psq_l f26, 44(r4), 1, 0
  ps_muls0 f16, f16, f27
  ps_muls0 f17, f17, f27
  ps_muls0 f18, f18, f27
  ps_madds0 f11, f19, f8, f25
  ps_madds0 f12, f20, f8, f26
  ps_muls1 f13, f19, f9
  ps_muls1 f14, f20, f9
  ps_madds1 f11, f21, f8, f11
  ps_madds1 f12, f22, f8, f12
  ps_madds0 f13, f21, f10, f13
  psq_lu f8, 4(r6), 0, 7
  ps_madds0 f14, f22, f10, f14
  ps_madds0 f11, f23, f9, f11
  ps_madds0 f12, f24, f9, f12
  ps_madds1 f13, f23, f10, f13
  ps_madds1 f14, f24, f10, f14
  psq_lu f9, 4(r6), 0, 7
  ps_madds1 f11, f11, f27, f15
  ps_madds1 f12, f12, f27, f16
  ps_madds1 f13, f13, f27, f17
  psq_lu f10, 4(r6), 0, 7
  ps_madds1 f14, f14, f27, f18
  .if (. - skin_blend) != (GUEST_SKIN_BLEND_LOOP - GUEST_SKIN_BLEND)
  .error "the blend prologue does not end before the loop head"
  .endif
  .globl skin_blend_loop
skin_blend_loop:
  ps_madds0 f15, f0, f8, f6
  psq_stu f11, 2(r7), 0, 7
  ps_madds0 f16, f1, f8, f7
  psq_stu f12, 4(r7), 1, 7
  ps_muls1 f17, f0, f9
  psq_stu f13, 2(r7), 0, 7
  ps_muls1 f18, f1, f9
  psq_stu f14, 4(r7), 1, 7
  ps_madds1 f15, f2, f8, f15
  ps_madds1 f16, f3, f8, f16
  ps_madds0 f17, f2, f10, f17
  ps_madds0 f18, f3, f10, f18
  ps_madds0 f15, f4, f9, f15
  ps_madds0 f16, f5, f9, f16
  psq_lu f27, 2(r5), 0, 6
  ps_madds1 f17, f4, f10, f17
  ps_madds1 f18, f5, f10, f18
  ps_muls0 f15, f15, f27
  ps_muls0 f16, f16, f27
  ps_muls0 f17, f17, f27
  ps_muls0 f18, f18, f27
  ps_madds0 f11, f19, f8, f25
  ps_madds0 f12, f20, f8, f26
  ps_muls1 f13, f19, f9
  ps_muls1 f14, f20, f9
  ps_madds1 f11, f21, f8, f11
  ps_madds1 f12, f22, f8, f12
  ps_madds0 f13, f21, f10, f13
  psq_lu f8, 4(r6), 0, 7
  ps_madds0 f14, f22, f10, f14
  ps_madds0 f11, f23, f9, f11
  ps_madds0 f12, f24, f9, f12
  ps_madds1 f13, f23, f10, f13
  ps_madds1 f14, f24, f10, f14
  psq_lu f9, 4(r6), 0, 7
  ps_madds1 f11, f11, f27, f15
  ps_madds1 f12, f12, f27, f16
  ps_madds1 f13, f13, f27, f17
  psq_lu f10, 4(r6), 0, 7
  ps_madds1 f14, f14, f27, f18
  bdnz skin_blend_loop
  psq_stu f11, 2(r7), 0, 7
  psq_stu f12, 4(r7), 1, 7
  psq_stu f13, 2(r7), 0, 7
  psq_stu f14, 4(r7), 1, 7
  lfd f14, 8(r1)
  lfd f15, 16(r1)
  lfd f16, 24(r1)
  lfd f17, 32(r1)
  lfd f18, 40(r1)
  lfd f19, 48(r1)
  lfd f20, 56(r1)
  lfd f21, 64(r1)
  lfd f22, 72(r1)
  lfd f23, 80(r1)
  lfd f24, 88(r1)
  lfd f25, 96(r1)
  lfd f26, 104(r1)
  lfd f27, 112(r1)
  lwz r25, 120(r1)
  addi r1, r1, 160
  blr
