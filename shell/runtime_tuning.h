// Runtime tuning files: config/runtime_tuning.cfg (22 integers, the
// RuntimeTuning set) and config/dispatch_chain.cfg (one switch), read once a
// second by the main loop so that an edit takes effect without a restart.
// Neither file is written by the program; a missing or invalid file changes
// nothing and prints nothing. This reader is the only writer of the switches
// in runtime_switches (cpu/runtime_switches.h), of the dispatch quantum and
// of dispatch_chain_enabled (cpu/dispatch.h).
#pragma once

#include "cpu/cpu_state.h"
#include "shared/types.h"

constexpr int kTuningFieldCount = 22;

// Field numbers (1-based, file order).
enum TuningField : int {
  kTuneQuantum = 1,
  kTuneGxWorkers = 2,
  kTuneGpuYuy2 = 3,
  kTuneNativeSkinning = 4,
  kTuneInline = 5,
  kTuneBlocks = 6,
  kTuneCompletion = 7,
  kTunePump = 8,
  kTuneDomain = 9,
  kTuneM44 = 10,
  kTuneAttrs = 11,
  kTuneFbits = 12,
  kTuneGpuXf = 13,
  kTuneVramOnly = 14,
  kTuneGeometryCache = 15,
  kTuneXfbInVram = 16,
  kTuneGeometryMemo = 17,
  kTuneFastFloatAllowed = 18,
  // 19-21 are reserved: validated, no effect.
  kTunePipelineAllowed = 22,
};

// The 22 values in file order (field n at index n - 1).
struct RuntimeTuning {
  u32 values[kTuningFieldCount];
  u32 field(int n) const { return values[n - 1]; }
};
static_assert(sizeof(RuntimeTuning) == 88);

constexpr const char* kTuningPathPortable = "config/runtime_tuning.cfg";
constexpr const char* kDispatchChainPathPortable = "config/dispatch_chain.cfg";
constexpr const char* kTuningPathBuild = "build_test/runtime_tuning.cfg";
constexpr const char* kDispatchChainPathBuild = "build_test/dispatch_chain.cfg";

struct RuntimeTuningState {
  RuntimeTuning last_applied;  // all zero before the first successful read
  const char* tuning_path;
  const char* chain_path;
  bool tuning_not_regular_logged;  // something other than a regular file was met, and said
  bool chain_not_regular_logged;
};
extern RuntimeTuningState runtime_tuning_state;

// Fixes the two paths at start-up: config/ with "--portable", build_test/
// without. The portable paths are in force until this is called.
void runtime_tuning_use_paths(bool portable);

// The once-a-second reload: the dispatch chain switch, then the tuning file.
void runtime_tuning_reload(CpuState* cpu);

// Reads the dispatch chain file: exactly one leading integer, 0 or 1, sets
// dispatch_chain_enabled; anything else (or no file) leaves it. True when the
// switch was set.
bool runtime_tuning_read_dispatch_chain(const char* path);

enum class TuningRead {
  kNoFile,     // could not be opened: nothing changed
  kIgnored,    // fewer than two numbers or a value out of range: nothing changed
  kUnchanged,  // equal to the last applied set: nothing applied
  kApplied,    // applied and recorded as the last applied set
  kRetry,      // applied, but GPU-only textures could not be written back, so
               // vram_only kept its value; not recorded, tried again next time
};

// Reads, validates and applies the tuning file.
TuningRead runtime_tuning_read_file(CpuState* cpu, const char* path);

// Test-only: the last applied set back to zero and the portable paths.
void runtime_tuning_test_reset();
