// Doubles of the translated code's tables and of the devices' replacement
// table: every chunk dispatcher records its call and runs a scripted action.
#pragma once

#include <functional>
#include <map>
#include <vector>

#include "cpu/cpu_state.h"

enum class ChunkTable { Main, Reference, Init };

struct ChunkCall {
  ChunkTable table;
  u32 chunk;  // index into the chunk dispatcher table (0 for the init chunk)
  u32 pc;     // cpu->pc when the dispatcher was entered
};

struct DispatchDoubles {
  std::vector<ChunkCall> chunk_calls;
  // Run by every chunk dispatcher after recording the call; null does nothing.
  std::function<void(CpuState*)> chunk_action;
  // Guest addresses the replacement table handles, with what it does there
  // (null: continue at cpu->lr).
  std::map<u32, std::function<void(CpuState*)>> replacements;
  std::vector<u32> replacement_asked;
};

extern DispatchDoubles g_doubles;

void dispatch_doubles_reset();
