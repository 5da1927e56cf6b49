/*
 * Provides scripted doubles of the translated code's dispatch tables and of the replacement table,
 * so that dispatch tests can see where an address was sent. Every stub reports to the shared
 * g_doubles, which a test scripts before dispatching and reads afterwards; dispatch_doubles_reset
 * empties both the script and the record between cases.
 */
#include "tests/dispatch/dispatch_doubles.h"

#include "cpu/dispatch.h"
#include "recompiled/recompiled.h"

DispatchDoubles g_doubles;

void dispatch_doubles_reset() { g_doubles = DispatchDoubles{}; }

namespace {

void record(ChunkTable table, u32 chunk, CpuState* cpu) {
  // The pc is stored before the action runs, since the action may change it.
  g_doubles.chunk_calls.push_back({table, chunk, cpu->pc});
  if (g_doubles.chunk_action) g_doubles.chunk_action(cpu);
}

template <u32 K>
void main_chunk(CpuState* cpu) {
  record(ChunkTable::Main, K, cpu);
}
template <u32 K>
void reference_chunk(CpuState* cpu) {
  record(ChunkTable::Reference, K, cpu);
}

}  // namespace

void init_chunk_dispatcher(CpuState* cpu) { record(ChunkTable::Init, 0, cpu); }

const GuestBlockFn guest_block_table[kBlockTableSize] = {};

#define KV_C1(f, n) &f<(n)>
#define KV_C4(f, n) KV_C1(f, n), KV_C1(f, n + 1), KV_C1(f, n + 2), KV_C1(f, n + 3)
#define KV_C16(f, n) KV_C4(f, n), KV_C4(f, n + 4), KV_C4(f, n + 8), KV_C4(f, n + 12)
#define KV_C184(f)                                                                                       \
  KV_C16(f, 0), KV_C16(f, 16), KV_C16(f, 32), KV_C16(f, 48), KV_C16(f, 64), KV_C16(f, 80), KV_C16(f, 96), \
      KV_C16(f, 112), KV_C16(f, 128), KV_C16(f, 144), KV_C16(f, 160), KV_C4(f, 176), KV_C4(f, 180)

const ChunkDispatcherFn guest_chunk_dispatch_table[kChunkCount] = {KV_C184(main_chunk)};
const ChunkDispatcherFn guest_chunk_dispatch_table_ref[kChunkCount] = {KV_C184(reference_chunk)};

bool natrun_dispatch_replacement(CpuState* cpu, u32 pc) {
  // Misses are listed too, so a test can check each address the dispatcher asked about and in what
  // order.
  g_doubles.replacement_asked.push_back(pc);
  auto it = g_doubles.replacements.find(pc);
  if (it == g_doubles.replacements.end()) return false;
  if (it->second)
    it->second(cpu);
  else
    cpu->pc = cpu->lr;
  return true;
}
