/*
 * Start-up code of the built-in guest program, at the entry point.
 * Sets the stack and the small-data anchors, clears the GQRs, enables
 * floating point, clears the uninitialised data through the memory fill,
 * calls main(0, 0) and branches to the exit routine with main's result.
 */
#include "guest/guest_addresses.h"
#include "guest/gekko_asm.h"

  .section .init, "ax", @progbits
  .globl _start
_start:
  /* Stack: 8 bytes below the top, with a null back chain. */
  li32 r1, __stack_top
  subi r1, r1, 8
  li r0, 0
  stw r0, 0(r1)

  /* Small-data anchors. */
  li32 r2, _SDA2_BASE_
  li32 r13, _SDA_BASE_

  /* GQR0-GQR7 (SPR 912-919) to zero: single-precision floats, no scaling. */
  mtspr 912, r0
  mtspr 913, r0
  mtspr 914, r0
  mtspr 915, r0
  mtspr 916, r0
  mtspr 917, r0
  mtspr 918, r0
  mtspr 919, r0

  /* MSR.FP on. */
  mfmsr r3
  ori r3, r3, 0x2000
  mtmsr r3
  isync

  /* memset(__bss_start, 0, __bss_end - __bss_start) */
  li32 r3, __bss_start
  li r4, 0
  li32 r5, __bss_end
  subf r5, r3, r5
  bl memset

  /* main(0, 0) */
  li r3, 0
  li r4, 0
  bl main

  /* exit(main's result) */
  b exit
