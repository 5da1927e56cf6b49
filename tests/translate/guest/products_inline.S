/*
 * Calls of a leaf routine run in place, at their bound: chunk 0 holds
 * 4,096 direct calls of one leaf of the most instructions a call runs in
 * place, which fills chunk 1 from its start; each body of chunk 0 runs as
 * many of the calls in place as its share holds and makes the others.
 * Not meant to run: the translator's output and its compile are what the
 * tests look at.
 */
  .section .init, "ax", @progbits
  .globl _start
_start:
  b _start

  .section .text, "ax", @progbits
  .rept 4096
  bl leaf
  .endr
leaf:
  .rept 319
  addi 3, 3, 1
  .endr
  blr
