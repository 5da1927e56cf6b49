// The translated code's two chunk dispatcher tables, as linked into the game.
#include <gtest/gtest.h>

#include "cpu/device_links.h"
#include "recompiled/recompiled.h"

// No guest OS floating-point context is switched here.
void os_fpu_context_save(CpuState*, u32) {}
void os_fpu_context_load(CpuState*, u32) {}

namespace {

TEST(DispatchTables, BothCopiesHoldTheSameDispatchers) {
  for (u32 k = 0; k < kChunkCount; ++k) {
    SCOPED_TRACE(k);
    EXPECT_NE(guest_chunk_dispatch_table[k], nullptr);
    EXPECT_EQ(guest_chunk_dispatch_table[k], guest_chunk_dispatch_table_ref[k]);
  }
}

}  // namespace
