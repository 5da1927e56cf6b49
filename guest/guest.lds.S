/*
 * Linker script of the guest programs. It is run through the C preprocessor
 * first so that every address comes from guest_addresses.h.
 *
 * Layout:
 *   .init      start-up code at GUEST_INIT_START, at most 960 bytes
 *   .text      all other code from GUEST_TEXT_START, inside the text range
 *   .text.at_X routines pinned at guest address X (8 hex digits); a program
 *              puts a routine into input section .text.at_X and this script
 *              gives it a fixed output section. To pin a new address add one
 *              PINNED line below. A pinned routine that overlaps .text or
 *              another pinned one makes the link fail.
 *   data       .rodata .data .sdata2 .sdata, then .sbss/.bss (cleared by
 *              the start-up code between __bss_start and __bss_end) and the
 *              stack (.stack, top at __stack_top), all from GUEST_DATA_START.
 */
#include "guest/guest_addresses.h"

#define PINNED(hex) .text.at_##hex 0x##hex : { KEEP(*(.text.at_##hex)) }
/* A pinned routine inside a group output section that starts at group. */
#define PIN_IN(group, hex) . = 0x##hex - group; KEEP(*(.text.at_##hex))

OUTPUT_FORMAT("elf32-powerpc")
OUTPUT_ARCH(powerpc:common)
ENTRY(_start)

