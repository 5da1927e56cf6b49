#include "cpu/chain_links.h"

// Here rather than with the dispatcher: the chunk runs of the translated
// code read it, and link against nothing of the dispatcher.
u8 dispatch_continue = 0;

namespace {

const u8 kNoFence = 0;
const u32 kNoCause = 0;
// Matches no cpu.pc (32 bits).
const GuestLeave kNoLeave = {~u64{0}, nullptr, nullptr, 0, 0};

constexpr ChainLinks initial() {
  ChainLinks l{};
  l.fence = &kNoFence;
  l.pi_cause = &kNoCause;
  l.pi_mask = &kNoCause;
  l.nest = kNestNoLinks;
  l.leave = &kNoLeave;
  return l;
}

}  // namespace

ChainLinks chain_links = initial();

void chain_links_test_reset() { chain_links = initial(); }
