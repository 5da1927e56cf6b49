// The guest callback ring as the asynchronous card calls use it: its fill
// level and its enqueue routine. Both are defined with the ring itself, by
// the guest-callback code of the devices; this header only declares the two
// names the card library calls, so it can be replaced by that code's own
// header without touching the card library.
#pragma once

#include "shared/types.h"

constexpr u32 kHleCallbackRingSize = 128;

struct HleCallback {
  u32 function;  // guest address
  u32 r3;
  u32 r4;
};

struct HleCallbackRing {
  HleCallback entries[kHleCallbackRingSize];
  u32 count;  // 0..128
  u32 head;   // oldest entry
};

extern HleCallbackRing hle_callback_ring;

// A zero function queues nothing and succeeds; false when the ring is full.
bool hle_callbacks_enqueue(u32 function, u32 r3, u32 r4);
