/* The product-shaped programs (products_calls.S, products_switch.S,
   products_inline.S): a start-up word at 0x80003100, chunks 0 onward from
   0x800034C0, a routine that ends on the last slot of chunk 1 (1,280
   bytes), code at the start of chunk 2 (0x8000B4C0), switch tables in
   data at 0x80400000. */
OUTPUT_FORMAT("elf32-powerpc")
OUTPUT_ARCH(powerpc:common)
ENTRY(_start)
SECTIONS
{
  .init 0x80003100 : { KEEP(*(.init)) }
  .text 0x800034C0 : { KEEP(*(.text)) }
  .text1 0x8000AFC0 : { KEEP(*(.text1)) }
  .text2 0x8000B4C0 : { KEEP(*(.text2)) }
  .data 0x80400000 : { KEEP(*(.data)) }
  /DISCARD/ : { *(.eh_frame) *(.comment) *(.note.*) *(.gnu.attributes) }
}
