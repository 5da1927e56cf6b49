// The render packet ring: arena hand-over in sequence order, barriers on the
// owner thread, the sticky backend error, allocation limits, and a
// producer/owner stress run (also run under ThreadSanitizer).
#include <gtest/gtest.h>

#include <SDL.h>

#include <atomic>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "cpu/host_thread.h"
#include "gx/pipeline/render_ring.h"

namespace {

// Each test packet: u32 size, u32 pad, then u64 words numbered in order.
struct Recorder {
  std::vector<u64> first_words;  // first word of every executed arena
  // Numbers start at 1, which lets the backend use 0 for "no word seen yet" when it looks for an
  // arena's first word.
  u64 next_word = 1;             // next number the stream must show
  u64 bytes = 0;
  bool in_order = true;
  bool inside_executor_seen = true;
  bool fail = false;
};

// Walks the packets of one arena by their size fields and checks that the words go on from where
// the previous arena ended. A bad size ends the walk with an error, since the next packet could
// not be found; a word out of order only clears in_order and the walk goes on.
bool record_backend(const u8* buffer, u32 size, void* user) {
  auto* r = static_cast<Recorder*>(user);
  if (!host_thread_state()->inside_executor) r->inside_executor_seen = false;
  u64 first = 0;
  for (u32 at = 0; at < size;) {
    u32 packet_size;
    std::memcpy(&packet_size, buffer + at, 4);
    // The smallest packet is the 8-byte header plus one word. Because at is below size here, size
    // - at cannot wrap, and the minimum of 16 keeps the loop moving forward.
    if (packet_size < 16 || packet_size > size - at) {
      r->in_order = false;
      return false;
    }
    for (u32 w = 8; w + 8 <= packet_size; w += 8) {
      u64 v;
      std::memcpy(&v, buffer + at + w, 8);
      if (first == 0) first = v;
      if (v != r->next_word) r->in_order = false;
      ++r->next_word;
    }
    at += packet_size;
  }
  r->first_words.push_back(first);
  r->bytes += size;
  // The arena is recorded before a requested failure is returned, so a test with fail set still
  // sees what ran.
  return !r->fail;
}

// Writes one packet of `words` numbered words; false when alloc failed.
bool put_packet(u64* counter, u32 words) {
  // The size field holds the rounded size, so that packets lie end to end as the allocator places
  // them. The rounding space is numbered too: words = 2 gives 24 bytes, rounded to 32, and the
  // packet carries three words. The counter therefore moves on by three, not two.
  const u32 size = 8 + 8 * words;
  u8* p = render_ring_alloc(size);
  if (!p) return false;
  const u32 rounded = (size + 15) & ~15u;
  std::memset(p, 0, rounded);
  std::memcpy(p, &rounded, 4);
  for (u32 w = 0; w < (rounded - 8) / 8; ++w) {
    const u64 v = (*counter)++;
    std::memcpy(p + 8 + 8 * w, &v, 8);
  }
  return true;
}

class RenderRingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host_thread_state_reset();
    ASSERT_TRUE(render_ring_create(record_backend, nullptr, &rec, true));
    ASSERT_EQ(render_pipeline_enabled, 1);
  }
  void TearDown() override {
    render_ring_destroy();
    EXPECT_EQ(render_pipeline_enabled, 0);
  }
  RenderPipelineStats stats() {
    RenderPipelineStats s;
    render_ring_stats(&s);
    return s;
  }
  Recorder rec;
  u64 counter = 1;
};

// Uses no fixture, so no ring exists. The stats block is filled with 0xAB first, so that slots
// left unwritten by the call would show up as nonzero. Submit and destroy report success here,
// while alloc returns null.
TEST(RenderRingNoRing, StatsAreZeroAndCallsAreInert) {
  RenderPipelineStats s;
  std::memset(&s, 0xAB, sizeof s);
  render_ring_stats(&s);
  for (u64 v : s.slot) EXPECT_EQ(v, 0u);
  EXPECT_TRUE(render_ring_submit(true));
  EXPECT_EQ(render_ring_alloc(16), nullptr);
  EXPECT_FALSE(render_ring_consume());
  EXPECT_FALSE(render_ring_owner_thread());
  EXPECT_TRUE(render_ring_destroy());
}

TEST_F(RenderRingTest, AllocationLimits) {
  EXPECT_EQ(render_ring_alloc(0), nullptr);
  EXPECT_EQ(render_ring_alloc(kRingMaxAlloc + 1), nullptr);
  // Rounding this size up to a multiple of 16 in 32 bits would wrap to 0, so it has to be refused
  // as too large and not accepted as a tiny request.
  EXPECT_EQ(render_ring_alloc(0xFFFFFFFFu), nullptr);
  u8* a = render_ring_alloc(1);
  ASSERT_NE(a, nullptr);
  // The first request takes 16 bytes and this one 32, which gives the 48 in use; shrinking it to 5
  // bytes leaves it 16 and the arena 32.
  u8* b = render_ring_alloc(17);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b - a, 16);  // rounded up to 16
  EXPECT_EQ(render_ring_filling()->used, 48u);
  render_ring_shrink_last(b, 5);
  EXPECT_EQ(render_ring_filling()->used, 32u);
}

// An arena that was acquired but never written is given up by the submit: nothing is being filled
// afterwards, and the owner finds nothing to consume.
TEST_F(RenderRingTest, EmptySubmitPostsNothing) {
  ASSERT_NE(render_ring_acquire(), nullptr);
  EXPECT_TRUE(render_ring_submit(false));
  EXPECT_EQ(render_ring_filling(), nullptr);
  EXPECT_FALSE(render_ring_consume());
  EXPECT_TRUE(rec.first_words.empty());
  EXPECT_EQ(stats().slot[kStatArenasExecuted], 0u);
}

