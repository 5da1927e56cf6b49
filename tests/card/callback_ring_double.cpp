/*
 * Appends callbacks to a global ring that the tests also preset and inspect; a zero function
 * succeeds at once and leaves an armed refusal pending.
 */
#include "tests/card/callback_ring_double.h"

#include <cstring>

HleCallbackRing hle_callback_ring;
bool callback_ring_refuse_next = false;

bool hle_callbacks_enqueue(u32 function, u32 r3, u32 r4) {
  if (function == 0) return true;
  if (callback_ring_refuse_next) {
    callback_ring_refuse_next = false;
    return false;
  }
  if (hle_callback_ring.count >= kHleCallbackRingSize) return false;
  // The mask wraps the index only while the ring size is a power of two.
  const u32 i = (hle_callback_ring.head + hle_callback_ring.count) & (kHleCallbackRingSize - 1);
  hle_callback_ring.entries[i] = {function, r3, r4};
  ++hle_callback_ring.count;
  return true;
}

void callback_ring_reset() {
  std::memset(&hle_callback_ring, 0, sizeof hle_callback_ring);
  callback_ring_refuse_next = false;
}