SECTIONS
{
  .init GUEST_INIT_START : { KEEP(*(.init)) KEEP(*(.init.*)) }
  ASSERT(SIZEOF(.init) <= GUEST_INIT_MAX_SIZE, "start-up code (.init) is larger than 960 bytes")

  /* Pinned routines come before .text so that .text's wildcard leaves them alone. */
  PINNED(80110818)

  /*
   * A DOL holds at most seven text sections, so the routines at the game's
   * fixed addresses share two output sections, each routine placed at its
   * address inside its group; the words between them are filled with zero,
   * which is no instruction, so they hold no code.
   * A routine that runs into the next one makes the link fail.
   */
  .text.pinned_low GUEST_TRACE_SCENE_UI : {
    PIN_IN(GUEST_TRACE_SCENE_UI, 8014B4B4)
    PIN_IN(GUEST_TRACE_SCENE_UI, 8018E840)
    PIN_IN(GUEST_TRACE_SCENE_UI, 8018E880)
    PIN_IN(GUEST_TRACE_SCENE_UI, 801AC614)
    PIN_IN(GUEST_TRACE_SCENE_UI, 801AD410)
    PIN_IN(GUEST_TRACE_SCENE_UI, 80222EA8)
    PIN_IN(GUEST_TRACE_SCENE_UI, 8023DA4C)
    PIN_IN(GUEST_TRACE_SCENE_UI, 8023DAF0)
    PIN_IN(GUEST_TRACE_SCENE_UI, 8023DCC4)
    PIN_IN(GUEST_TRACE_SCENE_UI, 8023DD2C)
    PIN_IN(GUEST_TRACE_SCENE_UI, 8023DE14)
    PIN_IN(GUEST_TRACE_SCENE_UI, 8023DE80)
    PIN_IN(GUEST_TRACE_SCENE_UI, 80248B60)
    PIN_IN(GUEST_TRACE_SCENE_UI, 80248B70)
    PIN_IN(GUEST_TRACE_SCENE_UI, 80248F18)
    PIN_IN(GUEST_TRACE_SCENE_UI, 8024B138)
    PIN_IN(GUEST_TRACE_SCENE_UI, 8024B238)
    PIN_IN(GUEST_TRACE_SCENE_UI, 8024BB18)
    PIN_IN(GUEST_TRACE_SCENE_UI, 8024BF84)
    PIN_IN(GUEST_TRACE_SCENE_UI, 8024C244)
    PIN_IN(GUEST_TRACE_SCENE_UI, 8024C4C4)
    PIN_IN(GUEST_TRACE_SCENE_UI, 8024D468)
    PIN_IN(GUEST_TRACE_SCENE_UI, 8024D92C)
    PIN_IN(GUEST_TRACE_SCENE_UI, 8026C678)
    PIN_IN(GUEST_TRACE_SCENE_UI, 8028BEDC)
    PIN_IN(GUEST_TRACE_SCENE_UI, 8028BF58)
  } =0
  .text.pinned_high GUEST_EXIT : {
    PIN_IN(GUEST_EXIT, 802969D0)
    PIN_IN(GUEST_EXIT, 80296A50)
    PIN_IN(GUEST_EXIT, 80297F28)
    PIN_IN(GUEST_EXIT, 8029D888)
    PIN_IN(GUEST_EXIT, 802B4D08)
    PIN_IN(GUEST_EXIT, 802B6BA4)
    PIN_IN(GUEST_EXIT, 802B6C5C)
    PIN_IN(GUEST_EXIT, 802B7000)
    PIN_IN(GUEST_EXIT, 802BC754)
    PIN_IN(GUEST_EXIT, 802BF258)
    PIN_IN(GUEST_EXIT, 802BF280)
    PIN_IN(GUEST_EXIT, 802BF2AC)
    PIN_IN(GUEST_EXIT, 802BF2DC)
    PIN_IN(GUEST_EXIT, 802BF30C)
    PIN_IN(GUEST_EXIT, 802BF338)
    PIN_IN(GUEST_EXIT, 802BF5DC)
    PIN_IN(GUEST_EXIT, 802BF600)
    PIN_IN(GUEST_EXIT, 802BFF2C)
    PIN_IN(GUEST_EXIT, 802C06BC)
    PIN_IN(GUEST_EXIT, 802C075C)
    PIN_IN(GUEST_EXIT, 802C1534)
    PIN_IN(GUEST_EXIT, 802C365C)
    PIN_IN(GUEST_EXIT, 802C7A44)
    PIN_IN(GUEST_EXIT, 802D6458)
    PIN_IN(GUEST_EXIT, 802D78C8)
    PIN_IN(GUEST_EXIT, 802D7A4C)
  } =0
  /* Each named routine a program has is where guest_addresses.h says. */
  ASSERT(DEFINED(main) ? main == GUEST_MAIN : 1, "GUEST_MAIN")
  ASSERT(DEFINED(exit) ? exit == GUEST_EXIT : 1, "GUEST_EXIT")
  ASSERT(DEFINED(memset) ? memset == GUEST_MEMFILL : 1, "GUEST_MEMFILL")
  ASSERT(DEFINED(os_interrupt_handler) ? os_interrupt_handler == GUEST_OS_INTERRUPT_HANDLER : 1, "GUEST_OS_INTERRUPT_HANDLER")
  ASSERT(DEFINED(os_idle_loop) ? os_idle_loop == GUEST_OS_IDLE_LOOP : 1, "GUEST_OS_IDLE_LOOP")
  ASSERT(DEFINED(os_save_fpu_context) ? os_save_fpu_context == GUEST_OS_SAVE_FPU_CONTEXT : 1, "GUEST_OS_SAVE_FPU_CONTEXT")
  ASSERT(DEFINED(lc_load_blocks) ? lc_load_blocks == GUEST_LC_LOAD_BLOCKS : 1, "GUEST_LC_LOAD_BLOCKS")
  ASSERT(DEFINED(lc_store_blocks) ? lc_store_blocks == GUEST_LC_STORE_BLOCKS : 1, "GUEST_LC_STORE_BLOCKS")
  ASSERT(DEFINED(selftest_leaf) ? selftest_leaf == GUEST_SELFTEST_LEAF : 1, "GUEST_SELFTEST_LEAF")
  ASSERT(DEFINED(dc_invalidate_range) ? dc_invalidate_range == GUEST_DC_INVALIDATE_RANGE : 1, "GUEST_DC_INVALIDATE_RANGE")
  ASSERT(DEFINED(dc_flush_range) ? dc_flush_range == GUEST_DC_FLUSH_RANGE : 1, "GUEST_DC_FLUSH_RANGE")
  ASSERT(DEFINED(dc_store_range) ? dc_store_range == GUEST_DC_STORE_RANGE : 1, "GUEST_DC_STORE_RANGE")
  ASSERT(DEFINED(dc_flush_range_no_sync) ? dc_flush_range_no_sync == GUEST_DC_FLUSH_RANGE_NO_SYNC : 1, "GUEST_DC_FLUSH_RANGE_NO_SYNC")
  ASSERT(DEFINED(dc_store_range_no_sync) ? dc_store_range_no_sync == GUEST_DC_STORE_RANGE_NO_SYNC : 1, "GUEST_DC_STORE_RANGE_NO_SYNC")
  ASSERT(DEFINED(dvd_read_callback) ? dvd_read_callback == GUEST_DVD_CALLBACK : 1, "GUEST_DVD_CALLBACK")
  ASSERT(DEFINED(dvd_record_handler) ? dvd_record_handler == GUEST_DVD_RECORD_HANDLER : 1, "GUEST_DVD_RECORD_HANDLER")
  ASSERT(DEFINED(dvd_record_handler_fp) ? dvd_record_handler_fp == GUEST_DVD_RECORD_HANDLER_FP : 1, "GUEST_DVD_RECORD_HANDLER_FP")
  ASSERT(DEFINED(dvd_read_and_wait) ? dvd_read_and_wait == GUEST_DVD_READ_AND_WAIT : 1, "GUEST_DVD_READ_AND_WAIT")
  ASSERT(DEFINED(record_copy_0) ? record_copy_0 == GUEST_RECORD_COPY_0 : 1, "GUEST_RECORD_COPY_0")
  ASSERT(DEFINED(record_copy_1) ? record_copy_1 == GUEST_RECORD_COPY_1 : 1, "GUEST_RECORD_COPY_1")
  ASSERT(DEFINED(record_copy_2) ? record_copy_2 == GUEST_RECORD_COPY_2 : 1, "GUEST_RECORD_COPY_2")
  ASSERT(DEFINED(record_copy_3) ? record_copy_3 == GUEST_RECORD_COPY_3 : 1, "GUEST_RECORD_COPY_3")
  ASSERT(DEFINED(record_copy_4) ? record_copy_4 == GUEST_RECORD_COPY_4 : 1, "GUEST_RECORD_COPY_4")
  ASSERT(DEFINED(record_copy_5) ? record_copy_5 == GUEST_RECORD_COPY_5 : 1, "GUEST_RECORD_COPY_5")
  ASSERT(DEFINED(record_copy_6) ? record_copy_6 == GUEST_RECORD_COPY_6 : 1, "GUEST_RECORD_COPY_6")
  ASSERT(DEFINED(record_copy_7) ? record_copy_7 == GUEST_RECORD_COPY_7 : 1, "GUEST_RECORD_COPY_7")
  ASSERT(DEFINED(record_copy_8) ? record_copy_8 == GUEST_RECORD_COPY_8 : 1, "GUEST_RECORD_COPY_8")
  ASSERT(DEFINED(vector_transform_a) ? vector_transform_a == GUEST_VECTOR_TRANSFORM_A : 1, "GUEST_VECTOR_TRANSFORM_A")
  ASSERT(DEFINED(vector_transform_b) ? vector_transform_b == GUEST_VECTOR_TRANSFORM_B : 1, "GUEST_VECTOR_TRANSFORM_B")
  ASSERT(DEFINED(mtx44_concat) ? mtx44_concat == GUEST_MTX44_CONCAT : 1, "GUEST_MTX44_CONCAT")
  ASSERT(DEFINED(floor) ? floor == GUEST_FLOOR : 1, "GUEST_FLOOR")
  ASSERT(DEFINED(skin_blend) ? skin_blend == GUEST_SKIN_BLEND : 1, "GUEST_SKIN_BLEND")
  ASSERT(DEFINED(skin_blend_loop) ? skin_blend_loop == GUEST_SKIN_BLEND_LOOP : 1, "GUEST_SKIN_BLEND_LOOP")
  ASSERT(DEFINED(skin_transform) ? skin_transform == GUEST_SKIN_TRANSFORM : 1, "GUEST_SKIN_TRANSFORM")
  ASSERT(DEFINED(skin_transform_loop) ? skin_transform_loop == GUEST_SKIN_TRANSFORM_LOOP : 1, "GUEST_SKIN_TRANSFORM_LOOP")
  ASSERT(DEFINED(skin_accumulate) ? skin_accumulate == GUEST_SKIN_ACCUMULATE : 1, "GUEST_SKIN_ACCUMULATE")
  ASSERT(DEFINED(env_map) ? env_map == GUEST_ENV_MAP : 1, "GUEST_ENV_MAP")
  ASSERT(DEFINED(env_map_loop) ? env_map_loop == GUEST_ENV_MAP_LOOP : 1, "GUEST_ENV_MAP_LOOP")
  ASSERT(DEFINED(env_map_body) ? env_map_body == GUEST_ENV_MAP_BODY : 1, "GUEST_ENV_MAP_BODY")
  ASSERT(DEFINED(probe_lookup) ? probe_lookup == GUEST_PROBE_LOOKUP : 1, "GUEST_PROBE_LOOKUP")
  ASSERT(DEFINED(probe_watched_store) ? probe_watched_store == GUEST_PROBE_WATCHED_STORE : 1, "GUEST_PROBE_WATCHED_STORE")
  ASSERT(DEFINED(probe_device_store) ? probe_device_store == GUEST_PROBE_DEVICE_STORE : 1, "GUEST_PROBE_DEVICE_STORE")
  ASSERT(DEFINED(probe_halt) ? probe_halt == GUEST_PROBE_HALT : 1, "GUEST_PROBE_HALT")
  ASSERT(DEFINED(record_copy_9) ? record_copy_9 == GUEST_RECORD_COPY_9 : 1, "GUEST_RECORD_COPY_9")

  .text GUEST_TEXT_START : { *(.text .text.*) }
  ASSERT(ADDR(.text) + SIZEOF(.text) <= GUEST_TEXT_END, "code (.text) runs past the end of the text range")
  ASSERT(ADDR(.text.pinned_high) + SIZEOF(.text.pinned_high) <= GUEST_TEXT_END, "pinned code runs past the text range")

  .rodata GUEST_DATA_START : { *(.rodata .rodata.*) }
  .data : { *(.data .data.*) }
  .sdata2 ALIGN(8) : { _SDA2_BASE_ = . + 0x8000; *(.sdata2 .sdata2.*) }
  .sdata ALIGN(8) : { _SDA_BASE_ = . + 0x8000; *(.sdata .sdata.*) }
  . = ALIGN(32);
  __bss_start = .;
  .sbss (NOLOAD) : { *(.sbss .sbss.*) *(.scommon) }
  .bss (NOLOAD) : { *(.bss .bss.*) *(COMMON) }
  . = ALIGN(32);
  __bss_end = .;
  .stack (NOLOAD) : { . = ALIGN(32); . += GUEST_STACK_SIZE; __stack_top = .; }
  ASSERT(__stack_top <= GUEST_RESULTS, "guest data runs into the result block")

  /DISCARD/ : { *(.eh_frame) *(.eh_frame_hdr) *(.comment) *(.note.*) *(.gnu.attributes) *(.got2) *(.fixup) }
}
