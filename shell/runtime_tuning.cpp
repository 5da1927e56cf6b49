#include "shell/runtime_tuning.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <vector>

#include "cpu/dispatch.h"
#include "cpu/frame_links.h"
#include "cpu/runtime_switches.h"
#include "platform/platform_fs.h"
#include "shared/file_utf8.h"
#include "shell/frame_phase.h"
#include "shell/gx_links.h"

RuntimeTuningState runtime_tuning_state = {{}, kTuningPathPortable, kDispatchChainPathPortable, false, false};

namespace {

constexpr u32 kQuantumMin = 64;
constexpr u32 kQuantumMax = 4096;
constexpr u32 kXfbSlotCount = 8;

// Any number beyond this is out of range for every field; longer digit
// strings stop growing here instead of overflowing.
constexpr s64 kNumberCap = s64{1} << 40;

// Larger files are not read (22 numbers fit many times over).
constexpr u64 kTuningFileMax = 64 * 1024;

// Value of each field when the file ends before it (fields 1 and 2 are
// required).
constexpr u32 kAbsentValue[kTuningFieldCount] = {
    0, 0,           // quantum, gx_workers: required
    1, 1, 0, 1, 0,  // gpu_yuy2, native_skinning, inline, blocks, completion
    0, 1, 1, 1, 0,  // pump, domain, m44, attrs, fbits
    1, 1, 1, 1, 1,  // gpu_xf, vram_only, geometry_cache, xfb_in_vram, geometry_memo
    1, 0, 0, 0,     // fast_float_allowed, reserved 19-21
    1,              // pipeline_allowed
};

// Fields that set their switch to value != 0, in the order they are applied.
struct PlainSwitch {
  int field;
  std::atomic<u8> RuntimeSwitches::*member;
};
constexpr PlainSwitch kPlainSwitches[] = {
    {kTuneGxWorkers, &RuntimeSwitches::gx_workers},
    {kTuneGpuYuy2, &RuntimeSwitches::gpu_yuy2},
    {kTuneNativeSkinning, &RuntimeSwitches::native_skinning},
    {kTuneInline, &RuntimeSwitches::inline_kernels},
    {kTuneBlocks, &RuntimeSwitches::blocks},
    {kTuneCompletion, &RuntimeSwitches::completion},
    {kTunePump, &RuntimeSwitches::pump},
    {kTuneDomain, &RuntimeSwitches::domain},
    {kTuneM44, &RuntimeSwitches::m44},
    {kTuneAttrs, &RuntimeSwitches::attrs},
    {kTuneGpuXf, &RuntimeSwitches::gpu_xf},
    {kTuneFastFloatAllowed, &RuntimeSwitches::fast_float_allowed},
};

bool is_space(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
bool is_digit(int c) { return c >= '0' && c <= '9'; }

// Reads up to max whitespace-separated decimal integers (optional sign, then
// digits) as a formatted "%d" read would: reading stops at the first text
// that is not a number. Numbers too large for any field come back as
// +-kNumberCap, so they fail validation instead of wrapping. Returns how many
// were read.
int read_numbers(const std::vector<u8>& text, s64* out, int max) {
  size_t at = 0;
  auto next = [&]() -> int { return at < text.size() ? text[at++] : EOF; };
  int count = 0;
  while (count < max) {
    int c = next();
    while (c != EOF && is_space(c)) c = next();
    bool negative = false;
    if (c == '+' || c == '-') {
      negative = c == '-';
      c = next();
    }
    if (!is_digit(c)) break;
    s64 v = 0;
    for (; is_digit(c); c = next()) v = v < kNumberCap ? v * 10 + (c - '0') : kNumberCap;
    if (v > kNumberCap) v = kNumberCap;
    if (c != EOF) --at;
    out[count++] = negative ? -v : v;
  }
  return count;
}

// The whole file through the shared regular-file reader, so a FIFO or device
// at the path is never opened (it would block the main loop's reload).
// Anything but a regular file counts as absent; that is said once per file.
bool read_text(const char* path, bool* not_regular_logged, std::vector<u8>* text) {
  if (read_file_bounded(path, kTuningFileMax, text)) return true;
  const PlatformPathKind kind = platform_fs_path_kind(path);
  if (kind != kPathMissing && kind != kPathRegular && !*not_regular_logged) {
    *not_regular_logged = true;
    std::printf("[Runtime tuning] %s is not a regular file; treated as absent\n", path);
    std::fflush(stdout);
  }
  return false;
}

// Steps 1, 3 and 4: presets, one read, validation. False: ignore the file.
bool parse_tuning(const std::vector<u8>& text, RuntimeTuning* out) {
  s64 read[kTuningFieldCount];
  const int count = read_numbers(text, read, kTuningFieldCount);
  if (count < 2) return false;
  for (int i = 0; i < kTuningFieldCount; ++i) {
    const s64 v = i < count ? read[i] : kAbsentValue[i];
    const bool valid = i == 0 ? (v >= kQuantumMin && v <= kQuantumMax) : (v == 0 || v == 1);
    if (!valid) return false;
    out->values[i] = static_cast<u32>(v);
  }
  return true;
}

void set_switch(std::atomic<u8>& s, bool on) { s.store(on ? 1 : 0, std::memory_order_relaxed); }

// Field 16: the wish is recorded at once; switching off first writes the
// eight slots back (the main loop retries a failed switch every iteration).
void apply_xfb_in_vram(CpuState* cpu, bool wanted) {
  set_switch(runtime_switches.xfb_in_vram_wanted, wanted);
  if (runtime_switch_on(runtime_switches.xfb_in_vram) == wanted) return;
  if (!wanted) {
    for (u32 slot = 0; slot < kXfbSlotCount; ++slot)
      if (!xfb_slot_materialize(cpu, slot)) return;
  }
  set_switch(runtime_switches.xfb_in_vram, wanted);
}

// Field 14: switching GPU-only copies off first writes every pending one back
// to guest RAM, each write-back charged to the EFB-copy phase. False when a
// write-back failed (vram_only then keeps its value).
bool apply_vram_only(CpuState* cpu, bool on) {
  if (!on && gx_gpu_only_count() != 0) {
    for (u32 i = 0;; ++i) {
      TextureCacheEntry* entry = gx_texture_cache_entry(i);
      if (!entry) break;
      const int previous = frame_phase_enter(kPhaseGlEfbCopy);
      const bool ok = gx_texture_materialize(cpu, entry);
      frame_phase_restore(previous);
      if (!ok) return false;
    }
  }
  set_switch(runtime_switches.vram_only, on);
  return true;
}

}  // namespace

void runtime_tuning_use_paths(bool portable) {
  runtime_tuning_state.tuning_path = portable ? kTuningPathPortable : kTuningPathBuild;
  runtime_tuning_state.chain_path = portable ? kDispatchChainPathPortable : kDispatchChainPathBuild;
}

void runtime_tuning_reload(CpuState* cpu) {
  runtime_tuning_read_dispatch_chain(runtime_tuning_state.chain_path);
  runtime_tuning_read_file(cpu, runtime_tuning_state.tuning_path);
}

bool runtime_tuning_read_dispatch_chain(const char* path) {
  std::vector<u8> text;
  if (!read_text(path, &runtime_tuning_state.chain_not_regular_logged, &text)) return false;
  s64 value = 0;
  const bool take = read_numbers(text, &value, 1) == 1 && (value == 0 || value == 1);
  if (take) dispatch_chain_enabled.store(value != 0 ? 1 : 0, std::memory_order_relaxed);
  return take;
}

TuningRead runtime_tuning_read_file(CpuState* cpu, const char* path) {
  std::vector<u8> text;
  if (!read_text(path, &runtime_tuning_state.tuning_not_regular_logged, &text)) return TuningRead::kNoFile;
  RuntimeTuning t{};
  const bool valid = parse_tuning(text, &t);
  if (!valid) return TuningRead::kIgnored;
  if (std::memcmp(&t, &runtime_tuning_state.last_applied, sizeof t) == 0) return TuningRead::kUnchanged;

  // The main loop starts the pipeline again when the new values allow it.
  if (gx_frame_pipeline_running()) gx_frame_pipeline_stop(cpu);

  platform_set_quantum(t.field(kTuneQuantum));
  set_switch(runtime_switches.fbits, false);
  for (const PlainSwitch& s : kPlainSwitches) set_switch(runtime_switches.*s.member, t.field(s.field) != 0);
  apply_xfb_in_vram(cpu, t.field(kTuneXfbInVram) != 0);
  set_switch(runtime_switches.geometry_memo, t.field(kTuneGeometryMemo) != 0);
  const bool vram_done = apply_vram_only(cpu, t.field(kTuneVramOnly) != 0);
  set_switch(runtime_switches.geometry_cache, t.field(kTuneGeometryCache) != 0);
  set_switch(runtime_switches.pipeline_allowed, t.field(kTunePipelineAllowed) != 0);

  // Recorded only when every step took effect, so that a change whose
  // write-back failed is tried again at the next reload.
  if (!vram_done) return TuningRead::kRetry;
  runtime_tuning_state.last_applied = t;
  return TuningRead::kApplied;
}

void runtime_tuning_test_reset() { runtime_tuning_state = {{}, kTuningPathPortable, kDispatchChainPathPortable, false, false}; }
