/*
 * Calls of a leaf routine run in place, at their bound: 256 direct calls
 * in chunk 0 of one leaf of the most instructions a call runs in place;
 * the body of chunk 0 runs one of the calls in place (its share holds one)
 * and makes the others. The leaf ends on the last slot of chunk 1 and
 * chunk 2 holds code, so the way past the leaf's end is a leave into
 * another chunk's code, which its inlined form must not name. Not meant
 * to run: the translator's output and its compile are what the tests look
 * at (tests/translate/products_test.cpp fills whole chunks with calls).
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

  .section .text2, "ax", @progbits
  b .
