// The parser's view of one command at the ring's head, and the outcome of
// its step. Shared by the command loop and the draw step.
#pragma once

#include "cpu/cpu_state.h"

struct GxStep {
  enum Kind : u8 {
    kConsume,  // the command is done: advance by length
    kWait,     // incomplete: length bytes are needed before it can run
    kStop,     // the stream is blocked at this command (reported)
  };
  Kind kind;
  u32 length;
};

constexpr GxStep gx_consume(u32 n) { return {GxStep::kConsume, n}; }
constexpr GxStep gx_wait(u32 n) { return {GxStep::kWait, n}; }
constexpr GxStep gx_stop() { return {GxStep::kStop, 0}; }

// Draw command 0x80-0xBF at the ring's head.
GxStep gx_parse_draw(CpuState* cpu, u8 opcode);

// GX_FORCE_SDL is set (read once per process and cached): every draw is
// transformed on the CPU and drawn by the SDL renderer fallback.
bool gx_force_sdl();
