/*
 * Floating-point sequence fixture. The start-up code enables floating point
 * and paired singles, builds an operand table in guest RAM, computes the key
 * points (each FPSCR word and result at a fixed slot of the key area, which
 * the test checks against hand-derived values), then runs one long sequence
 * of floating-point groups under eleven FPSCR modes and ends at `done`.
 *
 * Memory (r31, r30, r29):
 *   0x80100000 operand table: singles from +0x000, doubles from +0x080,
 *              FPSCR words for mtfsf (low word of a double) from +0x100;
 *              store scratch from +0x400
 *   0x80110000 key area: key k at +8k (written once, by `keys`)
 *   0x80111000 stream: every mffs and result of `seq`, appended by stfdu
 *
 * Operand registers of `keys` and `seq` (macro loadops):
 *   f1 1.0          f2 1.5*2^-24    f3 1.5          f4 +0
 *   f5 -0           f6 2^-149 (single denormal)     f7 2^-70
 *   f8 FLT_MAX      f9 +inf         f10 -inf        f11 quiet NaN
 *   f12 signalling NaN              f13 0x3EAAAAAB (~1/3)
 *   f14 0.1f        f15 3.0         f16 2^-70*(1+2^-23)
 *   f17 0.1 (double, not a single)  f18 1+2^-52     f19 2.5   f20 -3.5
 *   f31 +0 (the all-clear FPSCR word)
 *
 * The host rounding and flush modes follow the FPSCR only when the harness
 * applies it before a dispatch; `apply` ends the dispatch (an indirect
 * branch to the next instruction) so a mode written just before takes effect.
 * `midstop` puts a backward branch (a budget test) in the middle of a run, so
 * slices end there.
 */

  .macro apply
  lis r28, 1f@ha
  addi r28, r28, 1f@l
  mtctr r28
  bctr
1:
  .endm

  .macro midstop
  b 8f
9:
  b 7f
8:
  b 9b
7:
  .endm

  /* One table word, through r3. */
  .macro tw32 off, val
  lis r3, (\val)@h
  ori r3, r3, (\val)@l
  stw r3, \off(r31)
  .endm

  .macro tw64 off, hi, lo
  tw32 \off, \hi
  tw32 (\off + 4), \lo
  .endm

  .macro key k, fr
  stfd \fr, (8 * \k)(r30)
  .endm

  .macro log fr
  stfdu \fr, 8(r29)
  .endm

  .macro logmffs
  mffs f0
  stfdu f0, 8(r29)
  .endm

  /* The ten results f21..f30. */
  .macro logres
  stfdu f21, 8(r29)
  stfdu f22, 8(r29)
  stfdu f23, 8(r29)
  stfdu f24, 8(r29)
  stfdu f25, 8(r29)
  stfdu f26, 8(r29)
  stfdu f27, 8(r29)
  stfdu f28, 8(r29)
  stfdu f29, 8(r29)
  stfdu f30, 8(r29)
  .endm

  /* Results preset to 1.5, so a suppressed result shows as 1.5. */
  .macro presets
  fmr f21, f3
  fmr f22, f3
  fmr f23, f3
  fmr f24, f3
  fmr f25, f3
  fmr f26, f3
  fmr f27, f3
  fmr f28, f3
  fmr f29, f3
  fmr f30, f3
  .endm

  /* Plain, update, indexed and indexed-update loads of the operands. */
  .macro loadops
  lfs f1, 0x00(r31)
  addi r27, r31, 0x04
  lfs f2, 0(r27)
  lfsu f3, 4(r27)
  li r4, 4
  lfsx f4, r27, r4
  li r4, 8
  lfsux f5, r27, r4
  lfs f6, 0x14(r31)
  lfs f7, 0x18(r31)
  lfs f8, 0x1C(r31)
  lfs f9, 0x20(r31)
  lfs f10, 0x24(r31)
  lfs f11, 0x28(r31)
  lfs f12, 0x2C(r31)
  lfs f13, 0x30(r31)
  lfs f14, 0x34(r31)
  lfs f15, 0x38(r31)
  lfs f16, 0x3C(r31)
  lfd f17, 0x80(r31)
  addi r27, r31, 0x80
  li r4, 0x20
  lfdux f18, r27, r4
  lfdu f19, 8(r27)
  li r4, 0x10
  lfdx f20, r27, r4
  lfd f31, 0x88(r31)
  .endm

  .section .init, "ax", @progbits
  .globl _start
