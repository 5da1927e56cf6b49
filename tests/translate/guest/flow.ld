/* Test programs of the translator: start-up code at 0x80003100, chunk 0
   onward from 0x800034C0, and a section at the start of chunk 183. Code is
   placed at exact offsets with .org. */
OUTPUT_FORMAT("elf32-powerpc")
OUTPUT_ARCH(powerpc:common)
ENTRY(_start)
memory_fill = 0x80297F28;
SECTIONS
{
  .init 0x80003100 : { KEEP(*(.init)) }
  .text 0x800034C0 : { KEEP(*(.text)) }
  .text183 0x802DF4C0 : { KEEP(*(.text183)) }
  /DISCARD/ : { *(.eh_frame) *(.comment) *(.note.*) *(.gnu.attributes) }
}
