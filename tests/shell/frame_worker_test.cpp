// The "Gekko frame CPU" hand-off with an injected frame function: a quit
// request that arrives while a worker frame runs asks the frame to stop,
// ends the loop after that frame, and prints its "[Exit]" line as outside a
// worker frame; frames run at the worker's raised priority.
#include <gtest/gtest.h>

#include <SDL.h>
#include <sys/resource.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "shell/frame_worker.h"
#include "shell/main_loop.h"

namespace {

std::atomic<int> g_frames{0};
std::atomic<int> g_stopped_early{0};

// Stands for cpu_frame_run on the worker: runs until the stop request (which
// the runner polls every 128 iterations) or a long quota, and changes the
// job's counters the way the runner does.
void spinning_frame(GuestFrameJob* job) {
  for (u64 i = 0; i < 2000000000ull; ++i) {
    job->dispatch_count += 1;
    if ((i & 127) == 0 && frame_worker_cancel.load(std::memory_order_relaxed) != 0) {
      g_stopped_early.store(1);
      break;
    }
  }
  g_frames.fetch_add(1);
}

void short_frame(GuestFrameJob* job) {
  job->slice_count += 1;
  g_frames.fetch_add(1);
}

std::atomic<int> g_frame_nice{100};
void nice_frame(GuestFrameJob*) { g_frame_nice.store(getpriority(PRIO_PROCESS, 0)); }

size_t count_of_exit_lines(const std::string& out) {
  size_t n = 0;
  for (size_t at = out.find("[Exit]"); at != std::string::npos; at = out.find("[Exit]", at + 1)) ++n;
  return n;
}

struct Events {
  Events() { EXPECT_EQ(SDL_Init(SDL_INIT_EVENTS), 0) << SDL_GetError(); }
  ~Events() { SDL_Quit(); }
};

struct Wait {
  MainLoop* loop;
  int steps = 0;
};
void wait_step(void* user) {
  Wait* w = static_cast<Wait*>(user);
  if (++w->steps == 3) {
    SDL_Event quit;
    std::memset(&quit, 0, sizeof quit);
    quit.type = SDL_QUIT;
    SDL_PushEvent(&quit);
  }
  main_loop_handle_events(w->loop, true);
  SDL_Delay(1);
}

TEST(FrameWorker, QuitDuringAWorkerFrameEndsTheLoopAfterTheFrame) {
  Events sdl;
  MainLoop loop{};
  loop.running = true;
  g_frames = 0;
  g_stopped_early = 0;
  ASSERT_TRUE(frame_worker_ensure(spinning_frame, nullptr));
  ASSERT_TRUE(frame_worker_idle());

  GuestFrameJob job{};
  testing::internal::CaptureStdout();
  frame_worker_post(&job);
  Wait w{&loop};
  frame_worker_wait(wait_step, &w);
  const std::string out = testing::internal::GetCapturedStdout();

  EXPECT_TRUE(frame_worker_idle());
  EXPECT_EQ(g_frames.load(), 1);
  EXPECT_EQ(g_stopped_early.load(), 1);
  EXPECT_GT(job.dispatch_count, 0u);  // the worker's writes are visible after idle
  EXPECT_FALSE(loop.running);
  EXPECT_EQ(count_of_exit_lines(out), 1u) << out;
  EXPECT_NE(out.find("[Exit] SDL_QUIT received\n"), std::string::npos) << out;

  frame_worker_shutdown([](void*) {}, nullptr);
  EXPECT_FALSE(frame_worker_exists());
}

TEST(FrameWorker, JobsRunOneAtATimeAndTheWorkerEndsCleanly) {
  Events sdl;
  g_frames = 0;
  std::atomic<int> wakes{0};
  static std::atomic<int>* s_wakes = &wakes;
  ASSERT_TRUE(frame_worker_ensure(short_frame, [] { s_wakes->fetch_add(1); }));
  GuestFrameJob job{};
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(frame_worker_idle());
    frame_worker_post(&job);
    frame_worker_wait([](void*) { SDL_Delay(0); }, nullptr);
    EXPECT_EQ(job.slice_count, static_cast<u64>(i + 1));
  }
  EXPECT_EQ(g_frames.load(), 20);
  EXPECT_EQ(wakes.load(), 20);
  // A second ensure keeps the running worker.
  const SDL_Thread* thread = frame_worker.thread;
  ASSERT_TRUE(frame_worker_ensure(short_frame, nullptr));
  EXPECT_EQ(frame_worker.thread, thread);
  frame_worker_shutdown([](void*) {}, nullptr);
  EXPECT_FALSE(frame_worker_exists());
  frame_worker_shutdown([](void*) {}, nullptr);  // nothing to end
}

// The worker asks high priority for itself before its first frame: its
// frames run at nice -10 where the system grants it, else at the priority it
// was created with; the thread that created it keeps its own.
TEST(FrameWorker, FramesRunAtTheWorkersRaisedPriority) {
  Events sdl;
  const int base = getpriority(PRIO_PROCESS, 0);
  bool granted = false;  // whether the system grants the raise, asked on a thread of its own
  testing::internal::CaptureStdout();
  std::thread probe([&granted] { granted = frame_thread_raise_priority("probe"); });
  probe.join();
  ASSERT_TRUE(frame_worker_ensure(nice_frame, nullptr));
  GuestFrameJob job{};
  frame_worker_post(&job);
  frame_worker_wait([](void*) { SDL_Delay(0); }, nullptr);
  frame_worker_shutdown([](void*) {}, nullptr);
  const std::string out = testing::internal::GetCapturedStdout();

  EXPECT_EQ(g_frame_nice.load(), granted ? -10 : base);
  EXPECT_EQ(getpriority(PRIO_PROCESS, 0), base);
  const std::string line = granted ? "[Thread priority] Gekko frame CPU: high\n" : "[Thread priority] Gekko frame CPU: unchanged (";
  EXPECT_NE(out.find(line), std::string::npos) << out;
}

