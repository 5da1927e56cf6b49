// The statistics printers as functions of a snapshot: division by zero,
// deltas against remembered values, the frame-pipeline-only lines, and the
// side-effect-free guest view.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cpu/cpu_state.h"
#include "shared/bytes.h"
#include "shell/stats.h"

#include "tests/shell/stream_capture.h"

namespace {

using Capture = StreamCapture;

// Splits at newlines without keeping them. A newline at the end adds no empty entry, so "a\nb\n"
// gives two lines and the size can be compared with a count of printed lines. A blank line in the
// middle is kept as an empty entry.
std::vector<std::string> lines_of(const std::string& s) {
  std::vector<std::string> out;
  size_t a = 0;
  while (a < s.size()) {
    const size_t e = s.find('\n', a);
    // Without a further newline e is npos; e - a is then still larger than what is left, and
    // substr stops at the end of the text.
    out.push_back(s.substr(a, e - a));
    a = e == std::string::npos ? s.size() : e + 1;
  }
  return out;
}

// The prefix must stand at column 0; the same text later in a line does not count.
bool has_line_starting(const std::string& text, const std::string& prefix) {
  for (const std::string& l : lines_of(text))
    if (l.rfind(prefix, 0) == 0) return true;
  return false;
}

// Returns the first match without its newline. When no line matches, the result is empty, so a
// comparison with an expected line fails instead of reading a wrong one.
std::string line_starting(const std::string& text, const std::string& prefix) {
  for (const std::string& l : lines_of(text))
    if (l.rfind(prefix, 0) == 0) return l;
  return "";
}

// With 1000 ticks per second and an elapsed time of one second, ticks read as milliseconds and
// counts equal their rates, which keeps the expected figures easy to work out.
StatsSnapshot base_snapshot() {
  StatsSnapshot s{};
  s.frequency = 1000;  // one tick per millisecond
  s.elapsed_ms = 1000;
  s.quantum = 1024;
  return s;
}

// A second without a presented frame must still print all 16 lines in their fixed order, although
// many of the figures are divided by the frame count.
TEST(StatsSecond, NoPresentedFramePrintsEveryLine) {
  StatsSnapshot s = base_snapshot();
  s.presented_frames = 0;
  s.run_ticks = 500;  // a long bounded frame: time passed, nothing presented
  s.pump_ticks = 0;
  StatsLoop loop{};
  Capture c;
  stats_print_second(c.file(), s, &loop);
  const std::string out = c.text();

  const char* order[] = {"[Native top]", "[XFB VRAM]",    "[Timing]",         "[Host input]",      "[GX cost]",
                         "[Progress]",   "[Skinning]",    "[Native RAM]",     "[SDK matrices]",    "[Texture cache]",
                         "[GL driver]",  "[Vertex cache]", "[Runtime Stats]", "  [OS Threads Info]", "[Sync]",
                         "[FIFO regs]"};
  const std::vector<std::string> got = lines_of(out);
  // An ASSERT, because the loop below indexes order by the printed lines and would run past its
  // end if there were more of them.
  ASSERT_EQ(got.size(), std::size(order));
  for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i].rfind(order[i], 0), 0u) << got[i];

  // Floating-point division: x / 0 is inf, 0 / 0 is nan; never a trap.
  EXPECT_EQ(line_starting(out, "[Timing]"), "[Timing] CPU+GX=inf ms/frame render=nan readback+YUY2=nan");
  EXPECT_EQ(line_starting(out, "[Host input]"), "[Host input] pump=nan ms/frame calls=nan/frame");
  EXPECT_NE(out.find("[Runtime Stats] 0.0 FPS |"), std::string::npos);
  // The reuse share is the exception: with no hits and no misses it prints 0.0% and not nan.
  EXPECT_EQ(line_starting(out, "[Vertex cache]"), "[Vertex cache] hits=0 misses=0 reuse=0.0%");

  char title[256];
  stats_format_title(title, sizeof title, s);
  EXPECT_EQ(std::string(title),
            "Korvane Quintel Vireo 2 - PC Port | 0.0 FPS | Blocos: 0 | VBL: 0 | INT: 0 | GX: 0.0 KB (0 draws) | PC: "
            "0x00000000");
}

