// Test double of the guest callback ring: the ring record and an enqueue
// that appends like the real one, and that can be told to refuse.
#pragma once

#include "devices/hle_callbacks.h"

extern bool callback_ring_refuse_next;  // the next enqueue fails (ring filled meanwhile)
void callback_ring_reset();
