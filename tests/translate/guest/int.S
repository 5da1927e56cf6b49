/*
 * Integer-template fixture: stub i at 0x80004000 + 8 * i is one instruction
 * followed by blr. Inputs in r3, r4 (and r5, CR, XER), the result in r5. The
 * order is that of the table in int_test.cpp.
 */
  .section .init, "ax", @progbits
  .globl _start
_start:
  blr

  .text
  .org 0x4000 - 0x34C0
  divw r5, r3, r4;          blr  /* 0 */
  divwu r5, r3, r4;         blr
  mulhw r5, r3, r4;         blr
  mulhwu r5, r3, r4;        blr
  srawi r5, r3, 2;          blr
  sraw r5, r3, r4;          blr  /* 5 */
  slw r5, r3, r4;           blr
  srw r5, r3, r4;           blr
  addic r5, r3, -1;         blr
  subfic r5, r3, 0;         blr
  adde r5, r3, r4;          blr  /* 10 */
  cntlzw r5, r3;            blr
  addic. r5, r3, 1;         blr
  cmplwi cr7, r3, 0;        blr
  cmpwi cr7, r3, 0;         blr
  cmpw r3, r4;              blr  /* 15 */
  rlwimi r5, r3, 8, 16, 23; blr
  rlwinm r5, r3, 0, 28, 3;  blr
  rlwinm r5, r3, 31, 1, 29; blr
  subfc r5, r3, r4;         blr
  addme r5, r3;             blr  /* 20 */
  subfme r5, r3;            blr
  subfze r5, r3;            blr
  addze r5, r3;             blr
  neg r5, r3;               blr
  andi. r5, r3, 0x8001;     blr  /* 25 */
  extsb r5, r3;             blr
  extsh. r5, r3;            blr
  mtcrf 0x81, r3;           blr
  mcrf cr2, cr7;            blr
  crxor 6, 6, 6;            blr  /* 30 */
  creqv 9, 9, 9;            blr
  cror 3, 1, 2;             blr
  crnor 0, 4, 4;            blr
  addo. r5, r3, r4;         blr
  mulli r5, r3, -3;         blr  /* 35 */
  subfe r5, r3, r4;         blr
  rlwnm r5, r3, r4, 0, 31;  blr
  nand r5, r3, r4;          blr
  srawi r5, r3, 0;          blr
  add. r5, r3, r4;          blr  /* 40 */
  addic r5, r3, -24;        blr
  orc r5, r3, r4;           blr
  eqv r5, r3, r4;           blr
  mfcr r5;                  blr
  addis r5, 0, -1;          blr  /* 45 */
  addi r5, 0, 5;            blr
  mullw r5, r3, r4;         blr
  subf. r5, r3, r4;         blr
  xoris r5, r3, 0x8000;     blr
  andis. r5, r3, 0x8000;    blr  /* 50 */
  rlwimi. r5, r3, 0, 0, 31; blr
  cntlzw. r5, r3;           blr
  /* 53: a carry chain: each adde takes CA from the one before it */
  addc r5, r3, r4; adde r5, r5, r4; adde r5, r5, r4; adde r5, r5, r4; adde r5, r5, r4; blr
  /* 56 (the chain above takes three stubs' room): a carry taken across an
     overflow form, which changes XER meanwhile */
  addc r5, r3, r4; addo r6, r4, r4; adde. r5, r5, r4; blr
  /* 58: a carry and a compare held in the locals across a slow-path load
     (r7 outside RAM), whose write-back must give the record both */
  addc r5, r3, r4; cmpw cr7, r3, r4; lwz r6, 0(r7); adde r5, r5, r4; blr; nop
  /* 61: no CR or XER write of its own: what the slow path's routine puts
     into XER and CR stays in the record, and mfxer reads it */
  lwz r6, 0(r7); mfxer r5; blr; nop
