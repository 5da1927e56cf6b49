/*
 * Call-through-CTR fixture for framed runs: the start-up code enters a
 * loop that never ends, each pass running the compiled C of
 * guest/ctrcalls_c.c (merge sorts whose comparator is called through a
 * pointer, and a recursion through a pointer deeper than the nesting
 * bound).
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
  mr r3, r20
  bl c_work
  add r21, r21, r3
  b loop
