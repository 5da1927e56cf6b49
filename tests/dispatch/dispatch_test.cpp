/*
 * Checks how a guest address is routed to a translated chunk, a replacement or the host hook, and
 * when a CPU slice stops dispatching. The routing tests call the dispatch functions directly and
 * read g_doubles to see which table was entered. The slice fixture installs a script as the chunk
 * action and offers a scripted chain callback, whose recorded events show the order of decisions.
 * Dispatcher settings, counters and the fence are shared state that outlives a test, so SetUp
 * resets them before anything is scripted.
 */
#include <gtest/gtest.h>

#include <deque>
#include <functional>

#include "cpu/dispatch.h"
#include "cpu/host_thread.h"
#include "tests/dispatch/dispatch_doubles.h"

namespace {

class DispatchTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(cpu_init(&cpu));
    // Without these resets one test's chain, statistics and quantum would leak into the next;
    // QuantumBounds, for one, expects to find quantum at 1024.
    dispatch_doubles_reset();
    dispatch_test_reset();
    host_thread_state_reset();
  }
  void TearDown() override { cpu_release(&cpu); }
  CpuState cpu;
};

// ---- routing ---------------------------------------------------------------

using DispatchFn = int (*)(CpuState*, u32);

struct RouteCase {
  u32 pc;
  int result;
  bool runs;          // a chunk dispatcher is entered
  bool init;          // ...and it is the init chunk's
  u32 chunk;          // table index when not the init chunk
  u32 pc_after;       // cpu.pc afterwards (== pc at entry when code ran)
};

// The expected chunk is (pc - 0x800034C0) / 0x4000: 0x800074BC gives 0x3FFC / 0x4000 = 0,
// 0x800074C0 gives 1 and 0x802DF4C0 gives 0x2DC000 / 0x4000 = 183. Chunk 183 is shorter than the
// rest, as code ends before 0x802E1340. Addresses from 0x80003100 up to 0x800034C0 go to the init
// chunk. A failed address below 0x01800000 is tried again with bit 31 set, and pc_after keeps that
// second form even when the retry finds nothing.
const RouteCase kRoutes[] = {
    {0x80003100u, 1, true, true, 0, 0x80003100u},
    {0x800034BCu, 1, true, true, 0, 0x800034BCu},
    {0x800034C0u, 1, true, false, 0, 0x800034C0u},
    {0x800074BCu, 1, true, false, 0, 0x800074BCu},
    {0x800074C0u, 1, true, false, 1, 0x800074C0u},
    {0x802DF4C0u, 1, true, false, 183, 0x802DF4C0u},
    {0x802E133Cu, 1, true, false, 183, 0x802E133Cu},
    {0x802E1340u, 0, false, false, 0, 0x802E1340u},
    {0x800030FCu, 0, false, false, 0, 0x800030FCu},
    {0x800034C2u, 0, false, false, 0, 0x800034C2u},     // misaligned
    {0x80003101u, 0, false, false, 0, 0x80003101u},     // misaligned in the init region
    {0x000034C0u, 1, true, false, 0, 0x800034C0u},      // physical form of chunk 0
    {0x00003100u, 1, true, true, 0, 0x80003100u},       // physical form of the init region
    {0x01800000u, 0, false, false, 0, 0x01800000u},     // equal to the RAM size: no retry
    {0x017FFFFCu, 0, false, false, 0, 0x817FFFFCu},     // retried, still nothing
    {0x000034C2u, 0, false, false, 0, 0x800034C2u},     // retried, misaligned
};

void check_routes(CpuState& cpu, DispatchFn fn, ChunkTable table) {
  for (const RouteCase& c : kRoutes) {
    SCOPED_TRACE(testing::Message() << std::hex << "pc=0x" << c.pc);
    dispatch_doubles_reset();
    // A value that no row expects, so the check on pc_after proves that the dispatcher wrote pc
    // even when it returned 0.
    cpu.pc = 0x12345678u;
    EXPECT_EQ(fn(&cpu, c.pc), c.result);
    EXPECT_EQ(cpu.pc, c.pc_after);
    if (!c.runs) {
      EXPECT_TRUE(g_doubles.chunk_calls.empty());
      continue;
    }
    ASSERT_EQ(g_doubles.chunk_calls.size(), 1u);
    const ChunkCall& call = g_doubles.chunk_calls[0];
    // The init chunk has one dispatcher outside both tables, so its rows expect Init whichever
    // table is under test.
    EXPECT_EQ(call.table, c.init ? ChunkTable::Init : table);
    if (!c.init) {
      EXPECT_EQ(call.chunk, c.chunk);
    }
    EXPECT_EQ(call.pc, c.pc_after);
  }
}