TEST(MainLoopEvents, QuitAndEscapeOutsideAWorkerFramePrintTheirLine) {
  Events sdl;
  struct Row {
    SDL_Event e;
    const char* line;
  } rows[2];
  std::memset(rows, 0, sizeof rows);
  rows[0].e.type = SDL_QUIT;
  rows[0].line = "[Exit] SDL_QUIT received\n";
  rows[1].e.type = SDL_KEYDOWN;
  rows[1].e.key.keysym.sym = SDLK_ESCAPE;
  rows[1].line = "[Exit] physical Escape received\n";
  for (Row& r : rows) {
    MainLoop loop{};
    loop.running = true;
    frame_worker_cancel.store(0);
    SDL_PushEvent(&r.e);
    testing::internal::CaptureStdout();
    main_loop_handle_events(&loop, false);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), r.line);
    EXPECT_FALSE(loop.running);
    EXPECT_EQ(frame_worker_cancel.load(), 0);  // no worker frame to stop
  }
}

TEST(MainLoopEvents, AltEnterSuppressesEnterUntilReleased) {
  Events sdl;
  MainLoop loop{};
  loop.running = true;
  SDL_Event e;
  std::memset(&e, 0, sizeof e);
  e.type = SDL_KEYDOWN;
  e.key.keysym.sym = SDLK_RETURN;
  e.key.keysym.mod = KMOD_LALT;
  SDL_PushEvent(&e);  // no window: the switch is skipped, the suppression is not
  main_loop_handle_events(&loop, true);
  EXPECT_TRUE(loop.enter_suppressed);
  EXPECT_TRUE(loop.running);
  e.type = SDL_KEYUP;
  SDL_PushEvent(&e);
  main_loop_handle_events(&loop, true);
  EXPECT_FALSE(loop.enter_suppressed);
}

TEST(MainLoop, UnlockWordsOnlyWithUnlockAll) {
  std::vector<u8> ram(GC_RAM_SIZE);
  CpuState cpu;
  std::memset(&cpu, 0, sizeof cpu);
  cpu.ram = ram.data();
  cpu.ram_size = GC_RAM_SIZE;
  main_loop_store_unlock_words(&cpu, false);
  for (u32 i = 0; i < kUnlockWordCount * 4; ++i) ASSERT_EQ(ram[0x35A894 + i], 0);
  main_loop_store_unlock_words(&cpu, true);
  for (u32 i = 0; i < kUnlockWordCount; ++i) {
    const u8* p = ram.data() + 0x35A894 + 4 * i;
    EXPECT_EQ(p[0] | p[1] | p[2], 0);
    EXPECT_EQ(p[3], 1);
  }
  EXPECT_EQ(ram[0x35A8D8], 0);  // the word after the last one
  cpu.ram_size = kUnlockRamNeeded - 1;
  std::fill(ram.begin(), ram.end(), 0);
  main_loop_store_unlock_words(&cpu, true);
  EXPECT_EQ(ram[0x35A897], 0);
}

// ---- Frame credit ----

struct Ring {
  bool owner = true;
  bool ok = true;
  int ahead_for = 0;  // credit calls that still report "too far ahead"; -1 for ever
  int consumed = 0;
  int credit_calls = 0;
} g_ring;
bool ring_owner() { return g_ring.owner; }
void ring_credit(bool* ok, bool* ahead) {
  ++g_ring.credit_calls;
  *ok = g_ring.ok;
  *ahead = g_ring.ahead_for < 0 || g_ring.ahead_for-- > 0;
}
void ring_consume() { ++g_ring.consumed; }
void ring_ticks(u64) {}
const FrameCreditOps kRing{ring_owner, ring_credit, ring_consume, ring_ticks};

TEST(FrameCredit, GrantedOnceThePresenterCatchesUp) {
  Events sdl;
  MainLoop loop{};
  loop.running = true;
  g_ring = Ring{};
  g_ring.ahead_for = 3;
  EXPECT_EQ(main_loop_wait_frame_credit(&loop, kRing), FrameCredit::kGranted);
  EXPECT_EQ(g_ring.consumed, 3);
  EXPECT_TRUE(loop.running);
}

TEST(FrameCredit, RefusedOffTheRingThreadOrAfterABackendFailure) {
  Events sdl;
  MainLoop loop{};
  loop.running = true;
  g_ring = Ring{};
  g_ring.owner = false;
  EXPECT_EQ(main_loop_wait_frame_credit(&loop, kRing), FrameCredit::kRejected);
  EXPECT_EQ(g_ring.credit_calls, 0);
  g_ring = Ring{};
  g_ring.ok = false;
  g_ring.ahead_for = -1;
  EXPECT_EQ(main_loop_wait_frame_credit(&loop, kRing), FrameCredit::kRejected);
  EXPECT_EQ(g_ring.consumed, 0);
}

TEST(FrameCredit, QuitIsHeardWhileThePresenterStalls) {
  Events sdl;
  MainLoop loop{};
  loop.running = true;
  g_ring = Ring{};
  g_ring.ahead_for = -1;  // never catches up
  SDL_Event quit;
  std::memset(&quit, 0, sizeof quit);
  quit.type = SDL_QUIT;
  SDL_PushEvent(&quit);
  testing::internal::CaptureStdout();
  EXPECT_EQ(main_loop_wait_frame_credit(&loop, kRing), FrameCredit::kQuit);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "[Exit] SDL_QUIT received\n");
  EXPECT_FALSE(loop.running);
  EXPECT_GE(g_ring.consumed, 1);
}

}  // namespace
