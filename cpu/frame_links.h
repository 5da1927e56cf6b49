// Routines and state of the program shell, the console devices and GX that
// the frame runner calls between slices. They are defined by those
// subsystems (the phase timer by shell/frame_phase.cpp); this header only
// declares them.
#pragma once

#include "cpu/cpu_state.h"

// ---- Program shell: frame phase timer ----
// Makes phase current and returns the previous one (7 when nothing was done).
int frame_phase_enter(int phase);
// Makes phase current again; nothing for 7.
void frame_phase_restore(int phase);

// ---- Console devices ----
void dvd_vfs_complete_reads(CpuState* cpu);
void deliver_external_interrupt(CpuState* cpu);
void hle_callbacks_dispatch(CpuState* cpu);
void ai_stream_audio(CpuState* cpu);
// Earliest time base at which a device event falls due, capped at limit and
// never below cpu->timebase + 1.
u64 video_next_event(CpuState* cpu, u64 limit);
void lua_error_trace(CpuState* cpu);
// Queued and in-flight disc reads (0 before the disc system has started);
// takes no lock, exact on the thread that runs guest code.
u32 dvd_vfs_pending_reads();
// The guest callback ring: queued entries, and whether a callback runs now.
u32 hle_callbacks_queued();
bool hle_callback_in_progress();
// Processor-interface interrupt mask (the cause word is in device_links.h).
extern u32 pi_mask;

// ---- GX ----
void gx_pipe_drain(CpuState* cpu);
// External-frame-buffer copies since start; only grows.
extern u64 gx_xfb_copy_count;
