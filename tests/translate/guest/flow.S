/*
 * Control-flow fixture of the translator tests: every instruction sits at a
 * fixed address (the tests name them), so the windows, leaders and exits
 * can be checked one by one.
 */
#include "guest/gekko_asm.h"

  .extern memory_fill  /* the standard library's memory fill, defined by flow.ld */

  .section .init, "ax", @progbits
  .globl _start
_start:
  /* 0x80003100 */ addi r3, r3, 1
  /* 0x80003104 */ addi r3, r3, 1
  /* 0x80003108 */ addi r3, r3, 1
  /* 0x8000310C */ addi r4, r4, 1
  /* 0x80003110 */ addi r4, r4, 1
  /* 0x80003114 */ addi r4, r4, 1
  /* 0x80003118 */ bl init_far
  /* 0x8000311C */ bl memory_fill
  /* 0x80003120 */ bl init_near
  /* 0x80003124 */ addi r5, r5, 1
init_near:
  /* 0x80003128 */ addi r6, r6, 1
  /* 0x8000312C */ blr
  /* 0x80003130 */ blrl
  /* 0x80003134 */ bctr
  /* 0x80003138 */ bdnz 1f
  /* 0x8000313C */ addi r7, r7, 1
1:
  /* 0x80003140 */ addi r8, r8, 1
2:
  /* 0x80003144 */ addi r9, r9, 1
  /* 0x80003148 */ cmpwi r9, 3
  /* 0x8000314C */ blt 2b
self:
  /* 0x80003150 */ b self
  .org 0x7C
  /* 0x8000317C */ add r10, r10, r10
  .org 0x100
  /* 0x80003200 */ bl init_near
  .org 0x200
init_far:
  /* 0x80003300 */ addi r11, r11, 1
  /* 0x80003304 */ blr
  .org 0x3BC
  /* 0x800034BC */ add r12, r12, r12

  .text
  /* 0x800034C0 */ addi r3, r3, 1
  /* 0x800034C4 */ blr
  .org 0x40
spin:
  /* 0x80003500 */ nop
  /* 0x80003504 */ b spin

  .org 0x5000 - 0x34C0
  /* 0x80005000 */ addi r4, r4, 1
  /* 0x80005004 */ bctr
chunk_end_callee:
  /* 0x80005008 */ blr

  .org 0x50FC - 0x34C0
  /* 0x800050FC */ blr
  /* 0x80005100: 16 units */
  lwz r0, 36(r1)
  mtlr r0
  lmw r26, 8(r1)
  addi r1, r1, 32
  blr

  .org 0x51FC - 0x34C0
  /* 0x800051FC */ blr
  /* 0x80005200: 50 units */
  divwu r3, r4, r5
  stw r3, 0(r6)
  mullw r7, r8, r9
  lwz r10, 0(r6)
  add r11, r12, r13
  stw r11, 4(r6)
  b cache_block

  .org 0x5300 - 0x34C0
cache_block:
  /* 0x80005300 */ dcbst 0, r3
  /* 0x80005304 */ sync
  /* 0x80005308 */ icbi 0, r3
  /* 0x8000530C */ blr

  .org 0x5400 - 0x34C0
  /* 0x80005400 */ lmw r31, 0(r1)
  /* 0x80005404 */ blr
  .org 0x5500 - 0x34C0
  /* 0x80005500 */ lmw r3, 0(r1)
  /* 0x80005504 */ blr
  .org 0x6000 - 0x34C0
  /* 0x80006000 */ divw r3, r4, r5
  /* 0x80006004 */ blr

  .org 0x74BC - 0x34C0
  /* 0x800074BC, the last slot of chunk 0 */ bl chunk_end_callee

  /* chunk 1: its own section, so 0x800074C0-0x800074FC is no text at all */
  .section .text1, "ax", @progbits
loop7:
  /* 0x80007500 */ addi r3, r3, 1
  /* 0x80007504 */ addi r4, r4, 2
  /* 0x80007508 */ xor r5, r5, r3
  /* 0x8000750C */ rlwinm r6, r5, 3, 0, 28
  /* 0x80007510 */ add r7, r7, r6
  /* 0x80007514 */ cmpw r3, r8
  /* 0x80007518 */ blt loop7
  /* 0x8000751C */ blr

  .org 0x7600 - 0x7500
tbwait:
  /* 0x80007600 */ mftb r3
  /* 0x80007604 */ subf r4, r5, r3
  /* 0x80007608 */ cmplwi r4, 100
  /* 0x8000760C */ blt tbwait
  /* 0x80007610 */ blr

  .org 0x7700 - 0x7500
  /* 0x80007700 */ addi r3, r3, 1
  /* 0x80007704, a text word that is no instruction */ .long 0
  /* 0x80007708 */ addi r3, r3, 1
  /* 0x8000770C */ blr

  .org 0xB4BC - 0x7500
  /* 0x8000B4BC, the last slot of chunk 1 */ add r9, r9, r9

  .section .text183, "ax", @progbits
  /* 0x802E133C */ addi r3, r3, 1