TEST_F(DispatchTest, RoutesThroughTheMainTable) { check_routes(cpu, dispatch_guest_pc, ChunkTable::Main); }

TEST_F(DispatchTest, ReferenceRoutesThroughTheSecondTable) {
  check_routes(cpu, dispatch_guest_pc_reference, ChunkTable::Reference);
}

TEST_F(DispatchTest, PhysicalAddressAsksTheReplacementTableForBothForms) {
  EXPECT_EQ(dispatch_guest_pc(&cpu, 0x000034C0u), 1);
  EXPECT_EQ(g_doubles.replacement_asked, (std::vector<u32>{0x000034C0u, 0x800034C0u}));
  dispatch_doubles_reset();
  // 0x01800000 is the first address not retried, so the table is asked once; for 0x000034C0 it was
  // asked about both forms.
  EXPECT_EQ(dispatch_guest_pc(&cpu, 0x01800000u), 0);
  EXPECT_EQ(g_doubles.replacement_asked, (std::vector<u32>{0x01800000u}));
}

TEST_F(DispatchTest, ReplacementIsConsultedFirstAndSetsTheFence) {
  int hook_calls = 0;
  // The hook lambda captures nothing, so it reaches the local counter through a static pointer,
  // which is set again on each run of the test.
  static int* hook_counter;
  hook_counter = &hook_calls;
  cpu.replacement_fn = [](CpuState*, u32) {
    ++*hook_counter;
    return false;
  };
  g_doubles.replacements[0x800034C0u] = [](CpuState* c) { c->pc = 0x80001234u; };
  cpu.lr = 0x80005000u;

  for (u32 pc : {0x800034C0u, 0x000034C0u}) {
    SCOPED_TRACE(pc);
    host_thread_state()->fence = 0;
    g_doubles.chunk_calls.clear();
    EXPECT_EQ(dispatch_guest_pc(&cpu, pc), 1);
    EXPECT_EQ(cpu.pc, 0x80001234u);
    EXPECT_EQ(host_thread_state()->fence, 1);
    EXPECT_TRUE(g_doubles.chunk_calls.empty());
  }
  EXPECT_EQ(hook_calls, 1);  // only for the physical form, before its retry

  // The reference path consults the same table.
  host_thread_state()->fence = 0;
  EXPECT_EQ(dispatch_guest_pc_reference(&cpu, 0x800034C0u), 1);
  EXPECT_EQ(host_thread_state()->fence, 1);
  EXPECT_TRUE(g_doubles.chunk_calls.empty());
}

TEST_F(DispatchTest, HostHookRunsAfterTheTableWithoutFence) {
  static std::vector<u32> seen;
  seen.clear();
  cpu.replacement_fn = [](CpuState* c, u32 pc) {
    seen.push_back(pc);
    if (pc != 0x80400000u) return false;
    c->pc = 0x80400010u;
    return true;
  };
  // An address without translated code that the hook handles.
  EXPECT_EQ(dispatch_guest_pc(&cpu, 0x80400000u), 1);
  EXPECT_EQ(cpu.pc, 0x80400010u);
  EXPECT_EQ(host_thread_state()->fence, 0);
  EXPECT_EQ(g_doubles.replacement_asked, (std::vector<u32>{0x80400000u}));
  // Its physical form reaches the hook twice: as given, then with bit 31.
  EXPECT_EQ(dispatch_guest_pc(&cpu, 0x00400000u), 1);
  EXPECT_EQ(seen, (std::vector<u32>{0x80400000u, 0x00400000u, 0x80400000u}));
  EXPECT_TRUE(g_doubles.chunk_calls.empty());
}