// Prints twice with one loop, which carries the remembered totals from the first printing to the
// second. Rates divide by the 2 seconds and costs by the 60 frames: 120 copies give 60.0/s, 600
// render ticks give 10.00 ms, and 60 frames give 30.0 FPS. Reuse is 30 / (30 + 10) = 75.0%.
TEST(StatsSecond, DeltasAgainstTheLastPrinting) {
  StatsSnapshot s = base_snapshot();
  s.presented_frames = 60;
  s.elapsed_ms = 2000;
  s.vertex_cache_hits = 30;
  s.vertex_cache_misses = 10;
  s.ax_lists = 400;
  s.gx.slot[kStatXfbCopies] = 120;
  s.gx.slot[kStatRenderTicks] = 600;  // ms with frequency 1000
  s.job_dispatches = 6000;
  s.fifo_bytes = 2048;
  s.draws = 7;
  s.slices = 99;
  StatsLoop loop{};
  Capture first;
  stats_print_second(first.file(), s, &loop);
  std::string out = first.text();
  // The first line after start reports totals: remembered values start at 0.
  EXPECT_EQ(line_starting(out, "[Vertex cache]"), "[Vertex cache] hits=30 misses=10 reuse=75.0%");
  EXPECT_EQ(line_starting(out, "[Progress]"),
            "[Progress] XFB copies=60.0/s AX lists=200.0/s active dispatches=100/frame quantum=1024");
  EXPECT_EQ(line_starting(out, "[Timing]"), "[Timing] CPU+GX=0.00 ms/frame render=10.00 readback+YUY2=0.00");
  EXPECT_NE(out.find("[Runtime Stats] 30.0 FPS | Blocos: 99 | VBL: 0 | INT: 0 | GX: 2.0 KB (7 draws)"),
            std::string::npos);

  // The snapshot holds running totals, so the second printing shows 31 - 30 = 1 hit and 19 - 10 =
  // 9 misses, a reuse of 10.0%.
  s.vertex_cache_hits = 31;
  s.vertex_cache_misses = 19;
  s.ax_lists = 400;
  Capture second;
  stats_print_second(second.file(), s, &loop);
  out = second.text();
  EXPECT_EQ(line_starting(out, "[Vertex cache]"), "[Vertex cache] hits=1 misses=9 reuse=10.0%");
  // The unchanged copy and list totals give a rate of 0, while active dispatches stay at 6000 / 60
  // = 100: that field is a count for the second and is not compared with the last printing.
  EXPECT_EQ(line_starting(out, "[Progress]"),
            "[Progress] XFB copies=0.0/s AX lists=0.0/s active dispatches=100/frame quantum=1024");
}

FramePhaseReport report_of(u32 frames) {
  FramePhaseReport r{};
  r.frames = frames;
  return r;
}

// One loop serves three printings: pipeline off, on, and restarted. Their order matters, since the
// restart is recognised by the totals remembered from the second printing.
TEST(StatsWindow, RenderLinesOnlyWithThePipeline) {
  StatsSnapshot s = base_snapshot();
  StatsLoop loop{};
  Capture off;
  stats_print_window(off.file(), s, report_of(60), &loop);
  const std::string without = off.text();
  EXPECT_FALSE(has_line_starting(without, "[Render"));
  EXPECT_EQ(lines_of(without).size(), 11u);
  EXPECT_EQ(line_starting(without, "[GX async60]"),
            "[GX async60] async_jobs=0 async_vertices=0 async_worker_ms=0.0000 async_wait_ms=0.0000 "
            "async_snapshot_ms=0.0000");
  EXPECT_EQ(line_starting(without, "[GX async reuse60]"),
            "[GX async reuse60] async_vertex_hits=0 async_vertex_misses=0 async_drains=0 async_peak_pending=0");

  s.pipeline = 1;
  s.gx.slot[kStatArenasExecuted] = 100;
  s.gx.slot[kStatExecDrawTicks] = 120;  // 2 ms per frame over 60 frames
  Capture on;
  stats_print_window(on.file(), s, report_of(60), &loop);
  const std::string with = on.text();
  const char* render[] = {"[Render pipeline] ", "[Render pipeline60]", "[Render sync60]", "[Render snapshot60]",
                          "[Render credits]"};
  for (const char* r : render) EXPECT_TRUE(has_line_starting(with, r)) << r;
  // The tag has 19 characters and a space follows it, so position 20 makes this the first field of
  // the line.
  EXPECT_EQ(line_starting(with, "[Render pipeline60]").find("backend_draw_ms=2.0000 "), 20u);
  EXPECT_NE(line_starting(with, "[Render snapshot60]").find("arenas=3"), std::string::npos);
  // The async lines stay zero in every window.
  EXPECT_EQ(line_starting(with, "[GX async60]"), line_starting(without, "[GX async60]"));

  // A restarted pipeline (fewer packets than remembered) counts from zero.
  s.gx.slot[kStatArenasExecuted] = 10;
  // 10 executed arenas are fewer than the remembered 100, so the 60 ticks are taken whole, 60 / 60
  // = 1.0000 ms, and the remembered 120 is not subtracted.
  s.gx.slot[kStatExecDrawTicks] = 60;
  Capture restart;
  stats_print_window(restart.file(), s, report_of(60), &loop);
  EXPECT_NE(line_starting(restart.text(), "[Render pipeline60]").find("backend_draw_ms=1.0000 "), std::string::npos);
}

