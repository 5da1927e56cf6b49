/*
 * Guest routines the RAM-dump probes of korvane_test run at the game's
 * fixed addresses (guest_addresses.h). None of them is called by main; the
 * translation covers them because it covers the whole text range.
 */
#include "guest/gekko_asm.h"
#include "guest/guest_addresses.h"

/*
 * The interpreter's look-up (r3 interpreter state, r4 reference): returns in
 * r3 the address of the reference's tagged value (tag word, value word),
 * here the r4-th 8-byte pair at the state. A null state never returns (the
 * loop the probes' step limit ends).
 */
  .section .text.at_8026C678, "ax", @progbits
  .globl probe_lookup
probe_lookup:
  cmpwi r3, 0
  beq probe_lookup_spin
  slwi r4, r4, 3
  add r3, r3, r4
  blr
probe_lookup_spin:
  b probe_lookup_spin

/*
 * The watched store (r3 object, r4 byte offset, r5 byte): its second
 * instruction, at GUEST_PROBE_WATCH_PICK, stores into the object and so
 * picks it for the write watch (bytes 104-111 of it); then one byte store
 * at r3 + r4. r3 is returned unchanged.
 */
  .section .text.at_8018E840, "ax", @progbits
  .globl probe_watched_store
probe_watched_store:
  li r0, 1
  stw r0, 0(r3)          /* GUEST_PROBE_WATCH_PICK */
  stbx r5, r3, r4
  blr

/*
 * A routine that needs what a normal start sets up (r3 a value): one store
 * into the GX write-gather pipe, a quantized paired-single load and store
 * (HID2 PSE and LSQE) and a data-cache flush (the fallback hook); returns
 * r3 unchanged.
 */
  .section .text.at_8018E880, "ax", @progbits
  .globl probe_device_store
probe_device_store:
  lis r4, 0xCC01
  stw r3, -0x8000(r4)     /* 0xCC008000 */
  psq_l f1, -16(r1), 0, 0
  psq_st f1, -24(r1), 0, 0
  dcbf 0, r1
  blr

/*
 * The halt "--guest-call" stops at (GUEST_PROBE_HALT): the routine makes
 * its own address the return address and returns into itself for ever,
 * r3 unchanged. Entered with any other link register it runs once before
 * the stop sees PC and LR both at it.
 */
  .section .text.at_80296A50, "ax", @progbits
  .globl probe_halt
probe_halt:
  li32 r0, GUEST_PROBE_HALT
  mtlr r0
  blr