TEST_F(DispatchTest, DirectRunsOnlyTranslatedCode) {
  // The table would claim 0x800034C0 and the hook any address, so a chunk call proves that the
  // direct path goes past them both. The physical form 0x000034C0 returns 0 because this path
  // makes no retry with bit 31.
  g_doubles.replacements[0x800034C0u] = nullptr;
  cpu.replacement_fn = [](CpuState*, u32) { return true; };

  struct Case {
    u32 pc;
    int result;
  } cases[] = {{0x800034C0u, 1}, {0x80003100u, 1}, {0x802E1340u, 0}, {0x800034C2u, 0}, {0x000034C0u, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pc);
    g_doubles.chunk_calls.clear();
    // On failure pc has to stay as it was, unlike dispatch_guest_pc, which leaves the requested
    // address there.
    cpu.pc = 0xDEADBEEFu;
    EXPECT_EQ(dispatch_guest_pc_direct(&cpu, c.pc), c.result);
    EXPECT_EQ(cpu.pc, c.result ? c.pc : 0xDEADBEEFu);
    EXPECT_EQ(g_doubles.chunk_calls.size(), c.result ? 1u : 0u);
    if (c.result && c.pc >= 0x800034C0u) {
      EXPECT_EQ(g_doubles.chunk_calls[0].table, ChunkTable::Reference);
    }
  }
  EXPECT_TRUE(g_doubles.replacement_asked.empty());
  EXPECT_EQ(host_thread_state()->fence, 0);
}

TEST_F(DispatchTest, RunBlocksMakesExactlyOneDispatch) {
  // Every dispatch continues one chunk further, as if it ran off its end.
  g_doubles.chunk_action = [](CpuState* c) { c->pc += 0x4000u; };
  cpu.pc = 0x800034C0u;
  cpu.budget = 12345;
  // Three things invite a second dispatch: the count of 5, this flag, and an action that leaves pc
  // at chunk 1, where there is code. One recorded call shows that none of them has that effect.
  dispatch_continue = 1;
  EXPECT_TRUE(natrun_run_blocks(&cpu, 5));
  ASSERT_EQ(g_doubles.chunk_calls.size(), 1u);
  EXPECT_EQ(g_doubles.chunk_calls[0].table, ChunkTable::Reference);
  EXPECT_EQ(cpu.pc, 0x800074C0u);
  EXPECT_EQ(cpu.budget, 12345);

  // A system call raised by the block: dispatched, yet false.
  g_doubles.chunk_action = [](CpuState* c) {
    c->exception |= EXC_SYSCALL;
    c->pc = 0xC00u;
  };
  EXPECT_FALSE(natrun_run_blocks(&cpu, 1));
  EXPECT_EQ(g_doubles.chunk_calls.size(), 2u);

  // No code.
  cpu.exception = 0;
  cpu.pc = 0x802E1340u;
  EXPECT_FALSE(natrun_run_blocks(&cpu, 1));
}

// ---- quantum ---------------------------------------------------------------

TEST_F(DispatchTest, QuantumBounds) {
  // A value outside 64 to 4096 becomes 4096 rather than the nearest bound: 63 gives 4096, not 64.
  struct Case {
    u32 value;
    u32 expected;
  } cases[] = {{64, 64}, {4096, 4096}, {63, 4096}, {4097, 4096}, {0, 4096}, {0xFFFFFFFFu, 4096}, {1000, 1000}};
  EXPECT_EQ(quantum.load(), 1024u);
  for (const Case& c : cases) {
    platform_set_quantum(c.value);
    EXPECT_EQ(quantum.load(), c.expected) << c.value;
  }
}

TEST_F(DispatchTest, SliceStartsWithQuantumLessTheStopMargin) {
  static std::vector<s64> budgets;
  budgets.clear();
  g_doubles.chunk_action = [](CpuState* c) { budgets.push_back(c->budget); };
  cpu.pc = 0x800034C0u;
  // The start budget is the quantum less 256: 1024 gives 768, 64 gives -192 and 4096 gives 3840.
  // The slice still dispatches from -192, because the stop lies at -256.
  for (u32 q : {1024u, 64u, 4096u}) {
    platform_set_quantum(q);
    EXPECT_TRUE(platform_execute_cpu_slice(&cpu));
  }
  EXPECT_EQ(budgets, (std::vector<s64>{768, -192, 3840}));
}

