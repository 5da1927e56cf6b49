// Stand-ins for routines of subsystems that are not built yet, linked only
// into the game program (library korvane_shell_standins). Each does the least
// its caller can live with, never reports work it did not do, and says once
// on standard error that its subsystem is not available. When a subsystem
// lands, its lines are deleted here.
#include <SDL.h>

#include <cstdio>
#include <mutex>

#include "cpu/device_links.h"
#include "cpu/frame_links.h"
#include "shared/bytes.h"
#include "shared/disc_image.h"
#include "shell/gx_links.h"
#include "shell/main_links.h"

namespace {
void say_once(bool& said, const char* line) {
  if (said) return;
  said = true;
  std::fprintf(stderr, "%s\n", line);
}
bool g_said_video, g_said_present, g_said_retrace, g_said_dvd, g_said_efb;
int not_available(const char* mode) {
  std::fprintf(stderr, "[Engine] %s is not available in this build\n", mode);
  return 1;
}
}  // namespace

// ---- Developer modes (diagnostics) ----
int self_test_main() { return not_available("--self-test"); }
int gx_validate_decode(const char*, bool, u32) { return not_available("--gx-validate-decode"); }
int gx_replay(const char*, const char*, bool) { return not_available("--gx-replay"); }
int lua_probe_main(const char*) { return not_available("--lua-probe"); }
int guest_call_main(const char*, u32, u32, u32, u32) { return not_available("--guest-call"); }

// ---- Video interface and audio output ----
u32 xfb_current = 0;
// Stand-in: no frame-buffer texture, audio device or coefficient table.
bool video_audio_init(SDL_Renderer*) {
  say_once(g_said_video, "[Video] video interface and audio output not available in this build: no picture, no sound");
  return false;
}
void video_audio_shutdown() {}
// Stand-in: no video interface, so no retrace is raised (and no audio is streamed).
void video_vi_retrace(CpuState*) {
  say_once(g_said_retrace, "[VI] video interface not available in this build: no retrace interrupt is raised");
}
// Stand-in: nothing is drawn; the window stays black.
void present_xfb(SDL_Renderer*, CpuState*, int, int, const XfbPresentDesc*) {
  say_once(g_said_present, "[Video] XFB presentation not available in this build: the window stays black");
}
void video_set_widescreen(bool) {}

// ---- DVD file system: the mount only ----
// Stand-in: the image is opened and its file-table location read, so the
// boot steps work; the game's own disc reads are not served.
namespace {
struct StandinDisc {
  std::mutex lock;
  DiscImage* image = nullptr;
  u32 fst_offset = 0;
  u32 fst_size = 0;
} g_disc;
}  // namespace
void dvd_vfs_shutdown() {
  std::lock_guard<std::mutex> hold(g_disc.lock);
  disc_image_close(g_disc.image);
  g_disc.image = nullptr;
  g_disc.fst_offset = g_disc.fst_size = 0;
}
bool dvd_vfs_init(const char* path, CpuState* cpu) {
  dvd_vfs_shutdown();
  char err[256] = {};
  DiscImage* img = disc_image_open(path, err, sizeof err);
  if (!img) {
    std::fprintf(stderr, "[DVD] %s\n", err);
    return false;
  }
  u8 location[8];
  if (!disc_image_read(img, 0x424, location, sizeof location)) {
    disc_image_close(img);
    return false;
  }
  const u32 offset = load_be32(location), size = load_be32(location + 4);
  std::printf("[DVD VFS] ISO montada! FST Offset: 0x%08X, Tamanho: %u bytes\n", offset, size);
  std::fflush(stdout);
  if (size == 0 || size > cpu->ram_size) {
    disc_image_close(img);
    return false;
  }
  say_once(g_said_dvd, "[DVD VFS] disc file system not available in this build: the game's disc reads are not served");
  std::lock_guard<std::mutex> hold(g_disc.lock);
  g_disc.image = img;
  g_disc.fst_offset = offset;
  g_disc.fst_size = size;
  return true;
}
bool dvd_vfs_read_bytes(u64 offset, void* dst, u64 length) {
  std::lock_guard<std::mutex> hold(g_disc.lock);
  return g_disc.image && disc_image_read(g_disc.image, offset, dst, length);
}
bool dvd_vfs_file_table(u32* offset, u32* size) {
  std::lock_guard<std::mutex> hold(g_disc.lock);
  if (!g_disc.image) return false;
  *offset = g_disc.fst_offset;
  *size = g_disc.fst_size;
  return true;
}
// Stand-in: no request is ever queued.
void dvd_vfs_complete_reads(CpuState*) {}
// Stand-in: the drive registers read 0 and ignore writes.
u32 dvd_vfs_read_reg(CpuState*, u32) { return 0; }
void dvd_vfs_write_reg(CpuState*, u32, u64) {}

// ---- GX stages the shell starts ----
void gx_set_efb_scale(float) {}
void gx_set_widescreen(bool) {}
// Stand-in: no EFB render target exists.
bool gx_efb_target_create(SDL_Renderer*) {
  say_once(g_said_efb, "[GX] EFB render target not available in this build");
  return false;
}
// Stand-in: the frame pipeline declines; frames run on the main thread.
bool gx_frame_pipeline_start(CpuState*, SDL_Window*) { return false; }
bool gx_frame_xfb_copy_in_vram(u32, u32, u32, u32) { return false; }
// Stand-ins of the render ring: unreachable while the pipeline never runs.
void render_ring_consume() {}
u8* render_ring_alloc(u32) { return nullptr; }
bool render_ring_owner_thread() { return false; }
void render_ring_frame_credit(bool* ok, bool* ahead) {
  *ok = false;
  *ahead = false;
}
void render_ring_add_frame_limit_ticks(u64) {}
void render_ring_count_queued_frame() {}
void render_ring_wake() {}

// ---- Video interface registers ----
void video_write_vi(CpuState*, u32, u64, u8) {}

