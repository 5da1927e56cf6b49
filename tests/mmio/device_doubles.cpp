/*
 * Stands in for the device side of the CPU core under test. The register images and mailbox words
 * are plain globals that a test presets or inspects, and the routines log their arguments in
 * device_calls instead of modelling a device. The tagged read doubles OR a block tag with the
 * offset, so one result shows both which routine answered and what offset it was given. Only the
 * processor-interface and FPU doubles go further and keep or move state. These globals outlive a
 * test, so device_doubles_reset must run before a test relies on them.
 */
#include "tests/mmio/device_doubles.h"

#include <cstring>

#include "shared/bytes.h"

std::vector<DeviceCall> device_calls;
u32 double_pi_mask = 0;
u32 double_pi_cause_updates = 0;

u8 vi_regs[128];
u32 pi_cause = 0;
u8 dsp_regs[256];
u32 dsp_mail_out = 0;
u32 dsp_mail_pending = 0;
u64 dsp_mail_due = 0;
u16 dsp_control = 0;
u8 ai_regs[32];
HostPadState host_pads[4];

namespace {
void record(const char* routine, u32 offset, u64 value = 0, u8 size = 0) {
  device_calls.push_back({routine, offset, value, size});
}
}  // namespace

u32 gx_pipe_read_cp(CpuState*, u32 offset) {
  record("read_cp", offset);
  return kCpReadTag | offset;
}
void gx_pipe_write_cp(CpuState*, u32 offset, u32 value) { record("write_cp", offset, value); }
u32 gx_pipe_read_pe(CpuState*, u32 offset) {
  record("read_pe", offset);
  return kPeReadTag | offset;
}
void gx_pipe_write_pe(CpuState*, u32 offset, u32 value) { record("write_pe", offset, value); }
void gx_pipe_write_gather(CpuState*, u32 address, u64 value, u8 size) {
  record("write_gather", address, value, size);
}

// The processor-interface doubles keep the cause and mask words like the
// real interface, so that routing tests can check the effect of a write.
u32 video_read_pi(CpuState*, u32 offset) {
  record("read_pi", offset);
  if (offset == 0) return pi_cause;
  if (offset == 4) return double_pi_mask;
  return 0;
}
void video_write_pi(CpuState*, u32 offset, u32 value) {
  record("write_pi", offset, value);
  // Only the mask is stored. A write to offset 0 is logged but leaves pi_cause as the test set it.
  if (offset == 4) double_pi_mask = value;
}
// Counted apart from device_calls, so a cause update does not upset tests that expect an exact
// number of log entries.
void video_update_pi_cause() { ++double_pi_cause_updates; }
void video_write_vi(CpuState*, u32 offset, u64 value, u8 size) { record("write_vi", offset, value, size); }
void video_write_dsp(CpuState*, u32 offset, u64 value, u8 size) { record("write_dsp", offset, value, size); }
void video_ai_update(CpuState*) { record("ai_update", 0); }
void video_write_ai(CpuState*, u32 offset, u64 value, u8 size) { record("write_ai", offset, value, size); }
u32 dvd_vfs_read_reg(CpuState*, u32 offset) {
  record("read_dvd", offset);
  return kDvdReadTag | offset;
}
void dvd_vfs_write_reg(CpuState*, u32 offset, u64 value) { record("write_dvd", offset, value); }

// The FPU context doubles move fpr[i] and ps1[i] as raw doubles through the
// record (ps1 in the pair area), enough to follow registers across a switch.
void os_fpu_context_save(CpuState* cpu, u32 context) {
  record("fpu_save", context);
  // The context is a guest address, turned here into an index into cpu->ram without a range check.
  // The record must lie wholly in RAM, up to rec + 0x2C8, where the last ps1 slot ends.
  u8* rec = cpu->ram + (context - GC_RAM_BASE);
  for (int i = 0; i < 32; ++i) {
    store_be64(rec + 0x90 + 8 * i, f64_bits(cpu->fpr[i]));
    // Narrowing to f32 rounds a ps1 value that single precision cannot hold, so such a value does
    // not survive a save and load unchanged.
    store_be32(rec + 0x1CC + 8 * i, f32_bits(static_cast<f32>(cpu->ps1[i])));
  }
  // Bit 0 marks the record as filled, and os_fpu_context_load tests it. The other bits of the
  // halfword are kept.
  store_be16(rec + 0x1A2, static_cast<u16>(load_be16(rec + 0x1A2) | 1));
}
void os_fpu_context_load(CpuState* cpu, u32 context) {
  record("fpu_load", context);
  const u8* rec = cpu->ram + (context - GC_RAM_BASE);
  // A record that was never saved leaves the registers untouched, though the call is already in
  // the log.
  if (!(load_be16(rec + 0x1A2) & 1)) return;
  for (int i = 0; i < 32; ++i) {
    cpu->fpr[i] = bits_f64(load_be64(rec + 0x90 + 8 * i));
    cpu->ps1[i] = bits_f32(load_be32(rec + 0x1CC + 8 * i));
  }
}

void device_doubles_reset() {
  device_calls.clear();
  double_pi_mask = 0;
  double_pi_cause_updates = 0;
  std::memset(vi_regs, 0, sizeof vi_regs);
  pi_cause = 0;
  std::memset(dsp_regs, 0, sizeof dsp_regs);
  dsp_mail_out = 0;
  dsp_mail_pending = 0;
  dsp_mail_due = 0;
  dsp_control = 0;
  std::memset(ai_regs, 0, sizeof ai_regs);
  std::memset(host_pads, 0, sizeof host_pads);
}
