/*
 * Link fixture for framed runs: the start-up code enters a loop in chunk 0
 * that never ends. Each pass calls routines in chunk 1 (a leaf, a recursive
 * routine that calls back into chunk 0, one reached through CTR) and jumps
 * through CTR into chunk 1 and back; now and then it reads a device
 * register (the fence), makes a system call, returns from an interrupt
 * (rfi) to the next instruction, hands an instruction to the fallback hook
 * (dcbst; the test's hook runs translated code itself, as a native kernel
 * does, and asks for a redispatch), switches interrupts off and on again,
 * calls routines at addresses the frame runner acts on, at the replaced
 * disc read and next to it (in the replaced address's block), recurses
 * 70 levels through both chunks, recurses 20 to 76 levels through two
 * bodies of chunk 0 (calls inside the chunk made as nested host calls,
 * past their bound in some passes) with calls to lib_events on the way,
 * calls compiled C (guest/links_c.c), and calls two leaves that write a
 * register main keeps live across the calls on one path only.
 * Calls across chunks run as nested host calls while the chunk run may
 * link, so the device read, the system call, the rfi, the dcbst and the
 * switched-off interrupts come once more from a routine two such calls
 * deep (events0, called from lib_events in chunk 1), together with a
 * write-gather store, and the recursion goes past the bound of the
 * nesting.
 */
  .section .init, "ax", @progbits
  .globl _start
_start:
  lis r1, 0x8010
  bl main
spin:
  b spin

  .text
main:
  li r20, 0
  li r21, 0
  li r22, 0
  li r23, 0
loop:
  addi r20, r20, 1
  mr r3, r20
  bl lib_leaf
  add r21, r21, r3
  mr r3, r20
  bl lib_keep
  add r21, r21, r3
  add r21, r21, r22
  addi r22, r22, 1
  mr r3, r21
  bl keep_near
  add r21, r21, r23
  xor r23, r23, r20
  andi. r3, r20, 7
  bl lib_fib
  add r21, r21, r3
  lis r12, lib_ctr@ha
  addi r12, r12, lib_ctr@l
  mtctr r12
  mr r3, r21
  bctrl
  add r21, r21, r3
  lis r12, lib_jump@ha
  addi r12, r12, lib_jump@l
  mtctr r12
  bctr
back:
  andi. r0, r20, 31
  bne 1f
  lis r4, 0xCC00
  ori r4, r4, 0x6400
  lwz r5, 0(r4)
  add r21, r21, r5
1:
  andi. r0, r20, 63
  bne 2f
  sc
2:
  andi. r0, r20, 63
  cmpwi r0, 33
  bne 7f
  lis r12, 7f@ha
  addi r12, r12, 7f@l
  mtsrr0 r12
  mfmsr r6
  mtsrr1 r6
  rfi
7:
  andi. r0, r20, 127
  cmpwi r0, 5
  bne 3f
  dcbst 0, r1
3:
  andi. r0, r20, 255
  cmpwi r0, 9
  bne 4f
  mfmsr r6
  xori r6, r6, 0x8000
  mtmsr r6
  li r3, 40
  bl lib_fib
  mfmsr r6
  ori r6, r6, 0x8000
  mtmsr r6
4:
  andi. r0, r20, 511
  cmpwi r0, 17
  bne 5f
  li r3, 70
  bl deep
5:
  andi. r0, r20, 15
  cmpwi r0, 3
  bne 6f
  mr r3, r21
  bl acting_leaf
  add r21, r21, r3
  bl replaced_read
  add r21, r21, r3
  bl next_to_replaced
  add r21, r21, r3
6:
  andi. r0, r20, 7
  cmpwi r0, 6
  bne 8f
  mr r3, r20
  bl c_work
  add r21, r21, r3
8:
  andi. r0, r20, 3
  cmpwi r0, 2
  bne 9f
  rlwinm r3, r20, 1, 26, 28
  addi r3, r3, 20
  bl inner
  add r21, r21, r3
9:
  mr r3, r20
  bl ctr_keep
  add r21, r21, r3
  mr r3, r20
  bl lib_events
  add r21, r21, r3
  stw r21, 0(r1)
  b loop

/* ctr_keep calls ctr_inner, in the same body, through CTR; ctr_inner calls
   lib_bump in chunk 1, which writes r24, and returns in place to the
   return address after the call through CTR, which reads r24. */
ctr_keep:
  mflr r0
  stw r0, 4(r1)
  stwu r1, -16(r1)
  lis r12, ctr_inner@ha
  addi r12, r12, ctr_inner@l
  mtctr r12
  bctrl
  add r3, r3, r24
  addi r1, r1, 16
  lwz r0, 4(r1)
  mtlr r0
  blr
ctr_inner:
  mflr r0
  stw r0, 4(r1)
  stwu r1, -16(r1)
  bl lib_bump
  addi r3, r3, 1
  addi r1, r1, 16
  lwz r0, 4(r1)
  mtlr r0
  blr

/* Called from lib_events in chunk 1, so two calls across chunks deep: now
   and then a device read, a system call, an rfi to the next instruction,
   a dcbst for the fallback hook, a write-gather store (the test's pipe
   raises an interrupt cause, without the fence), or interrupts switched
   off for the return (lib_events switches them on again). */
events0:
  andi. r0, r3, 31
  cmpwi r0, 13
  bne 1f
  lis r4, 0xCC00
  ori r4, r4, 0x6404
  lwz r5, 0(r4)
  add r3, r3, r5