_start:
  b main
  /* 0x80003104 */
done:
  b done

  .text
main:
  mfmsr r3
  ori r3, r3, 0x2000
  mtmsr r3
  lis r3, 0xA000
  mtspr 920, r3
  li r3, 0
  mtspr 912, r3
  mtcrf 0xFF, r3
  lis r31, 0x8010
  lis r30, 0x8011
  addi r29, r30, 0x0FF8
  bl table
  bl keys
  bl modes
  b done

table:
  tw32 0x00, 0x3F800000
  tw32 0x04, 0x33C00000
  tw32 0x08, 0x3FC00000
  tw32 0x0C, 0x00000000
  tw32 0x10, 0x80000000
  tw32 0x14, 0x00000001
  tw32 0x18, 0x1C800000
  tw32 0x1C, 0x7F7FFFFF
  tw32 0x20, 0x7F800000
  tw32 0x24, 0xFF800000
  tw32 0x28, 0x7FC00000
  tw32 0x2C, 0x7F800001
  tw32 0x30, 0x3EAAAAAB
  tw32 0x34, 0x3DCCCCCD
  tw32 0x38, 0x40400000
  tw32 0x3C, 0x1C800001
  tw32 0x40, 0x007FFC00   /* 2^-126 - 2^-139 (denormal) */
  tw32 0x44, 0x3F800400   /* 1 + 2^-13 */
  /* doubles */
  tw64 0x80, 0x3FB99999, 0x9999999A   /* 0.1 */
  tw64 0x88, 0x00000000, 0x00000000   /* +0 */
  tw64 0x90, 0x7FF00000, 0x00000001   /* signalling NaN, no single payload */
  tw64 0x98, 0x4415AF1D, 0x78B58C40   /* 1e20 */
  tw64 0xA0, 0x3FF00000, 0x00000001   /* 1 + 2^-52 */
  tw64 0xA8, 0x40040000, 0x00000000   /* 2.5 */
  tw64 0xB0, 0x47EFFFFF, 0xF0000000   /* FLT_MAX + half a unit */
  tw64 0xB8, 0xC00C0000, 0x00000000   /* -3.5 */
  tw64 0xC0, 0x36A00000, 0x00000000   /* 2^-149 */
  tw64 0xC8, 0x36900000, 0x00000000   /* 2^-150 */
  /* FPSCR words */
  tw64 0x100, 0, 0x00000000
  tw64 0x108, 0, 0x00000001           /* RN toward zero */
  tw64 0x110, 0, 0x00000002           /* RN upward */
  tw64 0x118, 0, 0x00000003           /* RN downward */
  tw64 0x120, 0, 0x00000004           /* NI */
  tw64 0x128, 0, 0x00000080           /* VE */
  tw64 0x130, 0, 0x00000010           /* ZE */
  tw64 0x138, 0, 0x00000090           /* VE ZE */
  tw64 0x140, 0xFFFFFFFF, 0xFFFFFFFF  /* every bit */
  tw64 0x148, 0, 0x00000085           /* VE NI toward zero */
  blr

  /* Key points, from FPSCR 0 under round to nearest; key k at 8k(r30).
     The trace's flow mode enters every slot from here (0x800037C0) to
     0x80004180. */
  .org 0x37C0 - 0x34C0
