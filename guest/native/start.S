/*
 * Start-up of the native-kernel guest program: it only holds the routines
 * the native kernels stand for; the host tests enter each routine directly
 * with pc at its entry and lr at a return address of their choosing. Run on
 * its own it waits here.
 */
  .section .init, "ax", @progbits
  .globl _start
_start:
  b _start
