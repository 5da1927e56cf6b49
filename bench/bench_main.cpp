// CPU benchmark: each workload runs three ways on the same input in one run,
//   native      the workload C compiled for the host (-O2),
//   translated  the guest build of the same C through the translated code,
//               as the frame runner runs it (framed jobs of 300,000
//               dispatch iterations with the dispatch chain, budget charged),
//   qemu        the guest ELF under qemu-ppc user mode,
// and prints medians over several runs with the ratios translated/native and
// qemu/translated. The checksums of the three legs must agree.
//
//   korvane_bench [--runs N] [--qemu-runs N] [--only NAME] [--fast-float]
//   korvane_bench --interleaved [--rounds N] [--only NAME] [--fast-float]
//   korvane_bench --measure native|scalar|translated --only NAME [--times N] [--fast-float]
//   korvane_bench --list
//
// --interleaved runs the legs one after another in every round (native,
// scalar native, translated, qemu) and reports the median and range of the
// per-round ratios, which the load of a shared machine disturbs far less
// than the separate medians. The scalar native leg is the same C built
// without the vectoriser.
//
// --measure runs one leg of one workload N times (default 1) and prints its
// checksum and counters, nothing else: the run for a host-instruction count
// under valgrind (bench/instructions.py), which collects only inside
// bench_measured_run, so loading the guest, reading the ELF and start-up stay
// out of the figures.
//
// --fast-float sets the runtime's fast floating-point switch (plain host
// arithmetic for the scalar single-precision templates, no FPSCR
// bookkeeping), which the tuning file can turn on; the default is the exact
// path.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/workloads/workloads.h"
#include "cpu/cpu_state.h"
#include "cpu/dispatch.h"
#include "cpu/fpscr.h"
#include "cpu/frame_records.h"
#include "cpu/frame_runner.h"
#include "recompiled/recompiled.h"
#include "shared/bytes.h"
#include "tools/dolwrite/dolwrite.h"

namespace {

constexpr u32 kDoneAddress = 0x80003180u;   // bench_done in bench/guest/start.S
constexpr u32 kArgStack = 0x81700000u;      // where the harness puts argc
constexpr u64 kMaxFrames = 100000;          // about 28 minutes of guest time

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

DolImage g_image;

// Fresh guest state: sections loaded, BSS cleared, argc = 1 + index at r1.
bool load_guest(CpuState* cpu, unsigned index) {
  std::memset(cpu->ram, 0, cpu->ram_size);
  for (const DolImageSection& s : g_image.sections) {
    const u64 off = static_cast<u64>(s.address) - GC_RAM_BASE;
    if (s.address < GC_RAM_BASE || s.bytes.size() > cpu->ram_size || off > cpu->ram_size - s.bytes.size())
      return false;
    std::memcpy(cpu->ram + off, s.bytes.data(), s.bytes.size());
  }
  std::memset(cpu->gpr, 0, sizeof cpu->gpr);
  cpu->gpr[1] = kArgStack;
  store_be32(cpu->ram + (kArgStack - GC_RAM_BASE), 1 + index);
  cpu->msr = MSR_FP | MSR_EE;  // interrupts enabled, as in the main scene: the chain grants only then
  cpu->fpscr = 0;
  cpu->exception = 0;
  cpu->timebase = 0;
  cpu->pc = g_image.entry;
  return true;
}

struct TranslatedRun {
  double seconds;
  u32 checksum;
  u64 frames;
  u64 dispatches;
  bool ok;
};

// Runs the loaded guest to its end, one framed job per guest frame.
TranslatedRun run_translated_loaded(CpuState* cpu) {
  TranslatedRun r{};
  GuestFrameJob job{};
  job.cpu = cpu;
  job.counter_frequency = 1000000000;
  job.profile_seed = 1;
  job.on_worker = 1;  // no window events to pump here
  GuestFrameBoundary boundary{};
  const Clock::time_point t0 = Clock::now();
  while (cpu->pc != kDoneAddress && r.frames < kMaxFrames) {
    // One guest frame per job, as the main loop starts them in the main scene.
    boundary.start_timebase = cpu->timebase;
    boundary.deadline = cpu->timebase + 675000;
    boundary.frame_dispatches = 0;
    boundary.timebase_fraction = 0;
    boundary.pending = 1;
    boundary.finished = 0;
    boundary.deadline_ticked = 0;
    job.boundary = &boundary;
    frame_worker_cancel.store(0, std::memory_order_relaxed);
    cpu_frame_run(&job);
    ++r.frames;
  }
  r.seconds = seconds_since(t0);
  r.dispatches = job.dispatch_count;
  r.ok = cpu->pc == kDoneAddress;
  // The start-up code leaves r4 at bench_result (the write system call's buffer).
  const u32 at = cpu->gpr[4] - GC_RAM_BASE;
  r.checksum = r.ok && at <= cpu->ram_size - 4 ? load_be32(cpu->ram + at) : 0;
  return r;
}

TranslatedRun run_translated(CpuState* cpu, unsigned index) {
  if (!load_guest(cpu, index)) return TranslatedRun{};
  return run_translated_loaded(cpu);
}

struct QemuRun {
  double seconds;
  u32 checksum;
  bool ok;
};

QemuRun run_qemu(const char* qemu, const char* elf, unsigned index) {
  std::string cmd = std::string("'") + qemu + "' -cpu 750 '" + elf + "'";
  for (unsigned i = 0; i < index; ++i) cmd += " x";
  QemuRun r{};
  const Clock::time_point t0 = Clock::now();
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return r;
  u8 out[4];
  const size_t n = std::fread(out, 1, 4, p);
  const int status = pclose(p);
  r.seconds = seconds_since(t0);
  r.ok = n == 4 && status == 0;
  r.checksum = load_be32(out);
  return r;
}

}  // namespace

