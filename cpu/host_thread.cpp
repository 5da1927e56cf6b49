/*
 * Gives each host thread its own zero-initialised state block, reached by pointer.
 */
#include "cpu/host_thread.h"

#include <cstring>

static thread_local HostThreadState t_state{};

HostThreadState* host_thread_state() { return &t_state; }

void host_thread_state_reset() { std::memset(&t_state, 0, sizeof t_state); }
