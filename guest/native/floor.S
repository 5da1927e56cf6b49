/*
 * floor(f1) at 0x8029D888: the classic bit-manipulating floor of a double,
 * rebuilt so that each path costs what the native floor charges:
 *
 *   x integral (j0 > 51)                              17
 *   j0 < 0: huge + x not above zero / hi >= 0 /
 *           hi < 0 with x = -0.0 / hi < 0 otherwise   26 / 31 / 31 / 34
 *   0 <= j0 < 20: x integral / huge + x not above
 *           zero / hi >= 0 / hi < 0                   21 / 32 / 37 / 40
 *
 * (j0 is the unbiased exponent; 20 <= j0 <= 51 works on the low word.) The
 * frame is 16 bytes: the back chain, then x at 8(r1), read back as hi (r10)
 * and lo (r6); e in r9, j0 in r11. huge (1e300) and a zero are read at
 * r13 - 29304 and r13 - 29296. The two nops fill the entry block to its 11
 * units.
 */
#include "guest/guest_addresses.h"

  .section .text.at_8029D888, "ax", @progbits
  .globl floor
floor:
  stwu r1, -16(r1)
  stfd f1, 8(r1)
  lwz r10, 8(r1)
  lwz r6, 12(r1)
  rlwinm r9, r10, 12, 21, 31
  addi r11, r9, -1023
  fmr f0, f1
  nop
  nop
  cmpwi r11, 19
  bgt .Lge20
  /* j0 < 20 */
  cmpwi r11, 0
  bge .Lmid
  /* j0 < 0: |x| < 1 */
  lfd f13, -GUEST_FLOOR_HUGE_BACK(r13)
  fadd f0, f1, f13
  lfd f13, -GUEST_FLOOR_ZERO_BACK(r13)
  fcmpu cr0, f0, f13
  ble .Lwb
  cmpwi r10, 0
  blt .Lnegsmall
  li r10, 0
  li r6, 0
  b .Lwb
.Lnegsmall:
  clrlwi r0, r10, 1
  or. r9, r0, r6
  beq .Lwb
  lis r10, 0xBFF0
  li r6, 0
  b .Lwb
.Lmid:
  /* 0 <= j0 < 20: the fraction lies in the high word (and all of lo) */
  lis r5, 0x000F
  ori r5, r5, 0xFFFF
  sraw r5, r5, r11
  and r9, r10, r5
  or. r0, r9, r6
  beq .Lretx
  lfd f13, -GUEST_FLOOR_HUGE_BACK(r13)
  fadd f0, f1, f13
  lfd f13, -GUEST_FLOOR_ZERO_BACK(r13)
  fcmpu cr0, f0, f13
  ble .Lwb
  cmpwi r10, 0
  bge .Lpos
  lis r0, 0x0010
  srw r0, r0, r11
  add r10, r10, r0
.Lpos:
  andc r10, r10, r5
  li r6, 0
  b .Lwb
.Lge20:
  cmpwi r11, 51
  ble .Llow
  cmpwi r11, 1024
  beq .Linfnan
.Lretx:
  addi r1, r1, 16
  blr
.Linfnan:
  fadd f1, f1, f1
  addi r1, r1, 16
  blr
.Llow:
  /* 20 <= j0 <= 51: the fraction lies in lo */
  addi r0, r11, -20
  li r5, -1
  srw r5, r5, r0
  and. r0, r6, r5
  beq .Lretx
  lfd f13, -GUEST_FLOOR_HUGE_BACK(r13)
  fadd f0, f1, f13
  lfd f13, -GUEST_FLOOR_ZERO_BACK(r13)
  fcmpu cr0, f0, f13
  ble .Lwb
  cmpwi r10, 0
  bge .Llowmask
  cmpwi r11, 20
  bne .Llowcarry
  addi r10, r10, 1
  b .Llowmask
.Llowcarry:
  subfic r0, r11, 52
  li r9, 1
  slw r9, r9, r0
  add r9, r6, r9
  cmplw r9, r6
  bge .Lnocarry
  addi r10, r10, 1
.Lnocarry:
  mr r6, r9
.Llowmask:
  andc r6, r6, r5
  b .Lwb
.Lwb:
  /* write back (r10:r6) as the result */
  mr r7, r10
  mr r8, r6
  stw r7, 8(r1)
  stw r8, 12(r1)
  lfd f0, 8(r1)
  fmr f1, f0
  addi r1, r1, 16
  blr
