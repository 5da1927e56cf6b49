/*
 * Load/store and system instruction fixture: one short sequence every 0x40
 * bytes from 0x80003500, each ending in blr (the tests set LR outside the
 * chunk, so the dispatcher returns there).
 */
#include "guest/gekko_asm.h"

  .section .init, "ax", @progbits
  .globl _start
_start:
  blr

  .text
  .org 0x40
  /* 0x80003500 */ lwz r3, 0(r4)
  blr
  .org 0x80
  /* 0x80003540 */ lbz r3, 0(r4)
  blr
  .org 0xC0
  /* 0x80003580 */ stw r31, 0xDF8(0)
  blr
  .org 0x100
  /* 0x800035C0 */ lwz r3, 0x20(r4)
  blr
  .org 0x140
  /* 0x80003600 */ lwzu r3, 4(r4)
  blr
  .org 0x180
  /* 0x80003640 */ stwu r1, -112(r1)
  blr
  .org 0x1C0
  /* 0x80003680 */ lmw r29, 8(r1)
  blr
  .org 0x200
  /* 0x800036C0 */ stmw r29, 8(r1)
  blr
  .org 0x240
  /* 0x80003700 */ lhbrx r3, r4, r5
  blr
  .org 0x280
  /* 0x80003740 */ stwbrx r3, r4, r5
  blr
  .org 0x2C0
  /* 0x80003780 */ lha r3, 0(r4)
  lhz r6, 0(r4)
  blr
  .org 0x300
  /* 0x800037C0 */ sc
  blr
  .org 0x340
  /* 0x80003800 */ mftb r5
  mftbu r6
  blr
  .org 0x380
  /* 0x80003840 */ dcbz r4, r5
  blr
  .org 0x3C0
  /* 0x80003880 */ rfi
  .org 0x400
  /* 0x800038C0 */ mtspr 915, r4
  mfspr r5, 915
  mtspr 920, r4
  mtmsr r4
  mfmsr r7
  blr
  .org 0x440
  /* 0x80003900 */ mfspr r3, 287
  blr
  .org 0x480
  /* 0x80003940 */ mtspr 272, r4
  blr
  .org 0x4C0
  /* 0x80003980 */ mfsr r5, 7
  blr
  .org 0x500
  /* 0x800039C0 */ lis r3, 1
  ori r3, r3, 2
  mtspr 543, r3
  blr
  .org 0x540
  /* 0x80003A00 */ dcbt r4, r5
  blr
  .org 0x580
  /* 0x80003A40 */ sync
  b 1f
1:
  blr
  .org 0x5C0
  /* 0x80003A80 */ isync
  mfspr r3, 1008
  blr
  .org 0x600
  /* 0x80003AC0 */ lhzux r3, r4, r5
  sthbrx r3, r4, r5
  blr
  .org 0x640
  /* 0x80003B00 */ stbu r3, 1(r4)
  sth r3, 2(r4)
  blr
  .org 0x680
  /* 0x80003B40 */ addi r6, r6, 5
  mflr r7
  lwz r3, 0(r4)
  stw r6, 0(r5)
  stw r6, 4(r5)
  blr
  .org 0x6C0
  /* 0x80003B80 */ li r8, 3
  mtctr r8
  /* 0x80003B88: a loop with a loop function and a slow-path load */
1:
  addi r6, r6, 5
  addi r9, r9, 1
  xor r10, r6, r9
  lwz r3, 0(r4)
  stw r6, 0(r5)
  addi r5, r5, 4
  bdnz 1b
  blr
  .org 0x700
  /* 0x80003BC0: a loop whose passes after the first run in its copy, where
     registers and the FPSCR stay in locals: a single-precision add, then a
     slow-path lfs */
  li r8, 2
  mtctr r8
1:
  addi r6, r6, 5
  fadds f1, f1, f3
  lfs f4, 0(r4)
  stfs f4, 0(r5)
  bdnz 1b
  stw r6, 4(r5)
  blr
  .org 0x740
  /* 0x80003C00: stfiwx through the RAM fast path (r5) and the slow path (r4) */
  addi r6, r6, 5
  stfiwx f1, 0, r5
  stfiwx f1, 0, r4
  stw r6, 4(r5)
  blr
  .org 0x7C0
  /* 0x80003C80: a run off r5 that moves its base on the way, by an update
     form and an addi (bytes 8 to 32 of the first base) */
  stw r27, 8(r5)
  stw r28, 12(r5)
  stwu r29, 16(r5)
  stw r30, 8(r5)
  addi r5, r5, 4
  stb r31, 11(r5)
  blr
  .org 0x7E0
  /* 0x80003CA0: a run of accesses off r4 (bytes 0 to 14), an integer
     instruction inside it */
  lwz r3, 0(r4)
  addi r8, r3, 1
  lwz r6, 4(r4)
  stw r8, 8(r4)
  lhz r7, 12(r4)
  blr
  .org 0x800
  /* 0x80003CC0: a counted loop whose run off r4 holds a block entered from
     the branch before it */
  li r8, 3
  mtctr r8
1:
  cmpwi r6, 0
  beq 2f
  lwz r3, 0(r4)
2:
  lwz r7, 4(r4)
  add r10, r10, r7
  bdnz 1b
  blr
  .org 0x840
  /* 0x80003D00: a run of accesses off r4 (bytes 0 to 20) across a carry, a
     record form, a compare, a carry reader, a read of CR and a compare
     whose branch follows the run */
  lwz r3, 0(r4)
  addic r8, r3, 1
  lwz r6, 4(r4)
  add. r9, r6, r3
  stw r8, 8(r4)
  cmpw cr1, r6, r3
  adde r10, r6, r6
  lwz r7, 12(r4)
  mfcr r11
  cmpw cr1, r3, r6
  stw r11, 16(r4)
  bgt cr1, 1f
  li r12, 7
1:
  blr
  .org 0x8B0
  /* 0x80003D70: a run of accesses off r4 (bytes 0 to 20) across the start
     of a window (0x80003D80), where a carry reader follows its writer */
  lwz r3, 0(r4)
  addic r8, r3, 1
  lwz r6, 4(r4)
  stw r8, 8(r4)
  adde r10, r6, r6
  lwz r7, 12(r4)
  stw r10, 16(r4)
  blr
