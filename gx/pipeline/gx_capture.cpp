// The capture recorder: at the chosen display copies it writes the header,
// the guest RAM and the EFB picture, keeps the file open while the batch
// flushes (gx_render_pending) and texture copies (gx_copy) append their
// records, and ends it with the end record at the next display copy.
#include "gx/pipeline/gx_capture.h"

#include <SDL2/SDL.h>

#include <cstdlib>

#include "cpu/host_thread.h"
#include "cpu/mem.h"
#include "cpu/runtime_switches.h"
#include "gx/texture/gpu_only.h"
#include "gx/copy/gx_copy.h"
#include "gx/render/gx_efb.h"
#include "gx/front/gx_state.h"
#include "gx/texture/texture_cache.h"
#include "gx/copy/xfb_slots.h"
#include "shell/frame_phase.h"

std::FILE* gx_capture_file = nullptr;
GxCaptureState gx_capture_state;

namespace {

constexpr u32 kXfbSlots = 8;

bool write_words(std::FILE* f, u32 a, u32 b) {
  const u32 w[2] = {a, b};
  return std::fwrite(w, sizeof w, 1, f) == 1;
}

void end_capture() {
  if (!gx_capture_file) return;
  write_words(gx_capture_file, 0, 0);
  std::fclose(gx_capture_file);
  gx_capture_file = nullptr;
}

bool record_switch() {
  GxCaptureState& s = gx_capture_state;
  if (s.record < 0) s.record = std::getenv("GX_RECORD") != nullptr ? 1 : 0;
  return s.record == 1;
}

bool chosen(u32 scene, u32 count) {
  const bool scene_ok = scene == 3 || scene == 4 || scene == 11 || scene == 18;
  return scene_ok && (count == 60 || count == 180);
}

// Step 7: GPU-only texture copies into guest RAM, so the RAM image has them.
bool materialize_gpu_only(CpuState* cpu) {
  if (gx_gpu_only_count() == 0) return true;
  for (u32 i = 0;; ++i) {
    TextureCacheEntry* e = gx_texture_cache_entry(i);
    if (e == nullptr) return true;
    const int previous = frame_phase_enter(kPhaseGlEfbCopy);
    const bool ok = gx_texture_materialize(cpu, e);
    frame_phase_restore(previous);
    if (!ok) return false;
  }
}

// Step 8: the EFB at EFB resolution (the pixel under each EFB pixel's centre
// at a higher internal scale), bytes R, G, B, A.
bool read_efb(SDL_Renderer* r) {
  SDL_Texture* previous = SDL_GetRenderTarget(r);
  bool ok = SDL_SetRenderTarget(r, gx_efb_target()) == 0;
  ok = ok && gx_copy_read_efb(r, GxCopyRect{0, 0, kGxcEfbWidth, kGxcEfbHeight}, gx_efb_scale());
  SDL_SetRenderTarget(r, previous);
  return ok;
}

}  // namespace

void gx_capture_frame(CpuState* cpu) {
  GxCaptureState& s = gx_capture_state;
  // 1. Display copies the frame pipeline executes are never recorded.
  if (host_thread_state()->inside_executor) {
    if (!s.pipeline_noted && record_switch()) {
      s.pipeline_noted = true;
      std::fputs("[GX capture] GX_RECORD is set but the frame pipeline is running: nothing is recorded\n", stderr);
    }
    return;
  }
  // 2.
  end_capture();
  // 3.
  if (!record_switch() || gx_efb_target() == nullptr) return;
  // 4.
  if (runtime_switch_on(runtime_switches.xfb_in_vram)) {
    for (u32 slot = 0; slot < kXfbSlots; ++slot)
      if (!xfb_slot_materialize(cpu, slot)) return;
    runtime_switches.xfb_in_vram.store(0, std::memory_order_relaxed);
  }
  // 5.
  const u32 scene = mem_read32(cpu, kGxcSceneWord);
  if (scene == s.last_scene) {
    s.scene_copies += 1;
  } else {
    s.last_scene = scene;
    s.scene_copies = 1;
  }
  if (!chosen(scene, s.scene_copies)) return;
  // 6.
  char path[96];
  std::snprintf(path, sizeof path, "build_test/gx_scene%u_copy%u.gxc", scene, s.scene_copies);
  // 7.
  if (!materialize_gpu_only(cpu)) return;
  // 8.
  SDL_Renderer* r = gx_pipe_state.renderer;
  if (r == nullptr) return;
  std::FILE* f = std::fopen(path, "wb");
  if (!f) return;
  if (!read_efb(r)) {
    std::fclose(f);
    return;
  }
  const u32 header[4] = {kGxcMagic, sizeof(GxVertex), sizeof(GxBatch), cpu->ram_size};
  bool ok = std::fwrite(header, sizeof header, 1, f) == 1;
  ok = ok && std::fwrite(cpu->ram, 1, cpu->ram_size, f) == cpu->ram_size;
  ok = ok && std::fwrite(gx_copy.pixels, 1, kGxcEfbBytes, f) == kGxcEfbBytes;
  if (!ok) {
    std::fclose(f);
    return;
  }
  gx_capture_file = f;
  std::printf("[GX capture] recording next frame to %s\n", path);
  std::fflush(stdout);
}

void gx_capture_copy_record(u32 destination, u32 byte_length, bool clear, const u32* rect, const u32* clear_regs,
                            const u8* bytes) {
  std::FILE* f = gx_capture_file;
  if (!f) return;
  const GxcCopyRecord c{destination, byte_length, clear ? 1u : 0u, rect[0], rect[1], rect[2], rect[3],
                        clear_regs[0], clear_regs[1], clear_regs[2]};
  write_words(f, 0, 1);
  std::fwrite(&c, sizeof c, 1, f);
  std::fwrite(bytes, 1, byte_length, f);
}

void gx_capture_close() { end_capture(); }

void gx_capture_test_reset() {
  end_capture();
  gx_capture_state = GxCaptureState{};
}
