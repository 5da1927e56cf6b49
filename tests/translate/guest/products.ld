/* The product-shaped programs (products_calls.S, products_switch.S): a
   start-up word at 0x80003100, chunks 0 onward from 0x800034C0, switch
   tables in data at 0x80400000. */
OUTPUT_FORMAT("elf32-powerpc")
OUTPUT_ARCH(powerpc:common)
ENTRY(_start)
SECTIONS
{
  .init 0x80003100 : { KEEP(*(.init)) }
  .text 0x800034C0 : { KEEP(*(.text)) }
  .data 0x80400000 : { KEEP(*(.data)) }
  /DISCARD/ : { *(.eh_frame) *(.comment) *(.note.*) *(.gnu.attributes) }
}
