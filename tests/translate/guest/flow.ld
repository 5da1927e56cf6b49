/* Test programs of the translator: start-up code at 0x80003100, chunk 0
   onward from 0x800034C0, a section from 0x80007500 in chunk 1 and the last
   slot of chunk 183. Code is placed at exact offsets with .org (whose
   fill is zero words: text that is no instruction). */
OUTPUT_FORMAT("elf32-powerpc")
OUTPUT_ARCH(powerpc:common)
ENTRY(_start)
memory_fill = 0x80297F28;
SECTIONS
{
  .init 0x80003100 : { KEEP(*(.init)) }
  .text 0x800034C0 : { KEEP(*(.text)) }
  .text1 0x80007500 : { KEEP(*(.text1)) }
  .text183 0x802E133C : { KEEP(*(.text183)) }
  /DISCARD/ : { *(.eh_frame) *(.comment) *(.note.*) *(.gnu.attributes) }
}
