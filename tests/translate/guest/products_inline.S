/*
 * Calls of a leaf routine run in place, at their bound: 256 direct calls
 * in chunk 0 of one leaf of the most instructions a call runs in place,
 * which fills chunk 1 from its start; the body of chunk 0 runs one of the
 * calls in place (its share holds one) and makes the others. Not meant to
 * run: the translator's output and its compile are what the tests look at
 * (tests/translate/products_test.cpp fills whole chunks the same way).
 */
  .section .init, "ax", @progbits
  .globl _start
_start:
  b _start

  .section .text, "ax", @progbits
  .rept 256
  bl leaf
  .endr

  .section .text1, "ax", @progbits
leaf:
  .rept 319
  addi 3, 3, 1
  .endr
  blr
