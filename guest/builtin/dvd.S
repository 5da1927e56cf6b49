/*
 * Disc read and wait (r3 command block, r4 destination, r5 length, r6 disc
 * offset, r7 callback): marks the game's disc flag busy, calls the SDK's
 * asynchronous read through the count register, then waits with external
 * interrupts enabled until the callback has cleared the flag. Returns the
 * read's result (1 queued, 0 refused); a refused read returns at once.
 */
#include "guest/guest_addresses.h"
#include "guest/gekko_asm.h"

  .section .text.at_802B7000, "ax", @progbits
  .globl dvd_read_and_wait
dvd_read_and_wait:
  mflr r0
  stw r0, 4(r1)
  stwu r1, -16(r1)
  mfmsr r8
  ori r8, r8, 0x8000          /* MSR.EE: the callback may run */
  mtmsr r8
  li r8, 1
  stw r8, -GUEST_DVD_CALLBACK_FLAG_BACK(r13)
  li32 r12, GUEST_SDK_DVD_READ
  mtctr r12
  bctrl
  stw r3, 8(r1)
  cmpwi r3, 0
  beq 2f
1:
  lwz r8, -GUEST_DVD_CALLBACK_FLAG_BACK(r13)
  cmpwi r8, 0
  bne 1b
2:
  lwz r3, 8(r1)
  addi r1, r1, 16
  lwz r0, 4(r1)
  mtlr r0
  blr
