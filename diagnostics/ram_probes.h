// The offline probes over RAM dumps ("--lua-probe", "--guest-call"): a bare
// CPU record, a 24 MiB dump loaded into its RAM, and the dispatcher stepped
// until the called routine returns to the sentinel address. Entries:
// lua_probe_main and guest_call_main (shell/main_links.h).
#pragma once

#include "cpu/cpu_state.h"

// Return address every probe call starts with; reaching it ends the call.
constexpr u32 kProbeSentinel = 0x81800000u;
// The guest instruction whose store picks the object the watch follows, and
// where in that object the watched 8 bytes start.
constexpr u32 kProbeWatchPickPc = 0x8018E844u;
constexpr u32 kProbeWatchOffset = 104;
constexpr u32 kProbeWatchBytes = 8;

// What the write watch of "--guest-call" follows: the record and the armed
// RAM offset (0: not armed).
struct ProbeWatch {
  CpuState* cpu;
  u32 armed;
};

// The write watch (installed with mem_set_write_watch, user = ProbeWatch):
// arms on a store at kProbeWatchPickPc and reports stores that overlap the
// armed 8 bytes, before they change.
void probe_write_watch(u32 ram_offset, u32 size, void* user);
