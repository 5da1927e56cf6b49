/*
 * System-instruction fixture of the translator tests: traps, eieio, the
 * instructions the runtime's fallback carries out, and floating-point record
 * forms, mtfsfi and mcrfs on the record and in a loop copy on locals. Every
 * case sits at a fixed address of the start-up code (the tests name them).
 * The C routine of null_path.c follows at 0x800034C0.
 */
  .section .init, "ax", @progbits
  .globl _start
_start:
  /* 0x80003100 */ twi 16, r3, 5
  /* 0x80003104 */ blr
  /* 0x80003108 */ tw 8, r3, r4
  /* 0x8000310C */ blr
  /* 0x80003110 */ tw 4, r3, r4
  /* 0x80003114 */ blr
  /* 0x80003118 */ tw 2, r3, r4
  /* 0x8000311C */ blr
  /* 0x80003120 */ tw 1, r3, r4
  /* 0x80003124 */ blr
  /* 0x80003128 */ trap
  /* 0x8000312C */ blr
  /* 0x80003130 */ twi 0, r3, 0
  /* 0x80003134 */ eieio
  /* 0x80003138 */ addi r3, r3, 1
  /* 0x8000313C */ blr
  /* 0x80003140 */ mtsr 1, r3
  /* 0x80003144 */ mtsrin r3, r4
  /* 0x80003148 */ mfsrin r3, r4
  /* 0x8000314C */ tlbie r4
  /* 0x80003150 */ tlbsync
  /* 0x80003154 */ eciwx r3, 0, r4
  /* 0x80003158 */ ecowx r3, 0, r4
  /* 0x8000315C */ blr
  /* 0x80003160 */ fadd. f3, f4, f5
  /* 0x80003164 */ blr
1:
  /* 0x80003168 */ fadds. f1, f1, f2
  /* 0x8000316C */ addic. r5, r5, -1
  /* 0x80003170 */ bne 1b
  /* 0x80003174 */ blr
  /* 0x80003178 */ ps_add. f6, f7, f8
  /* 0x8000317C */ blr
  /* 0x80003180 */ mtfsfi 7, 3
  /* 0x80003184 */ mtfsfi. 0, 15
  /* 0x80003188 */ blr
  /* 0x8000318C */ mcrfs 2, 1
  /* 0x80003190 */ mcrfs 3, 0
  /* 0x80003194 */ mcrfs 5, 4
  /* 0x80003198 */ blr
2:
  /* 0x8000319C */ fadds f1, f1, f2
  /* 0x800031A0 */ mcrfs 4, 1
  /* 0x800031A4 */ addic. r5, r5, -1
  /* 0x800031A8 */ bne 2b
  /* 0x800031AC */ blr
  /* 0x800031B0 */ lwarx r3, 0, r4
  /* 0x800031B4 */ stwcx. r5, 0, r4
  /* 0x800031B8 */ blr
  /* 0x800031BC */ lwarx r3, 0, r4
  /* 0x800031C0 */ stw r6, 0(r7)
  /* 0x800031C4 */ stwcx. r5, 0, r4
  /* 0x800031C8 */ blr
  /* 0x800031CC */ stwcx. r5, 0, r4
  /* 0x800031D0 */ blr
  /* 0x800031D4 */ lswi r30, r4, 9
  /* 0x800031D8 */ blr
  /* 0x800031DC */ lswx r5, r4, r6
  /* 0x800031E0 */ blr
  /* 0x800031E4 */ stswi r30, r4, 9
  /* 0x800031E8 */ blr
  /* 0x800031EC */ stswx r5, r4, r6
  /* 0x800031F0 */ blr
  /* 0x800031F4 */ .long 0x7C6344AA /* lswi r3, r3, 8: rA in the range loaded */
  /* 0x800031F8 */ blr
