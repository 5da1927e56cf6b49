// The GX contract routines of the self-test's platform phase, each a unit
// that checks one part of the graphics subsystem against its contract and
// leaves the GX state, the guest RAM it touched and the switches it changed
// as it found them:
//   gl_draw_contract.cpp   native_gl_contracts: the GL draw path, pixel
//                          read-backs after hand-built draws
//   gx_frontend_contracts.cpp  texture cache, attribute reading, parallel and
//                          memoised decoding, cached transform and lighting
//   gpu_xf_validation.cpp  the GPU transform against the CPU transform
//                          through transform feedback
//   xfb_frame_contracts.cpp  XFB slots, raw draws of the frame pipeline,
//                          asynchronous GPU-only copies
// Each returns 0 on success (gx_raw_captured_check: true) and, except the
// GL draw contract, prints one line ending in "result=%d".
#pragma once

#include "cpu/cpu_state.h"
#include "gx/front/gx_records.h"

struct SDL_Renderer;
struct SDL_Window;

// ---- OpenGL draw contract (checks 653-697) ----
int native_gl_contracts(SDL_Renderer* renderer);

// ---- GX front end ----
int gx_pipe_transform_contracts();
int gx_pipe_attribute_contracts(CpuState* cpu);
int gx_pipe_worker_contracts(CpuState* cpu);
int gx_pipe_texture_contracts(CpuState* cpu, SDL_Renderer* renderer);

// ---- GPU transform validation ----
// The 34 compared components of one vertex: position (0-3), depth (4-5),
// raster colour as 0-255 values (6-9), texture coordinates 0-7 (10-33).
constexpr u32 kGpuXfComponents = 34;
// The CPU expectation of one vertex from the 120 bytes of its GxVertex
// starting at hx.
void gpu_xf_expected(const GxVertex& cpu_result, f32 out[kGpuXfComponents]);
// How one component compares: equal (also both NaN), within the tolerance,
// or a failure (beyond it, or a difference that is infinite or NaN).
enum class GpuXfMatch { kEqual, kWithin, kBeyond };
struct GpuXfComparison {
  GpuXfMatch match;
  double delta;  // |gpu - expected| (0 when equal)
};
// Pure: component c (its class sets the tolerance) of expected against gpu.
GpuXfComparison gpu_xf_compare(u32 component, f32 expected, f32 gpu);
int gpu_xf_feedback_validate(SDL_Renderer* renderer, const XfSnapshot* snapshot, const GxRawVertex* raw_vertices,
                             const GxVertex* cpu_results, u32 count);
int gx_pipe_gpu_xf_contracts(CpuState* cpu, SDL_Renderer* renderer);

// ---- XFB and frame pipeline ----
int gx_pipe_xfb_contracts(CpuState* cpu, SDL_Renderer* renderer);
int gx_pipe_frame_contracts(CpuState* cpu, SDL_Window* window);
int gx_raw_frame_check(CpuState* cpu);
bool gx_raw_captured_check(CpuState* cpu, SDL_Window* window, const GxVertexFormat* vertex_format,
                           u32 command_offset, const XfSnapshot* snapshot, const GxRawVertex* expected_raw,
                           const GxVertex* expected_cpu, u32 count);

// ---- Their places in the self-test (gx_contract_steps.cpp) ----
struct SelfTest;
// Checks 745-751, run after the GX pipe and the EFB target exist; 750 and
// 751 only with "TEST_OPENGL".
int self_test_gx_contracts(SelfTest* st);
// Group 13 (check 1406), run only with "TEST_OPENGL".
int self_test_group_native_gl(SelfTest* st);
