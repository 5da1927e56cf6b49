// Framed runs of a real translation (guest/links.S) with the dispatch
// chain's links granted on credit, in the slice loop and in place by the
// chunk runs, against the same runs with the decision made in full at every
// link. The guest calls across chunks, through CTR and back, recurses
// through both chunks, reads a device register, makes system calls, hands
// an instruction to a fallback hook that runs translated code itself and
// asks for a redispatch, switches interrupts off and on, stores to the
// write-gather pipe (which raises an interrupt cause without the fence), and
// calls routines where the runner acts and where the replacement table
// answers, also from inside calls across chunks run as nested host calls,
// and keeps registers live across calls of leaves (one in each chunk, with
// a loop the budget stops in) that write one of them on one path only. The state
// at every runner iteration, at every device access and fallback, and at the
// end of every job must be the same.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "cpu/chain_links.h"
#include "cpu/cpu_state.h"
#include "cpu/device_links.h"
#include "cpu/dispatch.h"
#include "cpu/frame_links.h"
#include "cpu/frame_runner.h"
#include "cpu/host_thread.h"
#include "cpu/runtime_switches.h"
#include "recompiled/recompiled.h"
#include "shared/bytes.h"
#include "tests/frame/frame_doubles.h"
#include "tools/dolwrite/dolwrite.h"

namespace {

constexpr u32 kReplacedRead = 0x802B92B0u;  // replaced_read in guest/links.S

using Row = std::vector<u64>;
std::vector<Row> g_rows;
CpuState* g_cpu = nullptr;
GuestFrameJob* g_job = nullptr;
u64 g_replacement_asks = 0;
u32 g_deepest = 0;  // nested calls in progress at a device access or fallback, at most
u64 g_stores_on_credit = 0;  // write-gather stores made with links left on credit

u64 fnv(const u8* p, u32 n) {
  u64 h = 1469598103934665603ull;
  for (u32 i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
  return h;
}

// Inside a dispatch (device accesses, the fallback) the guest's state and the
// time base are compared; the runner's counters and the chain statistics
// only between dispatches, where they are read.
enum Tag : u64 { kIteration, kDeviceRead, kPipeStore, kFallbackIn, kFallbackOut, kJobEnd };

void record(Tag tag) {
  const CpuState& c = *g_cpu;
  Row r = {tag, c.pc, c.timebase, static_cast<u64>(c.budget), c.lr, c.ctr, c.cr, c.xer, c.msr, c.exception};
  r.push_back(fnv(reinterpret_cast<const u8*>(c.gpr), sizeof c.gpr));
  if (tag != kIteration && tag != kJobEnd) {
    g_deepest = std::max(g_deepest, chain_nest_depth(chain_links));
    g_rows.push_back(std::move(r));
    return;
  }
  r.push_back(g_job->dispatch_count);
  r.push_back(g_job->slice_count);
  if (g_job->boundary) {
    r.push_back(g_job->boundary->frame_dispatches);
    r.push_back(g_job->boundary->timebase_fraction);
  }
  for (const std::atomic<u64>* s : {&dispatch_stats.hosts, &dispatch_stats.calls, &dispatch_stats.links,
                                    &dispatch_stats.budget_stops, &dispatch_stats.fence_stops})
    r.push_back(s->load());
  g_rows.push_back(std::move(r));
}

// A device register read: the fence, as the device router sets it. It
// stands for a copy to the external frame buffer too, so that frames end on
// the rendered rule.
u64 device_read(CpuState*, u32 address, u8) {
  dispatch_set_fence();
  ++gx_xfb_copy_count;
  record(kDeviceRead);
  return address & 0xFFu;
}

// A store to the write-gather pipe: a parsed token command, which raises
// the pixel engine's token interrupt cause without the fence; the
// processor interface's recomputation revokes the credit as it does so.
// Delivery between slices (the runner's step) acknowledges it.
constexpr u32 kPeTokenCause = 0x200;
void device_write(CpuState*, u32 address, u64, u8) {
  ASSERT_EQ(address, 0xCC008000u);
  if (chain_credit_left(chain_links)) ++g_stores_on_credit;
  pi_cause |= kPeTokenCause;
  chain_links_revoke();
  record(kPipeStore);
}

// dcbst: like a native kernel, runs the translated code after it itself,
// then asks for a redispatch (no fence).
void fallback(CpuState* cpu, u32, u32 pc) {
  record(kFallbackIn);
  cpu->pc = pc + 4;
  if (pc >= kTextStart && pc < kTextEnd) guest_chunk_dispatch_table[guest_chunk_index(pc)](cpu);
  record(kFallbackOut);
  dispatch_request_continue();
}

}  // namespace

bool natrun_dispatch_replacement(CpuState* cpu, u32 pc) {
  ++g_replacement_asks;
  if (pc != kReplacedRead) return false;
  cpu->gpr[3] = 123;
  cpu->pc = cpu->lr;
  return true;
}

namespace {

class FrameLinksTest : public testing::Test {
 public:
  void SetUp() override {
    std::vector<u8> file;
    char err[256];
    ASSERT_TRUE(dolwrite_read_file(KORVANE_FRAME_LINKS_ELF, &file));
    ASSERT_TRUE(dolwrite_read_elf(file.data(), file.size(), &image, err, sizeof err)) << err;
  }

