// Stand-ins for the translated code and the replacement table, which the
// dispatcher's object (pulled in through dispatch_continue) refers to.
#include "recompiled/recompiled.h"

const ChunkDispatcherFn guest_chunk_dispatch_table[kChunkCount] = {};
const ChunkDispatcherFn guest_chunk_dispatch_table_ref[kChunkCount] = {};
void init_chunk_dispatcher(CpuState*) {}
bool natrun_dispatch_replacement(CpuState*, u32) { return false; }
