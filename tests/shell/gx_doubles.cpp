/*
 * Replaces the GX routines with functions that take their answers from g_gx, while the stop and
 * the two write-backs also append a line to g_gx.calls. A test fills in g_gx, runs a tuning read
 * and compares the lines, which prove the order of the steps. The state is global, so
 * gx_doubles_reset has to run before each independent case.
 */
#include "tests/shell/gx_doubles.h"

#include "cpu/dispatch.h"
#include "cpu/runtime_switches.h"
#include "shell/frame_phase.h"
#include "shell/gx_links.h"

struct TextureCacheEntry {
  u32 index;
};

GxWorld g_gx;

namespace {
TextureCacheEntry g_entries[16];
}

void gx_doubles_reset() {
  g_gx = GxWorld{};
  for (u32 i = 0; i < 16; ++i) g_entries[i].index = i;
}

bool gx_frame_pipeline_running() { return g_gx.pipeline_running; }

bool gx_frame_pipeline_stop(CpuState*) {
  ++g_gx.stops;
  g_gx.pipeline_running = false;
  g_gx.calls.push_back("stop q=" + std::to_string(quantum.load()));
  return true;
}

bool xfb_slot_materialize(CpuState*, u32 slot) {
  g_gx.calls.push_back("xfb " + std::to_string(slot));
  return static_cast<int>(slot) != g_gx.fail_xfb_slot;
}

u32 gx_gpu_only_count() { return g_gx.gpu_only; }

TextureCacheEntry* gx_texture_cache_entry(u32 index) {
  // A null result marks the end of the entries; the second bound protects g_entries.
  return index < g_gx.entries && index < 16 ? &g_entries[index] : nullptr;
}

bool gx_texture_materialize(CpuState*, TextureCacheEntry* entry) {
  g_gx.calls.push_back("tex " + std::to_string(entry->index) + " phase=" +
                       std::to_string(frame_phase_timer.phase) +
                       " memo=" + std::to_string(runtime_switches.geometry_memo.load()) +
                       " cache=" + std::to_string(runtime_switches.geometry_cache.load()));
  return static_cast<int>(entry->index) != g_gx.fail_entry;
}