keys:
  loadops
  mtfsf 0xFF, f31
  apply
  fadds f21, f1, f2       /* inexact, rounded up */
  mffs f0
  key 0, f0
  key 1, f21
  fadds f21, f1, f3       /* exact */
  mffs f0
  key 2, f0
  fmuls f21, f3, f4       /* * +0 */
  mffs f0
  key 3, f0
  mtfsb0 0
  mffs f0
  key 4, f0
  fmuls f21, f7, f7       /* 2^-140: exact single denormal */
  mffs f0
  key 5, f0
  key 6, f21
  fadds f21, f12, f1      /* signalling NaN operand */
  mffs f0
  key 7, f0
  key 8, f21
  mtfsf 0xFF, f31
  mtfsb1 27               /* ZE */
  fmr f21, f3
  fdivs f21, f1, f4       /* 1 / +0, suppressed */
  mffs f0
  key 9, f0
  key 10, f21
  mtfsf 0xFF, f31
  mtfsb1 31               /* RN toward zero */
  apply
  fadds f21, f1, f2
  mffs f0
  key 11, f0
  key 12, f21
  lfd f0, 0x140(r31)
  mtfsf 0xFF, f0
  mffs f0
  key 13, f0
  mtfsf 0x80, f31         /* field 0 only */
  mffs f0
  key 14, f0
  mtfsf 0xFF, f31
  apply
  mffs f0
  key 15, f0
  mtfsb1 24               /* VE */
  fmr f21, f3
  fsubs f21, f9, f9       /* inf - inf, suppressed */
  mffs f0
  key 16, f0
  key 17, f21
  mtfsf 0xFF, f31
  li r26, 1
  fcmpo cr1, f1, f11      /* ordered compare with a quiet NaN */
  bun cr1, 1f
  li r26, 2
1:
  mffs f0
  key 18, f0
  mfcr r25
  stw r25, (8 * 19)(r30)
  stw r26, (8 * 19 + 4)(r30)
  mtfsf 0xFF, f31
  fctiwz f21, f19         /* 2.5 */
  mffs f0
  key 20, f0
  key 21, f21
  mtfsf 0xFF, f31
  frsp f21, f17           /* 0.1 */
  mffs f0
  key 22, f0
  key 23, f21
  lfd f0, 0x118(r31)      /* RN downward */
  mtfsf 0xFF, f0
  apply
  fadds f21, f4, f5       /* +0 + -0 */
  mffs f0
  key 24, f0
  key 25, f21
  mtfsf 0xFF, f31
  apply
  fmadds f21, f1, f2, f1  /* 1 * 1.5*2^-24 + 1 */
  mffs f0
  key 26, f0
  key 27, f21
  lfs f21, 0x14(r31)      /* single denormal through lfs */
  key 28, f21
  mtfsf 0xFF, f31
  fadds f21, f8, f8       /* FLT_MAX + FLT_MAX */
  mffs f0
  key 29, f0
  key 30, f21
  blr

  /* Every group under eleven modes: the table's FPSCR words through
     mtfsf, RN and NI through mtfsb, and last a mode change whose host
     rounding follows only at the next dispatch. */
modes:
  mflr r22
  .irp off, 0x100, 0x108, 0x110, 0x118, 0x120, 0x128, 0x130, 0x138, 0x148
  lfd f0, \off(r31)
  mtfsf 0xFF, f0
  apply
  bl seq
  .endr
  mtfsf 0xFF, f31
  mtfsb1 30
  mtfsb1 31
  mtfsb1 29
  apply
  bl seq
  mtfsb0 29
  mtfsb0 31
  bl seq
  mtlr r22
  blr

