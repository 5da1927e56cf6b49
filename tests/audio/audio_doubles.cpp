// Doubles of what the audio devices use from other subsystems: the
// processor-interface cause word, and the register routines that the
// memory-mapped I/O router reaches for every block but the DSP and AI.
#include "tests/audio/audio_fixture.h"

u32 pi_cause = 0x10000;
u8 vi_regs[128];
HostPadState host_pads[4];

u32 gx_pipe_read_cp(CpuState*, u32) { return 0; }
void gx_pipe_write_cp(CpuState*, u32, u32) {}
u32 gx_pipe_read_pe(CpuState*, u32) { return 0; }
void gx_pipe_write_pe(CpuState*, u32, u32) {}
void gx_pipe_write_gather(CpuState*, u32, u64, u8) {}
u32 video_read_pi(CpuState*, u32 offset) { return offset == 0 ? pi_cause : 0; }
void video_write_pi(CpuState*, u32, u32) {}
void video_update_pi_cause() {}
void video_write_vi(CpuState*, u32, u64, u8) {}
// The video interface's retrace counter, which the streaming log follows.
u32 double_retrace_count = 0;
u32 video_retrace_count() { return double_retrace_count; }

u32 dvd_vfs_read_reg(CpuState*, u32) { return 0; }
void dvd_vfs_write_reg(CpuState*, u32, u64) {}
void os_fpu_context_save(CpuState*, u32) {}
void os_fpu_context_load(CpuState*, u32) {}

// ---- Recording audio output ----
FakeOutput fake_output;

namespace {
bool fake_device_open() { return fake_output.open; }
u32 fake_queued_bytes() { return fake_output.queued_override ? fake_output.queued_override : static_cast<u32>(fake_output.queued.size()); }
bool fake_stream_create(u32 rate) {
  fake_output.created_rates.push_back(rate);
  fake_output.stream.clear();
  return true;
}
void fake_stream_free() { ++fake_output.frees; }
bool fake_stream_put(const u8* data, u32 size) {
  fake_output.stream.insert(fake_output.stream.end(), data, data + size);
  fake_output.put_bytes += size;
  return true;
}
// Passes bytes through unconverted (in whole lumps, when set).
u32 fake_stream_get(u8* out, u32 capacity) {
  u32 n = std::min<u32>(capacity, static_cast<u32>(fake_output.stream.size()));
  if (fake_output.lump) n -= n % fake_output.lump;
  std::copy(fake_output.stream.begin(), fake_output.stream.begin() + n, out);
  fake_output.stream.erase(fake_output.stream.begin(), fake_output.stream.begin() + n);
  return n;
}
void fake_device_queue(const u8* data, u32 size) { fake_output.queued.insert(fake_output.queued.end(), data, data + size); }
void fake_device_pause(bool paused) { fake_output.pauses.push_back(paused); }
constexpr AiOutputOps kFakeOps = {fake_device_open, fake_queued_bytes, fake_stream_create, fake_stream_free,
                                  fake_stream_put,  fake_stream_get,   fake_device_queue,  fake_device_pause};
}  // namespace

void AudioTest::SetUp() {
  ASSERT_TRUE(cpu_init(&cpu));
  cpu.mmio_read_fn = mmio_read;
  cpu.mmio_write_fn = mmio_write;
  pi_cause = 0x10000;
  double_retrace_count = 0;
  dsp_test_reset();
  ai_test_reset();
  ax_hle_test_reset();
  fake_output = FakeOutput{};
  ai_set_output(&kFakeOps);
}

void AudioTest::TearDown() {
  ai_set_output(nullptr);
  cpu_release(&cpu);
}
