// Inline group 9 of the self-test: the GX pipe driven as the game drives it.
// Every command goes through the write-gather door with the FIFO helpers;
// results are read back from guest RAM (the external frame buffer at
// 0x80500000 with 128-byte lines, a texture copy), from the processor
// interface's cause register and from the CP and PE registers.
//
// Order: an incomplete primitive, a red quad copied to the YUY2 frame
// buffer, the VI latch and its presentation, scaled copies, an RGB565
// texture copy with clear, indexed textures with palette reloads and the
// palette cache, two TEV stages, the material colour, PE interrupts, the CP
// FIFO in guest RAM, an indexed draw whose array changes after parsing, a
// draw split into thousands of stores, parallel decoding, nested display
// lists.
//
// The CP FIFO of steps 12-16 has base 0x700000 and end 0x700020: the end
// names the last 32-byte line, so the ring holds two lines (0x700000 and
// 0x700020); the write and read pointers wrap to the base after the second.
//
// The frame buffer is read from guest RAM, so the group runs with the
// XFB-in-VRAM mode off (a display copy kept in a slot would leave RAM
// untouched on the OpenGL renderer) and puts the mode back afterwards.
#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cpu/device_links.h"
#include "cpu/frame_links.h"
#include "cpu/mem.h"
#include "cpu/runtime_switches.h"
#include "devices/video.h"
#include "diagnostics/self_test.h"
#include "gx/vertex/gx_decode.h"
#include "gx/front/gx_pipe.h"
#include "gx/front/gx_validation.h"
#include "gx/copy/xfb_slots.h"
#include "shared/bytes.h"

