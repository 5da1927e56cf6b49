/*
 * Table switches whose products the translator must not follow: one full
 * chunk (16 KiB) of switches as the compiler lays them out, in four
 * quarters of 4 KiB; every switch of a quarter goes through one table of
 * 1,024 entries naming each slot of that quarter, so each body holds some
 * 28 switches with 256 in-place targets apiece. Not meant to run.
 */
  .section .init, "ax", @progbits
  .globl _start
_start:
  b _start

  .macro quarter table
  .rept 113
  lis r8, \table@ha
  addi r8, r8, \table@l
  cmplwi r3, 1023
  bgt 1f
  slwi r10, r3, 2
  lwzx r10, r8, r10
  mtctr r10
  bctr
1:
  nop
  .endr
  .rept 7
  nop
  .endr
  .endm

  .macro entries from
  .set k, 0
  .rept 1024
  .long \from + 4 * k
  .set k, k + 1
  .endr
  .endm

  .section .text, "ax", @progbits
q0:
  quarter t0
q1:
  quarter t1
q2:
  quarter t2
q3:
  quarter t3

  .section .data, "aw", @progbits
t0:
  entries q0
t1:
  entries q1
t2:
  entries q2
t3:
  entries q3