seq:
  loadops
  mtfsf 0xFC, f31         /* sticky bits clear, the mode kept */

  /* 1: finite singles, exact and inexact, zeros and denormal results. */
  fadds f21, f1, f2
  fadds f22, f1, f3
  fsubs f23, f22, f1
  fsubs f24, f13, f14
  fmuls f25, f3, f4
  midstop
  fmuls f26, f5, f3
  fmuls f27, f7, f7
  fmuls f28, f7, f16
  fmuls f29, f13, f15
  fdivs f30, f1, f15
  logmffs
  logres

  /* 2: overflow, denormal operands, tiny products, the multiply-add family;
     FX cleared halfway so its stickiness shows. */
  mtfsf 0xFC, f31
  fadds f21, f8, f8
  fmuls f22, f8, f15
  fsubs f23, f10, f8
  fadds f24, f6, f4
  midstop
  fadds f25, f6, f6
  fmuls f26, f7, f6
  logmffs
  mtfsb0 0
  fmadds f27, f7, f7, f6
  fnmadds f28, f13, f15, f1
  midstop
  fmsubs f29, f13, f15, f1
  fnmsubs f30, f14, f14, f1
  logmffs
  logres

  /* 3: invalid operations, NaN operands and divide by zero (suppressed
     under VE and ZE: the preset 1.5 stays). */
  mtfsf 0xFC, f31
  presets
  fsubs f21, f9, f9
  fmuls f22, f9, f4
  fdivs f23, f1, f4
  fdivs f24, f4, f4
  fdivs f25, f9, f10
  logmffs
  midstop
  fadds f26, f12, f1
  fadds f27, f11, f1
  fmadds f28, f9, f4, f1
  fmadds f29, f1, f12, f11
  fdiv f30, f5, f4
  logmffs
  logres

  /* 4: double precision and rounding to single. */
  mtfsf 0xFC, f31
  fadd f21, f17, f18
  fsub f22, f18, f1
  fmul f23, f17, f17
  fdiv f24, f1, f15
  fmadd f25, f17, f15, f18
  frsp f26, f17
  midstop
  lfd f27, 0xB0(r31)
  frsp f27, f27
  lfd f28, 0x90(r31)
  fmr f0, f28
  frsp f28, f0
  lfd f29, 0xC0(r31)
  frsp f29, f29
  lfd f30, 0xC8(r31)
  frsp f30, f30
  logmffs
  logres

  /* 5: conversions to integer, then compares feeding branches. */
  mtfsf 0xFC, f31
  presets
  fctiw f21, f19
  fctiwz f22, f20
  midstop
  fctiw f23, f20
  lfd f24, 0x98(r31)
  fctiw f24, f24
  fctiwz f25, f11
  fctiw f26, f12
  fctiwz f27, f5
  logmffs
  li r26, 0
  fcmpu cr1, f1, f3
  blt cr1, 1f
  ori r26, r26, 1
1:
  fcmpu cr2, f4, f5
  bne cr2, 2f
  ori r26, r26, 2
2:
  fcmpo cr3, f1, f11
  bun cr3, 3f
  ori r26, r26, 4
3:
  fcmpu cr4, f12, f1
  bun cr4, 4f
  ori r26, r26, 8
4:
  fcmpo cr5, f9, f10
  ble cr5, 5f
  ori r26, r26, 16
5:
  fcmpu cr0, f21, f22
  bgt 6f
  ori r26, r26, 32
6:
  mfcr r25
  stw r25, 8(r29)
  stw r26, 12(r29)
  addi r29, r29, 8
  logmffs
  logres

  /* 6: selects, sign moves, and paired singles meeting scalar code. */
  mtfsf 0xFC, f31
  fsel f21, f5, f1, f3
  fsel f22, f11, f1, f3
  fsel f23, f10, f1, f3
  fneg f24, f12
  fabs f25, f10
  fnabs f26, f1
  fmr f27, f12
  psq_l f28, 0(r31), 0, 0
  psq_l f29, 8(r31), 1, 0
  ps_add f30, f28, f29
  midstop
  ps_merge00 f21, f30, f3
  ps_mr f22, f30
  fadds f23, f30, f22
  psq_st f30, 0x400(r31), 0, 0
  psq_st f23, 0x408(r31), 1, 0
  psq_st f21, 0x410(r31), 0, 0
  logmffs
  logres

  /* 7: stores, every form, of denormal and non-single values. */
  addi r27, r31, 0x480
  stfs f1, 0(r27)
  stfsu f6, 4(r27)
  li r4, 4
  stfsx f17, r27, r4
  lfd f21, 0xC0(r31)
  stfsux f21, r27, r4
  lfd f22, 0xC8(r31)
  stfs f22, 4(r27)
  stfd f18, 8(r27)
  stfdu f16, 16(r27)
  li r4, 8
  stfdx f12, r27, r4
  stfdux f17, r27, r4

  /* 8: an integer loop (CTR, bdnz) with floating point in its body; the
     multiplicand is loaded in the pass, cycling through the sixteen table
     singles (zeros, denormal, FLT_MAX, infinities, NaNs), so the products
     overflow, go denormal, round and hit the invalid cases. */
  fmr f21, f1
  li r24, 60
  mtctr r24
