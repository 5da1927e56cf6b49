/*
 * Fixed guest addresses shared by the guest programs (C and assembly through
 * the C preprocessor), the guest linker script (also preprocessed) and the
 * host runtime and its tests (C++).
 *
 * Every value is a plain hexadecimal integer without suffix so that the
 * assembler and the linker accept it; in C and C++ these literals are
 * unsigned int, which is what a guest address is.
 */
#ifndef KORVANE_GUEST_ADDRESSES_H
#define KORVANE_GUEST_ADDRESSES_H

/* Guest RAM: 24 MiB at 0x80000000. */
#define GUEST_RAM_BASE 0x80000000
#define GUEST_RAM_SIZE 0x01800000
#define GUEST_RAM_END 0x81800000 /* one past the last byte */

/* Start-up code: 0x80003100-0x800034BF, at most 960 bytes (240 instructions). */
#define GUEST_INIT_START 0x80003100
#define GUEST_INIT_END 0x800034C0 /* one past the last byte */
#define GUEST_INIT_MAX_SIZE 960

/* All other code: 0x800034C0-0x802E133F (184 chunks of 16 KiB, the last short). */
#define GUEST_TEXT_START 0x800034C0
#define GUEST_TEXT_END 0x802E1340 /* one past the last byte */

/* Entry point: the first instruction of the start-up code. */
#define GUEST_ENTRY 0x80003100

/* Routines at fixed addresses (pinned with sections .text.at_XXXXXXXX). */
#define GUEST_MAIN 0x80110818    /* main routine, called by the start-up code */
#define GUEST_EXIT 0x802969D0    /* exit routine, the start-up code's last branch */
#define GUEST_MEMFILL 0x80297F28 /* memory fill: memset(dst r3, byte r4, count r5) */
#define GUEST_FLOOR 0x8029D888   /* floor(f1) (guest/native/floor.S) */
/* floor's two double constants below the small-data base r13: huge, zero. */
#define GUEST_FLOOR_HUGE_BACK 29304
#define GUEST_FLOOR_ZERO_BACK 29296

/*
 * Guest OS routines the runtime enters at fixed addresses (os.S).
 * The external-interrupt handler (r3 = 4, r4 = the interrupted context):
 * reads the PI cause and mask, acknowledges the pending sources, leaves the
 * sources and a count in the result block, restores the registers from the
 * context and returns with rfi. The disc-read callback (r3 result, r4
 * command block): clears the word at r13 - GUEST_DVD_CALLBACK_FLAG_BACK,
 * leaves its two arguments in the result block and calls the code address
 * the record holds at +GUEST_DVD_RECORD_HANDLER_OFFSET (unless it is 0);
 * it uses no floating point itself.
 */
#define GUEST_OS_INTERRUPT_HANDLER 0x802C365C
#define GUEST_DVD_CALLBACK 0x802B6C5C
#define GUEST_DVD_CALLBACK_FLAG_BACK 29800
#define GUEST_DVD_RECORD_HANDLER_OFFSET 0x38
#define GUEST_RESULT_DVD_CALLBACK_R3_WORD 58
#define GUEST_RESULT_DVD_CALLBACK_R4_WORD 59
/* Record handlers (r3 result, r4 record) the callback calls through +0x38:
   each leaves r4 in the result block and returns; the second runs one
   floating-point instruction first (fneg f1, f1), for the lazy
   floating-point switch. */
#define GUEST_DVD_RECORD_HANDLER 0x80248B60
#define GUEST_DVD_RECORD_HANDLER_FP 0x80248B70
#define GUEST_RESULT_DVD_HANDLER_WORD 60

/* The OS idle loop (os.S): spins while the run-bits word at
   r13 - GUEST_OS_RUN_BITS_BACK is 0 and returns once it is not; the
   runtime skips the time base ahead while the guest sits there with
   interrupts enabled. The interrupt handler sets the word when it takes a
   video retrace (and clears the retrace's status in VI register 0x30). */
#define GUEST_OS_IDLE_LOOP 0x802C7A44
#define GUEST_OS_RUN_BITS_BACK 0x63A8
/* Low-memory words of the OS: the current context and the floating-point
   owner (the interrupt delivery saves into the first). */
#define GUEST_OS_CURRENT_CONTEXT_ADDR 0x800000D4
#define GUEST_OS_FPU_OWNER_ADDR 0x800000D8
/* The disc's file table as the game program places it: its address and size. */
#define GUEST_FST_START_ADDR 0x80000038
#define GUEST_FST_SIZE_ADDR 0x8000003C

/*
 * SDK entries the built-in program's end-to-end run calls (the replacement
 * table serves them; no guest code there): pad set-up and read, and the
 * memory-card library's owner, mount, open, create, read, write and close.
 */
