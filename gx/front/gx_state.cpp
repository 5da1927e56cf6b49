// The GX pipe's pending draws and parser bookkeeping, and the test-only reset
// of every GX record.
#include <cstdio>
#include <cstdlib>
#include <new>

#include "cpu/device_links.h"
#include "cpu/frame_links.h"
#include "gx/front/gx_state.h"
#include "gx/front/tmem.h"

GxPendingStore gx_pending;
GxParserState gx_parser;

namespace {
// Back to the record's starting values in place (the records are too large
// for a temporary).
template <typename T>
void restart(T& record) {
  static_assert(std::is_trivially_destructible_v<T>);
  new (&record) T{};
}
}  // namespace

void gx_test_reset() {
  gx_tmem_test_reset();
  std::free(gx_pipe_state.ring);
  if (gx_pipe_state.trace) std::fclose(gx_pipe_state.trace);
  restart(gx_pipe_state);
  restart(gx_regs);
  pi_fifo = PiFifoPointers{};
  gx_xfb_copy_count = 0;
  // Only the counts of the pending store are state.
  gx_pending.batch_count = 0;
  gx_pending.vertex_count = 0;
  for (u8* list : gx_parser.display_lists) std::free(list);
  restart(gx_parser);
}
