// The replacement table: fixed guest addresses of this one game executable
// (entry points of OS and SDK functions, or single instructions inside them)
// with a host action for each. The dispatcher asks the table first for every
// guest address it is about to run; only when the table declines does it run
// the translated code. An entry either does the function's work on the host
// (handled), prints a trace and declines, repairs a known fault of the game,
// offers the routine to a native kernel, or ends a host-started guest
// callback (the sentinel 0x81800000).
//
// The table is a sorted constant array searched by address; its handlers
// read their arguments from the guest registers and never fault on a bad
// guest pointer (everything is range-checked first).
#pragma once

#include "cpu/cpu_state.h"

// Log counters, one per traced or fixed entry; zero at start, never reset
// during a run.
struct ReplacementCounters {
  u32 game_read;
  u32 dvd_queued;
  u32 dvd_refused_full;  // reads refused with every drive slot in flight
  u32 display_probe;     // shared by the three probe addresses
  u32 scene_ui;
  u32 list_head;
  u32 list_end;
  u32 audio_alloc;
  u32 pad_reads;
  u32 halt;
  u32 guard;
  u32 null_vector;  // null call inside the vector reserve routine
  u32 null_node;    // null node callback
  u32 null_dump;
};

struct ReplacementState {
  ReplacementCounters counters;
  u32 last_scene_state;  // last scene state printed, 0xFFFFFFFF at start
  // Last Lua error reported (state, status, stack top).
  u32 lua_state;
  u32 lua_status;
  u32 lua_top;
  u8 lua_seen;
  // A null call at 0 declined; the dispatcher's retry at 0x80000000 for the
  // same machine state is the same call and prints nothing more.
  u8 null_declined;
  u8 reserved[2];
  u32 null_lr;
  u32 null_r1;
  int aspect_ratio;  // 0 4:3, 1 16:9, published by the shell at start
};

extern ReplacementState replacement_state;

// Guest address of the game's scene object, 0 until the game names it;
// written by the entry at 0x801AC614, read by the main loop.
extern u32 scene_object;
// The scene object the statistics report (the same word).
u32 hle_scene_object();

// True = handled (cpu.pc holds the next guest address); false = declined,
// the caller runs the translated code at pc (the entry may still have
// changed registers or memory).
bool hle_replacement_call(CpuState* cpu, u32 pc);

// hle_replacement_call plus the calling thread's fence flag when handled.
bool natrun_dispatch_replacement(CpuState* cpu, u32 pc);

// Called before every slice: reports a guest Lua error once per new error
// when cpu.pc is in the Lua error reporter.
void lua_error_trace(CpuState* cpu);

// The effective aspect setting (0 4:3, 1 16:9) for the widescreen entry.
void hle_set_aspect_ratio(int aspect_ratio);

// Number of guest addresses in the table (the null pair counted twice) and
// the i-th, in ascending order; for checks that no other code sits there.
u32 hle_replacement_address_count();
u32 hle_replacement_address(u32 index);

// Test-only: counters, scene object and Lua memory cleared, aspect 4:3.
void replacement_test_reset();
