// Host replacements for 33 entry points of the SDK's memory-card library.
// Slot A (channel 0) is the card store (devices/card_store.h); slot B
// (channel 1) is always empty. Each replacement reads its arguments from
// r3-r7, writes its results into guest memory, puts the result code
// (CardResult) into r3 and returns to the caller; the asynchronous forms also
// queue the game's completion callback on the guest callback ring.
#pragma once

#include <cstddef>

#include "cpu/cpu_state.h"
#include "devices/card_store.h"

constexpr size_t kCardFileInfoSize = 20;  // guest file information record
constexpr size_t kCardStatSize = 108;     // guest status record

// Offsets inside the guest status record (big-endian).
enum CardStatField : size_t {
  kStatFileName = 0x00,  // 32 bytes
  kStatLength = 0x20,
  kStatTime = 0x24,
  kStatGameCode = 0x28,  // 4 bytes
  kStatCompany = 0x2C,   // 2 bytes
  kStatBannerFormat = 0x2E,
  kStatIconAddress = 0x30,
  kStatIconFormats = 0x34,  // u16
  kStatIconSpeeds = 0x36,   // u16
  kStatCommentAddress = 0x38,
  kStatBannerOffset = 0x3C,
  kStatBannerPaletteOffset = 0x40,
  kStatIconOffsets = 0x44,  // eight u32
  kStatIconPaletteOffset = 0x64,
  kStatDataOffset = 0x68,
};
static_assert(kStatDataOffset + 4 == kCardStatSize);

struct CardLibraryState {
  bool mounted = false;             // set by a mount or format, cleared by unmount
  s32 last_result = kCardNoCard;    // last result of a channel-0 operation
};

extern CardLibraryState card_library;

// Handles the card library's guest addresses (false for any other): r3 :=
// result, cpu.pc := cpu.lr.
bool card_hle_call(CpuState* cpu, u32 pc);

// Builds the 108-byte status record from a directory entry and the file's
// length in bytes.
void card_fill_stat(u8* status, const u8* entry, u32 length);

// Host calendar time as seconds since 2000-01-01 00:00:00 UTC (0 at or
// before that moment).
u32 card_time_now();

// Test-only: unmounted, last result -3.
void card_library_reset_for_test();