// ---- slice loop --------------------------------------------------------------

// Scripted slice: each chunk call runs the next step of the script; the chain
// records its calls and answers from its own script.
struct Script {
  std::deque<std::function<void(CpuState*)>> steps;
  std::deque<bool> chain_answers;
  int chain_calls = 0;
  std::vector<char> events;  // 'd' dispatch, 'c' chain asked
};
Script* g_script;

void run_step(CpuState* c) {
  g_script->events.push_back('d');
  if (g_script->steps.empty()) return;
  auto step = g_script->steps.front();
  g_script->steps.pop_front();
  if (step) step(c);
}

bool scripted_chain(CpuState*, void* context) {
  EXPECT_EQ(context, g_script);
  g_script->events.push_back('c');
  ++g_script->chain_calls;
  // Refusing once the answers run out lets a slice end even if a test supplies too few.
  if (g_script->chain_answers.empty()) return false;
  bool a = g_script->chain_answers.front();
  g_script->chain_answers.pop_front();
  return a;
}

class SliceTest : public DispatchTest {
 protected:
  void SetUp() override {
    // The base SetUp must come first, since it resets g_doubles and would wipe the chunk action
    // set below.
    DispatchTest::SetUp();
    g_script = &script;
    g_doubles.chunk_action = run_step;
    cpu.pc = 0x800034C0u;
  }
  void install_chain() { dispatch_chain = {scripted_chain, &script}; }
  struct Counts {
    u64 hosts, calls, links, budget_stops, fence_stops;
    bool operator==(const Counts&) const = default;
  };
  static Counts counts() {
    return {dispatch_stats.hosts.load(), dispatch_stats.calls.load(), dispatch_stats.links.load(),
            dispatch_stats.budget_stops.load(), dispatch_stats.fence_stops.load()};
  }
  Script script;
};

auto spend(s64 units) {
  return [units](CpuState* c) { c->budget -= units; };
}
auto ask_again() {
  return [](CpuState*) { dispatch_continue = 1; };
}

TEST_F(SliceTest, WithoutChainASliceIsOneDispatch) {
  EXPECT_TRUE(platform_execute_cpu_slice(&cpu));
  EXPECT_EQ(script.events, (std::vector<char>{'d'}));
  EXPECT_EQ(counts(), (Counts{0, 0, 0, 0, 0}));
}

TEST_F(SliceTest, ChainExtendsTheSliceUntilItRefuses) {
  install_chain();
  script.chain_answers = {true, true, false};
  EXPECT_TRUE(platform_execute_cpu_slice(&cpu));
  EXPECT_EQ(script.events, (std::vector<char>{'d', 'c', 'd', 'c', 'd', 'c'}));
  // Three dispatches were joined by two accepted links; a refusal ends the slice normally and
  // counts neither as a budget stop nor as a fence stop.
  EXPECT_EQ(counts(), (Counts{1, 3, 2, 0, 0}));
  EXPECT_EQ(dispatch_chain.fn, scripted_chain);  // the caller removes it, not the slice
}

TEST_F(SliceTest, SpentBudgetEndsTheSliceWithoutAskingTheChain) {
  install_chain();
  // Two answers stay unused: the budget is tested before the chain, so the second dispatch ends
  // the slice although the chain would agree.
  script.chain_answers = {true, true, true};
  // 768 - 500 = 268 > -256: chain asked; then 268 - 524 = -256: stop.
  script.steps = {spend(500), spend(524)};
  EXPECT_TRUE(platform_execute_cpu_slice(&cpu));
  EXPECT_EQ(script.events, (std::vector<char>{'d', 'c', 'd'}));
  EXPECT_EQ(cpu.budget, -256);
  EXPECT_EQ(counts(), (Counts{1, 2, 1, 1, 0}));
}

