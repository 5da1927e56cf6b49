// self_test_main: the "--self-test" developer mode of korvane_test.
//
// Two phases. The CPU-only phase runs contract routines that need no window,
// with the `blocks` and `fast_float` switches set between them. The platform
// phase opens SDL, a hidden window and a renderer, prepares one CpuState with
// the hooks of a normal run, starts the GX pipe and runs the inline groups in
// their fixed order on that record (later groups rely on what earlier ones
// leave). The first failing check prints its FAIL line and ends the run with
// 1; helper threads (GX vertex workers, the disc-read thread) are stopped
// first so that no live thread outlives the exit.
//
// Groups of subsystems not in this build have a null routine in kGroups
// below and are reported as such on every run, never counted as passed.
#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "cpu/dispatch.h"
#include "cpu/fallback.h"
#include "cpu/fp_scalar.h"
#include "cpu/fpscr.h"
#include "cpu/host_features.h"
#include "cpu/locked_cache.h"
#include "cpu/mmio.h"
#include "cpu/runtime_switches.h"
#include "diagnostics/gx_contracts.h"
#include "diagnostics/self_test.h"
#include "diagnostics/skinning_contracts.h"
#include "gx/gx.h"
#include "gx/texture/gpu_only.h"
#include "gx/front/gx_pipe.h"
#include "shell/data_files.h"
#include "shell/gx_links.h"
#include "shell/main_links.h"
#include "shell/stats_sources.h"

namespace {


int transform_without_entries() { return transform_skinning_contracts(false); }
int blend_without_entries() { return blend_skinning_contracts(false); }
int transform_with_entries() { return transform_skinning_contracts(true); }
int blend_with_entries() { return blend_skinning_contracts(true); }

// One native-kernel contract of the CPU-only phase (skinning_contracts.h).
struct KernelContract {
  int line;
  int (*run)();
  const char* text;
};
// 0 passed, 1 failed (the contract printed its own lines first).
int run_kernel_contracts(std::initializer_list<KernelContract> contracts) {
  for (const KernelContract& c : contracts)
    if (!self_test_check(c.run() == 0, c.line, c.text)) return 1;
  return 0;
}

SelfTest g_self_test;

// Stops every helper thread a group may have started, then fails the run.
int fail_stop(SelfTest* st) {
  if (st->gx_started) {
    gx_pipe_shutdown();
    st->gx_started = false;
  }
  dvd_vfs_shutdown();
  return 1;
}

int cpu_only_phase(SelfTest* st) {
  SELF_TEST_CHECK(702, frame_timing_contracts() == 0, "frame_timing_contracts()==0");
  SELF_TEST_CHECK(703, ppc_scalar_fast_contracts() == 0, "ppc_scalar_fast_contracts()==0");
  runtime_switches.blocks.store(0, std::memory_order_relaxed);
  SELF_TEST_CHECK(705, generated_float_contracts() == 0, "generated_float_contracts()==0");
  SELF_TEST_CHECK(706, keyboard_multiplayer_contracts() == 0, "keyboard_multiplayer_contracts()==0");
  if (run_kernel_contracts({{707, coherent_skinning_contracts, "coherent_skinning_contracts()==0"},
                            {708, environment_skinning_contracts, "environment_skinning_contracts()==0"},
                            {709, transform_without_entries, "transform_skinning_contracts(false)==0"},
                            {710, blend_without_entries, "blend_skinning_contracts(false)==0"},
                            {711, small_matrix_contracts, "small_matrix_contracts()==0"},
                            {713, sdk_matrix_entry_contracts, "sdk_matrix_entry_contracts()==0"}}))
    return 1;
  st->block_before = platform_native_block_entries();
  if (run_kernel_contracts({{715, transform_with_entries, "transform_skinning_contracts(true)==0"},
                            {716, blend_with_entries, "blend_skinning_contracts(true)==0"}}))
    return 1;
  runtime_switches.blocks.store(1, std::memory_order_relaxed);
  if (run_kernel_contracts({{718, coherent_skinning_contracts, "coherent_skinning_contracts()==0"},
                            {719, environment_skinning_contracts, "environment_skinning_contracts()==0"}}))
    return 1;
  fast_float.store(1, std::memory_order_relaxed);
  if (run_kernel_contracts({{721, environment_skinning_contracts, "environment_skinning_contracts()==0"}})) return 1;
  fast_float.store(0, std::memory_order_relaxed);
  runtime_switches.blocks.store(0, std::memory_order_relaxed);
  if (!host_fma_available()) {
    std::printf(
        "[Self-test] check 724 skipped: the host has no fused multiply-add, so no native block entry is taken\n");
  } else {
    const u64 now = platform_native_block_entries();
    SELF_TEST_CHECK(724, now > st->block_before, "platform_native_block_entries()>block_before");
    std::printf("[Native block entries] %llu accepted; reference runs disabled the adapter\n",
                static_cast<unsigned long long>(now - st->block_before));
  }
  SELF_TEST_CHECK(727, fp_guard_contracts() == 0, "fp_guard_contracts()==0");
  SELF_TEST_CHECK(728, scalar_memory_contracts() == 0, "scalar_memory_contracts()==0");
  if (run_kernel_contracts({{729, paired_skinning_contracts, "paired_skinning_contracts()==0"}})) return 1;
  return 0;
}

// The inline groups in their fixed order, all on the one CpuState. A null
// routine is a group whose subsystem is not in this build: it is reported,
// never counted as passed.
using Group = int (*)(SelfTest*);
struct GroupEntry {
  const char* what;
  Group run;
  bool opengl_only;  // runs only when "TEST_OPENGL" is set
};
constexpr GroupEntry kGroups[] = {
    {"group 1 (754-756) RAM aliases", self_test_group_ram_aliases, false},
    {"group 2 (759-784) FP unavailable and OS FPU context", self_test_group_fpu_context, false},
    {"group 3 (791-803) locked cache and its DMA", self_test_group_locked_cache, false},
    {"group 4 (821-868) paired-single loads and stores", self_test_group_paired_memory, false},
    {"group 5 (889-924) paired-single arithmetic", self_test_group_paired_arith, false},
    {"group 6 (940-976) dispatcher", self_test_group_dispatcher_saving, false},
    {"group 7 (982-1024) audio interface, DSP and ARAM DMA", self_test_group_audio_dma, false},
    {"group 8 (1034-1042) guest callback ABI and context restore", self_test_group_guest_callback, false},
    {"group 9 (1048-1256) GX through the write-gather pipe", self_test_group_gx, false},
    {"group 10 (1274-1343) AX mixer", self_test_group_ax_mixer, false},
    {"group 11 (1351-1397) DVD", self_test_group_dvd, false},
    {"group 12 (1403-1404) truncated DOL", self_test_group_truncated_dol, false},
    {"group 13 (1406) OpenGL draw contract", self_test_group_native_gl, true},
};

}  // namespace

