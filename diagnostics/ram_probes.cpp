// "--lua-probe" and "--guest-call": translated guest routines run offline on
// a saved image of guest RAM. No window, no disc, no devices: the record is
// bare, the dump is read into its RAM and the dispatcher is stepped until the
// routine returns to kProbeSentinel or a step limit ends it.
#include "diagnostics/ram_probes.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cpu/chain_credit.h"
#include "cpu/dispatch.h"
#include "cpu/exceptions.h"
#include "cpu/fallback.h"
#include "cpu/host_thread.h"
#include "cpu/locked_cache.h"
#include "cpu/mem.h"
#include "cpu/spr.h"
#include "devices/replacement_table.h"
#include "shared/bytes.h"
#include "shared/file_utf8.h"
#include "shell/main_links.h"

namespace {

constexpr u32 kStackPointer = 0x817F0000u;
constexpr u32 kSmallDataBase = 0x803C6020u;
constexpr u32 kMsr = 0x2032u;
constexpr u32 kInterpreterAnchor = 0x803BF6E0u;  // word(word(word(anchor) + 16) + 48) = state
constexpr u32 kGameR2Word = 0x803B3058u;
constexpr u32 kBiasWord = 0x8030E690u;
constexpr u32 kStackWord = 0x817EFFF8u;
constexpr u32 kLookupRoutine = 0x8026C678u;
constexpr u32 kInterpreterBack = 26944;  // r13 - this = kInterpreterAnchor
constexpr u32 kCallStopPc = 0x80296A50u;
constexpr u32 kProbeSteps = 10000;
constexpr u32 kCallSteps = 1000000;
constexpr u32 kCurrentContextWord = 0x800000D4u;
constexpr const char* kRamOut = "build_test/probe_ram.bin";
constexpr u32 kRefs[6] = {0, 12, 1355, 1356, 1357, 45156};
// HID2 as the game's start-up leaves it: quantized loads and stores, paired
// singles and the locked cache enabled.
constexpr u32 kHid2 = HID2_LSQE | HID2_PSE | HID2_LCE;
constexpr u32 kIoWarnLines = 16;

// The record and its RAM for one run; the RAM is freed on every path out.
struct ProbeRun {
  CpuState cpu;
  ~ProbeRun() { std::free(cpu.ram); }
};

// Zeroed record, 24 MiB of zeroed RAM, the dump's first 24 MiB read into it.
// The allocation failure is the only failure that prints.
bool load_dump(ProbeRun* run, const char* path) {
  std::memset(&run->cpu, 0, sizeof run->cpu);
  run->cpu.ram = static_cast<u8*>(std::calloc(GC_RAM_SIZE, 1));
  if (run->cpu.ram == nullptr) {
    std::fprintf(stderr, "error: failed to allocate %u bytes for RAM\n", GC_RAM_SIZE);
    return false;
  }
  run->cpu.ram_size = GC_RAM_SIZE;
  std::FILE* f = fopen_utf8(path, "rb");
  if (f == nullptr) return false;
  const size_t got = std::fread(run->cpu.ram, 1, GC_RAM_SIZE, f);
  std::fclose(f);
  return got == GC_RAM_SIZE;
}

// The devices do not run in "--guest-call": device accesses read 0 and
// stores are dropped (a store into the write-gather pipe must not reach a GX
// pipe that was never initialised), with a warning for the first few.
u32 g_io_warnings = 0;
void io_warning(const char* what, u32 address, u8 size) {
  if (g_io_warnings >= kIoWarnLines) return;
  ++g_io_warnings;
  std::fprintf(stderr, "[Probe] warn: %s%u at 0x%08X ignored (no devices in this mode)%s\n", what, size * 8u, address,
               g_io_warnings == kIoWarnLines ? "; further ones not shown" : "");
}
u64 probe_io_read(CpuState*, u32 address, u8 size) {
  io_warning("read", address, size);
  return 0;
}
void probe_io_write(CpuState*, u32 address, u64, u8 size) { io_warning("write", address, size); }

// One step of "--lua-probe" at cpu.pc: the replacement table, the host hook
// and the translated code, then once more with the RAM view of a physical
// address. False when nothing could run and the exception path declined.
bool probe_step(CpuState* cpu) {
  u32 p = cpu->pc;
  bool ran = false;
  for (int attempt = 0; attempt < 2 && !ran; ++attempt) {
    if (attempt == 1) {
      if (p >= cpu->ram_size || (p & 0x80000000u) != 0) break;
      p |= 0x80000000u;
      cpu->pc = p;
    }
    if (hle_replacement_call(cpu, p)) {
      dispatch_set_fence();
      ran = true;
    } else if (cpu->replacement_fn && cpu->replacement_fn(cpu, p)) {
      ran = true;
    } else {
      ran = dispatch_guest_pc_direct(cpu, p) != 0;
    }
  }
  if (!ran || cpu->exception != 0) return handle_guest_exception(cpu);
  return true;
}

}  // namespace