10:
  fadds f21, f21, f14
  rlwinm r4, r23, 2, 26, 29
  addi r23, r23, 1
  lfsx f0, r31, r4
  fmuls f22, f21, f0
  bdnz 10b
  logmffs
  log f21
  log f22

  /* 9: a long straight run of dependent operations with budget tests in
     its middle. */
  mtfsf 0xFC, f31
  fmr f21, f14
  .rept 3
  fmadds f21, f21, f13, f14
  fadds f22, f21, f2
  fmuls f23, f22, f15
  midstop
  fsubs f24, f23, f21
  fmadd f25, f24, f17, f18
  frsp f26, f25
  fadds f21, f26, f24
  fmsubs f27, f26, f13, f22
  .endr
  logmffs
  midstop
  .rept 3
  fnmsubs f21, f21, f13, f14
  fmuls f22, f21, f21
  fdivs f23, f22, f15
  midstop
  fsubs f24, f23, f2
  fadd f25, f24, f17
  fadds f21, f25, f24
  .endr
  logmffs
  log f21
  log f22
  log f23
  log f24
  log f25
  log f26
  log f27

  /* 10: a loop whose copy keeps its register writes in locals, writing one
     register with a single and then a double result (its second slot keeps
     the single one), the double then the multiplicand (rounded to 25 bits,
     not a single). */
  li r24, 40
  mtctr r24
11:
  fadds f21, f21, f14
  fadd f21, f21, f17
  fmuls f22, f13, f21
  bdnz 11b
  logmffs
  log f21
  log f22
  blr

  /* 11 (entered only by the flow entries): a loop whose second pass, in
     the copy (which the fall-through into the head enters as well), clears
     MSR.FP between two floating-point instructions, so the second one
     raises the unavailable exception in the middle of the pass, with the
     add, the integer write and the MSR before it in the record. */
  mfmsr r7
  ori r6, r7, 0x2000
  rlwinm r7, r7, 0, 19, 17
  li r24, 3
  mtctr r24
12:
  fadds f21, f21, f14
  addi r23, r23, 1
  mtmsr r6
  fmuls f22, f21, f13
  ori r6, r7, 0
  bdnz 12b
  blr

  /* 12 (flow entries only): a loop under NI, rounding to nearest, whose
     product, 2^-126 * (1 - 2^-26), lies below the smallest normal single
     and rounds up to it: the exact routine flushes it to zero, the host
     (flush-to-zero tests tininess after rounding) would not. */
  mtfsb0 30
  mtfsb0 31
  mtfsb1 29
  apply
  lfs f1, 0x40(r31)
  lfs f2, 0x44(r31)
  li r24, 3
  mtctr r24
13:
  fmuls f22, f1, f2
  fadds f23, f22, f1
  bdnz 13b
  blr

  /* 13 (flow entries only): MSR.FP cleared before a counted loop whose
     first pass jumps past its floating point: the copy's form without
     guards must not run with floating point off, and the load of the
     second pass raises the unavailable exception. */
  mfmsr r7
  rlwinm r7, r7, 0, 19, 17
  mtmsr r7
  li r5, 0
  li r24, 3
  mtctr r24
14:
  cmpwi r5, 0
  beq 15f
  lfs f1, 0x40(r31)
  fadds f2, f2, f1
15:
  li r5, 1
  bdnz 14b
  blr
  /* The flow range of the trace ends at 0x80004180 (code up to there; an
     error when the code grows past it). */
  .balignl 0x40, 0x4E800020
  .org 0x4180 - 0x34C0
