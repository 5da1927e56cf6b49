/*
 * Switch fixture: `pick` is a switch over r3 with cases 0..3 as the
 * compiler lays it out (table base, unsigned bound check, scaled index,
 * load, table-relative add, mtctr, bctr); case 1 falls through into case 2.
 * Case 3 reads r5, which nothing before the bctr touches. Out-of-range
 * values take the default. The tests copy the table into guest RAM.
 * Every path returns through LR to `done`.
 */
  .section .init, "ax", @progbits
  .globl _start
_start:
  bl pick
done:
  b done

  .section .text, "ax", @progbits
pick:
  lis r8, table@ha
  addi r8, r8, table@l
  cmplwi r3, 3
  bgt dflt
  slwi r10, r3, 2
  lwzx r10, r8, r10
  add r10, r10, r8
  mtctr r10
  bctr
case0:
  li r3, 100
  blr
case1:
  li r4, 7
case2:
  addi r3, r3, 200
  blr
case3:
  mr r3, r5
  blr
dflt:
  li r3, 999
  blr

  /* The table past the translated range, so its words are no code of any
     body. */
  .section .text183, "ax", @progbits
  blr
table:
  .long case0 - table
  .long case1 - table
  .long case2 - table
  .long case3 - table
