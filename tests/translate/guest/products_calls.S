/*
 * Calls and returns whose products the translator must not follow: three
 * full chunks (16 KiB each), each a different way to put many link-set
 * members under many returns. Not meant to run: the translator's output
 * and its compile are what the tests look at.
 *   chunk 0: 2,048 calls through CTR, each followed by a return, so every
 *            member may come back at every return;
 *   chunk 1: 2,048 direct calls of one routine whose flow passes 2,048
 *            conditional returns, so every member is in every set again;
 *   chunk 2: 256 calls through CTR (the most a set may hold) among
 *            returns, then returns only: every set at its bound.
 */
  .section .init, "ax", @progbits
  .globl _start
_start:
  b _start

  .section .text, "ax", @progbits
  .rept 2048
  bctrl
  blr
  .endr

  .rept 2048
  bl chain
  .endr
chain:
  .rept 2048
  beqlr
  .endr

  .rept 256
  bctrl
  blr
  .endr
  .rept 3584
  blr
  .endr