// One measured run of one leg: the only code a count collects (callgrind's
// --toggle-collect names this function), so it stays out of line and keeps
// its name.
enum class Leg { native, scalar, translated };
extern "C" [[gnu::noinline]] u32 bench_measured_run(Leg leg, unsigned index, CpuState* cpu, TranslatedRun* r) {
  switch (leg) {
    case Leg::native: return bench_workload(index);
    case Leg::scalar: return bench_workload_scalar(index);
    case Leg::translated: *r = run_translated_loaded(cpu); return r->checksum;
  }
  return 0;
}

// The benchmark stands in for the console devices that the frame runner ticks
// between slices: none of them has work, and the completion of the guest (it
// spins at bench_done) cancels the job at the runner's next check.
int frame_phase_enter(int) { return 7; }
void frame_phase_restore(int) {}
void dvd_vfs_complete_reads(CpuState*) {}
void deliver_external_interrupt(CpuState* cpu) {
  if (cpu->pc == kDoneAddress) frame_worker_cancel.store(1, std::memory_order_relaxed);
}
void hle_callbacks_dispatch(CpuState*) {}
void ai_stream_audio(CpuState*) {}
u64 video_next_event(CpuState*, u64 limit) { return limit; }
void lua_error_trace(CpuState*) {}
u32 dvd_vfs_pending_reads() { return 0; }
u32 hle_callbacks_queued() { return 0; }
bool hle_callback_in_progress() { return false; }
u32 pi_mask = 0;
u32 pi_cause = 0;
void gx_pipe_drain(CpuState*) {}
u64 gx_xfb_copy_count = 0;
bool natrun_dispatch_replacement(CpuState*, u32) { return false; }
void os_fpu_context_save(CpuState*, u32) {}
void os_fpu_context_load(CpuState*, u32) {}