// Separates fields printed as differences (completed, submitted, links, tlut_sync) from those
// printed as they stand (max_dispatches). The first window shows full totals because the loop
// remembers zeros.
TEST(StatsWindow, BoundaryDeltasAndTotals) {
  StatsSnapshot s = base_snapshot();
  s.boundary.completed = 50;
  s.boundary.submitted = 40;
  s.boundary.max_dispatches = 9000;
  s.boundary.pending = 1;
  s.boundary.rendered_deadline = 5;
  s.boundary.dispatches = 123;
  s.dispatch_chain_enabled = 1;
  s.dispatch_links = 77;
  s.tlut_loads = 4;
  StatsLoop loop{};
  Capture first;
  stats_print_window(first.file(), s, report_of(60), &loop);
  std::string out = first.text();
  EXPECT_EQ(line_starting(out, "[Dispatch60]"),
            "[Dispatch60] enabled=1 hosts=0 calls=0 links=77 budget_stops=0 fence_stops=0");
  EXPECT_NE(line_starting(out, "[Guest budget60]").find("quota=300000 quantum=1024 completed=50 submitted=40 "),
            std::string::npos);
  EXPECT_NE(line_starting(out, "[Guest budget60]").find("max_dispatches=9000 pending=1"), std::string::npos);
  // completed is 0 here although boundary.completed is 50: this line shows dispatch_frames, which
  // the test leaves at 0.
  EXPECT_EQ(line_starting(out, "[Guest dispatch60]"), "[Guest dispatch60] dispatches=123 peak_dispatches=0 completed=0");
  EXPECT_NE(line_starting(out, "[GX image60]").find("tlut_sync=4 "), std::string::npos);

  s.boundary.completed = 110;
  s.boundary.max_dispatches = 9500;
  s.dispatch_links = 80;
  Capture second;
  stats_print_window(second.file(), s, report_of(60), &loop);
  out = second.text();
  // 110 - 50 = 60 completed, and submitted stays at 40, so its difference is 0.
  EXPECT_NE(line_starting(out, "[Guest budget60]").find("completed=60 submitted=0 "), std::string::npos);
  EXPECT_NE(line_starting(out, "[Guest budget60]").find("max_dispatches=9500 "), std::string::npos);
  EXPECT_EQ(line_starting(out, "[Guest boundary60]"), "[Guest boundary60] rendered_deadline=0");
  EXPECT_NE(line_starting(out, "[Dispatch60]").find("links=3 "), std::string::npos);
  EXPECT_NE(line_starting(out, "[GX image60]").find("tlut_sync=0 "), std::string::npos);
}

// ---- guest view ----------------------------------------------------------------

class GuestViewTest : public testing::Test {
 protected:
  // cpu.ram points into the vector's storage, so it is set after assign; anything that makes the
  // vector reallocate must set it again.
  void SetUp() override {
    cpu = CpuState{};
    cpu.ram_size = kRam;
    ram.assign(kRam, 0);
    cpu.ram = ram.data();
  }
  // Takes a guest address and stores the value big-endian, as the guest view reads it. The address
  // is not checked and must lie within the kRam bytes from GC_RAM_BASE.
  void put32(u32 address, u32 v) { store_be32(&ram[address - GC_RAM_BASE], v); }
  void put16(u32 address, u16 v) { store_be16(&ram[address - GC_RAM_BASE], v); }
  // 64 KiB, so that addresses such as 0x80020000 fall outside RAM and test the range checks.
  static constexpr u32 kRam = 0x10000;
  CpuState cpu;
  std::vector<u8> ram;
};