#define GUEST_SDK_PAD_INIT 0x802D76D0
#define GUEST_SDK_PAD_READ 0x802D78E8
#define GUEST_SDK_CARD_OWNER_FROM_BOOT 0x802A8A70
#define GUEST_SDK_CARD_MOUNT 0x802AB138
#define GUEST_SDK_CARD_OPEN 0x802ABF28
#define GUEST_SDK_CARD_CLOSE 0x802AC0A0
#define GUEST_SDK_CARD_CREATE 0x802AC44C
#define GUEST_SDK_CARD_READ 0x802AC8C4
#define GUEST_SDK_CARD_WRITE 0x802ACCCC

/*
 * Work area of the built-in program's end-to-end run, in the arena (above
 * the file table, below the result block): the OS context the interrupts
 * save into, buffers, the audio memory and the external frame buffer
 * (640 x 480 YUY2, 1,280 bytes a row).
 */
#define GUEST_DEMO_AREA 0x81000000
#define GUEST_DEMO_XFB 0x81400000
/* The game's word holding the current scene's id (the GX capture recorder
   reads it to choose the frames it records). */
#define GUEST_SCENE_ID 0x80682D50
#define GUEST_DEMO_XFB_WIDTH 640
#define GUEST_DEMO_XFB_HEIGHT 480
/* The file the run reads from the disc, and the memory-card file it saves. */
#define GUEST_DEMO_DISC_FILE "kvdemo.bin"
#define GUEST_DEMO_CARD_FILE "korvane_demo"
#define GUEST_DEMO_CARD_SIZE 8192

/* The SDK's asynchronous disc read (served by the replacement table; no
   guest code there), and our routine that calls it by bctrl and waits with
   MSR.EE set until the callback has cleared the flag at r13 - 29800
   (dvd.S; r3-r7 as the SDK read, returns its r3). */
#define GUEST_SDK_DVD_READ 0x802B92B0
#define GUEST_DVD_READ_AND_WAIT 0x802B7000

/*
 * Routines the replacement table only traces (it declines, so the guest's
 * own routine runs): each is a blr stub here (os.S).
 */
#define GUEST_TRACE_SCENE_UI 0x8014B4B4
#define GUEST_TRACE_SCENE_OBJECT 0x801AC614
#define GUEST_TRACE_SCENE_SET_STATE 0x801AD410
#define GUEST_TRACE_GAME_READ 0x80222EA8
#define GUEST_TRACE_DISPLAY_PROBE_A 0x80248F18
#define GUEST_TRACE_DVD_READ_ASYNC 0x802B6BA4
#define GUEST_TRACE_DVD_LOW_COMMAND 0x802BC754
#define GUEST_TRACE_OS_REPORT 0x802C06BC
#define GUEST_TRACE_OS_PANIC 0x802C075C
#define GUEST_TRACE_PANIC_ERROR 0x802C1534
#define GUEST_TRACE_PPC_HALT 0x802D6458
#define GUEST_TRACE_DISPLAY_PROBE_B 0x802D78C8
#define GUEST_TRACE_DISPLAY_PROBE_C 0x802D7A4C

/*
 * Routines the self-test of korvane_test runs (selftest.S): the OS's FPU
 * context save (context r3), the locked-cache DMA load (cache r3, RAM r4,
 * blocks r5) and store (RAM r3, cache r4, blocks r5), the data-cache range
 * loops (address r3, length r4; the loops the fallback hook skips start 0x1C
 * bytes in) and a leaf that leaves r3 and CR unchanged.
 */
#define GUEST_OS_SAVE_FPU_CONTEXT 0x802BFF2C
#define GUEST_LC_LOAD_BLOCKS 0x802BF5DC
#define GUEST_LC_STORE_BLOCKS 0x802BF600
#define GUEST_SELFTEST_LEAF 0x802BF258
#define GUEST_DC_INVALIDATE_RANGE 0x802BF280
#define GUEST_DC_FLUSH_RANGE 0x802BF2AC
#define GUEST_DC_STORE_RANGE 0x802BF2DC
#define GUEST_DC_FLUSH_RANGE_NO_SYNC 0x802BF30C
#define GUEST_DC_STORE_RANGE_NO_SYNC 0x802BF338

/*
 * Guest routines the native kernels stand for (guest/native/, a program of
 * its own): the ten 24-byte record-copy loops, each the loop from its head
 * to its exit, where a blr returns to the caller.
 */
#define GUEST_RECORD_COPY_0 0x8023DA4C
#define GUEST_RECORD_COPY_1 0x8023DAF0
#define GUEST_RECORD_COPY_2 0x8023DCC4
#define GUEST_RECORD_COPY_3 0x8023DD2C
#define GUEST_RECORD_COPY_4 0x8023DE14
#define GUEST_RECORD_COPY_5 0x8023DE80
#define GUEST_RECORD_COPY_6 0x8024B138
#define GUEST_RECORD_COPY_7 0x8024B238
#define GUEST_RECORD_COPY_8 0x8024D468
#define GUEST_RECORD_COPY_9 0x8024D92C
/* The blend and rigid transform skinning routines (and their loop heads),
   and the accumulate loop. */
