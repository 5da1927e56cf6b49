// Runs guest/fpseq.S through the translation it is linked with, one dispatch
// per slice with varying quanta, and prints the whole CPU state the
// floating-point code can touch after every dispatch: pc, budget, LR, CTR,
// CR, XER, the exception bits, MSR, FPSCR, every GPR, every FPR and every
// ps1 slot as bit patterns, and a hash of the RAM the fixture writes. Before
// each dispatch the FPSCR is applied to the host (rounding and flush modes),
// as the runtime does between slices. Builds of this program from
// translations that differ only in how they emit floating point must print
// the same lines.
//
// Without arguments it runs the fixture from its start to `done` and ends
// with the log area word by word; "fast" runs either mode with fast_float
// set. With "flow" it first runs the fixture to
// `done` silently (the operand table, HID2, GQR0 and MSR.FP are then set up),
// then enters the sequence code at every slot with fresh floating-point
// registers and an FPSCR that varies per entry, a few dispatches each.
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "cpu/cpu_state.h"
#include "cpu/fpscr.h"
#include "recompiled/recompiled.h"
#include "shared/bytes.h"

namespace {

constexpr u32 kStart = 0x80003100u;
constexpr u32 kDone = 0x80003104u;  // `done` in guest/fpseq.S
// RAM the fixture writes: the operand table with its store scratch, the key
// area and the stream.
constexpr u32 kTable = 0x100000u, kTableSize = 0x800u;
constexpr u32 kLog = 0x110000u, kLogSize = 0x4000u;
// The code entered in flow mode: `keys` (placed there) up to the limit the
// fixture checks for the end of its code.
constexpr u32 kFlowStart = 0x800037C0u, kFlowEnd = 0x80004180u;

u64 fnv(const u8* p, u32 n) {
  u64 h = 1469598103934665603ull;
  for (u32 i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
  return h;
}

// Small slices, so budget stops fall often and inside runs.
const int kQuanta[] = {5, 12, 23, 31, 3, 40, 64, 9, 100, 17, 7, 48, 3, 77, 300, 11};
constexpr u32 kQuantaCount = sizeof kQuanta / sizeof kQuanta[0];

bool dispatch(CpuState* cpu) {
  const u32 pc = cpu->pc;
  ppc_fpscr_apply(cpu);
  if (pc >= kInitRegionStart && pc < kInitRegionEnd)
    init_chunk_dispatcher(cpu);
  else if (pc >= kTextStart && pc < kTextEnd)
    guest_chunk_dispatch_table[guest_chunk_index(pc)](cpu);
  else
    return false;
  return true;
}

void print_state(const CpuState& cpu, u32 stop) {
  std::printf("%u pc=%08X budget=%" PRId64 " lr=%08X ctr=%08X cr=%08X xer=%08X exc=%u msr=%08X fpscr=%08X", stop,
              cpu.pc, cpu.budget, cpu.lr, cpu.ctr, cpu.cr, cpu.xer, cpu.exception, cpu.msr, cpu.fpscr);
  for (int r = 0; r < 32; ++r) std::printf(" r%d=%08X", r, cpu.gpr[r]);
  for (int r = 0; r < 32; ++r) std::printf(" f%d=%016" PRIX64, r, f64_bits(cpu.fpr[r]));
  for (int r = 0; r < 32; ++r) std::printf(" p%d=%016" PRIX64, r, f64_bits(cpu.ps1[r]));
  std::printf(" table=%016" PRIX64 " log=%016" PRIX64 "\n", fnv(cpu.ram + kTable, kTableSize),
              fnv(cpu.ram + kLog, kLogSize));
}

// From the start to `done`; false when it did not get there.
bool run_to_done(CpuState& cpu, bool print, u32* stops_out) {
  cpu.pc = kStart;
  u32 stops = 0;
  while (cpu.pc != kDone && stops < 100000 && !cpu.exception) {
    cpu.budget = kQuanta[stops % kQuantaCount] - 256;
    if (!dispatch(&cpu)) break;
    if (print) print_state(cpu, stops);
    ++stops;
  }
  *stops_out = stops;
  return cpu.pc == kDone;
}

int run_main(CpuState& cpu) {
  u32 stops = 0;
  run_to_done(cpu, true, &stops);
  std::printf("end pc=%08X stops=%u exc=%u\n", cpu.pc, stops, cpu.exception);
  for (u32 off = 0; off < kLogSize; off += 4)
    std::printf("log %08X %08X\n", 0x80000000u | (kLog + off), load_be32(cpu.ram + kLog + off));
  return 0;
}

// Operand patterns for the fresh registers of flow entries: normals, zeros,
// denormals, infinities, NaNs, values that are no single.
const u64 kPatterns[] = {
    0x3FF0000000000000ull, 0x3E78000000000000ull, 0x3FF8000000000000ull, 0x0000000000000000ull,
    0x8000000000000000ull, 0x36A0000000000000ull, 0x3B90000000000000ull, 0x47EFFFFFE0000000ull,
    0x7FF0000000000000ull, 0xFFF0000000000000ull, 0x7FF8000000000000ull, 0x7FF0000020000000ull,
    0x3FD5555560000000ull, 0x3FB999999999999Aull, 0xC00C000000000000ull, 0x3FF0000000000001ull,
};

int run_flow(CpuState& cpu) {
  u32 stops = 0;
  if (!run_to_done(cpu, false, &stops)) {
    std::printf("setup did not reach done: pc=%08X exc=%u\n", cpu.pc, cpu.exception);
    return 1;
  }
  const u32 msr = cpu.msr;
  u32 n = 0;
  for (u32 a = kFlowStart; a < kFlowEnd; a += 4, ++n) {
    for (int i = 0; i < 32; ++i) cpu.gpr[i] = 0x01010101u * static_cast<u32>(i) + n;
    // The fixture's base registers stay valid, so loads and stores land in
    // its areas; the stream of flow entries starts past the main one.
    cpu.gpr[4] = 4 + 4 * (n % 2);
    cpu.gpr[27] = 0x80100010u;
    cpu.gpr[29] = 0x80113000u;
    cpu.gpr[30] = 0x80110000u;
    cpu.gpr[31] = 0x80100000u;
    for (u32 i = 0; i < 32; ++i) {
      cpu.fpr[i] = bits_f64(kPatterns[(i + n) % 16]);
      cpu.ps1[i] = bits_f64(kPatterns[(i * 3 + n) % 16]);
    }
    // Round mode, NI, VE and ZE vary; every other entry starts with XX and
    // FX already set.
    u32 f = n % 4;
    if (n % 5 == 0) f |= FPSCR_NI;
    if (n % 3 == 1) f |= FPSCR_VE;
    if (n % 7 == 2) f |= FPSCR_ZE;
    if (n % 2) f |= FPSCR_FX | FPSCR_XX;
    cpu.fpscr = f;
    cpu.ctr = 2 + (n % 3);
    cpu.lr = kDone;
    cpu.cr = 0x20000000u;
    cpu.xer = 0;
    cpu.exception = 0;
    // Every eleventh entry with floating point disabled: the first
    // floating-point instruction raises its exception.
    cpu.msr = n % 11 == 3 ? msr & ~MSR_FP : msr;
    cpu.pc = a;
    std::printf("entry %08X\n", a);
    for (u32 stop = 0; stop < 6 && !cpu.exception && cpu.pc != kDone; ++stop) {
      cpu.budget = kQuanta[(n + stop) % kQuantaCount] - 256 - static_cast<int>(n % 5) * 5;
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
  bool flow = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "flow") == 0) flow = true;
    if (std::strcmp(argv[i], "fast") == 0) fast_float.store(1, std::memory_order_relaxed);
  }
  const int rc = flow ? run_flow(cpu) : run_main(cpu);
  cpu_release(&cpu);
  return rc;
}
