/*
 * Assembly helpers for guest programs (.S files, included after the C
 * preprocessor has run; assembled with -mgekko -mregnames).
 *
 * The assembler refuses mftb under -mgekko, so the time-base reads are
 * emitted here by hand: mfspr-style form with primary opcode 31, extended
 * opcode 371 and the time-base register number split into two 5-bit halves
 * (TBR 268 is the lower word TBL, 269 the upper word TBU).
 *
 *   mftb  r3        time base lower word (TBR 268)
 *   mftb  r3, 269   explicit TBR
 *   mftbu r4        time base upper word (TBR 269)
 *
 * The register may be written as rN or as a plain number N.
 */
#ifndef KORVANE_GEKKO_ASM_H
#define KORVANE_GEKKO_ASM_H

.macro korvane_mftb_word rd_num, tbr
  .long (31 << 26) | ((\rd_num) << 21) | (((\tbr) & 0x1F) << 16) | ((((\tbr) >> 5) & 0x1F) << 11) | (371 << 1)
.endm

.macro mftb rd, tbr=268
  .set korvane_mftb_found, 0
  .irp n, 0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31
    .ifc \rd, r\n
      korvane_mftb_word \n, \tbr
      .set korvane_mftb_found, 1
    .endif
    .ifc \rd, \n
      korvane_mftb_word \n, \tbr
      .set korvane_mftb_found, 1
    .endif
  .endr
  .if korvane_mftb_found == 0
    .error "mftb: expected a general register r0-r31"
  .endif
.endm

.macro mftbu rd
  mftb \rd, 269
.endm

/* Loads a 32-bit constant into a register (two instructions). */
.macro li32 rd, value
  lis \rd, (\value)@h
  ori \rd, \rd, (\value)@l
.endm

#endif /* KORVANE_GEKKO_ASM_H */
