/* Floating-point template fixtures: start-up code at 0x80003100 and the
   routines from 0x800034C0; each routine sits at a fixed offset. */
OUTPUT_FORMAT("elf32-powerpc")
OUTPUT_ARCH(powerpc:common)
ENTRY(_start)
SECTIONS
{
  .init 0x80003100 : { KEEP(*(.init)) }
  .text 0x800034C0 : { KEEP(*(.text)) }
  /DISCARD/ : { *(.eh_frame) *(.comment) *(.note.*) *(.gnu.attributes) }
}
