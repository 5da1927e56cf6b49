/*
 * Compare fixture for framed runs: the start-up code enters a loop that
 * never ends. Each pass runs compiled compares (guest/crlinks_c.c: a sort,
 * a search, a string compare), `counts` (a loop whose back edge tests a
 * compare, so budget stops come right after it, with compares whose field
 * the next compare or record form writes again, and inner loops whose way
 * out meets another compare of their field or reads it), `fields` (compares whose
 * fields CR is read as: mfcr, CR logic, mcrf, with SO set in XER by mtxer
 * and by an o-form, a branch two windows on and one out of the body) and
 * reads a device register (the fence) between a compare and its branch and,
 * now and then, right after a compare's branch, on either way; `copies`
 * leaves record forms' field 0 pending inside short loops; `routine` (in the
 * other chunk, a small routine with a body of its own) leaves a compare's
 * and a record form's fields pending across its branches and a device read.
 */
  .section .init, "ax", @progbits
  .globl _start
_start:
  lis r1, 0x8010
  bl main
spin:
  b spin

  .text
main:
  li r20, 0
  li r21, 0
loop:
  addi r20, r20, 1
  mr r3, r20
  bl c_work
  add r21, r21, r3
  mr r3, r20
  bl counts
  add r21, r21, r3
  mr r3, r20
  bl fields
  add r21, r21, r3
  mr r3, r20
  bl joins
  add r21, r21, r3
  mr r3, r20
  bl records
  add r21, r21, r3
  mr r3, r20
  bl copies
  add r21, r21, r3
  mr r3, r20
  bl routine
  add r21, r21, r3
  lis r4, 0xCC00
  ori r4, r4, 0x6400
  andi. r0, r20, 15
  cmpwi cr1, r0, 5
  bne cr1, 1f
  lwz r5, 0(r4)
  add r21, r21, r5
1:
  /* A device read past a compare's branch, before its field is written
     again. */
  cmpwi cr6, r20, 100
  bgt cr6, 4f
  lwz r6, 16(r4)
  add r21, r21, r6
4:
  cmpwi cr6, r21, 0
  bge cr6, 5f
  addi r21, r21, 7
5:
  /* A device read where a compare's branch goes, on both ways, before its
     field is written again. */
  cmpwi cr5, r20, 50
  blt cr5, 6f
  addi r21, r21, 1
6:
  lwz r6, 20(r4)
  add r21, r21, r6
  cmpwi cr5, r21, 3
  bne cr5, 7f
  addi r21, r21, 2
7:
  /* A device read and a write of the compare's operand between a compare
     and its branch. */
  cmplwi cr7, r0, 11
  lwz r5, 8(r4)
  addi r0, r0, 1
  beq cr7, 2f
  /* A device read past the branch, before cr7 is written again. */
  add r21, r21, r5
  lwz r6, 12(r4)
  xor r21, r21, r6
  cmpwi cr7, r21, 0
  blt cr7, 3f
  b loop
3:
  neg r21, r21
  b loop
2:
  lwz r5, 4(r4)
  xor r21, r21, r5
  b loop

/* r3 & 255 + 40 passes; per pass one of three steps picked by the low
   bits, each compare's fall-through reaching the next compare of cr0. */
counts:
  andi. r5, r3, 255
  addi r5, r5, 40
  li r6, 0
  li r7, 0
3:
  addi r6, r6, 1
  andi. r8, r6, 3
  cmpwi r8, 2
  beq 4f
  cmplwi r8, 1
  bgt 5f
  addi r7, r7, 1
  b 6f
4:
  addi r7, r7, 3
  b 6f
5:
  xor r7, r7, r6
6:
  cmpw r6, r5
  blt 3b
  cmpwi r7, 0
  bne 7f
  addo. r7, r6, r5
7:
  /* An inner loop whose way out meets a compare of its field first, the
     other way out reading it. */
  li r9, 0
13:
  addi r9, r9, 3
  cmplw r9, r5
  blt 13b
  cmpwi r9, 200
  bgt 14f
  add r7, r7, r9
14:
  li r9, 0
15:
  addi r9, r9, 5
  cmpw r9, r5
  ble 15b
  mfcr r8
  add r7, r7, r8
  mr r3, r7
  blr

/* Fields read as CR after their compares' branches. */
fields:
  rlwinm r4, r3, 0, 28, 31
  li r5, 0
  cmpwi cr2, r4, 7
  bgt cr2, 8f
  mfcr r5
  cmplwi cr2, r4, 3
  blt cr2, 9f
  mcrf cr3, cr2
  cmplwi cr3, r4, 5
  beq cr3, 9f
  mfcr r6
  add r5, r5, r6
  b 10f
8:
  crand 2, 9, 17
  cmpw cr2, r4, r3
  beq cr2, 9f
  mfcr r6
  add r5, r5, r6
  cmpwi r4, 12
  bgt far
  b 10f
