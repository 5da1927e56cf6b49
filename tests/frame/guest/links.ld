/* Link fixture of the frame runner's tests: start-up code at 0x80003100,
   chunk 0 from 0x800034C0, chunk 1 from 0x80007500, a routine at the
   Lua error trace's addresses (where the runner acts) and two at and next
   to the disc read's replacement address; the compiled C's data after
   the code. */
OUTPUT_FORMAT("elf32-powerpc")
OUTPUT_ARCH(powerpc:common)
ENTRY(_start)
SECTIONS
{
  .init 0x80003100 : { KEEP(*(.init)) }
  .text 0x800034C0 : { KEEP(*(.text)) }
  .text1 0x80007500 : { KEEP(*(.text1)) }
  .acting 0x8026270C : { KEEP(*(.acting)) }
  .replaced 0x802B92B0 : { KEEP(*(.replaced)) }
  .rodata 0x80400000 : { *(.rodata*) }
  .data : { *(.data*) *(.sdata*) *(.bss*) *(.sbss*) }
  /DISCARD/ : { *(.eh_frame) *(.comment) *(.note.*) *(.gnu.attributes) }
}
