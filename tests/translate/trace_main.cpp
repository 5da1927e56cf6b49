// Runs a fixture through the translation it is linked with, one dispatch per
// slice with varying quanta, and prints the CPU state after every dispatch.
// Builds of this program from translations that differ only in their
// optimisations (loop functions, region bodies) must print the same lines.
//
// Without arguments it runs guest/loops.S (or guest/loopver.S, or
// guest/calls.S) from its start to `done` and ends with a hash of RAM.
// With "flow" it enters guest/flow.S at every slot of its code, a few
// dispatches each, so every entry into the middle of a window or region and
// every exit is compared.
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "cpu/cpu_state.h"
#include "recompiled/recompiled.h"
#include "shared/bytes.h"

namespace {

constexpr u32 kDone = 0x80003130u;  // `done` in guest/loops.S and guest/calls.S

u64 fnv(const u8* p, u32 n) {
  u64 h = 1469598103934665603ull;
  for (u32 i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
  return h;
}

const int kQuanta[] = {64, 100, 300, 1024, 77, 4096, 256, 129, 65, 700};

// One dispatch through the chunk dispatcher that owns cpu.pc; false when
// cpu.pc has no translated code.
bool dispatch(CpuState* cpu) {
  const u32 pc = cpu->pc;
  if (pc >= kInitRegionStart && pc < kInitRegionEnd)
    init_chunk_dispatcher(cpu);
  else if (pc >= kTextStart && pc < kTextEnd)
    guest_chunk_dispatch_table[guest_chunk_index(pc)](cpu);
  else
    return false;
  return true;
}

// Reads outside RAM (the counted-loop fixture's scans one pass past either
// end of RAM) see a value made of their address, width and cpu.pc, so that
// the slow path's address and the instruction it names show in the sums,
// and leave a machine check pending, as a bus error would: the stop that
// ends the dispatch shows it (and the run goes on without it).
u64 outside_read(CpuState* cpu, u32 address, u8 size) {
  cpu->exception |= EXC_MACHINE_CHECK;
  return (address * 2654435761u) ^ size ^ (cpu->pc << 8);
}

void print_state(const CpuState& cpu, u32 stop) {
  std::printf("%u pc=%08X budget=%" PRId64 " lr=%08X ctr=%08X cr=%08X xer=%08X exc=%u msr=%08X fpscr=%08X", stop,
              cpu.pc, cpu.budget, cpu.lr, cpu.ctr, cpu.cr, cpu.xer, cpu.exception, cpu.msr, cpu.fpscr);
  for (int r = 0; r < 32; ++r) std::printf(" %08X", cpu.gpr[r]);
  for (int r = 1; r < 4; ++r) std::printf(" f%d=%016" PRIX64, r, f64_bits(cpu.fpr[r]));
  std::printf(" mem=%016" PRIX64 "\n", fnv(cpu.ram + 0x100000, 0x20000));
}

int run_loops(CpuState& cpu) {
  cpu.pc = 0x80003100u;
  cpu.mmio_read_fn = outside_read;
  u32 stops = 0;
  while (cpu.pc != kDone && stops < 200000 && !cpu.exception) {
    cpu.budget = kQuanta[stops % 10] - 256;
    if (!dispatch(&cpu)) break;
    print_state(cpu, stops);
    cpu.exception &= ~EXC_MACHINE_CHECK;
    ++stops;
  }
  std::printf("end pc=%08X stops=%u ram=%016" PRIX64 "\n", cpu.pc, stops, fnv(cpu.ram, cpu.ram_size));
  return 0;
}

// Every slot of the fixture's code ranges as an entry point, with a fresh
// register file each time and a few dispatches.
int run_flow(CpuState& cpu) {
  const struct {
    u32 start, end;
  } ranges[] = {{0x80003100u, 0x800034C0u}, {0x800034C0u, 0x80003700u}, {0x80007500u, 0x80007600u},
                {0x802E1300u, 0x802E1340u}};
  u32 n = 0;
  for (const auto& r : ranges)
    for (u32 a = r.start; a < r.end; a += 4, ++n) {
      for (int i = 0; i < 32; ++i) cpu.gpr[i] = 0x01010101u * static_cast<u32>(i) + n;
      cpu.ctr = 2 + (n % 3);
      cpu.lr = 0x8000311Cu;
      cpu.cr = 0x20000000u;
      cpu.xer = 0;
      cpu.exception = 0;
      cpu.pc = a;
      std::printf("entry %08X\n", a);
      for (u32 stop = 0; stop < 12 && !cpu.exception; ++stop) {
        cpu.budget = kQuanta[(n + stop) % 10] - 256 - static_cast<int>(n % 7) * 40;
        if (!dispatch(&cpu)) break;
        print_state(cpu, stop);
      }
    }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  CpuState cpu;
  if (!cpu_init(&cpu)) return 1;
  const int rc = argc > 1 && std::strcmp(argv[1], "flow") == 0 ? run_flow(cpu) : run_loops(cpu);
  cpu_release(&cpu);
  return rc;
}
