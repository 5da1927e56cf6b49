// Runs a fixture (KORVANE_TRACE_ELF: guest/switches.S, guest/ctrcalls_c.c)
// through the translation it is linked with, in framed jobs at the quantum
// given on the command line with the dispatch chain's links granted, and
// prints a line at every runner iteration, at every device read and at the
// end of every job: the guest's state, the time base, and (between
// dispatches, where they are read) the runner's dispatch iterations and the
// chain statistics. Builds from translations with a transfer made in place
// as a link and without (switches through tables, calls through CTR) must
// print the same lines.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "cpu/cpu_state.h"
#include "cpu/dispatch.h"
#include "cpu/frame_links.h"
#include "cpu/frame_runner.h"
#include "cpu/host_thread.h"
#include "cpu/runtime_switches.h"
#include "tests/frame/frame_doubles.h"
#include "tools/dolwrite/dolwrite.h"

namespace {

CpuState* g_cpu = nullptr;
GuestFrameJob* g_job = nullptr;
u64 g_claimed = 0;  // calls the replacement below took
constexpr u32 kReplacedRead = 0x802B92B0u;  // the .replaced section of guest/links.ld

u64 fnv(const u8* p, u32 n) {
  u64 h = 1469598103934665603ull;
  for (u32 i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
  return h;
}

void print_state(const char* tag) {
  const CpuState& c = *g_cpu;
  std::printf("%s pc=%08X tb=%" PRIu64 " budget=%" PRId64 " lr=%08X ctr=%08X cr=%08X msr=%08X gprs=%016" PRIX64, tag,
              c.pc, c.timebase, c.budget, c.lr, c.ctr, c.cr, c.msr, fnv(reinterpret_cast<const u8*>(c.gpr), sizeof c.gpr));
}

// Between dispatches: the state with the counters.
void print_iteration(const char* tag) {
  print_state(tag);
  const GuestFrameBoundary& b = *g_job->boundary;
  std::printf(" dispatches=%" PRIu64 " slices=%" PRIu64 " frame=%" PRIu64 " fraction=%u", g_job->dispatch_count,
              g_job->slice_count, b.frame_dispatches, b.timebase_fraction);
  std::printf(" calls=%" PRIu64 " links=%" PRIu64 " budget_stops=%" PRIu64 " fence_stops=%" PRIu64 "\n",
              dispatch_stats.calls.load(), dispatch_stats.links.load(), dispatch_stats.budget_stops.load(),
              dispatch_stats.fence_stops.load());
}

// A device register read sets the fence, as the device router does, and
// stands for a copy to the external frame buffer, so that frames end.
u64 device_read(CpuState*, u32 address, u8) {
  dispatch_set_fence();
  ++gx_xfb_copy_count;
  print_state("read");
  std::printf("\n");
  return address & 0xFFu;
}

}  // namespace

// The replacement table takes the replaced disc read's address, where a
// fixture may put a comparator (guest/ctrcalls_c.c): it compares r3 with r4
// and returns to LR, so a link into it in place would run the guest's code
// instead and change the state.
bool natrun_dispatch_replacement(CpuState* cpu, u32 pc) {
  if (pc != kReplacedRead) return false;
  const u32 a = cpu->gpr[3], b = cpu->gpr[4];
  cpu->gpr[3] = a < b ? 0xFFFFFFFFu : a > b;
  cpu->pc = cpu->lr;
  ++g_claimed;
  return true;
}

int main(int argc, char** argv) {
  const u32 quantum = argc > 1 ? static_cast<u32>(std::strtoul(argv[1], nullptr, 10)) : 1024;
  std::vector<u8> file;
  DolImage image;
  char err[256];
  if (!dolwrite_read_file(KORVANE_TRACE_ELF, &file) ||
      !dolwrite_read_elf(file.data(), file.size(), &image, err, sizeof err))
    return 1;
  CpuState cpu;
  if (!cpu_init(&cpu)) return 1;
  dispatch_test_reset();
  host_thread_state_reset();
  frame_doubles_reset();
  frame_runner_test_reset();
  runtime_switches_test_reset();
  platform_set_quantum(quantum);
  for (const DolImageSection& s : image.sections)
    std::copy(s.bytes.begin(), s.bytes.end(), cpu.ram + (s.address - GC_RAM_BASE));
  cpu.pc = image.entry;
  cpu.msr = MSR_EE | MSR_FP;
  cpu.mmio_read_fn = device_read;
  GuestFrameJob job{};
  GuestFrameBoundary boundary{};
  g_cpu = &cpu;
  g_job = &job;
  g_world.on_deliver = [](CpuState*) { print_iteration("iteration"); };
  frame_run_jobs(&cpu, &job, &boundary, 4, [&] {
    print_iteration("job");
    std::printf("end ram=%016" PRIX64 " completed=%" PRIu64 " claimed=%" PRIu64 "\n", fnv(cpu.ram, cpu.ram_size),
                boundary.completed, g_claimed);
  });
  cpu_release(&cpu);
  return 0;
}
