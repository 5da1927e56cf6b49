/* Benchmark guest program: start-up code at the entry point 0x80003100,
 * code from the start of the text range, data and stack at 0x80400000. */
OUTPUT_FORMAT("elf32-powerpc")
OUTPUT_ARCH(powerpc:common)
ENTRY(_start)
PHDRS { init PT_LOAD; text PT_LOAD; data PT_LOAD; }
SECTIONS
{
  .init 0x80003100 : { KEEP(*(.init)) } :init
  .text 0x800034C0 : { *(.text .text.*) } :text
  ASSERT(ADDR(.text) + SIZEOF(.text) <= 0x802E1340, "code runs past the text range")
  .rodata 0x80400000 : { *(.rodata .rodata.*) } :data
  .data : { *(.data .data.* .sdata .sdata.*) } :data
  .bss : { *(.sbss .sbss.* .bss .bss.* COMMON) } :data
  /DISCARD/ : { *(.eh_frame) *(.comment) *(.note.*) *(.gnu.attributes) *(.got2) *(.fixup) }
}
