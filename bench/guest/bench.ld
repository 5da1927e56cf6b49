/* Benchmark guest program: start-up code at the entry point 0x80003100,
 * program code from the start of the text range (chunks 0 and 1), the
 * library functions of the workloads and the compiler's helpers from the
 * start of chunk 2, data and stack at 0x80400000. */
OUTPUT_FORMAT("elf32-powerpc")
OUTPUT_ARCH(powerpc:common)
ENTRY(_start)
PHDRS { init PT_LOAD; text PT_LOAD; lib PT_LOAD; data PT_LOAD; }
SECTIONS
{
  .init 0x80003100 : { KEEP(*(.init)) } :init
  .lib 0x8000B4C0 : { *libgcc.a:*(.text .text.*) *(.text.lib) } :lib
  .text 0x800034C0 : { *(.text .text.*) } :text
  ASSERT(ADDR(.text) + SIZEOF(.text) <= ADDR(.lib), "program code runs into the library")
  ASSERT(ADDR(.lib) + SIZEOF(.lib) <= 0x802E1340, "code runs past the text range")
  .rodata 0x80400000 : { *(.rodata .rodata.*) } :data
  .data : { *(.data .data.* .sdata .sdata.*) } :data
  .bss : { *(.sbss .sbss.* .bss .bss.* COMMON) } :data
  /DISCARD/ : { *(.eh_frame) *(.comment) *(.note.*) *(.gnu.attributes) *(.got2) *(.fixup) }
}