bool self_test_prepare_cpu(SelfTest* st) {
  CpuState& cpu = st->cpu;
  std::memset(&cpu, 0, sizeof cpu);
  if (!cpu_init(&cpu)) return false;
  cpu.mmio_read_fn = mmio_read;
  cpu.mmio_write_fn = mmio_write;
  cpu.fallback_fn = fallback_instruction_hook;
  locked_cache_reset();
  cpu.translate_fn = locked_cache_translate;
  return true;
}

int self_test_main() {
  SelfTest* st = &g_self_test;
  std::memset(static_cast<void*>(st), 0, sizeof *st);
  if (cpu_only_phase(st)) return 1;

  SDL_setenv("GX_VALIDATE_WORKERS", "1", 1);
  SDL_setenv("GX_VALIDATE_COPY", "1", 1);
  // Their mismatches become FAIL lines instead of aborting the run.
  self_test_catch_gx_mismatches(true);
  SDL_SetMainReady();
  SELF_TEST_CHECK(733, SDL_Init(SDL_INIT_VIDEO | SDL_INIT_AUDIO) == 0,
                  "SDL_Init(SDL_INIT_VIDEO | SDL_INIT_AUDIO) == 0");
  st->window = SDL_CreateWindow("Platform contracts", 0, 0, 640, 480, SDL_WINDOW_HIDDEN);
  SELF_TEST_CHECK(735, st->window != nullptr, "window");
  st->test_opengl = SDL_getenv("TEST_OPENGL") != nullptr;
  Uint32 flags = SDL_RENDERER_SOFTWARE | SDL_RENDERER_TARGETTEXTURE;
  if (st->test_opengl) {
    SDL_SetHint(SDL_HINT_RENDER_DRIVER, "opengl");
    flags = SDL_RENDERER_ACCELERATED | SDL_RENDERER_TARGETTEXTURE;
  }
  st->renderer = SDL_CreateRenderer(st->window, -1, flags);
  SELF_TEST_CHECK(739, st->renderer != nullptr, "renderer");
  SELF_TEST_CHECK(740, self_test_prepare_cpu(st), "cpu_init(&cpu)");

  char coef_path[kDataPathSize];
  SELF_TEST_CHECK(744, video_audio_init(st->renderer, find_data_file("dsp_coef.bin", coef_path) ? coef_path : nullptr),
                  "video_audio_init(renderer)");
  if (!gx_pipe_init(&st->cpu)) {
    self_test_check(false, 744, "gx_pipe_init(&cpu)");
    return fail_stop(st);
  }
  st->gx_started = true;
  gx_efb_target_create(st->renderer);
  if (!self_test_check(gx_pipe_set_vram_only(&st->cpu, false), 744, "gx_pipe_set_vram_only(&cpu,false)"))
    return fail_stop(st);

  // 745-751: GX contract routines.
  if (self_test_gx_contracts(st)) return fail_stop(st);

  for (const GroupEntry& group : kGroups) {
    if (group.opengl_only && !st->test_opengl) continue;
    if (group.run && group.run(st)) return fail_stop(st);
  }

  gx_pipe_shutdown();
  st->gx_started = false;
  video_audio_shutdown();
  cpu_release(&st->cpu);
  SDL_DestroyRenderer(st->renderer);
  SDL_DestroyWindow(st->window);
  SDL_Quit();
  bool all_built = true;
  for (const GroupEntry& group : kGroups) {
    if (group.run) continue;
    std::printf("[Self-test] not in this build, not checked: %s\n", group.what);
    all_built = false;
  }
  if (all_built) {
    std::printf("PASS: endian/aliases, ARAM DMA/IRQ, guest callback ABI/context, fragmented GX, EFB->YUY2->SDL, "
                "PE events, truncated DOL\n");
  } else {
    std::printf(
        "PASS (built groups only): CPU contracts, endian/aliases, FPU context, locked cache, paired singles, "
        "dispatcher\n");
  }
  std::fflush(stdout);
  return 0;
}
