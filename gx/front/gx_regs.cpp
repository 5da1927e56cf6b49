// The register files the command stream writes, and the side effects of
// their writes. The BP side effects are a table of register ranges, one
// handler each; registers outside it are only stored.
#include "gx/front/gx_regs.h"

#include <SDL2/SDL_timer.h>

#include <cstdio>
#include <cstring>

#include "cpu/device_links.h"
#include "cpu/host_thread.h"
#include "cpu/mem.h"
#include "gx/front/gx_stage_links.h"
#include "gx/front/gx_state.h"
#include "gx/front/tmem.h"

GxRegisterFiles gx_regs;

namespace {

GxRegisterFiles& R = gx_regs;

bool in_ram(const CpuState* cpu, u64 offset, u64 length) {
  return offset <= cpu->ram_size && length <= cpu->ram_size - offset;
}

// Any store into the matrix memories makes the host matrix cache stale.
bool invalidates_matrices(u32 address) { return address < 0x108 || (address >= 0x400 && address <= 0x465); }

// ---- BP side effects ----

// Raised once the batches are drawn (pipeline off) or queued (pipeline on):
// the interrupt does not wait for the main thread.
void pe_event(CpuState* cpu, bool finish) {
  if (!gx_pipe_flush(cpu)) return;
  if (render_pipeline_enabled) {
    if (!render_ring_submit(false)) return;
    render_ring_count_pe_event();
  }
  video_pe_raise_interrupts(!finish, finish);
}

void bp_draw_done(CpuState* cpu, u8, u32 v) {
  if (v & 2) pe_event(cpu, true);
}

void bp_token(CpuState*, u8, u32 v) { gx_pipe_state.pe_token = static_cast<u16>(v); }

void bp_token_interrupt(CpuState* cpu, u8, u32 v) {
  gx_pipe_state.pe_token = static_cast<u16>(v);
  pe_event(cpu, false);
}

void bp_copy(CpuState* cpu, u8, u32 v) {
  if (v & (1u << 14)) {
    gx_copy_display(cpu, v);
    return;
  }
  if (render_pipeline_enabled && !host_thread_state()->inside_executor) {
    gx_async_copy(cpu, v, false);
    return;
  }
  GxPhase phase(kPhaseEfbCopy);
  const u64 start = SDL_GetPerformanceCounter();
  gx_copy_efb_to_texture(cpu, v);
  if (!render_pipeline_enabled) gx_parser.texture_copy_ticks += SDL_GetPerformanceCounter() - start;
}

// TMEM and the texture maps' image registers live with the texture code
// (gx/tmem.h); the parser forwards the writes and keeps the log lines.
void bp_tlut_source(CpuState* cpu, u8, u32 v) {
  if (!gx_tlut_source(cpu, v)) return;
  u64 seq;
  if (gx_log_budget_take(gx_parser.tlut_address_log, &seq)) {
    std::printf("[GX TLUT 0x64] TLUT configurada: addr=0x%08X fmt=%u\n", gx_texture_regs.tlut_load_address,
                gx_texture_regs.settlut_format);
    std::fflush(stdout);
  }
}

void bp_tlut_load(CpuState* cpu, u8, u32 v) {
  gx_pipe_flush(cpu);
  gx_tlut_load(cpu, v, render_pipeline_enabled);
}

void bp_settlut(CpuState*, u8 reg, u32 v) {
  gx_tlut_setting(v);
  u64 seq;
  if (gx_log_budget_take(gx_parser.settlut_log, &seq)) {
    std::printf("[GX TLUT 0x%02X] SETTLUT: val=0x%06X (tmem=0x%X fmt=%u)\n", reg, v, v & 0x3FF,
                gx_texture_regs.settlut_format);
    std::fflush(stdout);
  }
}

// Image registers of maps 0-3 (0x88-0x97) and 4-7 (0xA8-0xB7).
void bp_texture_image(CpuState* cpu, u8 reg, u32 v) {
  if (!gx_texture_image_register(cpu, reg, v)) return;
  const u32 map = reg >= 0xA8 ? ((reg - 0xA8) & 3) + 4 : (reg - 0x88) & 3;
  const GxTexStage& t = gx_texture_regs.tex_stage[map];
  u64 seq;
  if (gx_log_budget_take(gx_parser.texture_log, &seq)) {
    std::printf("[GX TexStage %u] Textura configurada: 0x%08X (%ux%u fmt=0x%02X)\n", map, t.address, t.width,
                t.height, t.format);
    std::fflush(stdout);
  }
}

struct BpEffect {
  u8 first, last;
  void (*run)(CpuState* cpu, u8 reg, u32 masked_value);
};

constexpr BpEffect kBpEffects[] = {
    {0x45, 0x45, bp_draw_done},      {0x47, 0x47, bp_token},       {0x48, 0x48, bp_token_interrupt},
    {0x52, 0x52, bp_copy},           {0x64, 0x64, bp_tlut_source}, {0x65, 0x65, bp_tlut_load},
    {0x88, 0x97, bp_texture_image},  {0x98, 0x9B, bp_settlut},     {0xA8, 0xB7, bp_texture_image},
    {0xB8, 0xBB, bp_settlut},
};

}  // namespace

void gx_regs_cp_load(u8 reg, u32 value) { R.cp_regs[reg] = value; }

void gx_regs_xf_store(u32 address, u32 value) {
  if (address >= kXfWords) return;
  R.xf_mem[address] = value;
  if (invalidates_matrices(address)) matrix_cache_valid = 0;
}

void gx_regs_xf_mark_written(u32 first, u32 n) {
  const u32 end = first + n;
  if (first <= 0x1011 && end > 0x100A) R.xf_lighting_written = 1;
  if (first <= 0x1026 && end > 0x1026) R.xf_projection_written = 1;
}

void gx_regs_xf_indexed(CpuState* cpu, u32 k, u16 index, u16 address_and_count) {
  const u32 n = (address_and_count >> 12) + 1u;
  const u32 address = address_and_count & 0xFFF;
  const u64 source = u64{R.cp_regs[0xAC + k] & 0x1FFFFFF} + u64{index} * (R.cp_regs[0xBC + k] & 0xFF);
  if (!in_ram(cpu, source, u64{n} * 4)) return;
  for (u32 i = 0; i < n && address + i < kXfWords; ++i)
    gx_regs_xf_store(address + i, mem_read32(cpu, static_cast<u32>((source | GC_RAM_BASE) + 4 * i)));
}

void gx_regs_bp_load(CpuState* cpu, u8 reg, u32 value) {
  if (reg == 0xFE) {
    R.bp_mask = value;
    return;
  }
  const u32 v = (R.bp_regs[reg] & ~R.bp_mask) | (value & R.bp_mask);
  R.bp_mask = 0xFFFFFF;
  if (reg >= 0xE0 && reg <= 0xE7) (v & (1u << 23) ? R.tev_konst_regs : R.tev_color_regs)[reg - 0xE0] = v;
  R.bp_regs[reg] = v;
  R.bp_dirty[reg] = 1;
  for (const BpEffect& e : kBpEffects) {
    if (reg >= e.first && reg <= e.last) {
      e.run(cpu, reg, v);
      return;
    }
  }
}
