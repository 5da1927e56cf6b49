// The chunk run's one step rule (recompiled/chunk_run.h) under each of its
// instances, and the one link on credit with its two ways of counting
// (cpu/chain_links.h), on two chunks of made-up tables.
#include <gtest/gtest.h>

#include "cpu/chain_links.h"
#include "recompiled/chunk_run.h"

namespace {

constexpr u32 kA = kTextStart;               // chunk 0 of the text range
constexpr u32 kB = kTextStart + kChunkSize;  // chunk 1
constexpr u32 kMember = kA + 0x40;           // in A's link set
constexpr u32 kOther = kA + 0x80;            // in A, not in its link set
constexpr u32 kTarget = kB + 0x100;          // in B, a block a link may enter

const u32 kLinkBitsA[] = {1u << ((kMember - kA) / 4)};
// Every window of A calls block_a, every window of B block_b.
void block_a(CpuState*, u32, u32*) {}
void block_b(CpuState*, u32, u32*) {}
struct Blocks {
  GuestBlockFn fn[129];
};
constexpr Blocks blocks_of(GuestBlockFn f) {
  Blocks b{};
  for (GuestBlockFn& e : b.fn) e = f;
  return b;
}
constexpr Blocks kBlocksA = blocks_of(block_a), kBlocksB = blocks_of(block_b);
const GuestChunkInfo kChunkA = {kA, kA + kChunkSize - 4, 129, 0, kBlocksA.fn, kLinkBitsA, 1, 0, nullptr, nullptr};
const GuestChunkInfo kChunkB = {kB, kB + kChunkSize - 4, 129, 0, kBlocksB.fn, nullptr, 0, 0, nullptr, nullptr};

}  // namespace

const GuestChunkInfo* const guest_chunk_infos[kChunkCount + 1] = {nullptr, &kChunkA, &kChunkB};