namespace {

struct Spread {
  double median, low, high;
};
Spread spread(const std::vector<double>& v) {
  return {median(v), *std::min_element(v.begin(), v.end()), *std::max_element(v.begin(), v.end())};
}

// Interleaved rounds: every leg once per round, ratios per round.
bool run_interleaved(CpuState* cpu, int rounds, const char* only) {
  std::printf("%-11s %-22s %-22s %-22s  (median [range] of %d per-round ratios)\n", "workload", "translated/native",
              "translated/scalar", "qemu/translated", rounds);
  bool all_ok = true;
  for (unsigned w = 0; w < BENCH_WORKLOAD_COUNT; ++w) {
    if (only && std::strcmp(only, bench_workload_name(w)) != 0) continue;
    std::vector<double> tn, ts, qt, nat, tr, qe, sc;
    bool ok = true;
    for (int i = 0; i < rounds; ++i) {
      Clock::time_point t0 = Clock::now();
      const u32 sum_native = bench_workload(w);
      const double n = seconds_since(t0);
      t0 = Clock::now();
      const u32 sum_scalar = bench_workload_scalar(w);
      const double s = seconds_since(t0);
      const TranslatedRun r = run_translated(cpu, w);
      const QemuRun q = run_qemu(KORVANE_QEMU_PPC, KORVANE_BENCH_GUEST_ELF, w);
      ok = ok && r.ok && q.ok && sum_native == r.checksum && sum_scalar == r.checksum && q.checksum == r.checksum;
      nat.push_back(n);
      sc.push_back(s);
      tr.push_back(r.seconds);
      qe.push_back(q.seconds);
      tn.push_back(r.seconds / n);
      ts.push_back(r.seconds / s);
      qt.push_back(q.seconds / r.seconds);
    }
    const Spread a = spread(tn), b = spread(ts), c = spread(qt);
    std::printf("%-11s %6.2f [%5.2f-%6.2f] %6.2f [%5.2f-%6.2f] %6.2f [%5.2f-%6.2f]%s\n", bench_workload_name(w), a.median,
                a.low, a.high, b.median, b.low, b.high, c.median, c.low, c.high, ok ? "" : "  MISMATCH");
    std::printf("            medians: native %.4f s, scalar native %.4f s, translated %.4f s, qemu %.4f s\n",
                median(nat), median(sc), median(tr), median(qe));
    all_ok = all_ok && ok;
  }
  return all_ok;
}

// --measure: one leg of one workload, times runs, then its checksum and (for
// the translated leg) the dispatch counters of the last run.
bool run_measured(CpuState* cpu, const char* leg_name, const char* only, int times) {
  Leg leg;
  if (!std::strcmp(leg_name, "native")) leg = Leg::native;
  else if (!std::strcmp(leg_name, "scalar")) leg = Leg::scalar;
  else if (!std::strcmp(leg_name, "translated")) leg = Leg::translated;
  else {
    std::fprintf(stderr, "korvane_bench: --measure takes native, scalar or translated\n");
    return false;
  }
  unsigned index = BENCH_WORKLOAD_COUNT;
  for (unsigned w = 0; w < BENCH_WORKLOAD_COUNT; ++w)
    if (only && !std::strcmp(only, bench_workload_name(w))) index = w;
  if (index == BENCH_WORKLOAD_COUNT) {
    std::fprintf(stderr, "korvane_bench: --measure needs --only with a workload name\n");
    return false;
  }
  u32 sum = 0;
  TranslatedRun r{};
  u64 links = 0;
  for (int i = 0; i < times; ++i) {
    if (leg == Leg::translated && !load_guest(cpu, index)) return false;
    const u64 links_before = dispatch_stats.links.load(std::memory_order_relaxed);
    sum = bench_measured_run(leg, index, cpu, &r);
    links = dispatch_stats.links.load(std::memory_order_relaxed) - links_before;
    if (leg == Leg::translated && !r.ok) return false;
  }
  std::printf("workload=%s leg=%s times=%d checksum=%08X", only, leg_name, times, sum);
  if (leg == Leg::translated)
    std::printf(" frames=%llu dispatch_iterations=%llu links=%llu", static_cast<unsigned long long>(r.frames),
                static_cast<unsigned long long>(r.dispatches), static_cast<unsigned long long>(links));
  std::printf("\n");
  return true;
}

constexpr const char* kUsage =
    "usage: korvane_bench [--runs N] [--qemu-runs N] [--only NAME] [--fast-float]\n"
    "       korvane_bench --interleaved [--rounds N] [--only NAME] [--fast-float]\n"
    "       korvane_bench --measure native|scalar|translated --only NAME [--times N] [--fast-float]\n"
    "       korvane_bench --list\n";

}  // namespace

