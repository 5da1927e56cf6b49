// The runtime's switchable fast paths, one record for every subsystem that
// consults them (CPU core, devices, GX, native kernels). The program shell's
// tuning reader is the only writer: it applies a whole file at once on the
// main thread between guest frames. The guest thread (the frame worker, when
// the frame pipeline runs) and the GX helper threads read them, hence relaxed
// atomics. The initial values are the ones in force before the first read.
#pragma once

#include <atomic>

#include "shared/types.h"

struct RuntimeSwitches {
  std::atomic<u8> gx_workers{1};          // split large draws across the vertex helpers
  std::atomic<u8> gpu_yuy2{1};            // EFB-to-XFB copies converted to YUY2 on the GPU
  std::atomic<u8> native_skinning{1};     // paired-skinning and environment-mapping kernels
  std::atomic<u8> inline_kernels{0};      // printed by the native statistics line only
  std::atomic<u8> blocks{1};              // native block entries at generated hook sites
  std::atomic<u8> completion{0};          // vertex helper completion through one counter
  std::atomic<u8> pump{0};                // throttle event pumps inside a guest frame
  std::atomic<u8> domain{1};              // wider accepted input range of the skinning kernels
  std::atomic<u8> m44{1};                 // native 4x4 matrix concatenation
  std::atomic<u8> attrs{1};               // vertex attributes through direct RAM spans
  std::atomic<u8> fbits{0};               // always 0 once a file is applied
  std::atomic<u8> gpu_xf{1};              // GPU vertex transform where its conditions hold
  std::atomic<u8> vram_only{1};           // 64x64 I4 EFB copies kept as GPU-only textures
  std::atomic<u8> geometry_cache{1};      // static vertex-buffer cache of the GL draw
  std::atomic<u8> xfb_in_vram{1};         // XFB copies kept in the VRAM slots (in force)
  std::atomic<u8> xfb_in_vram_wanted{1};  // what the last applied file asked for
  std::atomic<u8> geometry_memo{1};       // decoded-draw memo
  std::atomic<u8> fast_float_allowed{1};  // fast_float may be used in the main scene
  std::atomic<u8> pipeline_allowed{1};    // frame pipeline and its worker thread allowed
};

extern RuntimeSwitches runtime_switches;

// Reads one switch (relaxed); the common case of every consumer.
inline bool runtime_switch_on(const std::atomic<u8>& s) {
  return s.load(std::memory_order_relaxed) != 0;
}

// Test-only: every switch back to its initial value.
void runtime_switches_test_reset();