namespace {

using StepFn = ChunkStep (*)(CpuState*, ChunkRunAt&, u32, u32);

struct StepCase {
  const char* what;
  StepFn step;
  u32 next;
  u32 pc;       // cpu.pc after the block
  bool budget;  // budget left
  bool credit;  // a link on credit would be granted
  ChunkStep outcome;
  u32 at_pc;                   // where the run goes on (kGoOn)
  const GuestChunkInfo* chunk;  // in which chunk (kGoOn)
};

constexpr u32 kRet = kTarget;  // the nested call's return address
const StepFn kLoop = chunk_step<kChunkLoop>, kLinking = chunk_step<kChunkLoopLinking>;
const StepFn kOut = chunk_step<kCallOut>, kOutFirst = chunk_step<kCallOutFirst>;
const StepFn kIn = chunk_step<kCallInChunk>, kInFirst = chunk_step<kCallInChunkFirst>;
using enum ChunkStep;
const GuestChunkInfo* const kNone = nullptr;

const StepCase kSteps[] = {
    {"loop: next inside the chunk", kLoop, kA + 8, 0, true, false, kGoOn, kA + 8, &kChunkA},
    {"loop: return into the link set", kLoop, 1, kMember, true, false, kGoOn, kMember, &kChunkA},
    {"loop: return, budget out", kLoop, 1, kMember, false, false, kEnd, 0, kNone},
    {"loop: return outside the link set", kLoop, 1, kOther, true, false, kEnd, 0, kNone},
    {"loop: leaving, never links", kLoop, 0, kTarget, true, true, kEnd, 0, kNone},
    {"linking: leaving with credit", kLinking, 0, kTarget, true, true, kGoOn, kTarget, &kChunkB},
    {"linking: return leaving with credit", kLinking, 1, kTarget, true, true, kGoOn, kTarget, &kChunkB},
    {"linking: leaving without credit", kLinking, 0, kTarget, true, false, kEnd, 0, kNone},
    {"linking: return, budget out", kLinking, 1, kTarget, false, true, kEnd, 0, kNone},
    {"call out: leaving at ret, no link there", kOut, 0, kRet, true, true, kReturned, 0, kNone},
    {"call out: leaving elsewhere links", kOut, 0, kB + 0x200, true, true, kGoOn, kB + 0x200, &kChunkB},
    {"call out: return into the link set", kOut, 1, kMember, true, true, kGoOn, kMember, &kChunkA},
    {"call out first: return to ret", kOutFirst, 1, kRet, true, true, kReturned, 0, kNone},
    {"call out first: return to ret, budget out", kOutFirst, 1, kRet, false, true, kReturned, 0, kNone},
    {"call out first: anything else", kOutFirst, kA + 8, kRet, true, true, kUndecided, 0, kNone},
    {"in chunk: return to ret", kIn, 1, kRet, true, true, kReturned, 0, kNone},
    {"in chunk: return to ret, budget out", kIn, 1, kRet, false, true, kEnd, 0, kNone},
    {"in chunk: return into the link set", kIn, 1, kMember, true, true, kGoOn, kMember, &kChunkA},
    {"in chunk: leaving, never links", kIn, 0, kB + 0x200, true, true, kEnd, 0, kNone},
    {"in chunk first: return to ret", kInFirst, 1, kRet, true, true, kReturned, 0, kNone},
    {"in chunk first: return to ret, budget out", kInFirst, 1, kRet, false, true, kUndecided, 0, kNone},
    {"in chunk first: next inside the chunk", kInFirst, kA + 8, kRet, true, true, kUndecided, 0, kNone},
};

class ChunkStepTest : public testing::Test {
 protected:
  void SetUp() override {
    chain_links_test_reset();
    cpu.msr = MSR_EE;
    cpu.budget = 1000;
    job.boundary = &boundary;
    context.job = &job;
    context.iteration = &iteration;
    chain_links.boundary = &boundary;
    chain_links.context = &context;
  }
  void TearDown() override { chain_links_test_reset(); }
  CpuState cpu{};
  GuestFrameBoundary boundary{};
  GuestFrameJob job{};
  u32 iteration = 0;
  ChainContext context{};
};

// n links on credit from the record's fraction, none pending.
void give_credit(u32 n) {
  chain_links_clear(chain_links, chain_links.counted & 3);
  chain_links.credit += n;
}

// Every outcome of the rule; a link is taken exactly where the run goes on
// into another chunk, and nothing else changes the chain's record.
TEST_F(ChunkStepTest, RuleUnderEachInstance) {
  for (const StepCase& c : kSteps) {
    SCOPED_TRACE(c.what);
    give_credit(c.credit ? 5 : 0);
    cpu.pc = c.pc;
    cpu.budget = c.budget ? 1000 : kBudgetStop;
    cpu.timebase = 0;
    ChunkRunAt at{&kChunkA, kA >> 7, kA};
    EXPECT_EQ(c.step(&cpu, at, c.next, kRet), c.outcome);
    const bool linked = c.outcome == kGoOn && c.chunk != &kChunkA;
    EXPECT_EQ(chain_pending_count(chain_links), linked ? 1u : 0u);
    EXPECT_EQ(chain_credit_count(chain_links), (c.credit ? 5u : 0u) - (linked ? 1u : 0u));
    if (c.outcome == kGoOn) {
      EXPECT_EQ(at.pc, c.at_pc);
      EXPECT_EQ(at.chunk, c.chunk);
      EXPECT_EQ(at.first, c.chunk->start >> 7);
      EXPECT_EQ(at.fn, c.chunk == &kChunkA ? &block_a : &block_b);
    }
  }
}

// Where the block left with next 0 and cpu.pc at the pc of the leave record
// its body named, the link goes on with the record's chunk and function
// (here a function of its own, to tell it from the lookup's); at a return
// there, or at another pc than that of the record an earlier exit left, the
// lookup decides. The link is the one on credit either way.
TEST_F(ChunkStepTest, LeaveRecordNamedByTheBody) {
  static constexpr auto named = [](CpuState*, u32, u32*) {};
  const GuestLeave record = {kTarget, &kChunkB, named, kB >> 7, 0};
  struct Case {
    const char* what;
    u32 next;
    u32 pc;
    bool credit;
    ChunkStep outcome;
    GuestBlockFn fn;
  };
  const Case cases[] = {
      {"leaving for the record's pc", 0, kTarget, true, ChunkStep::kGoOn, named},
      {"the same without credit", 0, kTarget, false, ChunkStep::kEnd, nullptr},
      {"a return to the record's pc", 1, kTarget, true, ChunkStep::kGoOn, block_b},
      {"leaving for another pc", 0, kB + 0x200, true, ChunkStep::kGoOn, block_b},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    chain_links.leave = &record;
    give_credit(c.credit ? 5 : 0);
    cpu.pc = c.pc;
    ChunkRunAt at{&kChunkA, kA >> 7, kA};
    EXPECT_EQ(chunk_step<kChunkLoopLinking>(&cpu, at, c.next, 0), c.outcome);
    EXPECT_EQ(chain_pending_count(chain_links), c.outcome == ChunkStep::kGoOn ? 1u : 0u);
    if (c.outcome != ChunkStep::kGoOn) continue;
    EXPECT_EQ(at.pc, c.pc);
    EXPECT_EQ(at.chunk, &kChunkB);
    EXPECT_EQ(at.first, kB >> 7);
    EXPECT_EQ(at.fn, c.fn);
  }
  // A run that never links does not read it.
  give_credit(5);
  cpu.pc = kTarget;
  ChunkRunAt at{&kChunkA, kA >> 7, kA};
  EXPECT_EQ(chunk_step<kChunkLoop>(&cpu, at, 0, 0), ChunkStep::kEnd);
  EXPECT_EQ(chain_pending_count(chain_links), 0u);
}

// Counting now adds the grant to the runner's and the job's counters at
// once; counting later leaves it to the slice loop (pending, the budget at
// the link for its redispatch guard, and the boundary's time-base fraction)
// and refuses without budget. Both step the time base and take one credit.
TEST_F(ChunkStepTest, LinkOnCreditCountsNowOrLater) {
  give_credit(2);
  cpu.budget = 500;
  ASSERT_TRUE(chain_link_on_credit<ChainCounting::kLater>(&cpu));
  EXPECT_EQ(chain_pending_count(chain_links), 1u);
  EXPECT_EQ(chain_links.budget_at_link, 500);
  EXPECT_EQ(iteration, 0u);
  EXPECT_EQ(cpu.timebase, 2u);
  EXPECT_EQ(boundary.timebase_fraction, 0u);
  EXPECT_EQ(chain_settle_pending(chain_links), 1u);  // the slice loop's counting
  EXPECT_EQ(boundary.timebase_fraction, 1u);
  EXPECT_EQ(chain_credit_count(chain_links), 1u);
  EXPECT_EQ(chain_pending_count(chain_links), 0u);

  ASSERT_TRUE(chain_link_on_credit<ChainCounting::kNow>(&cpu, &context));
  EXPECT_EQ(iteration, 1u);
  EXPECT_EQ(job.dispatch_count, 1u);
  EXPECT_EQ(job.slice_count, 1u);
  EXPECT_EQ(boundary.frame_dispatches, 1u);
  EXPECT_EQ(cpu.timebase, 4u);
  EXPECT_EQ(boundary.timebase_fraction, 2u);
  EXPECT_EQ(chain_credit_count(chain_links), 0u);
  EXPECT_FALSE(chain_link_on_credit<ChainCounting::kNow>(&cpu, &context));

  give_credit(1);
  cpu.budget = kBudgetStop;
  EXPECT_FALSE(chain_link_on_credit<ChainCounting::kLater>(&cpu));
  cpu.budget = 500;
  EXPECT_EQ(chain_credit_count(chain_links), 1u);
  cpu_write_msr(&cpu, 0);  // interrupts off: no link on credit is left
  EXPECT_FALSE(chain_link_on_credit<ChainCounting::kLater>(&cpu));
  EXPECT_FALSE(chain_link_on_credit<ChainCounting::kNow>(&cpu, &context));
  EXPECT_EQ(chain_credit_count(chain_links), 0u);
  EXPECT_EQ(chain_pending_count(chain_links), 0u);
  EXPECT_EQ(cpu.timebase, 4u);
  EXPECT_EQ(boundary.timebase_fraction, 2u);
}

// Links in place only count themselves pending; the credit they take and
// the fraction their steps leave are settled with the counting. The links
// left are the credit less the pending ones, none once a source has
// revoked the credit; the steps are the framed ones (9/4 ticks each) from
// the fraction at the grant, across its wrap.
TEST_F(ChunkStepTest, PendingLinksSettleWhenCounted) {
  struct Case {
    const char* what;
    bool revoke_after_two;
    u32 linked;
  };
  for (const Case& c : {Case{"used up", false, 3}, Case{"revoked", true, 2}}) {
    SCOPED_TRACE(c.what);
    chain_links_clear(chain_links, boundary.timebase_fraction = 3);
    chain_links.credit += 3;
    cpu.timebase = 0;
    u32 linked = 0;
    for (u32 k = 0; k < 4; ++k) {
      if (k == 2 && c.revoke_after_two) chain_links_revoke();
      const bool revoked = c.revoke_after_two && k >= 2;
      EXPECT_EQ(chain_credit_count(chain_links), revoked ? 0u : 3u - linked);
      const u64 before = cpu.timebase;
      if (chain_link_on_credit<ChainCounting::kLater>(&cpu))
        ++linked;
      else
        EXPECT_EQ(cpu.timebase, before);
    }
    EXPECT_EQ(linked, c.linked);
    EXPECT_EQ(chain_pending_count(chain_links), c.linked);
    EXPECT_EQ(chain_credit_count(chain_links), 0u);
    EXPECT_EQ(cpu.timebase, (3u + 9u * c.linked) >> 2);
    EXPECT_EQ(boundary.timebase_fraction, 3u);  // until the counting
    EXPECT_EQ(chain_settle_pending(chain_links), c.linked);
    EXPECT_EQ(chain_credit_count(chain_links), 0u);
    EXPECT_EQ(chain_pending_count(chain_links), 0u);
    EXPECT_EQ(boundary.timebase_fraction, (3u + 9u * c.linked) & 3);
  }
}

}  // namespace