TEST_F(SliceTest, BudgetOneAboveTheStopGoesOn) {
  install_chain();
  script.chain_answers = {false};
  // 768 - 1023 = -255, one unit above the stop at -256, so the chain is still asked.
  script.steps = {spend(768 + 255)};
  EXPECT_TRUE(platform_execute_cpu_slice(&cpu));
  EXPECT_EQ(cpu.budget, -255);
  EXPECT_EQ(script.chain_calls, 1);
  EXPECT_EQ(counts().budget_stops, 0u);
}

TEST_F(SliceTest, DispatchContinueOutranksTheChainButNotTheBudget) {
  install_chain();
  script.chain_answers = {false};
  // Continue twice (chain not asked), then a plain dispatch asks the chain.
  script.steps = {ask_again(), ask_again(), nullptr};
  EXPECT_TRUE(platform_execute_cpu_slice(&cpu));
  EXPECT_EQ(script.events, (std::vector<char>{'d', 'd', 'd', 'c'}));
  EXPECT_EQ(counts(), (Counts{1, 3, 0, 0, 0}));

  // Continue requested while the budget is spent: the slice ends.
  script = Script{};
  // Assigning into the same object above keeps g_script and the chain context valid. The budget of
  // -300 is below -256, so it wins over the request to continue.
  script.steps = {[](CpuState* c) {
    dispatch_continue = 1;
    c->budget = -300;
  }};
  EXPECT_TRUE(platform_execute_cpu_slice(&cpu));
  EXPECT_EQ(script.events, (std::vector<char>{'d'}));

  // Without a chain, continue repeats the dispatch as well.
  dispatch_chain = {nullptr, nullptr};
  script = Script{};
  // The second step makes no request, so the flag must have been cleared in between for the slice
  // to end after two dispatches.
  script.steps = {ask_again(), nullptr};
  EXPECT_TRUE(platform_execute_cpu_slice(&cpu));
  EXPECT_EQ(script.events, (std::vector<char>{'d', 'd'}));
}

TEST_F(SliceTest, DispatchContinueIsClearedBeforeEveryDispatch) {
  dispatch_continue = 1;
  script.steps = {[](CpuState*) { EXPECT_EQ(dispatch_continue, 0); }};
  EXPECT_TRUE(platform_execute_cpu_slice(&cpu));
  EXPECT_EQ(script.events.size(), 1u);
}

TEST_F(SliceTest, DisabledChainIsNeverAsked) {
  install_chain();
  script.chain_answers = {true};
  dispatch_chain_enabled.store(0);
  EXPECT_TRUE(platform_execute_cpu_slice(&cpu));
  EXPECT_EQ(script.chain_calls, 0);
  // Unlike a slice with no chain, one with the chain switched off still counts itself and its
  // dispatch.
  EXPECT_EQ(counts(), (Counts{1, 1, 0, 0, 0}));
}

TEST_F(SliceTest, FenceStopsChaining) {
  install_chain();
  script.chain_answers = {true};
  // A replacement handles the first dispatch: the fence is set.
  g_doubles.replacements[0x800034C0u] = [](CpuState* c) { c->pc = 0x800034C4u; };
  host_thread_state()->fence = 1;  // left over from before: cleared at the start
  EXPECT_TRUE(platform_execute_cpu_slice(&cpu));
  EXPECT_EQ(script.chain_calls, 0);
  EXPECT_EQ(counts(), (Counts{1, 1, 0, 0, 1}));

  // A device access inside translated code sets it as well.
  host_thread_state()->fence = 0;
  dispatch_stats.fence_stops.store(0);
  script.steps = {[](CpuState*) { host_thread_state()->fence = 1; }};
  EXPECT_TRUE(platform_execute_cpu_slice(&cpu));  // at 0x800034C4: no replacement
  EXPECT_EQ(script.chain_calls, 0);
  EXPECT_EQ(dispatch_stats.fence_stops.load(), 1u);
}