9:
  mcrf cr5, cr2
  mfcr r6
  add r5, r5, r6
10:
  andi. r0, r3, 4
  li r6, 0
  beq 11f
  lis r6, 0x8000
11:
  mtxer r6
  cmpwi cr6, r4, 9
  blt cr6, 12f
  lis r7, 0x7FFF
  addo. r7, r7, r3
  cmpw cr6, r7, r4
  bge cr6, 12f
  cror 25, 24, 26
12:
  mfcr r8
  add r5, r5, r8
  mfxer r8
  add r5, r5, r8
  li r0, 0
  mtxer r0
  cmpwi r4, 14
  beq other
  add r3, r5, r4
  blr
  .rept 64
  nop
  .endr
far:
  mfcr r6
  add r3, r5, r6
  blr

/* Fields pending over a large body's flow: a record form's field 0 and a
   compare's field pending across a join where the other way built them (by
   mfcr) and read there by a branch and by mfcr; kinds that differ at a join;
   a field pending across a forward branch into another window and across
   the fall-through there, with device reads on the way; budget stops at a
   long loop's back edge while fields are pending, read after the loop. */
joins:
  lis r4, 0xCC00
  ori r4, r4, 0x6400
  li r10, 0
  cmpwi cr3, r3, 40
  andi. r5, r3, 7
  beq 20f
  mfcr r10
20:
  blt cr3, 21f
  addi r10, r10, 1
21:
  mfcr r6
  add r10, r10, r6
  /* Signed on one way, unsigned on the other. */
  andi. r5, r3, 3
  cmpwi cr2, r5, 2
  bne 22f
  cmplwi cr2, r3, 77
22:
  bgt cr2, 23f
  addi r10, r10, 5
23:
  cmpwi cr4, r3, 9
  andi. r7, r3, 16
  bne 24f
  lwz r8, 0(r4)
  add r10, r10, r8
  .rept 36
  addi r10, r10, 1
  .endr
24:
  lwz r8, 4(r4)
  add r10, r10, r8
  bgt cr4, 25f
  addi r10, r10, 2
25:
  blt 26f
  addi r10, r10, 3
26:
  /* A loop too long for a copy: its back edge's budget stop comes while
     cr4 and field 0 are pending. */
  cmpwi cr4, r3, 60
  li r9, 0
27:
  addi r9, r9, 1
  add r10, r10, r9
  xor r10, r10, r9
  addi r10, r10, 3
  add r10, r10, r9
  xor r10, r10, r9
  addi r10, r10, 5
  add r10, r10, r9
  xor r10, r10, r9
  addi r10, r10, 7
  add r10, r10, r9
  xor r10, r10, r9
  cmpwi cr4, r9, 30
  andi. r11, r9, 1
  cmplwi r9, 40
  blt 27b
  bgt cr4, 28f
  addi r10, r10, 9
28:
  mfcr r6
  add r10, r10, r6
  /* A compare pending across moves from and to LR and CTR, with a device
     read among them, read by its branch and written again past it. */
  cmpwi cr5, r3, 33
  mflr r12
  lwz r8, 8(r4)
  mtctr r8
  mtlr r12
  mfctr r9
  add r10, r10, r9
  bgt cr5, 29f
  addi r10, r10, 13
29:
  cmplwi cr5, r3, 70
  mfcr r6
  add r3, r10, r6
  blr

/* Record forms' field 0 pending over a large body's flow, each dropped
   unbuilt on some way (written again, or dead where a way goes on): pending
   across a join where the other way built it (by mfcr) and read there by a
   branch and by mfcr; not built on a way where it is dead (the next record
   form writes it, also across a window edge and at an o-form's record) and
   read on the other way; pending across device reads (their write-backs)
   and a linked compare of another field, on both its ways; pending at a
   long loop's budget stop. */
records:
  lis r4, 0xCC00
  ori r4, r4, 0x6400
  li r10, 0
  andi. r5, r3, 3
  cmpwi cr1, r3, 30
  bgt cr1, 40f
  andi. r7, r3, 4
  mfcr r6
  add r10, r10, r6
40:
  beq 41f
  mfcr r6
  add r10, r10, r6
41:
  andi. r5, r3, 16
  beq 42f
  andi. r7, r3, 32
  addi r10, r10, 1
  b 43f
42:
  mfcr r6
  add r10, r10, r6
43:
  andi. r5, r3, 6
  lwz r8, 0(r4)
  add r10, r10, r8
  cmpwi cr6, r3, 12
  lwz r8, 4(r4)
  add r10, r10, r8
  bgt cr6, 44f
  addi r10, r10, 3
44:
  bne 45f
  andi. r7, r3, 1
  addi r10, r10, 5
45:
  mfcr r6
  add r10, r10, r6
  andi. r5, r3, 9
  beq 46f
  addo. r7, r3, r10
  addi r10, r10, 7
