/*
 * Reload fixture for framed runs: the start-up code enters a loop that
 * never ends. Each pass runs `again`, a loop of calls into the other chunk
 * whose callee reads and writes r7, set before the loop and read by no code
 * after a call (the write-back of the next call stores it), and `held`,
 * a call through CTR into its own body whose callee calls into the other
 * chunk, where r10 is written, and returns to the call's return address,
 * which reads r10; then a loop without calls, where budget stops come.
 * Both callees in the other chunk keep r1 as they found it through a frame
 * of their own.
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
loop:
  addi r20, r20, 1
  bl again
  add r21, r21, r3
  lis r12, held@ha
  addi r12, r12, held@l
  lis r4, held_ptr@ha
  stw r12, held_ptr@l(r4)
  lwz r12, held_ptr@l(r4)
  mtctr r12
  mr r10, r20
  bctrl
  add r21, r21, r10
  lis r4, 0xCC00
  lwz r5, 0x6400(r4)
  add r21, r21, r5
  /* A loop without calls, where the budget runs out. */
  li r6, 300
3:
  addi r6, r6, -1
  cmpwi r6, 9
  beq 4f
4:
  cmpwi r6, 0
  bne 3b
  b loop

/* r7 counted to 3 in a loop without calls that holds a loop of its own
   (neither a loop function nor a loop copy; its writes are not stored at
   once), then forty calls that add one each: r7 is 43 after them. */
again:
  mflr r9
  li r7, 0
  li r8, 3
5:
  addi r7, r7, 1
6:
  cmpwi r8, 9
  beq 6b
  addi r8, r8, -1
  cmpwi r8, 0
  bne 5b
  li r8, 40
2:
  bl bump7
  addi r8, r8, -1
  cmpwi r8, 0
  bne 2b
  mr r3, r8
  mtlr r9
  blr

/* Entered through CTR: r10 plus 100 from the other chunk. */
held:
  mflr r11
  bl bump10
  mtlr r11
  blr

  .section .text1, "ax", @progbits
bump7:
  stwu r1, -16(r1)
  stw r7, 8(r1)
  lwz r7, 8(r1)
  addi r7, r7, 1
  addi r1, r1, 16
  blr

bump10:
  stwu r1, -32(r1)
  addi r10, r10, 100
  addi r1, r1, 32
  blr

  .data
held_ptr:
  .long 0
