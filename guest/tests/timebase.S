/*
 * Topic program: time-base reads through the mftb macros. The start-up code
 * reads TBL and TBU in every spelling the macros accept, stores them in the
 * result block and branches to the exit routine.
 */
#include "guest/guest_addresses.h"
#include "guest/gekko_asm.h"

  .section .init, "ax", @progbits
  .globl _start
_start:
  mftb r3
  mftbu r4
  mftb 5, 268
  mftb r31, 269
  li32 r6, GUEST_RESULTS
  stw r3, 8(r6)
  stw r4, 12(r6)
  stw r5, 16(r6)
  stw r31, 20(r6)
  li32 r7, GUEST_RESULTS_DONE
  stw r7, 0(r6)
  li r3, 0
  b exit

  .section .text.at_802969D0, "ax", @progbits
  .globl exit
exit:
  b exit