1:
  andi. r0, r3, 63
  cmpwi r0, 21
  bne 2f
  sc
2:
  andi. r0, r3, 63
  cmpwi r0, 45
  bne 3f
  lis r12, 3f@ha
  addi r12, r12, 3f@l
  mtsrr0 r12
  mfmsr r6
  mtsrr1 r6
  rfi
3:
  andi. r0, r3, 127
  cmpwi r0, 77
  bne 4f
  dcbst 0, r1
4:
  andi. r0, r3, 127
  cmpwi r0, 100
  bne 6f
  lis r4, 0xCC00
  ori r4, r4, 0x8000
  li r5, 0x61
  stb r5, 0(r4)
6:
  andi. r0, r3, 255
  cmpwi r0, 99
  bne 5f
  mfmsr r6
  xori r6, r6, 0x8000
  mtmsr r6
5:
  addi r3, r3, 11
  blr

/* Called back from chunk 1: r3 + r4 * 3. */
helper0:
  mulli r4, r4, 3
  add r3, r3, r4
  blr

/* deep(n): n == 0 ? 0 : 1 + deep_far(n - 1), the two halves in two chunks. */
deep:
  cmpwi r3, 0
  beqlr
  mflr r0
  stw r0, 4(r1)
  stwu r1, -16(r1)
  addi r3, r3, -1
  bl deep_far
  addi r3, r3, 1
  addi r1, r1, 16
  lwz r0, 4(r1)
  mtlr r0
  blr

/* inner(n) = n == 0 ? 0 : inner_far(n - 1) + 5; inner_far lies in another
   body of chunk 0, calls lib_events at every eighth level and inner back. */
inner:
  cmpwi r3, 0
  beqlr
  mflr r0
  stw r0, 4(r1)
  stwu r1, -16(r1)
  addi r3, r3, -1
  bl inner_far
  addi r3, r3, 5
  addi r1, r1, 16
  lwz r0, 4(r1)
  mtlr r0
  blr

  .org 0x800
inner_far:
  cmpwi r3, 0
  beqlr
  mflr r0
  stw r0, 4(r1)
  stwu r1, -16(r1)
  stw r31, 8(r1)
  mr r31, r3
  andi. r0, r3, 7
  bne 1f
  add r3, r3, r21
  bl lib_events
  add r21, r21, r3
1:
  addi r3, r31, -1
  bl inner
  xori r3, r3, 3
  lwz r31, 8(r1)
  addi r1, r1, 16
  lwz r0, 4(r1)
  mtlr r0
  blr

/* Like lib_keep, in another body of chunk 0: r23 += 7 in every fourth pass. */
keep_near:
  andi. r4, r3, 3
  addi r4, r4, 2
  mtctr r4
1:
  xori r3, r3, 0x15
  bdnz 1b
  andi. r0, r3, 3
  cmpwi r0, 2
  bne 2f
  addi r23, r23, 7
2:
  blr

  .section .text1, "ax", @progbits
lib_leaf:
  addi r3, r3, 7
  xori r3, r3, 0x33
  blr

/* fib(n) with the sum step done by helper0 in chunk 0. */
lib_fib:
  cmpwi r3, 2
  bltlr
  cmpwi r3, 9
  blt 1f
  li r3, 9
1:
  mflr r0
  stw r0, 4(r1)
  stwu r1, -16(r1)
  stw r31, 8(r1)
  stw r30, 12(r1)
  mr r31, r3
  addi r3, r3, -1
  bl lib_fib
  mr r30, r3
  addi r3, r31, -2
  bl lib_fib
  mr r4, r30
  bl helper0
  lwz r30, 12(r1)
  lwz r31, 8(r1)
  addi r1, r1, 16
  lwz r0, 4(r1)
  mtlr r0
  blr

/* A leaf with a loop (budget stops inside it) that writes r22, which its
   caller keeps live across the call, in one pass of four: main's locals
   stay across the call but for r22 and what the leaf writes on every
   path. */
lib_keep:
  andi. r4, r3, 7
  addi r4, r4, 1
  mtctr r4
1:
  addi r3, r3, 3
  bdnz 1b
  andi. r0, r3, 3
  cmpwi r0, 1
  bne 2f
  addi r22, r22, 100
2:
  blr

lib_bump:
  addi r24, r24, 9
  blr

lib_ctr:
  rlwinm r3, r3, 5, 0, 31
  xori r3, r3, 0x5A
  blr

lib_jump:
  addi r21, r21, 3
  b back

lib_events:
  mflr r0
  stw r0, 4(r1)
  stwu r1, -16(r1)
  addi r3, r3, 1
  bl events0
  mfmsr r6
  ori r6, r6, 0x8000
  mtmsr r6
  addi r1, r1, 16
  lwz r0, 4(r1)
  mtlr r0
  blr

deep_far:
  cmpwi r3, 0
  beqlr
  mflr r0
  stw r0, 4(r1)
  stwu r1, -16(r1)
  addi r3, r3, -1
  bl deep
  addi r3, r3, 2
  addi r1, r1, 16
  lwz r0, 4(r1)
  mtlr r0
  blr

  .section .acting, "ax", @progbits
acting_leaf:
  addi r3, r3, 1
  blr

  .section .replaced, "ax", @progbits
/* The test's replacement table takes this address (and returns to LR). */
replaced_read:
  li r3, 99
  blr
  nop
  nop
next_to_replaced:
  addi r3, r3, 5
  blr
