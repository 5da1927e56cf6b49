// DVD file system (only what the replacement table calls of it). Until the
// DVD file system lands, the definitions are stand-ins in
// devices/standins.cpp; dvd_vfs_pending_reads is declared for the CPU core
// in cpu/frame_links.h.
#pragma once

#include "cpu/cpu_state.h"

// Most reads queued and in flight at once.
constexpr u32 kDvdMaxPendingReads = 16;

// Queues a disc read of length bytes at disc offset into guest RAM at
// destination, completing the command block at block and queuing callback
// (raw: a drive-register read that raises the drive interrupt instead).
// False when the read is refused.
bool dvd_vfs_queue_read(u32 block, u32 destination, u32 length, u64 offset, u32 callback, bool raw);