TEST_F(SliceTest, StaleFenceIsClearedWhenASliceStarts) {
  install_chain();
  script.chain_answers = {false};
  host_thread_state()->fence = 1;
  EXPECT_TRUE(platform_execute_cpu_slice(&cpu));
  EXPECT_EQ(script.chain_calls, 1);
  EXPECT_EQ(counts().fence_stops, 0u);
}

TEST_F(SliceTest, PendingExceptionEndsTheSliceFirst) {
  install_chain();
  script.chain_answers = {true};
  // Every reason to stop or go on is present at once: a continue request, a budget below -256, a
  // willing chain and an exception. The false result and zero budget_stops show that the exception
  // is tested first.
  script.steps = {[](CpuState* c) {
    dispatch_continue = 1;
    c->budget = -1000;
    c->exception |= EXC_PROGRAM;
    c->pc = 0x700u;
  }};
  EXPECT_FALSE(platform_execute_cpu_slice(&cpu));
  EXPECT_EQ(script.events, (std::vector<char>{'d'}));
  EXPECT_EQ(cpu.exception, EXC_PROGRAM);  // never cleared by the slice
  EXPECT_EQ(counts(), (Counts{1, 1, 0, 0, 0}));
}

TEST_F(SliceTest, NoCodeFailsWithPcAtTheAddress) {
  install_chain();
  script.chain_answers = {true};
  // The chain accepts this pc, so the failure comes in the second dispatch; it still counts as a
  // call, which makes two calls and one link.
  script.steps = {[](CpuState* c) { c->pc = 0x00400000u; }};
  EXPECT_FALSE(platform_execute_cpu_slice(&cpu));
  EXPECT_EQ(cpu.pc, 0x80400000u);  // after the physical retry
  EXPECT_EQ(counts(), (Counts{1, 2, 1, 0, 0}));
}

TEST_F(SliceTest, ChainUntilReturn) {
  cpu.lr = 0x80001000u;
  cpu.pc = 0x80001000u;
  EXPECT_FALSE(chain_until_return(&cpu, nullptr));
  cpu.pc = 0x80001004u;
  EXPECT_TRUE(chain_until_return(&cpu, nullptr));

  // Runs a routine to its return inside one slice.
  cpu.pc = 0x800034C0u;
  cpu.lr = 0x800034D0u;
  // Four steps of 4 take pc from 0x800034C0 to 0x800034D0. The chain accepts at 0x800034C4,
  // 0x800034C8 and 0x800034CC and refuses once pc equals lr.
  g_doubles.chunk_action = [](CpuState* c) { c->pc += 4; };
  dispatch_chain = {chain_until_return, nullptr};
  EXPECT_TRUE(platform_execute_cpu_slice(&cpu));
  EXPECT_EQ(cpu.pc, 0x800034D0u);
  EXPECT_EQ(g_doubles.chunk_calls.size(), 4u);
}

TEST_F(SliceTest, UnchargedContinueIsBounded) {
  // A replacement that asks for another dispatch without charging anything.
  g_doubles.replacements[0x800034C0u] = [](CpuState* c) {
    c->pc = 0x800034C0u;
    dispatch_continue = 1;
  };
  testing::internal::CaptureStderr();
  EXPECT_TRUE(platform_execute_cpu_slice(&cpu));
  const std::string err = testing::internal::GetCapturedStderr();
  // The table is asked once per dispatch here, so the length of this list is the number of
  // dispatches made before the cap ended the slice.
  EXPECT_EQ(g_doubles.replacement_asked.size(), size_t{kContinueSpinLimit});
  EXPECT_NE(err.find("[Dispatch] dispatch_continue repeated"), std::string::npos);

  // Routines that charge the budget are stopped by it and never reach the cap.
  dispatch_doubles_reset();
  g_doubles.replacements[0x800034C0u] = [](CpuState* c) {
    c->pc = 0x800034C0u;
    c->budget -= 1;
    dispatch_continue = 1;
  };
  EXPECT_TRUE(platform_execute_cpu_slice(&cpu));
  // Starting at 768 and losing 1 per dispatch, the budget reaches -256 after 1024 dispatches.
  EXPECT_EQ(g_doubles.replacement_asked.size(), 768u + 256u);
  EXPECT_EQ(cpu.budget, -256);
}

}  // namespace