namespace {

constexpr u32 kXfbPixel = 0x500A28;        // line 20, pixels 20-21: Y0, U, Y1, V
constexpr u32 kTransientPixel = 0x501BEC;  // line 55, pixels 54-55
constexpr u32 kParallelPixel = 0x501A70;   // line 52, pixels 56-57
constexpr u32 kPeBits = 0x600u;            // PI cause: token 0x200, finish 0x400

// ---- Validation mismatches ----
// The first mismatch the pipe's cross-checks report while the self-test
// runs; the next check prints it as its FAIL line.
char g_mismatch[160];
bool g_mismatch_seen = false;

void keep_first_mismatch(const char* line) {
  if (g_mismatch_seen) return;
  std::snprintf(g_mismatch, sizeof g_mismatch, "%s", line);
  g_mismatch_seen = true;
}

// ---- Stimulus ----

void drain(CpuState* cpu) {
  const int previous = frame_phase_enter(2);
  gx_pipe_drain(cpu);
  frame_phase_restore(previous);
}

void nops(CpuState* cpu, u32 n) {
  for (u32 i = 0; i < n; ++i) fifo_test_write(cpu, 0, 1);
}

void copy_c(CpuState* cpu) { fifo_test_bp(cpu, 0x52, 0x4000); }

// Quad Q; with_texcoords adds s, t after each vertex (zero keeps both 0.0).
void quad_q(CpuState* cpu, bool with_texcoords, bool zero_texcoords = false) {
  constexpr f32 kCorners[4][2] = {{10, 10}, {40, 10}, {40, 40}, {10, 40}};
  fifo_test_write(cpu, 0x80, 1);
  fifo_test_write(cpu, 4, 2);
  for (u32 i = 0; i < 4; ++i) {
    fifo_test_vertex(cpu, kCorners[i][0], kCorners[i][1]);
    if (!with_texcoords) continue;
    const f32 s = !zero_texcoords && (i == 1 || i == 2) ? 1.0f : 0.0f;
    const f32 t = !zero_texcoords && (i == 2 || i == 3) ? 1.0f : 0.0f;
    fifo_test_write(cpu, f32_bits(s), 4);
    fifo_test_write(cpu, f32_bits(t), 4);
  }
}

void write_position_array(CpuState* cpu) {
  constexpr f32 kPositions[4][2] = {{50, 50}, {60, 50}, {60, 60}, {50, 60}};
  for (u32 i = 0; i < 4; ++i) {
    mem_write32(cpu, 0x80050000u + 8 * i, f32_bits(kPositions[i][0]));
    mem_write32(cpu, 0x80050004u + 8 * i, f32_bits(kPositions[i][1]));
  }
}

const u8* at(const CpuState* cpu, u32 offset) { return cpu->ram + offset; }

// YUY2 windows of the four colours in the frame buffer.
bool red(const u8* p) { return p[0] >= 80 && p[0] <= 84 && p[3] >= 238; }
bool green(const u8* p) { return p[0] >= 142 && p[0] <= 146 && p[3] < 40; }

// ---- Steps ----

// 1-3: an incomplete primitive, the first quad and its copy, presentation.
int first_picture(SelfTest* st) {
  CpuState* cpu = &st->cpu;
  const u8* pixel = at(cpu, kXfbPixel);
  fifo_test_cp(cpu, 0x50, 0x2200);
  fifo_test_cp(cpu, 0x60, 0);
  fifo_test_cp(cpu, 0x70, 0x14008);
  fifo_test_write(cpu, 0x80, 1);
  fifo_test_write(cpu, 4, 2);
  fifo_test_vertex(cpu, 10, 10);
  drain(cpu);
  SELF_TEST_CHECK(1048, gx_pipe_get_draw_calls() == 0, "gx_pipe_get_draw_calls() == 0");

  fifo_test_vertex(cpu, 40, 10);
  fifo_test_vertex(cpu, 40, 40);
  fifo_test_vertex(cpu, 10, 40);
  fifo_test_bp(cpu, 0x49, 0);
  fifo_test_bp(cpu, 0x4A, 0xFC3F);
  fifo_test_bp(cpu, 0x4B, 0x28000);
  fifo_test_bp(cpu, 0x4D, 4);
  fifo_test_bp(cpu, 0x4E, 0x100);
  drain(cpu);
  SELF_TEST_CHECK(1053, cpu->ram[0x500000] == 0, "cpu.ram[0x500000] == 0");
  copy_c(cpu);
  drain(cpu);
  SELF_TEST_CHECK(1055, gx_pipe_get_draw_calls() == 1, "gx_pipe_get_draw_calls() == 1");
  SELF_TEST_CHECK(1057, pixel[0] >= 80 && pixel[0] <= 84 && pixel[1] >= 88 && pixel[1] <= 92 && pixel[3] >= 238,
                  "pixel[0] >= 80 && pixel[0] <= 84 && pixel[1] >= 88 && pixel[1] <= 92 && pixel[3] >= 238");
  SELF_TEST_CHECK(1058, cpu->ram[0x500000] == 16 && cpu->ram[0x500001] == 128,
                  "cpu.ram[0x500000] == 16 && cpu.ram[0x500001] == 128");

  u8 snapshot[4];
  std::memcpy(snapshot, pixel, 4);
  video_write_vi(cpu, 0x1C, 0x500000, 4);
  video_vi_retrace(cpu);
  SELF_TEST_CHECK(1061, video_get_xfb_addr() == 0x80500000u, "video_get_xfb_addr() == 0x80500000u");
  // Presented into the window, not into whatever target the copies left.
  SDL_Renderer* renderer = st->renderer;
  SDL_Texture* previous = SDL_GetRenderTarget(renderer);
  SDL_SetRenderTarget(renderer, nullptr);
  SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
  SDL_RenderClear(renderer);
  present_current_xfb(renderer, cpu, 640, 480);
  const bool unchanged = std::memcmp(snapshot, pixel, 4) == 0;
  SDL_Rect sample{200, 150, 1, 1};
  u8 rgba[4] = {};
  const bool read = SDL_RenderReadPixels(renderer, &sample, SDL_PIXELFORMAT_RGBA32, rgba, 4) == 0;
  SDL_SetRenderTarget(renderer, previous);
  SELF_TEST_CHECK(1064, unchanged, "memcmp(snapshot, pixel, 4) == 0");
  SELF_TEST_CHECK(1066, read, "SDL_RenderReadPixels(renderer, &sample, SDL_PIXELFORMAT_RGBA32, rgba, 4) == 0");
  SELF_TEST_CHECK(1067, rgba[0] > 220 && rgba[1] < 40 && rgba[2] < 40, "rgba[0] > 220 && rgba[1] < 40 && rgba[2] < 40");
  return 0;
}

// 4-6: scaled copies, a texture copy with clear, the clear in the frame buffer.
int copies(SelfTest* st) {
  CpuState* cpu = &st->cpu;
  fifo_test_bp(cpu, 0x49, 0x1408);
  fifo_test_bp(cpu, 0x4A, 0x741F);
  fifo_test_bp(cpu, 0x4D, 2);
  fifo_test_bp(cpu, 0x4E, 0x180);
  copy_c(cpu);
  drain(cpu);
  fifo_test_bp(cpu, 0x52, 0x4400);
  drain(cpu);
  fifo_test_bp(cpu, 0x49, 0);
  fifo_test_bp(cpu, 0x4A, 0xFC3F);
  fifo_test_bp(cpu, 0x4D, 4);
  fifo_test_bp(cpu, 0x4E, 0x100);
  copy_c(cpu);
  drain(cpu);

  fifo_test_bp(cpu, 0x49, 0x4010);
  fifo_test_bp(cpu, 0x4A, 0x1C07);
  fifo_test_bp(cpu, 0x4B, 0x30000);
  fifo_test_bp(cpu, 0x4D, 2);
  fifo_test_bp(cpu, 0x4F, 0xFF00);
  fifo_test_bp(cpu, 0x50, 0xFF);
  fifo_test_bp(cpu, 0x51, 0xFFFFFF);
  fifo_test_bp(cpu, 0x52, 0x840);
  drain(cpu);
  SELF_TEST_CHECK(1081, mem_read16(cpu, 0x80600000u) == 0xF800, "mem_read16(&cpu,0x80600000u)==0xF800");
  SELF_TEST_CHECK(1082, mem_read16(cpu, 0x80600000u + 32) == 0xF800, "mem_read16(&cpu,0x80600000u+32)==0xF800");

  fifo_test_bp(cpu, 0x49, 0);
  fifo_test_bp(cpu, 0x4A, 0xFC3F);
  fifo_test_bp(cpu, 0x4B, 0x28000);
  fifo_test_bp(cpu, 0x4D, 4);
  copy_c(cpu);
  drain(cpu);
  const u8* pixel = at(cpu, kXfbPixel);
  SELF_TEST_CHECK(1085, pixel[0] >= 40 && pixel[0] <= 43 && pixel[1] >= 238, "pixel[0]>=40 && pixel[0]<=43 && pixel[1]>=238");
  return 0;
}

// 7-8: an 8 x 8 C4 texture through two palette slots, reloads and the cache.
int palettes(SelfTest* st) {
  CpuState* cpu = &st->cpu;
  const u8* pixel = at(cpu, kXfbPixel);
  std::memset(cpu->ram + 0x8000, 0, 32);
  std::memset(cpu->ram + 0x9000, 0, 32);
  mem_write16(cpu, 0x8000A000u, 0xF800);
  mem_write16(cpu, 0x8000B000u, 0x07E0);
  fifo_test_bp(cpu, 0x64, 0x500);
  fifo_test_bp(cpu, 0x65, 0x400);
  fifo_test_bp(cpu, 0x64, 0x580);
  fifo_test_bp(cpu, 0x65, 0x401);
  fifo_test_bp(cpu, 0x98, 0x400);
  fifo_test_bp(cpu, 0x88, 0x801C07);
  fifo_test_bp(cpu, 0x94, 0x400);
  fifo_test_bp(cpu, 0x89, 0x1C07);
  fifo_test_bp(cpu, 0x95, 0x480);
  fifo_test_bp(cpu, 0x28, 0x40);
  fifo_test_bp(cpu, 0xC0, 0xFFF8);
  fifo_test_bp(cpu, 0xC1, 0xFFC0);
  fifo_test_bp(cpu, 0x41, 0);
  fifo_test_cp(cpu, 0x60, 1);
  fifo_test_cp(cpu, 0x70, 0x1214008);
  for (int pass = 0; pass < 2; ++pass) {
    if (pass == 1) {
      fifo_test_bp(cpu, 0x64, 0x580);
      fifo_test_bp(cpu, 0x65, 0x400);
    }
    quad_q(cpu, true);
    copy_c(cpu);
    drain(cpu);
    if (pass == 0) SELF_TEST_CHECK(1103, red(pixel), "pixel[0]>=80 && pixel[0]<=84 && pixel[3]>=238");
    if (pass == 1) SELF_TEST_CHECK(1104, green(pixel), "pixel[0]>=142 && pixel[0]<=146 && pixel[3]<40");
  }

  const u64 uploads_before = gx_pipe_get_texture_uploads();
  u64 palette_warm = 0;
  fifo_test_bp(cpu, 0x64, 0x500);
  fifo_test_bp(cpu, 0x65, 0x400);
  for (u32 n = 0; n < 4; ++n) {
    fifo_test_bp(cpu, 0x98, 0x400 | (n & 1));
    quad_q(cpu, true);
    copy_c(cpu);
    drain(cpu);
    if (n & 1) SELF_TEST_CHECK(1116, green(pixel), "pixel[0]>=142 && pixel[0]<=146 && pixel[3]<40");
    else SELF_TEST_CHECK(1117, red(pixel), "pixel[0]>=80 && pixel[0]<=84 && pixel[3]>=238");
    if (n == 1) palette_warm = gx_pipe_get_texture_uploads();
    if (n >= 2)
      SELF_TEST_CHECK(1119, gx_pipe_get_texture_uploads() == palette_warm,
                      "gx_pipe_get_texture_uploads()==palette_warm");
  }
  SELF_TEST_CHECK(1121, gx_pipe_get_texture_uploads() <= uploads_before + 2,
                  "gx_pipe_get_texture_uploads()<=uploads_before+2");
  return 0;
}

// 9-10: two TEV stages (register colour times a white texture), then the
// material colour register instead of the vertex colour.
int tev_and_material(SelfTest* st) {
  CpuState* cpu = &st->cpu;
  const u8* pixel = at(cpu, kXfbPixel);
  fifo_test_bp(cpu, 0x98, 0x400);
  mem_write16(cpu, 0x8000B000u, 0xFFFF);
  fifo_test_bp(cpu, 0x64, 0x580);
  fifo_test_bp(cpu, 0x65, 0x400);
  fifo_test_bp(cpu, 0xE2, 0xFF);
  fifo_test_bp(cpu, 0xE3, 0);
  fifo_test_bp(cpu, 0xE2, 0x800000);
  fifo_test_bp(cpu, 0xE3, 0x8FF000);
  fifo_test_bp(cpu, 0x00, 0x400);
  fifo_test_bp(cpu, 0x28, 0x40000);
  fifo_test_bp(cpu, 0xC0, 0xFFF2);
  fifo_test_bp(cpu, 0xC1, 0xFFE0);
  fifo_test_bp(cpu, 0xC2, 0xF08F);
  fifo_test_bp(cpu, 0xC3, 0xFFC0);
  quad_q(cpu, true);
  copy_c(cpu);
  drain(cpu);
  SELF_TEST_CHECK(1163, red(pixel), "pixel[0]>=80 && pixel[0]<=84 && pixel[3]>=238");

  fifo_test_bp(cpu, 0x00, 0);
  fifo_test_xf(cpu, 0x100C, 0xFF00FF);
  fifo_test_xf(cpu, 0x100E, 0);
  fifo_test_xf(cpu, 0x1010, 0);
  fifo_test_bp(cpu, 0x28, 0);
  fifo_test_bp(cpu, 0xC0, 0xFFFA);
  fifo_test_bp(cpu, 0xC1, 0xFFD0);
  quad_q(cpu, true, true);
  copy_c(cpu);
  drain(cpu);
  SELF_TEST_CHECK(1172, green(pixel), "pixel[0]>=142 && pixel[0]<=146 && pixel[3]<40");
  return 0;
}

// 11: draw-done and token interrupts through the PI cause register.
int pe_interrupts(SelfTest* st) {
  CpuState* cpu = &st->cpu;
  video_pe_clear_interrupts(true, true);
  video_pe_set_enables(3);
  drain(cpu);
  SELF_TEST_CHECK(1176, (video_read_pi(cpu, 0) & kPeBits) == 0, "(video_read_pi(&cpu, 0, 4) & 0x600u) == 0");
  fifo_test_bp(cpu, 0x45, 2);
  fifo_test_bp(cpu, 0x48, 0x1234);
  drain(cpu);
  SELF_TEST_CHECK(1178, (video_read_pi(cpu, 0) & kPeBits) == kPeBits,
                  "(video_read_pi(&cpu, 0, 4) & 0x600u) == 0x600u");
  SELF_TEST_CHECK(1179, gx_pipe_read_pe(cpu, 0x0E) == 0x1234, "gx_pipe_read_pe(&cpu, 0x0E) == 0x1234");
  gx_pipe_write_pe(cpu, 0x0A, 0x0F);
  SELF_TEST_CHECK(1180, (video_read_pi(cpu, 0) & kPeBits) == 0, "(video_read_pi(&cpu, 0, 4) & 0x600u) == 0");
  return 0;
}

// 12: the CP FIFO in guest RAM (two lines, see the top of the file): a line
// waits in RAM while reads are off, runs when they are switched on, and the
// linked FIFO wraps both pointers to the base after its second line.
int fifo_in_ram(SelfTest* st) {
  CpuState* cpu = &st->cpu;
  video_pe_clear_interrupts(true, true);
  gx_pipe_write_cp(cpu, 0x02, 0);
  video_write_pi(cpu, 0x0C, 0x700000);
  video_write_pi(cpu, 0x10, 0x700020);
  video_write_pi(cpu, 0x14, 0x700000);
  fifo_test_bp(cpu, 0x45, 2);
  nops(cpu, 27);
  SELF_TEST_CHECK(1190, cpu->ram[0x700000] == 0x61 && cpu->ram[0x700001] == 0x45,
                  "cpu.ram[0x700000] == 0x61 && cpu.ram[0x700001] == 0x45");
  SELF_TEST_CHECK(1191, video_read_pi(cpu, 0x14) == 0x700020u, "video_read_pi(&cpu,0x14,4) == 0x700020u");
  drain(cpu);
  SELF_TEST_CHECK(1192, (video_read_pi(cpu, 0) & 0x400u) == 0, "(video_read_pi(&cpu,0,4)&0x400u) == 0");
  gx_pipe_write_cp(cpu, 0x20, 0);
  gx_pipe_write_cp(cpu, 0x22, 0x70);
  gx_pipe_write_cp(cpu, 0x24, 0x20);
  gx_pipe_write_cp(cpu, 0x26, 0x70);
  gx_pipe_write_cp(cpu, 0x38, 0);
  gx_pipe_write_cp(cpu, 0x3A, 0x70);
  gx_pipe_write_cp(cpu, 0x30, 0x20);
  gx_pipe_write_cp(cpu, 0x32, 0);
  SELF_TEST_CHECK(1197, gx_pipe_read_cp(cpu, 0x22) == 0x70 && gx_pipe_read_cp(cpu, 0x20) == 0,
                  "gx_pipe_read_cp(&cpu,0x22) == 0x70 && gx_pipe_read_cp(&cpu,0x20) == 0");
  gx_pipe_write_cp(cpu, 0x02, 1);
  SELF_TEST_CHECK(1199, gx_pipe_read_cp(cpu, 0x30) == 0, "gx_pipe_read_cp(&cpu,0x30)==0");
  drain(cpu);
  SELF_TEST_CHECK(1201, (video_read_pi(cpu, 0) & 0x400u) != 0 && gx_pipe_read_cp(cpu, 0x30) == 0,
                  "(video_read_pi(&cpu,0,4)&0x400u) != 0 && gx_pipe_read_cp(&cpu,0x30) == 0");
  SELF_TEST_CHECK(1202, gx_pipe_read_cp(cpu, 0x38) == 0x20, "gx_pipe_read_cp(&cpu,0x38) == 0x20");
  video_pe_clear_interrupts(true, true);
  gx_pipe_write_cp(cpu, 0x02, 0x11);
  fifo_test_bp(cpu, 0x48, 0x6789);
  nops(cpu, 27);
  SELF_TEST_CHECK(1206, video_read_pi(cpu, 0x14) == 0x700000u, "video_read_pi(&cpu,0x14,4) == 0x700000u");
  SELF_TEST_CHECK(1207, gx_pipe_read_cp(cpu, 0x30) == 0, "gx_pipe_read_cp(&cpu,0x30) == 0");
  drain(cpu);
  SELF_TEST_CHECK(1209, gx_pipe_read_pe(cpu, 0x0E) == 0x6789 && gx_pipe_read_cp(cpu, 0x38) == 0,
                  "gx_pipe_read_pe(&cpu,0x0E) == 0x6789 && gx_pipe_read_cp(&cpu,0x38) == 0");
  SELF_TEST_CHECK(1210, (video_read_pi(cpu, 0) & 0x200u) != 0, "(video_read_pi(&cpu,0,4)&0x200u) != 0");
  return 0;
}

// 13-15: an indexed draw keeps the array as parsed; a draw of 3,072 vertices
// in two stores each is parsed in few calls; parallel decoding took part.
int indexed_and_fragmented(SelfTest* st) {
  CpuState* cpu = &st->cpu;
  fifo_test_cp(cpu, 0x50, 0x2600);
  fifo_test_cp(cpu, 0x60, 0);
  fifo_test_cp(cpu, 0x70, 0x14008);
  fifo_test_cp(cpu, 0xA0, 0x50000);
  fifo_test_cp(cpu, 0xB0, 8);
  fifo_test_xf(cpu, 0x100E, 1);
  fifo_test_xf(cpu, 0x1010, 1);
  nops(cpu, 32);
  write_position_array(cpu);
  const u32 previous_draws = gx_pipe_get_draw_calls();
  fifo_test_write(cpu, 0x80, 1);
  fifo_test_write(cpu, 4, 2);
  for (u32 i = 0; i < 4; ++i) {
    fifo_test_write(cpu, i, 2);
    fifo_test_write(cpu, 0xFF0000FFu, 4);
  }
  nops(cpu, 32);
  SELF_TEST_CHECK(1223, gx_pipe_get_draw_calls() == previous_draws + 1, "gx_pipe_get_draw_calls()==previous_draws+1");
  std::memset(cpu->ram + 0x50000, 0, 32);
  copy_c(cpu);
  nops(cpu, 32);
  SELF_TEST_CHECK(1227, red(at(cpu, kTransientPixel)), "transient[0]>=80 && transient[0]<=84 && transient[3]>=238");

  write_position_array(cpu);
  fifo_test_bp(cpu, 0x4F, 0);
  fifo_test_bp(cpu, 0x50, 0);
  fifo_test_bp(cpu, 0x51, 0xFFFFFF);
  fifo_test_bp(cpu, 0x52, 0x4800);
  nops(cpu, 32);
  u64 stores0, lines0, deferred0, parses0;
  gx_pipe_fifo_stats(&stores0, &lines0, &deferred0, &parses0);
  fifo_test_write(cpu, 0x90, 1);
  fifo_test_write(cpu, 0xC00, 2);
  for (u32 i = 0; i < 3072; ++i) {
    fifo_test_write(cpu, i % 3, 2);
    fifo_test_write(cpu, 0xFF0000FFu, 4);
  }
  nops(cpu, 32);
  copy_c(cpu);
  nops(cpu, 32);
  u64 stores1, lines1, deferred1, parses1;
  gx_pipe_fifo_stats(&stores1, &lines1, &deferred1, &parses1);
  SELF_TEST_CHECK(1241, deferred1 - deferred0 >= 500 && parses1 - parses0 < 30,
                  "deferred1-deferred0>=500 && parses1-parses0<30");
  SELF_TEST_CHECK(1242, gx_pipe_read_cp(cpu, 0x30) == 0, "gx_pipe_read_cp(&cpu,0x30)==0");
  std::printf("[FIFO packets] %llu lines: %llu incomplete parses avoided, %llu actual parser calls\n",
              static_cast<unsigned long long>(lines1 - lines0), static_cast<unsigned long long>(deferred1 - deferred0),
              static_cast<unsigned long long>(parses1 - parses0));
  std::fflush(stdout);
  SELF_TEST_CHECK(1245, red(at(cpu, kParallelPixel)),
                  "parallel_pixel[0]>=80 && parallel_pixel[0]<=84 && parallel_pixel[3]>=238");

  if (SDL_GetCPUCount() > 1 && std::getenv("GX_SINGLE_THREADED") == nullptr)
    SELF_TEST_CHECK(1246, gx_pipe_get_parallel_batches() > 0, "gx_pipe_get_parallel_batches()>0");
  return 0;
}

// 16: a display list calling another; the inner one changed between calls.
int display_lists(SelfTest* st) {
  CpuState* cpu = &st->cpu;
  constexpr u8 kInner[5] = {0x61, 0x47, 0x00, 0x11, 0x22};
  std::memcpy(cpu->ram + 0x90020, kInner, sizeof kInner);
  cpu->ram[0x90000] = 0x40;
  store_be32(cpu->ram + 0x90001, 0x00090020);
  store_be32(cpu->ram + 0x90005, 5);
  cpu->ram[0x90009] = 0x61;
  store_be32(cpu->ram + 0x9000A, 0x47004455);
  fifo_test_write(cpu, 0x40, 1);
  fifo_test_write(cpu, 0x90000, 4);
  fifo_test_write(cpu, 14, 4);
  nops(cpu, 32);
  SELF_TEST_CHECK(1253, gx_pipe_read_pe(cpu, 0x0E) == 0x4455, "gx_pipe_read_pe(&cpu,0x0E)==0x4455");
  store_be32(cpu->ram + 0x90021, 0x47006677);
  fifo_test_write(cpu, 0x40, 1);
  fifo_test_write(cpu, 0x90000, 4);
  fifo_test_write(cpu, 9, 4);
  nops(cpu, 32);
  SELF_TEST_CHECK(1256, gx_pipe_read_pe(cpu, 0x0E) == 0x6677, "gx_pipe_read_pe(&cpu,0x0E)==0x6677");
  gx_pipe_write_cp(cpu, 0x02, 0);
  return 0;
}

constexpr int (*kSteps[])(SelfTest*) = {first_picture, copies,      palettes,    tev_and_material,
                                        pe_interrupts, fifo_in_ram, indexed_and_fragmented, display_lists};

}  // namespace

void self_test_catch_gx_mismatches(bool on) {
  g_mismatch_seen = false;
  g_mismatch[0] = '\0';
  gx_validation_set_handler(on ? keep_first_mismatch : nullptr);
}

const char* self_test_gx_mismatch() { return g_mismatch_seen ? g_mismatch : nullptr; }

int self_test_group_gx(SelfTest* st) {
  const bool xfb_in_vram = runtime_switch_on(runtime_switches.xfb_in_vram);
  if (xfb_in_vram && !xfb_slots_set_enabled(&st->cpu, false)) {
    self_test_check(false, 1048, "xfb_slots_set_enabled(&cpu,false)");
    return 1;
  }
  for (auto step : kSteps)
    if (step(st)) return 1;
  if (xfb_in_vram) xfb_slots_set_enabled(&st->cpu, true);
  return 0;
}
