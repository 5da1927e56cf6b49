// Routines of other subsystems that the game program's start-up and main
// loop call, declared once here (GX ones are in shell/gx_links.h).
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

// ---- Video interface, audio output, replacement table, DVD file system ----
// The game program calls these devices directly.
#include "devices/dvd_vfs.h"
#include "devices/replacement_table.h"
#include "devices/video.h"

