// Routines of other subsystems that the game program's start-up and main
// loop call, declared once here (GX ones are in shell/gx_links.h). Those not
// built yet have minimal stand-ins in shell/main_standins.cpp, which each
// subsystem deletes lines from when its real definition lands.
#pragma once

#include "cpu/cpu_state.h"
#include "cpu/frame_records.h"
#include "shell/frame_phase.h"

struct SDL_Renderer;
struct SDL_Window;

// ---- Developer modes ----
int self_test_main();
int gx_validate_decode(const char* path, bool scalar, u32 count);
int gx_replay(const char* capture, const char* out, bool software);
int lua_probe_main(const char* dump);
int guest_call_main(const char* dump, u32 pc, u32 r3, u32 r4, u32 r5);

// ---- Video interface and audio output ----
// Frame-buffer texture, audio device, coefficient table.
bool video_audio_init(SDL_Renderer* renderer);
void video_audio_shutdown();
// The retrace at the start of a guest frame: vbl_count, audio streaming,
// xfb_next -> xfb_current, the display interrupt and the PI cause.
void video_vi_retrace(CpuState* cpu);
// The external frame buffer being shown (guest address; 0 for none).
extern u32 xfb_current;
struct XfbPresentDesc {
  u32 xfb_address;
  u32 width;
  u32 height;
  u32 pitch;
};
// Draws the external frame buffer into the renderer's output of width x height.
void present_xfb(SDL_Renderer* renderer, CpuState* cpu, int width, int height, const XfbPresentDesc* desc);
// Widescreen flag of the presenter.
void video_set_widescreen(bool widescreen);

// ---- Replacement table ----
// Guest address of the game's scene object (0 until the game names it).
extern u32 scene_object;
void hle_set_aspect_ratio(int aspect_ratio);

// ---- DVD file system ----
bool dvd_vfs_init(const char* image_path, CpuState* cpu);
void dvd_vfs_shutdown();
// disc_image_read under the image lock.
bool dvd_vfs_read_bytes(u64 disc_offset, void* dst, u64 length);
// The file table's disc offset and size read at mount time; false unmounted.
bool dvd_vfs_file_table(u32* offset, u32* size);

