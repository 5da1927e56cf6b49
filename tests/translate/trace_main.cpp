// Runs guest/loops.S through the translation it is linked with, one
// dispatch per slice with varying quanta, and prints the CPU state after
// every dispatch and a hash of the data at the end. Two builds of this
// program (with and without loop functions) must print the same lines.
#include <cinttypes>
#include <cstdio>

#include "cpu/cpu_state.h"
#include "recompiled/recompiled.h"

namespace {

constexpr u32 kDone = 0x8000311Cu;  // `done` in guest/loops.S

u64 fnv(const u8* p, u32 n) {
  u64 h = 1469598103934665603ull;
  for (u32 i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
  return h;
}

}  // namespace

int main() {
  CpuState cpu;
  if (!cpu_init(&cpu)) return 1;
  cpu.pc = 0x80003100u;
  const int quanta[] = {64, 100, 300, 1024, 77, 4096, 256, 129, 65, 700};
  u32 stops = 0;
  while (cpu.pc != kDone && stops < 200000 && !cpu.exception) {
    cpu.budget = quanta[stops % 10] - 256;
    const u32 pc = cpu.pc;
    if (pc >= kInitRegionStart && pc < kInitRegionEnd)
      init_chunk_dispatcher(&cpu);
    else if (pc >= kTextStart && pc < kTextEnd)
      guest_chunk_dispatch_table[guest_chunk_index(pc)](&cpu);
    else
      break;
    std::printf("%u pc=%08X budget=%" PRId64 " lr=%08X ctr=%08X cr=%08X xer=%08X exc=%u", stops, cpu.pc, cpu.budget,
                cpu.lr, cpu.ctr, cpu.cr, cpu.xer, cpu.exception);
    for (int r = 0; r < 32; ++r) std::printf(" %08X", cpu.gpr[r]);
    std::printf(" mem=%016" PRIX64 "\n", fnv(cpu.ram + 0x100000, 0x20000));
    ++stops;
  }
  std::printf("end pc=%08X stops=%u ram=%016" PRIX64 "\n", cpu.pc, stops, fnv(cpu.ram, cpu.ram_size));
  cpu_release(&cpu);
  return 0;
}
