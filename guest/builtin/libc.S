/*
 * The small standard library of the guest programs: the memory fill and
 * exit at their fixed addresses, and memcpy in the text range.
 * All three are leaves and use no stack.
 */
#include "guest/guest_addresses.h"
#include "guest/gekko_asm.h"

/* void* memset(void* dst r3, int byte r4, size_t count r5); returns dst. */
  .section .text.at_80297F28, "ax", @progbits
  .globl memset
memset:
  cmplwi r5, 0
  beqlr
  mtctr r5
  subi r6, r3, 1
1:
  stbu r4, 1(r6)
  bdnz 1b
  blr

/* void exit(int code r3): records the code in the result block and stays. */
  .section .text.at_802969D0, "ax", @progbits
  .globl exit
exit:
  li32 r4, GUEST_RESULT_EXIT_CODE
  stw r3, 0(r4)
2:
  b 2b

/* void* memcpy(void* dst r3, const void* src r4, size_t count r5); returns dst. */
  .text
  .globl memcpy
memcpy:
  cmplwi r5, 0
  beqlr
  mtctr r5
  subi r6, r3, 1
  subi r4, r4, 1
3:
  lbzu r7, 1(r4)
  stbu r7, 1(r6)
  bdnz 3b
  blr
