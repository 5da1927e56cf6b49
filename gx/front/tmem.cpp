/*
 * Keeps texture memory and the texture registers in step with the guest's BP writes. A TLUT load
 * takes two calls: gx_tlut_source stores a guest address, and gx_tlut_load later copies from it
 * into tmem. The image registers fill one GxTexStage per map, and an accepted address also copies
 * that stage's size and format into the last_texture fields.
 */
#include "gx/front/tmem.h"

#include <cstring>

#include "gx/front/gx_stage_links.h"

u8 tmem[kTmemSize];
GxTextureRegs gx_texture_regs = {
    {}, 0, 256, 256, 14, 1, {}, 0,
};

bool gx_tlut_source(CpuState* cpu, u32 value) {
  const u64 offset = static_cast<u64>(value & 0x1FFFFF) * 32;
  if (offset >= cpu->ram_size) return false;
  gx_texture_regs.tlut_load_address = static_cast<u32>(offset) + 0x80000000u;
  return true;
}

bool gx_tlut_load(CpuState* cpu, u32 value, bool frame_pipeline_running) {
  gx_texture_regs.tlut_loads += 1;
  // The mask turns the stored guest address back into a RAM offset: 0x80001000 becomes 0x1000.
  const u64 source = gx_texture_regs.tlut_load_address & 0x1FFFFFFFu;
  const u64 bytes = static_cast<u64>((value >> 10) & 0x7FF) * 32;
  const u64 destination = static_cast<u64>(value & 0x3FF) * 512;
  // Each start is checked before it is subtracted from its limit, so the subtraction cannot wrap.
  // A length of zero passes and returns true without a copy.
  if (cpu->ram == nullptr || source > cpu->ram_size || bytes > cpu->ram_size - source ||
      destination > kTmemSize || bytes > kTmemSize - destination)
    return false;
  if (bytes != 0) std::memcpy(tmem + destination, cpu->ram + source, bytes);
  if (!frame_pipeline_running) gx_texture_generation_advance();
  return true;
}

void gx_tlut_setting(u32 value) { gx_texture_regs.settlut_format = static_cast<u8>((value >> 10) & 3); }

bool gx_texture_image_register(CpuState* cpu, u32 reg, u32 value) {
  u32 map;
  u32 kind;
  if (reg >= 0x88 && reg <= 0x97) {
    // Register 0x95 gives 13, which is map 1 and kind 3, an address.
    map = (reg - 0x88) & 3;
    kind = (reg - 0x88) / 4;
  } else if (reg >= 0xA8 && reg <= 0xB7) {
    map = ((reg - 0xA8) & 3) + 4;
    kind = (reg - 0xA8) / 4;
  } else {
    return false;
  }
  GxTexStage& stage = gx_texture_regs.tex_stage[map];
  if (kind == 0) {
    stage.width = static_cast<u16>((value & 0x3FF) + 1);
    stage.height = static_cast<u16>(((value >> 10) & 0x3FF) + 1);
    stage.format = static_cast<u8>((value >> 20) & 0xF);
    return false;
  }
  if (kind != 3) return false;
  const u64 offset = static_cast<u64>(value & 0x1FFFFF) * 32;
  if (offset >= cpu->ram_size) return false;
  stage.address = static_cast<u32>(offset) + 0x80000000u;
  gx_texture_regs.last_texture_width = stage.width;
  gx_texture_regs.last_texture_height = stage.height;
  gx_texture_regs.last_texture_format = stage.format;
  return true;
}

void gx_texture_regs_init() {
  gx_texture_regs = GxTextureRegs{};
  gx_texture_regs.last_texture_width = 256;
  gx_texture_regs.last_texture_height = 256;
  gx_texture_regs.last_texture_format = 14;
  gx_texture_regs.settlut_format = 1;
}

void gx_tmem_test_reset() {
  std::memset(tmem, 0, sizeof tmem);
  gx_texture_regs_init();
}
