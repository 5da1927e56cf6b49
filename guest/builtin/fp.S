/*
 * Floating-point and paired-single work of the built-in guest program:
 * one of each kind of scalar, load/store, FPSCR and paired-single
 * instruction, on constants, with every result stored to out (r3) as the
 * bit patterns listed below. Turns on paired singles and quantized
 * loads/stores (HID2 PSE | LSQE); GQR0 is 0 (single floats, no scaling).
 *
 *  word  value                       word  value
 *   0    fadds  1.5 + -2.5            17-18 mffs after mtfsb1 28 (double)
 *   1    fmuls  1.5 * -2.5            19-20 mffs after mtfsf 0xFF of 0
 *   2    fdivs  1.5 / -2.5            21-22 ps_merge00 (2.0, 3.0)
 *   3    fmadds 1.5 * -2.5 + 3.25     23-24 ps_neg (2.0, 8.0)
 *   4    fnmsubs -(1.5 * -2.5 - 3.25) 25-26 ps_madd
 *   5-6  fmadd  1.5 * 3.25 + -2.5     27-28 ps_sum0
 *   7    frsp   3.25                  29-30 ps_muls0
 *   8-9  fctiwz 3.25                  31-32 ps_rsqrte (2.0, 8.0)
 *   10   fres   1.5                   33    stfsx of lfsu 4.0
 *   11-12 frsqrte 1.5 (double)
 *   13   CR after fcmpu cr1, 1.5, -2.5
 *   14   fsel(-2.5 >= 0 ? 1.5 : 3.25)
 *   15   fneg 1.5
 *   16   fabs -2.5
 */
#include "guest/gekko_asm.h"

  .section .rodata
  .align 3
fp_consts:
  .float 1.5, -2.5        /* 0 */
  .double 3.25            /* 8 */
  .float 0.5, 4.0         /* 16 */
  .float 2.0, 8.0         /* 24: pair */
  .float 3.0, -1.0        /* 32: pair */
  .double 0.0             /* 40 */

  .text
  .globl builtin_fp
builtin_fp:
  mfspr r4, 920
  oris r4, r4, 0xA000
  mtspr 920, r4

  li32 r5, fp_consts
  lfs f1, 0(r5)
  li r7, 4
  lfsx f2, r5, r7
  lfd f3, 8(r5)
  mr r6, r5
  lfsu f30, 20(r6)
  lfdu f20, 20(r6)

  fadds f6, f1, f2
  fmuls f7, f1, f2
  fdivs f8, f1, f2
  fmadds f9, f1, f2, f3
  fnmsubs f10, f1, f2, f3
  fmadd f11, f1, f3, f2
  frsp f12, f3
  fctiwz f13, f3
  fres f14, f1
  frsqrte f15, f1
  fcmpu cr1, f1, f2
  mfcr r10
  fsel f16, f2, f1, f3
  fneg f17, f1
  fabs f18, f2
  mtfsb1 28
  mffs f19
  mtfsf 0xFF, f20
  mffs f21

  psq_l f22, 24(r5), 0, 0
  li r8, 32
  psq_lx f23, r5, r8, 0, 0
  ps_merge00 f24, f22, f23
  ps_neg f25, f22
  ps_madd f26, f22, f23, f24
  ps_sum0 f27, f22, f23, f24
  ps_muls0 f28, f22, f23
  ps_rsqrte f29, f22

  stfs f6, 0(r3)
  stfs f7, 4(r3)
  stfs f8, 8(r3)
  stfs f9, 12(r3)
  stfs f10, 16(r3)
  stfd f11, 20(r3)
  stfs f12, 28(r3)
  stfd f13, 32(r3)
  stfs f14, 40(r3)
  stfd f15, 44(r3)
  stw r10, 52(r3)
  stfs f16, 56(r3)
  stfs f17, 60(r3)
  stfs f18, 64(r3)
  stfd f19, 68(r3)
  stfd f21, 76(r3)
  psq_st f24, 84(r3), 0, 0
  psq_st f25, 92(r3), 0, 0
  psq_st f26, 100(r3), 0, 0
  psq_st f27, 108(r3), 0, 0
  psq_st f28, 116(r3), 0, 0
  psq_st f29, 124(r3), 0, 0
  li r11, 132
  stfsx f30, r3, r11
  blr
