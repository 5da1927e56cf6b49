// Fixed memory layout shared by the random-program generator, the end
// routine it emits and the harness that reads the results back.
//
// Every program runs with r1 pointing into the middle of a scratch area; the
// generator never writes r1, so all loads and stores address the scratch area
// relative to it. The end routine (one copy, at a fixed address in the last
// chunk) stores the registers into the dump area right behind the scratch
// area and writes scratch + dump to standard output with one system call.
#pragma once

#include <cstddef>

#include "shared/types.h"

namespace difftest {

constexpr u32 kProgramBase = 0x800034C0u;  // first program: start of chunk 0
constexpr u32 kProgramLimit = 0x802DF4C0u; // programs stay out of the last chunk
constexpr u32 kEndAddress = 0x802E0000u;   // the shared end routine (last chunk)
constexpr u32 kDataBase = 0x80400000u;     // scratch area
constexpr u32 kScratchSize = 0x200u;
constexpr u32 kBaseRegValue = kDataBase + 0x100u;  // r1 throughout
constexpr u32 kPoolOffset = 0x400u;                // FP constants, from kDataBase
constexpr u32 kDumpOffset = kScratchSize;          // dump follows the scratch area

// Dump record as the end routine stores it (big-endian in guest memory).
struct DumpLayout {
  static constexpr u32 gpr = 0x000;      // 32 words
  static constexpr u32 fpr = 0x080;      // 32 doublewords (bit patterns)
  static constexpr u32 cr = 0x180;
  static constexpr u32 xer = 0x184;
  static constexpr u32 ctr = 0x188;
  static constexpr u32 lr = 0x18C;
  static constexpr u32 fpscr_dw = 0x190;  // mffs result; FPSCR is its low word
  static constexpr u32 size = 0x198;
};
constexpr u32 kOutputSize = kScratchSize + DumpLayout::size;

// Host-side view of one program's final state.
struct GuestResult {
  u32 gpr[32];
  u64 fpr[32];
  u32 cr, xer, ctr, lr, fpscr;
  u8 scratch[kScratchSize];
};

}  // namespace difftest
