// "--gx-validate-decode": every vertex of a captured draw (GXVD0001,
// diagnostics/gxvd_file.h) decoded again through the CPU transform must give
// the stored GxVertex bytes exactly; optionally also through the GPU
// transform and the frame pipeline's raw path, and optionally timed.
#include <SDL.h>
#include <xmmintrin.h>

#include <algorithm>
#include <cfenv>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "diagnostics/gx_contracts.h"
#include "diagnostics/gxvd_file.h"
#include "gx/gx.h"
#include "gx/vertex/gx_decode.h"
#include "gx/render/gx_efb.h"
#include "gx/front/gx_pipe.h"
#include "gx/front/gx_state.h"
#include "shared/file_utf8.h"
#include "shell/main_links.h"

namespace {

constexpr u32 kMaxRepeats = 10000;
constexpr u32 kFnvBasis = 0x811C9DC5u;
constexpr u32 kFnvPrime = 16777619u;

// Everything the run holds; released in one place whatever the outcome.
// Buffers come from calloc, so an allocation failure is a result, not an
// exception.
struct ValidateRun {
  std::FILE* file = nullptr;
  GxRawVertex* raw = nullptr;
  GxVertex* cpu_results = nullptr;  // the CPU pass of each vertex, for the GPU checks
  GxVertex* bench = nullptr;
  CpuState cpu{};
  bool pipe = false;
  bool sdl = false;
  SDL_Window* window = nullptr;
  SDL_Renderer* renderer = nullptr;
  // Taken when the run is constructed, before validate() loads the captured modes, so the
  // destructor can give the caller its own floating-point state back.
  int saved_rounding = std::fegetround();
  u32 saved_mxcsr = _mm_getcsr();

