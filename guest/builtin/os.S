/*
 * Guest OS routines of the built-in guest program that the runtime enters
 * at fixed addresses (guest_addresses.h): the external-interrupt handler,
 * the idle loop, the disc-read callback and the two record handlers it may call, and blr stubs at the routines the replacement
 * table only traces.
 */
#include "guest/guest_addresses.h"
#include "guest/gekko_asm.h"

/* External interrupt: r3 = 4, r4 = the interrupted context (GuestContext),
   SRR0/SRR1 = where and how the interrupted code resumes. */
  .section .text.at_802C365C, "ax", @progbits
  .globl os_interrupt_handler
os_interrupt_handler:
  lis r5, 0xCC00
  lwz r6, 0x3000(r5)      /* PI cause */
  lwz r7, 0x3004(r5)      /* PI mask */
  and r6, r6, r7
  stw r6, 0x3000(r5)      /* acknowledge the pending sources (write one to clear) */
  li32 r5, GUEST_RESULTS
  stw r6, 4 * GUEST_RESULT_INTERRUPT_CAUSE_WORD(r5)
  lwz r7, 4 * GUEST_RESULT_INTERRUPT_COUNT_WORD(r5)
  addi r7, r7, 1
  stw r7, 4 * GUEST_RESULT_INTERRUPT_COUNT_WORD(r5)
  /* A video retrace: clear its status bit (bit 7 of VI byte 0x30, the
     enable stays) and count it in the run-bits word, which ends the idle
     loop. */
  andi. r7, r6, 0x100
  beq 1f
  lis r5, 0xCC00
  lbz r7, 0x2030(r5)
  andi. r7, r7, 0x7F
  stb r7, 0x2030(r5)
  lwz r7, -GUEST_OS_RUN_BITS_BACK(r13)
  addi r7, r7, 1
  stw r7, -GUEST_OS_RUN_BITS_BACK(r13)
1:
  /* Back to the interrupted code, every register from its context. */
  lwz r5, 0x198(r4)
  mtsrr0 r5
  lwz r5, 0x19C(r4)
  mtsrr1 r5
  lwz r5, 0x80(r4)
  mtcr r5
  lwz r5, 0x84(r4)
  mtlr r5
  lwz r5, 0x88(r4)
  mtctr r5
  lwz r5, 0x8C(r4)
  mtxer r5
  lwz r0, 0(r4)
  lwz r1, 4(r4)
  lwz r2, 8(r4)
  lwz r3, 12(r4)
  .irp n, 5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31
  lwz r\n, 4 * \n(r4)
  .endr
  lwz r4, 16(r4)
  rfi

/* The OS idle loop: waits with the caller's MSR until the run-bits word is
   non-zero (the interrupt handler counts retraces there), then returns.
   The runtime advances the time base to the next device event while the
   guest sits here with interrupts enabled. */
  .section .text.at_802C7A44, "ax", @progbits
  .globl os_idle_loop
os_idle_loop:
  lwz r0, -GUEST_OS_RUN_BITS_BACK(r13)
  cmpwi r0, 0
  beq os_idle_loop
  blr

/* Disc-read callback (r3 result, r4 command block): clears the game's
   flag, leaves r3 and r4 in the result block, and calls the handler whose
   code address the record holds at +0x38 (r3 and r4 unchanged; a null
   address is not called). The callback itself uses no floating point, so
   it runs with MSR.FP clear as a callback starts. */
  .section .text.at_802B6C5C, "ax", @progbits
  .globl dvd_read_callback
dvd_read_callback:
  li r0, 0
  stw r0, -GUEST_DVD_CALLBACK_FLAG_BACK(r13)
  mflr r0
  stw r0, 4(r1)
  stwu r1, -16(r1)
  li32 r5, GUEST_RESULTS
  stw r3, 4 * GUEST_RESULT_DVD_CALLBACK_R3_WORD(r5)
  stw r4, 4 * GUEST_RESULT_DVD_CALLBACK_R4_WORD(r5)
  lwz r12, GUEST_DVD_RECORD_HANDLER_OFFSET(r4)
  cmpwi r12, 0
  beq 1f
  mtctr r12
  bctrl
1:
  addi r1, r1, 16
  lwz r0, 4(r1)
  mtlr r0
  blr

/* The record's completion handler (r3 result, r4 record): leaves the record
   in the result block and returns; no floating point. */
  .section .text.at_80248B60, "ax", @progbits
  .globl dvd_record_handler
dvd_record_handler:
  li32 r5, GUEST_RESULTS
  stw r4, 4 * GUEST_RESULT_DVD_HANDLER_WORD(r5)
  blr

/* The same handler after one floating-point instruction (fneg f1, f1), so
   that a callback that reaches it with MSR.FP clear takes the lazy
   floating-point switch. */
  .section .text.at_80248B70, "ax", @progbits
  .globl dvd_record_handler_fp
dvd_record_handler_fp:
  fneg f1, f1
  b dvd_record_handler

/* Traced routines: the replacement table prints and declines; these return. */
.macro traced_stub hex
  .section .text.at_\hex, "ax", @progbits
  blr
.endm
  traced_stub 8014B4B4
  traced_stub 801AC614
  traced_stub 801AD410
  traced_stub 80222EA8
  traced_stub 80248F18
  traced_stub 802B6BA4
  traced_stub 802BC754
  traced_stub 802C06BC
  traced_stub 802C075C
  traced_stub 802C1534
  traced_stub 802D6458
  traced_stub 802D78C8
  traced_stub 802D7A4C
