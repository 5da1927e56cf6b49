// korvane_run_guest [--max-dispatches N] [program.dol]
//
// Loads a DOL with the DOL loader and runs it through the dispatcher and the
// translated code linked into this program until the guest reaches its exit
// routine (GUEST_EXIT), then prints the registers and the guest result block.
// The translated code exists only for the DOL it was made from (by default
// the built-in guest program, or the DOL given to CMake as KORVANE_DOL); that
// DOL is loaded when no path is given. Exit code 0 when the exit routine was
// reached, 1 otherwise, 2 for a bad command line.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cpu/mem.h"
#include "guest/guest_addresses.h"
#include "shell/dol_loader.h"
#include "shell/run_guest/run_guest.h"

int main(int argc, char** argv) {
  const char* path = KORVANE_RUN_GUEST_DEFAULT_DOL;
  unsigned long long max_dispatches = 10000000ull;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--max-dispatches") == 0 && i + 1 < argc) {
      char* end = nullptr;
      max_dispatches = std::strtoull(argv[++i], &end, 0);
      if (!end || *end || max_dispatches == 0) {
        std::fprintf(stderr, "korvane_run_guest: bad --max-dispatches value\n");
        return 2;
      }
    } else if (argv[i][0] == '-' && argv[i][1] != 0) {
      std::fprintf(stderr, "usage: korvane_run_guest [--max-dispatches N] [program.dol]\n");
      return 2;
    } else {
      path = argv[i];
    }
  }

  static CpuState cpu;
  if (!run_guest_init(&cpu)) return 1;
  std::printf("[Run guest] Loading %s\n", path);
  if (!dol_load(path, &cpu)) {
    std::fprintf(stderr, "[Run guest] Cannot load %s\n", path);
    cpu_release(&cpu);
    return 1;
  }
  const RunGuestResult r = run_guest_until(&cpu, GUEST_EXIT, max_dispatches);
  run_guest_print_summary(stdout, cpu, r);
  std::printf("[Run guest] result block 0x%08X:", GUEST_RESULTS);
  for (u32 i = 0; i < 16; ++i) std::printf("%s%08X", i % 8 ? " " : "\n[Run guest]   ", mem_read32(&cpu, GUEST_RESULTS + 4 * i));
  std::printf("\n");
  std::fflush(stdout);
  cpu_release(&cpu);
  return r.stop == RunGuestStop::kExit ? 0 : 1;
}
