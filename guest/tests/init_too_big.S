/* Start-up code of 964 bytes: one instruction more than the init region holds.
   Linking it must fail. */
  .section .init, "ax", @progbits
  .globl _start
_start:
  .fill 241, 4, 0x60000000
