// The guest callback ring and the OS floating-point context routines.
//
// Replaced SDK functions (disc reads, memory-card calls) finish on the host,
// but the game expects their completion callbacks to run later as guest code.
// They are queued here and, between CPU slices, started one at a time on the
// guest's own stack inside a fresh OS context, with the sentinel return
// address 0x81800000. When the callback returns there the replacement table
// hands control back to hle_callbacks_return, which restores the interrupted
// machine exactly (the time base keeps running).
//
// os_fpu_context_save / os_fpu_context_load move the floating-point registers
// between the CPU record and a guest OS context; the lazy floating-point
// switch of the CPU core and the callback return use them (declared for the
// core in cpu/device_links.h).
#pragma once

#include "cpu/cpu_state.h"

constexpr u32 kHleCallbackRingSize = 128;
// Return address given to a host-started callback.
constexpr u32 kHleCallbackSentinel = 0x81800000u;
// Bytes reserved below the interrupted stack for the callback's context
// (the 712-byte record plus its frame), before 32-byte alignment.
constexpr u32 kHleCallbackStackReserve = 744;

struct HleCallback {
  u32 function;  // guest address
  u32 r3;
  u32 r4;
};
static_assert(sizeof(HleCallback) == 12);

struct HleCallbackRing {
  HleCallback entries[kHleCallbackRingSize];
  u32 count;  // 0..128
  u32 head;   // oldest entry; entry i of the queue is (head + i) & 127
};
static_assert(sizeof(HleCallbackRing) == 128 * 12 + 8);

extern HleCallbackRing hle_callback_ring;

// The running callback: the record and the guest OS words it interrupted.
struct HleCallbackState {
  u8 in_progress;
  u8 reserved[7];
  CpuState snapshot;       // the whole record when the callback started
  u32 saved_context;       // guest word 0x800000D4 (current context)
  u32 saved_context_phys;  // guest word 0x800000C0 (its physical address)
  u32 saved_fpu_owner;     // guest word 0x800000D8 (floating-point owner)
  u32 reserved2;
};

extern HleCallbackState hle_callback_state;

// A zero function queues nothing and succeeds; false when the ring is full.
bool hle_callbacks_enqueue(u32 function, u32 r3, u32 r4);

// Starts the oldest callback when none is running, the ring is not empty,
// MSR.EE is set, no exception is pending and r1 lies in
// [0x80000400, 0x80000000 + RAM size]. Called between slices.
void hle_callbacks_dispatch(CpuState* cpu);

// The guest reached the sentinel: restores the interrupted machine (all but
// the time base) and returns true; false when no callback is in progress.
bool hle_callbacks_return(CpuState* cpu);

u32 hle_callbacks_queued();
bool hle_callback_in_progress();

// Floating-point state into / out of the GuestContext at context; nothing
// when the record does not lie wholly in RAM (load: nor unless its state
// word says the floating-point registers were saved).
void os_fpu_context_save(CpuState* cpu, u32 context);
void os_fpu_context_load(CpuState* cpu, u32 context);

// Test-only: empty ring, nothing in progress.
void hle_callbacks_test_reset();
