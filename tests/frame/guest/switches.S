/*
 * Switch fixture for framed runs: the start-up code enters a loop that
 * never ends. Each pass runs a byte-code machine over a compiled switch
 * (guest/switches_c.c) and `steps`, a switch whose table names a case in
 * front of its bctr (a backward target) and one two windows further on;
 * now and then it reads a device register (the fence), and runs the
 * machine with interrupts switched off, where no link is granted. It also
 * calls `scan` through CTR, whose loop returns from inside itself, and
 * reads r14 after that call: r14 is set once at start-up and written
 * nowhere else. Before each run of `steps` the loop rewrites the entry of
 * `times` in its table, in turn: the case itself, the case with the low
 * bits set, the code between two cases, and the slot just past the last
 * case of the window that holds them (code between cases of a body of more
 * windows). The fixture also runs translated with one window per body (no
 * loop copies, no returns in place) as the reference of the regions.
 */
  .section .init, "ax", @progbits
  .globl _start
_start:
  lis r1, 0x8010
  li r14, 0x2B
  bl main
spin:
  b spin

  .text
main:
  li r20, 0
  li r21, 0
loop:
  addi r20, r20, 1
  mr r3, r20
  bl c_work
  add r21, r21, r3
  rlwinm r4, r20, 2, 28, 29
  lis r5, times_entries@ha
  addi r5, r5, times_entries@l
  lwzx r4, r5, r4
  lis r5, steps_table@ha
  addi r5, r5, steps_table@l
  stw r4, 4(r5)
  mr r3, r20
  bl steps
  add r21, r21, r3
  mr r3, r20
  lis r12, scan@ha
  addi r12, r12, scan@l
  mtctr r12
  bctrl
  add r21, r21, r3
  add r21, r21, r14
  add r21, r21, r6
  andi. r0, r20, 15
  bne 1f
  lis r4, 0xCC00
  ori r4, r4, 0x6400
  lwz r5, 0(r4)
  add r21, r21, r5
1:
  andi. r0, r20, 31
  cmpwi r0, 7
  bne 2f
  mfmsr r6
  xori r6, r6, 0x8000
  mtmsr r6
  mr r3, r21
  bl c_work
  add r21, r21, r3
  mfmsr r6
  ori r6, r6, 0x8000
  mtmsr r6
2:
  b loop

/* Up to forty steps of 3 on r3, leaving from inside the loop at the
   first multiple of 64 (budget stops fall inside the loop), with r6 set
   before the loop and read after the call. */
scan:
  li r5, 40
  addi r6, r3, 5
1:
  addi r3, r3, 3
  andi. r0, r3, 63
  beqlr
  addic. r5, r5, -1
  bne 1b
  blr

/* Six cases picked by bits 2-3 of r3; each goes back to `back`, which
   counts down r5 and returns at 0. */
steps:
  li r5, 6
  b pick
back:
  addi r3, r3, 13
  addic. r5, r5, -1
  beqlr
pick:
  lis r8, steps_table@ha
  addi r8, r8, steps_table@l
  rlwinm r6, r3, 30, 30, 31
  cmplwi r6, 3
  bgt far
  slwi r10, r6, 2
  lwzx r10, r8, r10
  add r10, r10, r8
  mtctr r10
  bctr
times:
  mulli r3, r3, 5
  b back
flip:
  xori r3, r3, 0x55AA
  b back
  .rept 64
  nop
  .endr
far:
  srwi r3, r3, 1
  addi r3, r3, 1
  b back

  .section .rodata, "a", @progbits
  .align 2
steps_table:
  .long back - steps_table
  .long times - steps_table
  .long flip - steps_table
  .long far - steps_table
times_entries:
  .long times - steps_table
  .long times + 2 - steps_table
  .long back + 4 - steps_table
  .long flip + 4 - steps_table