#define GUEST_SKIN_BLEND 0x8024BB18
#define GUEST_SKIN_BLEND_LOOP 0x8024BC48
#define GUEST_SKIN_TRANSFORM 0x8024BF84
#define GUEST_SKIN_TRANSFORM_LOOP 0x8024C014
#define GUEST_SKIN_ACCUMULATE 0x8024C244
/* The environment-mapping loop (head, body entry, the entry past its
   subtractions, exit) inside its wrapper (guest/native/envmap.S). */
#define GUEST_ENV_MAP 0x8024C4C4
#define GUEST_ENV_MAP_LOOP 0x8024C500
#define GUEST_ENV_MAP_BODY 0x8024C508
#define GUEST_ENV_MAP_INNER 0x8024C518
#define GUEST_ENV_MAP_EXIT 0x8024C5DC

/* The vector transform (two identical copies). */
#define GUEST_VECTOR_TRANSFORM_A 0x8028BEDC
#define GUEST_VECTOR_TRANSFORM_B 0x8028BF58

/* The SDK's 4x4 matrix concatenation R (r5) := A (r3) x B (r4). */
#define GUEST_MTX44_CONCAT 0x802B4D08

/*
 * Routines the RAM-dump probes of korvane_test run (probe.S): the
 * interpreter's look-up (r3 state, r4 reference; returns the address of the
 * tagged value, never returns for a null state) and a routine whose
 * instruction at GUEST_PROBE_WATCH_PICK picks the object (r3) the write
 * watch follows, then stores the byte r5 at r3 + r4; and a routine that
 * needs the hooks of a normal start.
 */
#define GUEST_PROBE_LOOKUP 0x8026C678
#define GUEST_PROBE_WATCHED_STORE 0x8018E840
#define GUEST_PROBE_WATCH_PICK 0x8018E844
/* A routine that stores r3 into the GX write-gather pipe, then runs a
   paired-single load and store and a data-cache flush (probe.S). */
#define GUEST_PROBE_DEVICE_STORE 0x8018E880
/* The address "--guest-call" stops at once PC and LR are both there: a
   routine that returns into itself for ever (probe.S). */
#define GUEST_PROBE_HALT 0x80296A50

/* Initialised and uninitialised data follow the text range. */
#define GUEST_DATA_START 0x802E1340

/* Guest word that the loader prints after loading (inside the game's .data3). */
#define GUEST_DATA3_PROBE 0x803BF258

/* Boot block and start-up values written by the DOL loader. */
#define GUEST_BOOT_MAGIC_ADDR 0x80000020
#define GUEST_BOOT_VERSION_ADDR 0x80000024
#define GUEST_BOOT_MEMSIZE_ADDR 0x80000028
#define GUEST_BOOT_CONSOLE_ADDR 0x8000002C
#define GUEST_ARENA_LO_ADDR 0x80000030
#define GUEST_ARENA_HI_ADDR 0x80000034
#define GUEST_BUS_CLOCK_ADDR 0x800000F8
#define GUEST_CPU_CLOCK_ADDR 0x800000FC
#define GUEST_BOOT_MAGIC 0x0D15EA5E
#define GUEST_ARENA_LO_MIN 0x80400000
#define GUEST_ARENA_HI 0x817FEC60
#define GUEST_LOADER_STACK 0x817FFF00 /* r1 as the loader leaves it */

/*
 * Result block of the guest programs: a scratch area in high RAM, outside
 * every section and below ArenaHi, where test programs leave words for the
 * host to check. Word 0 holds GUEST_RESULTS_DONE once main has finished,
 * word 1 the value passed to the exit routine.
 */
#define GUEST_RESULTS 0x81700000
#define GUEST_RESULTS_WORDS 64
#define GUEST_RESULTS_DONE 0x600DF00D
#define GUEST_RESULTS_FP_WORD 16 /* first word of the floating-point results (fp.S) */
#define GUEST_RESULT_EXIT_CODE (GUEST_RESULTS + 4)
/* Words the interrupt handler leaves: the sources it acknowledged, and how
   many interrupts it took. */
#define GUEST_RESULT_INTERRUPT_CAUSE_WORD 56
#define GUEST_RESULT_INTERRUPT_COUNT_WORD 57

/* Stack of the guest programs, in their own uninitialised data. */
#define GUEST_STACK_SIZE 0x10000

#if defined(__powerpc__) && !defined(__ASSEMBLER__)
/* Places a C function at a fixed guest address, given as 8 hex digits:
   GUEST_PIN(80110818) int main(int argc, char** argv) { ... }
   The linker script needs an output section .text.at_<hex> for it. */
#define GUEST_PIN(hex) __attribute__((section(".text.at_" #hex), used, noinline))
#endif

#endif /* KORVANE_GUEST_ADDRESSES_H */
