/*
 * Loop fixture: the start-up code calls routines in chunk 0 whose loops
 * qualify for loop functions (counted, compared, entered in the middle,
 * nested, crossing windows, with loads and stores), then two loops that
 * never get a loop function and cross a window edge (one with floating-point
 * and system instructions in an integer loop, one with an exit in the middle
 * of its body), then, in a body without floating point, two scans whose
 * loop functions run as loop copies, a loop copy that reads its pending
 * compares every way there is and a loop function whose head leaves its
 * carry apart for a later reader, and spins at `done`.
 * The tests translate it with and without loop functions and compare every
 * stop.
 */
  .section .init, "ax", @progbits
  .globl _start
_start:
  lis r1, 0x8010
  bl fill
  bl sum
  bl mix
  bl nested
  bl crosswin
  bl shortloop
  bl copy
  bl fploop
  bl strloop
  bl scans
  bl crmix
done:
  b done

  .text
fill:
  lis r4, 0x8010
  li r5, 2048
  mtctr r5
  li r6, 7
1:
  mullw r7, r6, r6
  addi r6, r6, 13
  xor r7, r7, r6
  rlwinm r7, r7, 5, 0, 31
  stw r7, 0(r4)
  addi r4, r4, 4
  bdnz 1b
  blr

sum:
  lis r4, 0x8010
  addi r4, r4, -4
  li r5, 2048
  mtctr r5
  li r3, 0
2:
  lwzu r6, 4(r4)
  add r3, r3, r6
  srawi r7, r6, 3
  addze r3, r3
  subfc r8, r7, r3
  adde r9, r8, r9
  bdnz 2b
  blr

mix:
  li r10, 0
  li r11, 3000
  li r12, 5
  b 4f
3:
  addi r10, r10, 1
  mulli r12, r10, 3
4:
  add r13, r13, r12
  divwu r14, r13, r11
  cntlzw r15, r14
  cmpw r10, r11
  blt 3b
  blr

nested:
  li r20, 0
5:
  li r21, 0
6:
  addi r21, r21, 1
  add r22, r22, r21
  slw r23, r22, r21
  srw r24, r23, r20
  or r25, r24, r23
  cmpwi r21, 50
  blt 6b
  addi r20, r20, 1
  cmpwi r20, 100
  blt 5b
  blr

shortloop:
  li r3, 100
  mtctr r3
7:
  addi r26, r26, 3
  bdnz 7b
  blr

copy:
  lis r4, 0x8010
  lis r5, 0x8011
  li r6, 1024
  mtctr r6
8:
  lwz r7, 0(r4)
  lhz r8, 4(r4)
  stw r7, 0(r5)
  sth r8, 4(r5)
  addi r4, r4, 8
  addi r5, r5, 8
  cmplw r4, r5
  bdnzf lt, 8b
  blr

  /* A loop whose head lies in one window and whose back edge in the next. */
  .org 0x36E8 - 0x34C0
crosswin:
  li r27, 0
  li r28, 0
9:
  addi r27, r27, 1
  rlwimi r28, r27, 4, 0, 27
  xori r29, r28, 0x5555
  subf r30, r29, r28
  neg r31, r30
  cmplwi r27, 4000
  bne 9b
  blr

  /* Floating point, a special-register move and a barrier inside an integer
     loop whose back edge lies in the next window. */
  .org 0x3770 - 0x34C0
fploop:
  mfmsr r3
  ori r3, r3, 0x2000
  mtmsr r3
  lis r4, 0x8010
  lis r5, 0x3F80
  stw r5, 0x1000(r4)
  lfs f1, 0x1000(r4)
  lis r5, 0x3FC0
  stw r5, 0x1004(r4)
  lfs f2, 0x1004(r4)
  li r6, 0
  li r7, 900
10:
  fadds f1, f1, f2
  addi r6, r6, 3
  mflr r8
  sync
  xor r9, r6, r8
  fmuls f3, f1, f2
  cmpw r6, r7
  blt 10b
  stfs f1, 0x1008(r4)
  stfs f3, 0x100C(r4)
  blr

  /* A compare loop with an exit in the middle of its body, across a window
     edge. */
  .org 0x37F0 - 0x34C0
strloop:
  lis r4, 0x8010
  li r10, 0
  li r11, 0
11:
  lbzx r12, r4, r10
  addi r10, r10, 1
  cmpwi r12, 0xFF
  beq 12f
  add r11, r11, r12
  cmpwi r10, 3000
  blt 11b
12:
  stw r11, 0x1010(r4)
  blr

  /* A body without floating point: two scans of one block each, which run
     as loop copies instead of loop functions, the second across a window
     edge, each restarted 60 times from a later word of fill's data. */
  .org 0x3A40 - 0x34C0
scans:
  lis r7, 0x8010
  li r3, 60
  mtctr r3
  li r10, 0
  li r11, 0
13:
  addi r4, r7, 0
14:
  lwzu r5, 4(r4)
  addi r11, r11, 1
  rlwinm r6, r5, 0, 26, 31
  add r10, r10, r6
  cmplwi r6, 60
  blt 14b
  addi r4, r7, 0
15:
  lwzu r5, 4(r4)
  rlwinm r6, r5, 0, 26, 31
  add r10, r10, r6
  addi r11, r11, 1
  cmplwi r6, 56
  blt 15b
  addi r7, r7, 8
  bdnz 13b
  stw r10, 0x1014(r7)
  stw r11, 0x1018(r7)
  blr

  /* A loop copy whose compares stay pending and are read by everything that
     reads CR: a record form (field 0 built, cr7 still pending), mfcr, an
     overflow form that sets SO, a CR operation and a branch on the SO bit
     of a pending field. */
crmix:
  li r3, 0
  li r12, 0
  lis r14, 0x7FFF
  li r15, 0
17:
  cmpwi cr7, r3, 100
  addi r3, r3, 1
  andi. r9, r3, 3
  mfcr r10
  cmplw cr6, r3, r12
  addo r15, r15, r14
  crxor 30, 26, 29
  cmpw cr5, r3, r12
  bso cr5, 18f
18:
  add r12, r12, r10
  cmpwi r3, 3000
  blt 17b
  mfcr r11
  /* The back edge after a label that a forward branch on another pending
     field reaches: the pending compare of cr0 is tested at run time. */
  li r3, 0
  li r16, 0
  li r17, 0
20:
  addi r3, r3, 1
  cmpwi r3, 2000
  rlwinm r18, r3, 0, 29, 31
  cmpwi cr1, r18, 5
  beq cr1, 21f
  addi r16, r16, 1
21:
  add r17, r17, r3
  blt 20b
  b carryhead

  /* Reached from crmix's end: a loop function whose head is a carry writer,
     its carry left in the local CA past a store and a load for the reader
     behind them. */
carryhead:
  lis r4, 0x8010
  li r5, 64
  mtctr r5
  li r28, 5
  li r11, 9
22:
  subfme r27, r28
  stw r20, 188(r4)
  addi r6, r4, 148
  lbzu r18, 4(r6)
  subfze r3, r4
  add r28, r28, r3
  subfze r11, r11
  bdnz 22b
  blr
