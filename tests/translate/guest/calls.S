/*
 * Call fixture: the start-up code runs a recursive routine whose calls and
 * returns stay inside one region body, calls into a routine more than eight
 * windows away (its return crosses region bodies), a routine in chunk 1 (a
 * return that leaves the chunk), a routine called through CTR (bctrl) and
 * one called through LR (blrl), a helper called directly, through CTR,
 * by a tail call through CTR and by a tail call with b, and a recursion
 * whose two halves lie in two region bodies of chunk 0, 20 to 76 calls deep
 * (so past the bound of nested host calls in some passes), each from a
 * loop, then spins at `done`. The helper's return goes back in place only
 * to the calls whose flow reaches it. Two continuations read a register of
 * their own (r27 after the call through CTR, r26 after the tail call through
 * CTR; both set by the start-up code and written by nothing in chunk 0), so
 * a return taken in place to a continuation whose registers the helper's
 * entry did not load shows in the trace. A leaf in another body writes r25
 * on one path only, after the caller set r24 and r25 and before it adds
 * them: a call that came back without reloading a register its callee wrote
 * shows in the trace too.
 * The tests translate it with and without region bodies and compare every
 * stop.
 */
  .section .init, "ax", @progbits
  .globl _start
_start:
  lis r1, 0x8010
  li r27, 3
  li r26, 5
  bl calls_main
  nop
  nop
  nop
  nop
  nop
  nop
  nop
  nop
  .org 0x30
done:
  b done

  .text
/* fib(r3) = r3 < 2 ? r3 : fib(r3 - 1) + fib(r3 - 2), with a stack frame. */
fib:
  cmpwi r3, 2
  bltlr
  mflr r0
  stw r0, 4(r1)
  stwu r1, -16(r1)
  stw r31, 8(r1)
  stw r30, 12(r1)
  mr r31, r3
  addi r3, r3, -1
  bl fib
  mr r30, r3
  addi r3, r31, -2
  bl fib
  add r3, r3, r30
  lwz r30, 12(r1)
  lwz r31, 8(r1)
  addi r1, r1, 16
  lwz r0, 4(r1)
  mtlr r0
  blr

/* rec_near(n) = n == 0 ? 0 : rec_far(n - 1) + 5; rec_far lies in another
   body of chunk 0 and calls rec_near back. */
rec_near:
  cmpwi r3, 0
  beqlr
  mflr r0
  stw r0, 4(r1)
  stwu r1, -16(r1)
  addi r3, r3, -1
  bl rec_far
  addi r3, r3, 5
  addi r1, r1, 16
  lwz r0, 4(r1)
  mtlr r0
  blr

/* A leaf called through CTR and one called through LR. */
leaf_ctr:
  rlwinm r3, r3, 3, 0, 31
  xori r3, r3, 0x55
  blr
leaf_lr:
  addi r3, r3, 7
  blr

/* Two routines that end in a tail call of the helper, and the helper. */
tail_ctr:
  lis r12, helper@ha
  addi r12, r12, helper@l
  mtctr r12
  bctr
tail_b:
  addi r3, r3, 9
  b helper
helper:
  xori r3, r3, 0x5A
  rlwinm r3, r3, 5, 0, 31
  blr

calls_main:
  mflr r0
  stw r0, 4(r1)
  stwu r1, -32(r1)
  stw r29, 20(r1)
  stw r28, 24(r1)
  li r29, 0
  li r28, 24
1:
  li r3, 11
  bl fib
  add r29, r29, r3
  mr r3, r29
  bl far_away
  add r29, r29, r3
  mr r3, r29
  bl chunk1_routine
  add r29, r29, r3
  lis r12, leaf_ctr@ha
  addi r12, r12, leaf_ctr@l
  mtctr r12
  mr r3, r29
  bctrl
  add r29, r29, r3
  lis r12, leaf_lr@ha
  addi r12, r12, leaf_lr@l
  mtlr r12
  mr r3, r29
  blrl
  add r29, r29, r3
  mr r3, r29
  bl helper
  add r29, r29, r3
  lis r12, helper@ha
  addi r12, r12, helper@l
  mtctr r12
  mr r3, r29
  bctrl
  add r29, r29, r3
  add r29, r29, r27
  mr r3, r29
  bl tail_ctr
  add r29, r29, r3
  add r29, r29, r26
  mr r3, r29
  bl tail_b
  add r29, r29, r3
  rlwinm r3, r28, 3, 26, 28
  addi r3, r3, 20
  bl rec_near
  add r29, r29, r3
  li r25, 1
  li r24, 2
  mr r3, r28
  bl leaf_far
  add r29, r29, r3
  add r29, r29, r25
  add r29, r29, r24
  addic. r28, r28, -1
  bne 1b
  mr r3, r29
  lwz r28, 24(r1)
  lwz r29, 20(r1)
  addi r1, r1, 32
  lwz r0, 4(r1)
  mtlr r0
  blr

  /* More than eight windows on: another region body of chunk 0. */
  .org 0x800
far_away:
  mflr r0
  stw r0, 4(r1)
  stwu r1, -16(r1)
  mulli r3, r3, 5
  bl fib_small
  addi r1, r1, 16
  lwz r0, 4(r1)
  mtlr r0
  blr
fib_small:
  addi r3, r3, 3
  blr
rec_far:
  cmpwi r3, 0
  beqlr
  mflr r0
  stw r0, 4(r1)
  stwu r1, -16(r1)
  mulli r3, r3, 1
  addi r3, r3, -1
  bl rec_near
  xori r3, r3, 3
  addi r1, r1, 16
  lwz r0, 4(r1)
  mtlr r0
  blr

/* A leaf in another body that writes r25 on one of its paths: the caller
   keeps r24 and r25 in locals across the call, which reloads only what the
   leaf may write. */
leaf_far:
  cmpwi r3, 12
  blt 1f
  li r25, 9
1:
  addi r3, r3, 1
  blr

  .section .text1, "ax", @progbits
chunk1_routine:
  addi r3, r3, 1
  slwi r4, r3, 2
  xor r3, r3, r4
  blr