  // Jobs of framed runs at the given quantum from a fresh start; every row.
  std::vector<Row> run(bool credit, u32 quantum) {
    CpuState cpu;
    EXPECT_TRUE(cpu_init(&cpu));
    dispatch_test_reset();
    host_thread_state_reset();
    frame_doubles_reset();
    frame_runner_test_reset();
    runtime_switches_test_reset();
    frame_runner_test_link_credit(credit);
    platform_set_quantum(quantum);
    pi_cause = 0x10000;
    pi_mask = kPeTokenCause;
    gx_xfb_copy_count = 0;
    for (const DolImageSection& s : image.sections)
      std::copy(s.bytes.begin(), s.bytes.end(), cpu.ram + (s.address - GC_RAM_BASE));
    cpu.pc = image.entry;
    cpu.msr = MSR_EE | MSR_FP;
    cpu.mmio_read_fn = device_read;
    cpu.mmio_write_fn = device_write;
    cpu.fallback_fn = fallback;
    GuestFrameJob job{};
    GuestFrameBoundary boundary{};
    g_cpu = &cpu;
    g_job = &job;
    g_rows.clear();
    g_replacement_asks = 0;
    g_deepest = 0;
    g_stores_on_credit = 0;
    g_world.on_deliver = [](CpuState*) {
      record(kIteration);
      pi_cause &= ~kPeTokenCause;
    };
    frame_run_jobs(&cpu, &job, &boundary, 6, [&] {
      record(kJobEnd);
      g_rows.back().push_back(fnv(cpu.ram, cpu.ram_size));
      g_rows.back().push_back(boundary.completed);
    });
    // Every nested call has come back, whatever ended its slice.
    EXPECT_EQ(chain_nest_depth(chain_links), 0u);
    EXPECT_FALSE(chain_run_links(chain_links));
    asks = g_replacement_asks;
    deepest = g_deepest;
    stores_on_credit = g_stores_on_credit;
    g_world = FrameWorld{};
    cpu_release(&cpu);
    return g_rows;
  }

  DolImage image;
  u64 asks = 0;
  u32 deepest = 0;
  u64 stores_on_credit = 0;
};

TEST_F(FrameLinksTest, LinksOnCreditAndInPlaceMatchTheFullDecision) {
  for (u32 quantum : {64u, 129u, 300u, 1024u, 4096u}) {
    SCOPED_TRACE(quantum);
    const std::vector<Row> full = run(false, quantum);
    const u64 full_asks = asks;
    const u64 links = dispatch_stats.links.load();
    const std::vector<Row> on_credit = run(true, quantum);
    EXPECT_EQ(dispatch_stats.links.load(), links);
    if (quantum >= 300) {
      EXPECT_GT(links, 10000u);
      // Links taken in place do not ask the replacement table; device
      // reads and the fallback come from inside nested calls.
      EXPECT_LT(asks * 2, full_asks);
      EXPECT_GE(deepest, 2u);
      EXPECT_GT(stores_on_credit, 0u);
    }
    ASSERT_EQ(on_credit.size(), full.size());
    for (size_t k = 0; k < full.size(); ++k) ASSERT_EQ(on_credit[k], full[k]) << "row " << k;
  }
}

}  // namespace
