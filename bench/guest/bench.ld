/* Benchmark guest program: start-up code at the entry point 0x80003100,
 * program code from the start of the text range (chunks 0 and 1), the
 * library functions of the workloads and the compiler's helpers from the
 * start of chunk 2, the program-shaped workloads (programs.o, all of its
 * code) alone in chunk 3, data and stack at 0x80400000. Chunks are 16 KiB
 * from 0x800034C0. */
OUTPUT_FORMAT("elf32-powerpc")
OUTPUT_ARCH(powerpc:common)
ENTRY(_start)
PHDRS { init PT_LOAD; text PT_LOAD; lib PT_LOAD; prog PT_LOAD; data PT_LOAD; }
SECTIONS
{
  .init 0x80003100 : { KEEP(*(.init)) } :init
  .lib 0x8000B4C0 : { *libgcc.a:*(.text .text.*) *(.text.lib) } :lib
  .prog 0x8000F4C0 : { *programs.o(.text .text.*) } :prog
  .text 0x800034C0 : { *(.text .text.*) } :text
  ASSERT(ADDR(.text) + SIZEOF(.text) <= ADDR(.lib), "program code runs into the library")
  ASSERT(ADDR(.lib) + SIZEOF(.lib) <= ADDR(.prog), "the library runs into the program-shaped workloads")
  ASSERT(SIZEOF(.prog) <= 0x4000, "the program-shaped workloads do not fit one chunk")
  .rodata 0x80400000 : { *(.rodata .rodata.*) } :data
  .data : { *(.data .data.* .sdata .sdata.*) } :data
  .bss : { *(.sbss .sbss.* .bss .bss.* COMMON) } :data
  /DISCARD/ : { *(.eh_frame) *(.comment) *(.note.*) *(.gnu.attributes) *(.got2) *(.fixup) }
}
