/*
 * Counted loops fixture: loops closed by bdnz whose accesses step through
 * memory by a constant every pass, run from the start-up code to `done`:
 * arrays that end exactly at the end of RAM and start exactly at its start
 * (up and down), scans one pass past either end (their last access takes
 * the slow path outside RAM), CTR 0 on entry with an exit in the
 * middle, a pass that stores into what the next pass loads, a loop on
 * floating-point locals, a short byte scan and a loop with a join inside
 * whose second base advances on one way only. Most of them run thousands
 * of passes, so that the budget stops them inside at every quantum.
 * The tests translate it with loop functions and loop copies and with
 * neither and compare every stop.
 */
  .section .init, "ax", @progbits
  .globl _start
_start:
  lis r1, 0x8010
  bl fillend
  bl sumend
  bl sumpast
  bl ctrzero
  bl down
  bl downpast
  bl recur
  bl fpend
  bl bytes
  bl joins
  nop
done:
  b done

  .text
  /* 3000 words up to the last word of RAM (0x817FFFFC). */
fillend:
  lis r4, 0x8180
  addi r4, r4, -12004
  li r5, 3000
  mtctr r5
  li r6, 7
1:
  mullw r7, r6, r6
  addi r6, r6, 13
  xor r7, r7, r6
  stwu r7, 4(r4)
  rlwinm r8, r7, 3, 0, 31
  add r9, r9, r8
  bdnz 1b
  blr

  /* Reads them back, a word and a halfword inside it each pass, once up to
     the last word and once one pass more, whose last reads 0x81800000, past
     the end of RAM: the same loop, entered with CTR 3000 and 3001. */
sumend:
  li r5, 3000
  b 3f
sumpast:
  li r5, 3001
3:
  lis r4, 0x8180
  addi r4, r4, -12004
  mtctr r5
  li r3, 0
2:
  lwzu r6, 4(r4)
  add r3, r3, r6
  rlwinm r7, r6, 29, 3, 31
  subfc r3, r7, r3
  lhz r8, 2(r4)
  xor r3, r3, r8
  bdnz 2b
  blr

  /* CTR 0: 2^32 passes, left after 700 by the exit in the middle. */
ctrzero:
  lis r4, 0x8010
  li r5, 0
  mtctr r5
  li r3, 0
  li r10, 0
4:
  lwzu r6, 4(r4)
  add r3, r3, r6
  addi r10, r10, 1
  cmpwi r10, 700
  beq 5f
  xor r3, r3, r10
  bdnz 4b
5:
  mfctr r11
  blr

  /* Down to the first word of RAM (0x80000000), 2000 stores. */
down:
  lis r4, 0x8000
  addi r4, r4, 8000
  li r5, 2000
  mtctr r5
  li r6, 3
6:
  mullw r7, r6, r6
  addi r6, r6, 5
  rlwinm r7, r7, 7, 0, 31
  xor r7, r7, r6
  stwu r7, -4(r4)
  add r13, r13, r7
  bdnz 6b
  blr

  /* Reads them down, one pass past the start (0x7FFFFFFC). */
downpast:
  lis r4, 0x8000
  addi r4, r4, 8000
  li r5, 2001
  mtctr r5
  li r3, 0
7:
  lwzu r6, -4(r4)
  add r3, r3, r6
  rlwinm r3, r3, 1, 0, 31
  lbz r8, 3(r4)
  add r3, r3, r8
  addi r14, r14, 1
  bdnz 7b
  blr

  /* Each pass stores the next word, which the next pass loads, and a
     byte into the word it loaded (kept inside one body: a loop across a
     body's end gets no copy). */
  .balign 64
recur:
  lis r4, 0x8010
  addi r4, r4, 0x2000
  li r5, 1
  stw r5, 0(r4)
  li r5, 1500
  mtctr r5
8:
  lwz r6, 0(r4)
  addi r6, r6, 3
  mullw r7, r6, r6
  stw r7, 4(r4)
  stb r6, 1(r4)
  addi r4, r4, 4
  bdnz 8b
  blr

  /* Floating point on locals: 2000 single stores up to the last word of
     RAM, each read back. */
fpend:
  mfmsr r3
  ori r3, r3, 0x2000
  mtmsr r3
  lis r6, 0x8010
  lis r5, 0x3F80
  stw r5, 0x1800(r6)
  lfs f1, 0x1800(r6)
  lis r5, 0x3FC0
  stw r5, 0x1804(r6)
  lfs f2, 0x1804(r6)
  lis r4, 0x8180
  addi r4, r4, -8004
  li r5, 2000
  mtctr r5
9:
  fadds f1, f1, f2
  stfsu f1, 4(r4)
  lfs f3, 0(r4)
  fmuls f3, f3, f2
  bdnz 9b
  stfs f1, 0x1808(r6)
  stfs f3, 0x180C(r6)
  blr

  /* The last 1000 bytes of RAM, a short loop. */
bytes:
  lis r4, 0x8180
  addi r4, r4, -1001
  li r5, 1000
  mtctr r5
  li r12, 0
10:
  lbzu r6, 1(r4)
  add r12, r12, r6
  bdnz 10b
  blr

  /* A join inside the loop: r4 advances every pass, r5 on one way only. */
joins:
  lis r4, 0x8010
  lis r5, 0x8010
  addi r5, r5, 0x4000
  li r3, 900
  mtctr r3
  li r10, 0
11:
  lwzu r6, 4(r4)
  andi. r7, r6, 1
  beq 12f
  lwz r8, 0(r5)
  addi r5, r5, 4
  add r10, r10, r8
12:
  add r10, r10, r6
  bdnz 11b
  blr