46:
  mfcr r6
  add r10, r10, r6
  /* Field 0 pending through a linked compare of another field whose way
     on past its branch joins a way that built field 0. */
  cmpwi cr1, r3, 25
  blt cr1, 51f
  andi. r5, r3, 10
  cmplwi cr6, r5, 7
  bgt cr6, 52f
51:
  beq 53f
  addi r10, r10, 11
53:
  mfcr r6
  add r10, r10, r6
  b 54f
52:
  andi. r7, r3, 2
  mfcr r6
  add r10, r10, r6
54:
  /* A long loop: field 0 pending at its back edge's budget stop, written
     again past the loop. */
  li r9, 0
47:
  addi r9, r9, 1
  .rept 3
  add r10, r10, r9
  xor r10, r10, r9
  addi r10, r10, 3
  .endr
  andi. r11, r9, 3
  bne 48f
  addi r10, r10, 1
48:
  cmplwi cr1, r9, 40
  blt cr1, 47b
  andi. r11, r10, 2
  mfcr r6
  add r10, r10, r6
  /* The record form and its branch at the end of a window, the field dead
     past the window edge and read on the branch's way. */
  .balign 128
  .rept 30
  addi r10, r10, 1
  .endr
  andi. r5, r3, 64
  beq 49f
  andi. r7, r3, 128
  addi r10, r10, 9
  b 50f
49:
  mfcr r6
  add r10, r10, r6
50:
  mfcr r6
  add r3, r10, r6
  blr

/* Record forms' field 0 pending in short loops run as loop copies: at a
   device read between a record form and its branch, at the back edge's
   budget stop (a compare of another field there), read by mfcr past the
   way out at the back edge and past the way out on a record form's
   branch; a linked compare's field handed to a loop copy; fields kept
   pending from one copy into another. */
copies:
  lis r4, 0xCC00
  ori r4, r4, 0x6400
  rlwinm r5, r3, 0, 26, 31
  addi r5, r5, 20
  li r9, 0
  li r10, 0
60:
  addi r9, r9, 1
  andi. r11, r9, 7
  lwz r8, 0(r4)
  add r10, r10, r8
  beq 61f
  addi r10, r10, 1
61:
  andi. r11, r9, 5
  cmplw cr1, r9, r5
  blt cr1, 60b
  mfcr r6
  add r10, r10, r6
  li r9, 0
62:
  addi r9, r9, 3
  andi. r11, r9, 96
  bne 63f
  cmplw cr1, r9, r5
  blt cr1, 62b
63:
  mfcr r6
  add r10, r10, r6
  /* A compare linked to the back edge's branch, its taken way into the
     loop's copy handing it cr1, which a device read there writes back
     before the copy writes cr1 again; its way on goes past a load to a
     compare of cr1, at a join where the kinds differ. */
  li r9, 0
  cmpwi cr1, r3, 3
  blt cr1, 66f
65:
  lwz r8, 0(r4)
  add r10, r10, r8
  addi r9, r9, 1
  cmplw cr1, r9, r5
  blt cr1, 65b
66:
  addi r10, r10, 1
  lbz r8, 0(r1)
  cmpwi cr1, r10, 0
  bne cr1, 67f
  addi r10, r10, 1
67:
  mfcr r6
  add r10, r10, r6
  /* Two loops sharing their code, as a search of a tree makes them: the
     second's copy jumps to the first's head with cr0 and cr1 pending,
     which a device read there writes back. */
  li r9, 0
  li r11, 0
80:
  addi r9, r9, 1
  lwz r8, 0(r4)
  add r10, r10, r8
  cmpwi r9, 0x7FFF
  beq 82f
81:
  addi r11, r11, 1
  andi. r8, r11, 3
  cmplw cr1, r11, r5
  bgt cr1, 82f
  beq 80b
  addi r10, r10, 1
  cmpwi r9, 0
  bne 81b
82:
  mfcr r6
  add r3, r10, r6
  blr

  .section .text1, "ax", @progbits
/* In the other chunk: the branch to it leaves the body. */
other:
  mfcr r6
  add r3, r5, r6
  blr

/* A small routine called from the other chunk: a compare's and a record
   form's fields pending across branches, at a device read on one way (its
   write-back builds them) and written again on both ways before CR is
   read whole. */
routine:
  cmpwi cr1, r3, 50
  andi. r4, r3, 7
  beq 1f
  addi r4, r4, 3
1:
  bgt cr1, 2f
  lis r6, 0xCC00
  lwz r7, 0x6404(r6)
  add r4, r4, r7
  cmplwi cr1, r4, 9
  b 3f
2:
  cmplwi cr1, r4, 5
3:
  or. r5, r4, r3
  blt cr1, 4f
  addi r5, r5, 1
4:
  mfcr r6
  xor r3, r5, r6
  blr