  // Each resource is a null pointer or has a false flag until it exists, so this also works after
  // an early return. The renderer must go before its window, and SDL itself last.
  ~ValidateRun() {
    if (file) std::fclose(file);
    std::free(cpu.ram);
    std::free(raw);
    std::free(cpu_results);
    std::free(bench);
    // The EFB target (GX_VALIDATE_FRAME) goes while its renderer lives.
    if (renderer) {
      // Unbinds the current target first, so the EFB target is not destroyed while it is still
      // being rendered to.
      SDL_SetRenderTarget(renderer, nullptr);
      gx_efb_target_destroy();
    }
    if (pipe) gx_pipe_shutdown();
    if (renderer) SDL_DestroyRenderer(renderer);
    if (window) SDL_DestroyWindow(window);
    if (sdl) SDL_Quit();
    std::fesetround(saved_rounding);
    // fesetround() can also change the rounding field of MXCSR, so the full saved word goes in
    // last.
    _mm_setcsr(saved_mxcsr);
  }
};

bool read_exact(std::FILE* f, void* out, size_t bytes) { return std::fread(out, 1, bytes, f) == bytes; }

// Only presence counts: a variable set to 0 still turns its check on.
bool env_set(const char* name) { return std::getenv(name) != nullptr; }

// Step 6: the window and renderer of the GPU check.
bool open_gpu(ValidateRun* run) {
  SDL_SetMainReady();
  if (SDL_Init(SDL_INIT_VIDEO) != 0) return false;
  // Recorded at once, so that a window or renderer failure below still leads to SDL_Quit().
  run->sdl = true;
  // Must come before SDL_CreateRenderer(), which consults the hint when it picks a driver.
  SDL_SetHint(SDL_HINT_RENDER_DRIVER, "opengl");
  run->window = SDL_CreateWindow("GPU XF capture validation", 0, 0, 640, 528, SDL_WINDOW_HIDDEN | SDL_WINDOW_OPENGL);
  if (!run->window) return false;
  run->renderer = SDL_CreateRenderer(run->window, -1, SDL_RENDERER_ACCELERATED | SDL_RENDERER_TARGETTEXTURE);
  return run->renderer != nullptr;
}

// Returns 0 when everything matches, 1 on a failure, or the feedback check's own non-zero code.
// The file is read strictly forward, so the steps must keep its order: header, registers, ring,
// RAM, then the expected vertices.
int validate(ValidateRun* run, const char* path, bool scalar, u32 repeats) {
  // 1.
  run->file = fopen_utf8(path, "rb");
  if (!run->file) return 1;
  const bool gpu = env_set("GX_VALIDATE_GPU_XF");
  // 2.
  u8 head[kGxvdHeaderBytes];
  GxvdHeader h;
  if (!read_exact(run->file, head, sizeof head) || !gxvd_parse_header(head, &h)) return 1;
  // 3.
  CpuState& cpu = run->cpu;
  cpu.ram = static_cast<u8*>(std::calloc(kGxvdRamBytes, 1));
  if (!cpu.ram) {
    std::fprintf(stderr, "error: failed to allocate %u bytes for RAM\n", kGxvdRamBytes);
    return 1;
  }
  cpu.ram_size = kGxvdRamBytes;
  // 4.
  if (!gx_pipe_init(&cpu)) return 1;
  run->pipe = true;
  // Read after gx_pipe_init(), so the captured state replaces whatever initialisation left in
  // these globals.
  if (!read_exact(run->file, gx_regs.cp_regs, sizeof gx_regs.cp_regs) ||
      !read_exact(run->file, gx_regs.xf_mem, sizeof gx_regs.xf_mem) ||
      !read_exact(run->file, gx_pipe_state.ring, kGxvdRingBytes) || !read_exact(run->file, cpu.ram, kGxvdRamBytes))
    return 1;
  // 5.
  gx_regs.xf_projection_written = h.projection != 0;
  gx_transform.scalar_mode = scalar ? 1 : 0;
  // The XF words came straight from the file, so nothing cached from earlier contents may be
  // reused by the preparation below.
  matrix_cache_valid = 0;
  gx_regs.xf_lighting_written = h.lighting != 0;
  if (std::fesetround(gxvd_fe_rounding(h.rounding)) != 0) return 1;
  // Follows fesetround() so that the captured MXCSR, rounding bits included, governs SSE
  // arithmetic. Both are set before the matrices are prepared, because that arithmetic has to
  // round as it did in the capture.
  _mm_setcsr(gxvd_safe_mxcsr(h.mxcsr));
  gx_xf_prepare_matrices(&h.format, h.ring_offset, h.vertex_count);
  // 6.
  if (gpu) {
    if (!open_gpu(run)) return 1;
    // The header check limits the count to 1-16,384, so neither allocation has zero size and a
    // null result means failure.
    run->raw = static_cast<GxRawVertex*>(std::calloc(h.vertex_count, sizeof(GxRawVertex)));
    run->cpu_results = static_cast<GxVertex*>(std::calloc(h.vertex_count, sizeof(GxVertex)));
    if (!run->raw || !run->cpu_results) return 1;
  }
  // 7.
  const GxVertexSource source{gx_regs.cp_regs, gx_pipe_state.ring, kGxRingSize};
  // A draw may run past the end of the ring and continue at its start. In a 1 MiB ring, offset
  // 0xFFFF0 with 32-byte vertices puts vertex 1 at 0x100010, which the mask turns into 0x10.
  const auto offset_of = [&h](u32 i) { return static_cast<u32>((h.ring_offset + u64{i} * h.format.vertex_size) & kGxRingMask); };
  for (u32 i = 0; i < h.vertex_count; ++i) {
    GxVertex expected, actual;
    if (!read_exact(run->file, &expected, sizeof expected)) return 1;
    gx_decode_vertex(&cpu, &h.format, offset_of(i), &actual, h.texcoord_index, false, nullptr, &source);
    if (gpu) {
      run->cpu_results[i] = actual;
      // Decodes the same vertex again for its raw form, the input of the GPU check; the result
      // stored above is what that check compares against.
      gx_decode_vertex(&cpu, &h.format, offset_of(i), nullptr, h.texcoord_index, false, &run->raw[i], &source);
    }
    const u8* e = reinterpret_cast<const u8*>(&expected);
    const u8* a = reinterpret_cast<const u8*>(&actual);
    // Compares bytes, not floats, so 0.0 and -0.0 differ while identical NaN patterns match. The
    // first difference ends the run.
    for (u32 b = 0; b < sizeof(GxVertex); ++b) {
      if (e[b] != a[b]) {
        std::fprintf(stderr, "[GX decode] vertex=%u byte=%u expected=%02X actual=%02X\n", i, b, e[b], a[b]);
        return 1;
      }
    }
  }
  // 8.
  if (gpu) {
    XfSnapshot snapshot{};
    std::memcpy(snapshot.words, gx_regs.xf_mem, sizeof snapshot.words);
    snapshot.has_projection = gx_regs.xf_projection_written;
    snapshot.has_lighting = gx_regs.xf_lighting_written;
    const int r = gpu_xf_feedback_validate(run->renderer, &snapshot, run->raw, run->cpu_results, h.vertex_count);
    if (r != 0) return r;
    // Nested here, so GX_VALIDATE_FRAME has no effect without GX_VALIDATE_GPU_XF and runs only
    // after the feedback check returned 0.
    if (env_set("GX_VALIDATE_FRAME")) {
      if (!gx_efb_target_create(run->renderer)) return 1;
      if (!gx_raw_captured_check(&cpu, run->window, &h.format, h.ring_offset, &snapshot, run->raw, run->cpu_results,
                                 h.vertex_count))
        return 1;
    }
  }
  // 9.
  std::printf("[GX decode] %u captured vertices byte-identical; scalar=%u\n", h.vertex_count, scalar ? 1u : 0u);
  // 10.
  if (repeats != 0) {
    run->bench = static_cast<GxVertex*>(std::calloc(h.vertex_count, sizeof(GxVertex)));
    if (!run->bench) return 1;
    GxVertex* out = run->bench;
    repeats = std::min(repeats, kMaxRepeats);
    const u64 start = SDL_GetPerformanceCounter();
    // Each pass overwrites the same array, and matrix preparation is part of the measured time.
    for (u32 r = 0; r < repeats; ++r) {
      gx_xf_prepare_matrices(&h.format, h.ring_offset, h.vertex_count);
      for (u32 i = 0; i < h.vertex_count; ++i)
        gx_decode_vertex(&cpu, &h.format, offset_of(i), &out[i], h.texcoord_index, false, nullptr, &source);
    }
    const u64 ticks = SDL_GetPerformanceCounter() - start;
    // An FNV-1a hash of the last pass's vertices, computed after the clock stops so that hashing
    // adds nothing to the time.
    u32 checksum = kFnvBasis;
    const u8* bytes = reinterpret_cast<const u8*>(out);
    for (size_t b = 0; b < size_t{h.vertex_count} * sizeof(GxVertex); ++b) checksum = (checksum ^ bytes[b]) * kFnvPrime;
    // Converted to double before dividing, so fractions survive: 25,000 ticks at 10,000,000 per
    // second give 2.5 ms.
    const double ms = static_cast<double>(ticks) * 1000.0 / static_cast<double>(SDL_GetPerformanceFrequency());
    std::printf("[GX decode benchmark] vertices=%u repeats=%u time_ms=%.3f checksum=%08X\n", h.vertex_count, repeats,
                ms, checksum);
  }
  std::fflush(stdout);
  return 0;
}

}  // namespace

int gx_validate_decode(const char* path, bool scalar, u32 repeats) {
  // Destroyed only after validate() has produced its result, on success and failure alike.
  ValidateRun run;
  return validate(&run, path, scalar, repeats);
}