int lua_probe_main(const char* dump) {
  ProbeRun run;
  if (!load_dump(&run, dump)) return 1;
  CpuState& cpu = run.cpu;
  cpu.gpr[13] = kSmallDataBase;
  const u32 state = mem_read32(&cpu, mem_read32(&cpu, mem_read32(&cpu, kInterpreterAnchor) + 16) + 48);
  u32 limited = 0;
  for (const u32 ref : kRefs) {
    cpu.gpr[4] = ref;
    cpu.gpr[1] = kStackPointer;
    cpu.gpr[3] = state;
    cpu.lr = kProbeSentinel;
    cpu.msr = kMsr;
    cpu.pc = kLookupRoutine;
    u32 steps = 0;
    while (cpu.pc != kProbeSentinel) {
      if (++steps > kProbeSteps) break;
      if (!probe_step(&cpu)) break;
    }
    if (steps > kProbeSteps) ++limited;
    const u32 r3 = cpu.gpr[3];
    const u32 tag = mem_read32(&cpu, r3);
    const u32 value = mem_read32(&cpu, r3 + 4);
    std::printf("[Lua probe] ref=%u pc=%08X result=%08X tag=%u value=%08X steps=%u\n", ref, cpu.pc, r3, tag, value,
                steps);
    const u64 bias = mem_read64(&cpu, kBiasWord);
    const u64 stack = mem_read64(&cpu, kStackWord);
    std::printf("  f0=%g f13=%g f12=%g cr=%08X bias=%016llX stack=%016llX\n", cpu.fpr[0], cpu.fpr[13], cpu.fpr[12],
                cpu.cr, static_cast<unsigned long long>(bias), static_cast<unsigned long long>(stack));
  }
  std::fflush(stdout);
  // Every probe stopped by the step limit means no value was looked up.
  return limited == sizeof kRefs / sizeof kRefs[0] ? 1 : 0;
}

void probe_write_watch(u32 offset, u32 size, void* user) {
  auto* watch = static_cast<ProbeWatch*>(user);
  CpuState* cpu = watch->cpu;
  if (cpu->pc == kProbeWatchPickPc) {
    // The watched bytes must lie in RAM, or nothing is armed.
    const u64 start = u64{offset} + kProbeWatchOffset;
    if (start + kProbeWatchBytes <= cpu->ram_size) {
      watch->armed = static_cast<u32>(start);
      std::printf("[Probe watch] %08X\n", watch->armed | 0x80000000u);
    } else {
      watch->armed = 0;
    }
  }
  const u32 armed = watch->armed;
  if (armed == 0 || u64{offset} + size <= armed || offset >= u64{armed} + kProbeWatchBytes) return;
  const u8* code = mem_direct(cpu, cpu->pc, 4);
  const u32 instruction = code ? load_be32(code) : 0;
  const u32 n = (instruction >> 21) & 31;
  const u8* context = mem_direct(cpu, kCurrentContextWord, 4);
  std::printf("[Probe write] PC=%08X LR=%08X addr=%08X size=%u old=%08X r%u=%08X f%u=%g ctx=%08X\n", cpu->pc, cpu->lr,
              offset | 0x80000000u, size, load_be32(cpu->ram + armed), n, cpu->gpr[n], n, cpu->fpr[n],
              context ? load_be32(context) : 0u);
}

int guest_call_main(const char* dump, u32 pc, u32 a3, u32 a4, u32 a5) {
  ProbeRun run;
  if (!load_dump(&run, dump)) return 1;
  CpuState& cpu = run.cpu;
  // 1. Hooks as a normal start sets them, but I/O answers nothing.
  g_io_warnings = 0;
  cpu.mmio_read_fn = probe_io_read;
  cpu.mmio_write_fn = probe_io_write;
  cpu.fallback_fn = fallback_instruction_hook;
  cpu.spr_read_fn = spr_read_hook;
  cpu.spr_write_fn = spr_write_hook;
  cpu.translate_fn = locked_cache_translate;
  locked_cache_reset();
  cpu.hid2 = kHid2;
  cpu.gpr[1] = kStackPointer;
  cpu.gpr[13] = kSmallDataBase;
  cpu.gpr[2] = mem_read32(&cpu, kGameR2Word);
  cpu.gpr[3] = a3;
  cpu.gpr[4] = a4;
  cpu.gpr[5] = a5;
  cpu.pc = pc;
  cpu.lr = kProbeSentinel;
  cpu.msr = kMsr;
  // 2.
  ProbeWatch watch{&cpu, 0};
  mem_set_write_watch(probe_write_watch, &watch);
  // 3.
  u32 steps = 0;
  for (;;) {
    if (cpu.pc == kProbeSentinel) break;
    if (steps >= kCallSteps) break;
    ++steps;
    if (cpu.pc == kCallStopPc && cpu.lr == cpu.pc) break;
    if (dispatch_guest_pc_reference(&cpu, cpu.pc) == 0 || cpu.exception != 0) {
      if (!handle_guest_exception(&cpu)) break;
    }
  }
  // 4.
  mem_set_write_watch(nullptr, nullptr);
  // 5.
  const u32 ref = watch.armed ? mem_read32(&cpu, watch.armed | 0x80000000u) : 0;
  std::printf("[Probe result] steps=%u PC=%08X LR=%08X r3=%08X ref=%08X\n", steps, cpu.pc, cpu.lr, cpu.gpr[3], ref);
  // 6. The interpreter's top-of-stack message, when it is a string.
  const u32 interpreter = mem_read32(&cpu, cpu.gpr[13] - kInterpreterBack);
  const u32 top = mem_read32(&cpu, interpreter + 8);
  const u32 s = mem_read32(&cpu, top - 4);
  const u32 tag = mem_read32(&cpu, top - 8);
  if (tag == 4 && (s & 0x80000000u) != 0 && s - 0x80000000u < cpu.ram_size - 1040u)
    std::printf("[Probe Lua] %.1023s\n", reinterpret_cast<const char*>(cpu.ram + (s - 0x80000000u) + 16));
  std::fflush(stdout);
  // 7. The RAM afterwards; a folder that does not exist skips it.
  if (std::FILE* out = std::fopen(kRamOut, "wb")) {
    std::fwrite(cpu.ram, 1, cpu.ram_size, out);
    std::fclose(out);
  }
  // 8.
  return cpu.pc == kProbeSentinel ? 0 : 1;
}
