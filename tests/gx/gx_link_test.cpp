// The GX library as the program links it (with the stand-ins of the stages
// not built yet), reached the way the guest reaches it: stores and loads
// through the CPU core's memory accessors and I/O router.
#include "cpu/mem.h"
#include "cpu/mmio.h"
#include "gx/front/gx_stage_links.h"
#include "gx/vertex/gx_decode.h"
#include "gx/render/gx_gl_backend.h"
#include "gx/render/gx_render.h"
#include "gx/render/gx_efb.h"
#include "gx/copy/gx_copy.h"
#include "gx/copy/gx_copy_gl.h"
#include "gx/copy/xfb_slots.h"
#include "gx/pipeline/frame_pipeline.h"
#include "gx/pipeline/gx_capture.h"
#include "tests/gx/gx_fixture.h"

namespace {

class GxLinkTest : public GxTest {
 protected:
  void SetUp() override {
    GxTest::SetUp();
    cpu.mmio_read_fn = mmio_read;
    cpu.mmio_write_fn = mmio_write;
  }
  void guest_store(const Bytes& s) {
    size_t i = 0;
    for (; i + 4 <= s.size(); i += 4)
      mem_write32(&cpu, 0xCC008000u, (u32{s[i]} << 24) | (u32{s[i + 1]} << 16) | (u32{s[i + 2]} << 8) | s[i + 3]);
    for (; i < s.size(); ++i) mem_write8(&cpu, 0x0C008000u, s[i]);  // physical alias
  }
};

TEST_F(GxLinkTest, GuestStoresAndRegisterAccessesReachThePipe) {
  mem_write16(&cpu, 0xCC000020u, 0x1234);
  mem_write16(&cpu, 0xCC000022u, 0x0056);
  EXPECT_EQ(mem_read16(&cpu, 0xCC000022u), 0x0056u);
  EXPECT_EQ(gx_pipe_state.cp_fifo[kCpFifoBase], 0x00561234u);
  EXPECT_EQ(mem_read16(&cpu, 0xCC000000u), 0x000Eu);
  mem_write16(&cpu, 0xCC00100Eu, 0x4321);
  EXPECT_EQ(mem_read16(&cpu, 0xCC00100Eu), 0x4321u);

  Bytes s;
  cp_load(s, 0x50, 1u << 9);
  cp_load(s, 0x70, 1u | (4u << 1));  // f32 position x 3: 12 bytes per vertex
  draw(s, 0x90, 3, Bytes(36, 0x7F));
  cp_load(s, 0x31, 0xCAFE);  // lands only if the draw was skipped exactly
  guest_store(s);
  gx_pipe_drain(&cpu);
  EXPECT_EQ(gx_regs.cp_regs[0x31], 0xCAFEu);
  EXPECT_EQ(gx_pipe_get_draw_calls(), 1u);
  EXPECT_EQ(gx_ring_pending(), 0u);
}

TEST_F(GxLinkTest, StandInsClaimNoWorkTheyDidNotDo) {
  Bytes s;
  cp_load(s, 0x50, 1);
  draw(s, 0x90, 3, Bytes(3, 0));
  bp_load(s, 0x47, 0x0055);
  bp_load(s, 0x45, 0x000002);  // draw done: the flush draws nothing
  bp_load(s, 0x48, 0x0077);
  bp_load(s, 0x52, 0x004000);  // display copy: not made, not counted
  pe_double.enables = 3;
  testing::internal::CaptureStderr();
  guest_store(s);
  gx_pipe_drain(&cpu);
  testing::internal::GetCapturedStderr();
  // Without a renderer the flush fails and leaves the draw pending.
  EXPECT_EQ(gx_pending.batch_count, 1u);
  EXPECT_EQ(pe_double.finish_raises + pe_double.token_raises, 0u);
  EXPECT_EQ(pi_cause & 0x600u, 0u);
  EXPECT_EQ(gx_pipe_read_pe(&cpu, 0x0E), 0x0077u);
  EXPECT_EQ(gx_xfb_copy_count, 0u);
}

}  // namespace
