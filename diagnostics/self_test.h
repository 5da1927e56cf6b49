// The self-test of korvane_test ("--self-test"): a built-in run that checks
// the guest CPU core, the devices and the GX pipe against fixed expectations
// without a disc or the game's executable. Its pieces:
//   self_test_driver.cpp     self_test_main: the CPU-only phase, the platform
//                            set-up and the order of the inline groups
//   self_test_fixtures.cpp   FIFO helpers, fixture files, frame timing contract
//   cpu_contracts.cpp        keyboard/multiplayer, generated float, FP guard,
//                            scalar memory contracts and their host callbacks
//   cpu_core_groups.cpp      inline groups 1-6 (guest CPU core)
//   device_groups.cpp        inline device groups 7, 8, 10, 11 and 12
//   gx_group.cpp             inline group 9 (GX through the write-gather pipe)
//
// Every check has a fixed number and text; a failing one prints
// "FAIL line <number>: <text>" on standard error and ends the run with 1.
#pragma once

#include <cstdio>

#include "cpu/cpu_state.h"
#include "shared/types.h"

struct SDL_Window;
struct SDL_Renderer;
struct HostPadState;

// The one context the inline groups share. Groups run in a fixed order and
// later ones rely on what earlier ones leave in `cpu` (HID2, FPSCR, ...).
struct SelfTest {
  CpuState cpu;        // prepared by cpu_init, hooks installed
  SDL_Window* window;  // hidden "Platform contracts" window
  SDL_Renderer* renderer;
  bool test_opengl;         // "TEST_OPENGL" was set
  u64 block_before;         // native block entries before the reference runs
  u32 fpscr_before_paired;  // FPSCR before group 4, restored after group 5
  bool gx_started;          // gx_pipe_init succeeded: its helper threads may run
  CpuState saved;           // the CPU as group 6 found it; group 7 starts from it
};

// Prints the FAIL line of a check and returns false when ok is false.
bool self_test_check(bool ok, int line, const char* text);
// The same, as a statement that returns 1 from the enclosing int routine.
#define SELF_TEST_CHECK(line, cond, text)                   \
  do {                                                      \
    if (!self_test_check((cond), (line), (text))) return 1; \
  } while (0)

// ---- Driver ----
int self_test_main();
// Prepares st->cpu as the platform phase does (zero, cpu_init, the memory-
// mapped hooks, the fallback hook, the locked cache reset and its address
// translation); false when cpu_init fails.
bool self_test_prepare_cpu(SelfTest* st);

// ---- Inline CPU-core groups (0 passed, 1 failed), in their fixed order ----
int self_test_group_ram_aliases(SelfTest* st);    // 754-756
int self_test_group_fpu_context(SelfTest* st);    // 759-784
int self_test_group_locked_cache(SelfTest* st);   // 791-803
int self_test_group_paired_memory(SelfTest* st);  // 821-868
int self_test_group_paired_arith(SelfTest* st);   // 889-924
int self_test_group_dispatcher(SelfTest* st);     // 940-976

// ---- Inline device groups (device_groups.cpp) ----
// Group 6 run after taking st->saved, the copy group 7 starts from.
int self_test_group_dispatcher_saving(SelfTest* st);
int self_test_group_audio_dma(SelfTest* st);       // 982-1024
int self_test_group_guest_callback(SelfTest* st);  // 1034-1042
int self_test_group_ax_mixer(SelfTest* st);        // 1274-1343
int self_test_group_dvd(SelfTest* st);             // 1351-1397
int self_test_group_truncated_dol(SelfTest* st);   // 1403-1404

// ---- Inline GX group (gx_group.cpp) ----
int self_test_group_gx(SelfTest* st);  // 1048-1256
// While on, the GX pipe's validation mismatches (GX_VALIDATE_WORKERS,
// GX_VALIDATE_COPY) are kept instead of aborting the program; the first one
// becomes the text of the next check's FAIL line (self_test_check).
void self_test_catch_gx_mismatches(bool on);
// The first mismatch kept since it was switched on, or null.
const char* self_test_gx_mismatch();

// ---- FIFO helpers: stores through cpu->mmio_write_fn into the write-gather pipe ----
constexpr u32 kFifoDoor = 0xCC008000u;
void fifo_test_write(CpuState* cpu, u32 value, u8 size);
void fifo_test_bp(CpuState* cpu, u8 reg, u32 value);
void fifo_test_cp(CpuState* cpu, u8 reg, u32 value);
void fifo_test_xf(CpuState* cpu, u16 address, u32 value);
void fifo_test_vertex(CpuState* cpu, f32 x, f32 y);

// ---- Fixture files (relative names: they land in the working folder) ----
extern const char kFixtureCoefficients[];  // "platform_coefficients.bin"
extern const char kFixtureCiso[];          // "platform_fixture.ciso"
extern const char kFixtureTruncatedDol[];  // "platform_truncated.dol"
constexpr u32 kFixtureCisoHeaderSize = 0x8000;
constexpr u32 kFixtureCisoBlockSize = 0x800;
// The CISO header and its one block; truncated = true sets header byte 9
// (the map claims block 1, which the file does not hold).
void fixture_ciso_header(u8 header[kFixtureCisoHeaderSize], bool truncated);
void fixture_ciso_block(u8 block[kFixtureCisoBlockSize]);
// Each writes its whole file and closes it; false when any step failed.
bool fixture_write_coefficients();
bool fixture_write_ciso(bool truncated);
bool fixture_write_truncated_dol();

// ---- Contracts (0 passed, 1 failed) ----
int frame_timing_contracts();
int keyboard_multiplayer_contracts();
int generated_float_contracts();
int fp_guard_contracts();
int scalar_memory_contracts();

// Extra multiplayer keys: 7/8/9 (and keypad 7/8/9) press A on ports 1-3, or
// Start with shift held. keys is the 512-byte SDL keyboard state.
bool input_map_extra_keys(const u8* keys, bool focused, HostPadState* pads);

// Probe read hook of the memory contract: records the address and size,
// returns 0x1122334455667788.
extern u32 s_memory_probe_address;
extern u32 s_memory_probe_size;
u64 memory_probe_hook(CpuState* cpu, u32 address, u8 size);

// Write watch that adds each store's size to the u32 counter at user.
extern u32 journal_bytes;
void journal_write_watch(u32 offset, u32 size, void* user);