TEST_F(GuestViewTest, ThreadListStopsAtEightAndOutsideRam) {
  // Ten threads linked in a ring: the walk stops after eight.
  for (u32 i = 0; i < 10; ++i) {
    // The records lie 0x400 apart, more than the largest offset used (0x2FC), so they do not
    // overlap.
    const u32 t = 0x80001000u + i * 0x400;
    put16(t + 0x2C8, static_cast<u16>(i == 0 ? 2 : 1));
    put32(t + 0x2D0, 16 + i);
    // The link of the tenth thread leads back to the first. The chain has no end, and only the
    // limit of eight stops the walk.
    put32(t + 0x2FC, 0x80001000u + ((i + 1) % 10) * 0x400);
  }
  // The word at 0x800000E0 heads the active queue; the one at 0x800000DC names the default thread,
  // which is used when the queue is empty.
  put32(0x800000E0u, 0x80001000u);
  put32(0x800000DCu, 0x80020000u);
  StatsGuestView g;
  stats_read_guest(&g, &cpu, 0);
  EXPECT_EQ(g.thread_count, 8u);
  EXPECT_EQ(g.threads[0].state, 2);
  // Priorities were stored as 16 + i, so the eighth thread has 23.
  EXPECT_EQ(g.threads[7].priority, 23u);

  // No active queue: the default thread; its link leaves RAM.
  put32(0x800000E0u, 0);
  put32(0x80001000u + 0x2FC, 0x81000000u);
  stats_read_guest(&g, &cpu, 0);
  EXPECT_EQ(g.thread_count, 0u);  // 0x80020000 is past the 64 KiB of RAM
  put32(0x800000DCu, 0x80001000u);
  stats_read_guest(&g, &cpu, 0);
  // The default thread is counted first; its link to 0x81000000 lies outside RAM and ends the walk
  // there.
  EXPECT_EQ(g.thread_count, 1u);

  StatsSnapshot s = base_snapshot();
  s.guest = g;
  StatsLoop loop{};
  Capture c;
  stats_print_second(c.file(), s, &loop);
  EXPECT_NE(c.text().find("    Thread #0 [0x80001000]: state=2(RUNNING) prio=16 "), std::string::npos);
  // The alarm head at 0x800000EC is still 0, and with no alarm the line is left out.
  EXPECT_FALSE(has_line_starting(c.text(), "  [OS Alarm]"));
}

// The alarm's handler is its first word and its fire time a 64-bit value at offset 8, high word
// first: 0x1 and 0x10 make 4294967312. Against a timebase of 0x100000020 the difference is -16,
// which must print as a signed number.
TEST_F(GuestViewTest, AlarmRunBitsAndScene) {
  put32(0x800000ECu, 0x80002000u);
  put32(0x80002000u, 0x80123456u);
  put32(0x80002008u, 0x1);
  put32(0x8000200Cu, 0x00000010u);
  cpu.timebase = 0x100000020ull;  // the alarm lies 16 ticks in the past
  cpu.gpr[13] = 0x80008000u;
  // The run bits are read relative to r13: 0x80008000 - 0x63A8 = 0x80001C58, which lies inside
  // RAM.
  put32(0x80008000u - 0x63A8u, 0xA5A5A5A5u);
  // The scene is the word 8 bytes past the address given as the last argument of stats_read_guest.
  put32(0x80003008u, 4);
  StatsGuestView g;
  stats_read_guest(&g, &cpu, 0x80003000u);
  EXPECT_EQ(g.run_bits, 0xA5A5A5A5u);
  EXPECT_EQ(g.scene, 4u);
  StatsSnapshot s = base_snapshot();
  s.guest = g;
  StatsLoop loop{};
  Capture c;
  stats_print_second(c.file(), s, &loop);
  EXPECT_EQ(line_starting(c.text(), "  [OS Alarm]"),
            "  [OS Alarm] Head=0x80002000 handler=0x80123456 fire=4294967312 (diff=-16)");
  EXPECT_NE(line_starting(c.text(), "[FIFO regs]").find(" scene=4"), std::string::npos);

  // r13 below RAM: RunBits is 0 and no read is made through it.
  cpu.gpr[13] = 0x00008000u;
  stats_read_guest(&g, &cpu, 0);
  EXPECT_EQ(g.run_bits, 0u);
  // An address of 0 for the scene gives scene 0, in place of the 4 left in g by the earlier read.
  EXPECT_EQ(g.scene, 0u);
}

}  // namespace