// A submit without a barrier only queues the arena, so the backend has seen nothing until the
// final submit(true). The first packet holds words 1 to 3 and the second starts at 4, hence the
// expected first words 1 and 4.
TEST_F(RenderRingTest, OwnerBarrierRunsTwoReadyArenasInOrder) {
  ASSERT_TRUE(put_packet(&counter, 3));
  ASSERT_TRUE(render_ring_submit(false));
  ASSERT_TRUE(put_packet(&counter, 5));
  ASSERT_TRUE(render_ring_submit(false));
  EXPECT_TRUE(rec.first_words.empty());
  EXPECT_TRUE(render_ring_submit(true));
  EXPECT_EQ(rec.first_words, (std::vector<u64>{1, 4}));
  EXPECT_TRUE(rec.in_order);
  EXPECT_TRUE(rec.inside_executor_seen);
  EXPECT_EQ(host_thread_state()->inside_executor, 0);
  const RenderPipelineStats s = stats();
  EXPECT_EQ(s.slot[kStatArenasExecuted], 2u);
  EXPECT_EQ(s.slot[kStatBytesExecuted], rec.bytes);
  EXPECT_EQ(s.slot[kStatBarriers], 1u);
  EXPECT_EQ(s.slot[kStatBlockingBarriers], 1u);
}

TEST_F(RenderRingTest, OwnerAcquireExecutesWhenAllArenasAreBusy) {
  // Three submitted arenas leave none free. The thread that needs a fourth is also the one that
  // executes them, so it must run the oldest itself; waiting would never end.
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(put_packet(&counter, 1));
    ASSERT_TRUE(render_ring_submit(false));
  }
  ASSERT_TRUE(put_packet(&counter, 1));  // a fourth fill: the owner runs one first
  EXPECT_EQ(rec.first_words.size(), 1u);
  EXPECT_EQ(stats().slot[kStatFullRingAcquisitions], 1u);
  EXPECT_TRUE(render_ring_submit(true));
  EXPECT_EQ(rec.first_words.size(), 4u);
  EXPECT_TRUE(rec.in_order);
}

// After one failed arena the ring refuses further work: acquire and alloc return null, and submit,
// the frame credit and destroy all report the error. TearDown then calls destroy a second time,
// with no ring left.
TEST_F(RenderRingTest, BackendFailureIsSticky) {
  rec.fail = true;
  ASSERT_TRUE(put_packet(&counter, 1));
  EXPECT_FALSE(render_ring_submit(true));
  EXPECT_TRUE(render_ring_failed());
  EXPECT_EQ(render_ring_acquire(), nullptr);
  EXPECT_EQ(render_ring_alloc(16), nullptr);
  EXPECT_FALSE(render_ring_submit(true));
  bool ok = true, ahead = true;
  render_ring_frame_credit(&ok, &ahead);
  EXPECT_FALSE(ok);
  EXPECT_FALSE(render_ring_destroy());
}

TEST_F(RenderRingTest, FrameCreditAllowsOneFrameAhead) {
  // Both flags start at the opposite of the expected result, so the call has to write each of
  // them. With one frame queued and none presented, ahead is false; it turns true from two frames
  // in flight.
  bool ok = false, ahead = true;
  render_ring_count_queued_frame();
  render_ring_frame_credit(&ok, &ahead);
  EXPECT_TRUE(ok);
  EXPECT_FALSE(ahead);
  render_ring_count_queued_frame();
  render_ring_count_queued_frame();
  render_ring_frame_credit(&ok, &ahead);
  EXPECT_TRUE(ahead);
  render_ring_count_presented_frame();
  render_ring_frame_credit(&ok, &ahead);
  EXPECT_TRUE(ahead);  // two frames in flight
  render_ring_count_presented_frame();
  render_ring_frame_credit(&ok, &ahead);
  EXPECT_FALSE(ahead);
  EXPECT_EQ(stats().slot[kStatFramesQueued], 3u);
  EXPECT_EQ(stats().slot[kStatFramesPresented], 2u);
}

// One producer thread against the owner: every word arrives once and in
// order, barriers return, nothing deadlocks.
TEST_F(RenderRingTest, ProducerOwnerStress) {
  std::atomic<bool> done{false};
  std::atomic<bool> producer_ok{true};
  u64 produced_words = 0;
  // The fixed seed repeats the same packet sizes and submit choices on each run. Of 16 actions,
  // five submit without waiting, one is a barrier and ten leave the packet in the arena, so arenas
  // hold varying numbers of packets.
  std::thread producer([&] {
    std::mt19937 rng(12345);
    u64 next = 1;
    for (int i = 0; i < 20000; ++i) {
      const u32 words = 1 + rng() % 300;
      if (!put_packet(&next, words)) producer_ok = false;
      const u32 action = rng() % 16;
      if (action < 5 && !render_ring_submit(false)) producer_ok = false;
      if (action == 5 && !render_ring_submit(true)) producer_ok = false;
    }
    // The last barrier pushes out the packets still in the arena. The word total is stored before
    // done is set, and the owner reads it only after the join.
    if (!render_ring_submit(true)) producer_ok = false;
    produced_words = next - 1;
    done = true;
  });
  while (!done.load()) render_ring_consume();
  producer.join();
  // Consumes until the ring reports nothing left, before the totals are compared.
  while (render_ring_consume()) {
  }
  EXPECT_TRUE(producer_ok.load());
  EXPECT_TRUE(rec.in_order);
  EXPECT_EQ(rec.next_word - 1, produced_words);
  const RenderPipelineStats s = stats();
  EXPECT_EQ(s.slot[kStatBytesExecuted], rec.bytes);
  EXPECT_GE(s.slot[kStatBarriers], 1u);
}

}  // namespace
