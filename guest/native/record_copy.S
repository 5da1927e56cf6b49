/*
 * The ten 24-byte record-copy loops, each at its fixed address. Every loop
 * is the same sixteen instructions with its own three registers; the caller
 * enters at the head with src, dst and cnt set (cnt a multiple of 24, at
 * least 24) and r0 free, and the loop returns through the blr at its exit.
 *
 *   H+0x00 lwz r0, 0(src)      H+0x2C lwz r0, 20(src)
 *   H+0x04 subic. cnt, cnt, 24 H+0x30 addi src, src, 24
 *   H+0x08 stw r0, 0(dst)      H+0x34 stw r0, 20(dst)   (native hook site)
 *   H+0x0C..0x28 words 1-4     H+0x38 addi dst, dst, 24
 *                              H+0x3C bne H
 *                              H+0x40 blr (the exit)
 */
#include "guest/guest_addresses.h"

#define COPY_LOOP(n, hex, src, dst, cnt) \
  .section .text.at_##hex, "ax", @progbits; \
  .globl record_copy_##n; \
record_copy_##n: \
  lwz r0, 0(src); \
  subic. cnt, cnt, 24; \
  stw r0, 0(dst); \
  lwz r0, 4(src); \
  stw r0, 4(dst); \
  lwz r0, 8(src); \
  stw r0, 8(dst); \
  lwz r0, 12(src); \
  stw r0, 12(dst); \
  lwz r0, 16(src); \
  stw r0, 16(dst); \
  lwz r0, 20(src); \
  addi src, src, 24; \
  stw r0, 20(dst); \
  addi dst, dst, 24; \
  bne record_copy_##n; \
  blr

COPY_LOOP(0, 8023DA4C, r11, r9, r10)
COPY_LOOP(1, 8023DAF0, r11, r9, r10)
COPY_LOOP(2, 8023DCC4, r8, r9, r11)
COPY_LOOP(3, 8023DD2C, r10, r11, r7)
COPY_LOOP(4, 8023DE14, r8, r9, r11)
COPY_LOOP(5, 8023DE80, r10, r11, r7)
COPY_LOOP(6, 8024B138, r9, r11, r10)
COPY_LOOP(7, 8024B238, r9, r11, r10)
COPY_LOOP(8, 8024D468, r11, r9, r10)
COPY_LOOP(9, 8024D92C, r6, r9, r10)