int main(int argc, char** argv) {
  int runs = 5, qemu_runs = 3, rounds = 7, times = 1;
  bool interleaved = false;
  const char* only = nullptr;
  const char* measure = nullptr;
  // Every argument is one of the options above; a word that is none of them
  // (a typo, --help) is refused with the usage rather than run past.
  for (int i = 1; i < argc; ++i) {
    const char* const a = argv[i];
    const char* const value = i + 1 < argc ? argv[i + 1] : nullptr;
    int* count = !std::strcmp(a, "--runs")        ? &runs
                 : !std::strcmp(a, "--qemu-runs") ? &qemu_runs
                 : !std::strcmp(a, "--rounds")    ? &rounds
                 : !std::strcmp(a, "--times")     ? &times
                                                  : nullptr;
    const char** text = !std::strcmp(a, "--only") ? &only : !std::strcmp(a, "--measure") ? &measure : nullptr;
    if ((count || text) && !value) {
      std::fprintf(stderr, "korvane_bench: %s needs a value\n%s", a, kUsage);
      return 2;
    }
    if (count) {
      *count = std::max(1, std::atoi(value));
      ++i;
    } else if (text) {
      *text = value;
      ++i;
    } else if (!std::strcmp(a, "--list")) {
      for (unsigned w = 0; w < BENCH_WORKLOAD_COUNT; ++w) std::printf("%s\n", bench_workload_name(w));
      return 0;
    } else if (!std::strcmp(a, "--fast-float")) {
      fast_float.store(1, std::memory_order_relaxed);
    } else if (!std::strcmp(a, "--interleaved")) {
      interleaved = true;
    } else {
      const bool help = !std::strcmp(a, "--help") || !std::strcmp(a, "-h");
      if (!help) std::fprintf(stderr, "korvane_bench: unknown argument '%s'\n", a);
      std::fputs(kUsage, help ? stdout : stderr);
      return help ? 0 : 2;
    }
  }
  // --only takes one name: one that names no workload (a list, a typo)
  // would otherwise run nothing and print an empty table.
  if (only) {
    bool known = false;
    for (unsigned w = 0; w < BENCH_WORKLOAD_COUNT; ++w) known = known || !std::strcmp(only, bench_workload_name(w));
    if (!known) {
      std::fprintf(stderr, "korvane_bench: no workload named '%s' (--only takes one name; --list names them)\n", only);
      return 2;
    }
  }
  std::vector<u8> file;
  char err[256];
  if (!dolwrite_read_file(KORVANE_BENCH_GUEST_ELF, &file) ||
      !dolwrite_read_elf(file.data(), file.size(), &g_image, err, sizeof err)) {
    std::fprintf(stderr, "korvane_bench: cannot read %s\n", KORVANE_BENCH_GUEST_ELF);
    return 1;
  }
  static CpuState cpu;
  if (!guest_code_runs_here() || !cpu_init(&cpu)) return 1;
  dispatch_test_reset();
  if (measure) {
    const bool ok = run_measured(&cpu, measure, only, times);
    std::fflush(stdout);
    cpu_release(&cpu);
    return ok ? 0 : 1;
  }
  if (interleaved) {
    const bool ok = run_interleaved(&cpu, rounds, only);
    std::fflush(stdout);
    cpu_release(&cpu);
    return ok ? 0 : 1;
  }

  std::printf("%-11s %10s %10s %10s %9s %9s  %s\n", "workload", "native_s", "transl_s", "qemu_s", "tr/nat", "qemu/tr",
              "targets (tr/nat <= 3, qemu/tr >= 3)");
  bool all_ok = true;
  for (unsigned w = 0; w < BENCH_WORKLOAD_COUNT; ++w) {
    if (only && std::strcmp(only, bench_workload_name(w)) != 0) continue;
    std::vector<double> nat, tr, qe;
    u32 sum_native = 0, sum_tr = 0, sum_qemu = 0;
    bool ok = true;
    u64 frames = 0, dispatches = 0;
    for (int i = 0; i < runs; ++i) {
      const Clock::time_point t0 = Clock::now();
      sum_native = bench_workload(w);
      nat.push_back(seconds_since(t0));
    }
    for (int i = 0; i < runs; ++i) {
      const TranslatedRun r = run_translated(&cpu, w);
      ok = ok && r.ok;
      sum_tr = r.checksum;
      frames = r.frames;
      dispatches = r.dispatches;
      tr.push_back(r.seconds);
    }
    for (int i = 0; i < qemu_runs; ++i) {
      const QemuRun r = run_qemu(KORVANE_QEMU_PPC, KORVANE_BENCH_GUEST_ELF, w);
      ok = ok && r.ok;
      sum_qemu = r.checksum;
      qe.push_back(r.seconds);
    }
    const double mn = median(nat), mt = median(tr), mq = median(qe);
    const bool met = mt <= 3.0 * mn && mq >= 3.0 * mt;
    std::printf("%-11s %10.4f %10.4f %10.4f %9.2f %9.2f  %s\n", bench_workload_name(w), mn, mt, mq, mt / mn, mq / mt,
                met ? "met" : "NOT met");
    std::printf("            frames=%llu dispatch_iterations=%llu checksums native=%08X translated=%08X qemu=%08X%s\n",
                static_cast<unsigned long long>(frames), static_cast<unsigned long long>(dispatches), sum_native,
                sum_tr, sum_qemu, ok && sum_native == sum_tr && sum_tr == sum_qemu ? "" : "  MISMATCH");
    if (!ok || sum_native != sum_tr || sum_tr != sum_qemu) all_ok = false;
  }
  std::fflush(stdout);
  cpu_release(&cpu);
  return all_ok ? 0 : 1;
}
