/*
 * Sets up and tears down a CPU record's guest RAM, with a one-shot flag that lets a test force the
 * allocation failure path.
 */
#include "cpu/cpu_state.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

static bool g_fail_next_allocation = false;

void cpu_test_fail_next_allocation(bool fail) { g_fail_next_allocation = fail; }

bool cpu_init(CpuState* cpu) {
  // RAM pointers already in the record are lost here, so release a live record before initializing
  // it again.
  std::memset(cpu, 0, sizeof *cpu);
  cpu->ram_size = GC_RAM_SIZE;
  u8* ram = nullptr;
  if (g_fail_next_allocation) {
    g_fail_next_allocation = false;
  } else {
    ram = static_cast<u8*>(std::calloc(cpu->ram_size, 1));
  }
  if (!ram) {
    std::fprintf(stderr, "error: failed to allocate %u bytes for RAM\n", cpu->ram_size);
    return false;
  }
  cpu->ram = ram;
  return true;
}

void cpu_release(CpuState* cpu) {
  if (cpu->ram) {
    std::free(cpu->ram);
    cpu->ram = nullptr;
  }
  if (cpu->ram2) {
    std::free(cpu->ram2);
    cpu->ram2 = nullptr;
    cpu->ram2_size = 0;
  }
}
