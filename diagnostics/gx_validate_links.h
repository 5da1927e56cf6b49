// The GPU transform checks the decode validation runs after its CPU pass
// with GX_VALIDATE_GPU_XF (and GX_VALIDATE_FRAME): the transform-feedback
// comparison of raw vertices against the CPU results, and the frame
// pipeline's raw path for the captured draw. cpu_results holds count
// 120-byte records: bytes 20-139 of each GxVertex (hx through lit_colour).
#pragma once

#include "cpu/cpu_state.h"
#include "gx/gx_records.h"

struct SDL_Renderer;
struct SDL_Window;

constexpr u32 kGxCpuResultBytes = 120;

// 0 when the GPU transform of every raw vertex matches its CPU result.
int gpu_xf_feedback_validate(SDL_Renderer* renderer, const XfSnapshot* snapshot, const GxRawVertex* raw,
                             const u8* cpu_results, u32 count);
// True when the frame pipeline's raw draw of the captured vertices matches.
bool gx_raw_captured_check(CpuState* cpu, SDL_Window* window, const GxVertexFormat* format, u32 ring_offset,
                           u32 count, const XfSnapshot* snapshot, const GxRawVertex* raw, const u8* cpu_results);
