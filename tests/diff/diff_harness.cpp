/*
 * Runs one generated PowerPC program twice, as a process under the reference emulator and as
 * translated code in this process, and brings both outcomes into a GuestResult of the same form so
 * that they can be compared. The manifest supplies the programs: each entry names the ELF that
 * both runs start from, along with the seed and the masks that describe it. The runs return false
 * with a message in *err on failure. Faults inside translated code arrive through callbacks that
 * record them in file-level globals, which run_translated clears before a run and checks after
 * each slice, so two translated runs must not overlap.
 */
#include "tests/diff/diff_harness.h"

#include <sys/wait.h>
#include <xmmintrin.h>

#include <cfenv>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "cpu/dispatch.h"
#include "cpu/fpscr.h"
#include "shared/bytes.h"
#include "tools/dolwrite/dolwrite.h"

namespace difftest {

namespace {

// Unhandled-instruction reports from the translated code.
struct Unhandled {
  bool seen;
  u32 instruction;
  u32 pc;
};
Unhandled g_unhandled;

void record_unhandled(CpuState* cpu, u32 instruction, u32 pc) {
  // Keeps the first report only, as later ones may just follow from it.
  if (!g_unhandled.seen) g_unhandled = {true, instruction, pc};
  // Leaves pc on the reported instruction instead of past it.
  cpu->pc = pc;
}

// Puts the caller's host rounding mode and flush setting back.
class HostRounding {
 public:
  // Both are needed: fegetround gives the rounding mode, while flush-to-zero is a bit of the SSE
  // control register.
  HostRounding() : round_(std::fegetround()), csr_(_mm_getcsr()) {}
  ~HostRounding() {
    std::fesetround(round_);
    // Restored last, because fesetround changes the rounding bits of this register too; the saved
    // word then has the final say.
    _mm_setcsr(csr_);
  }
  // A copy would restore the same state a second time, at a moment of its own.
  HostRounding(const HostRounding&) = delete;
  HostRounding& operator=(const HostRounding&) = delete;

 private:
  int round_;
  unsigned csr_;
};

// The programs touch only their scratch area; any access that leaves guest
// RAM is a fault of the translated code. The first one is kept, and the run
// stops after the slice (instead of warning for every further access).
struct OutsideAccess {
  bool seen;
  bool write;
  u32 address;
  u8 size;
};
OutsideAccess g_outside;

// Supplies 0 so that the translated code can go on to the end of its slice, where run_translated
// finds the record.
u64 record_outside_read(CpuState*, u32 address, u8 size) {
  if (!g_outside.seen) g_outside = {true, false, address, size};
  return 0;
}

void record_outside_write(CpuState*, u32 address, u64, u8 size) {
  if (!g_outside.seen) g_outside = {true, true, address, size};
}

}  // namespace

// A file that cannot be read gives a note in place of its text, so the result can go straight into
// a message.
std::string read_text(const std::string& path) {
  std::vector<u8> bytes;
  if (!dolwrite_read_file(path.c_str(), &bytes)) return "(cannot read " + path + ")";
  return std::string(bytes.begin(), bytes.end());
}

std::vector<ProgramInfo> read_manifest(const std::string& dir) {
  std::vector<ProgramInfo> out;
  FILE* f = std::fopen((dir + "/manifest.txt").c_str(), "r");
  // A missing manifest gives an empty list, just as one without programs does.
  if (!f) return out;
  char line[256];
  while (std::fgets(line, sizeof line, f)) {
    if (line[0] == '#') continue;
    ProgramInfo p;
    unsigned long long seed = 0;
    // The flags are read as int because sscanf has no conversion for bool; they are turned into
    // bool below.
    int estimate = 0, single_fprf = 0, divide = 0, multiply_add = 0;
    // A line counts only if all fourteen fields convert; blank or incomplete ones are skipped
    // without a report.
    if (std::sscanf(line, "%u %x %llu %x %x %x %d %x %x %x %d %d %x %d", &p.index, &p.address, &seed,
                    &p.undefined_gprs, &p.estimate_fprs, &p.fctiw_fprs, &estimate, &p.undefined_fpscr,
                    &p.initial_fpscr, &p.late_sign_fprs, &single_fprf, &divide, &p.undefined_cr, &multiply_add) != 14)
      continue;
    p.has_divide = divide != 0;
    p.has_multiply_add = multiply_add != 0;
    p.seed = seed;
    p.has_estimate = estimate != 0;
    p.single_fprf = single_fprf != 0;
    char name[32];
    // Index 7 becomes /p0007, which gives the names p0007.elf and p0007.lst in the manifest's
    // directory.
    std::snprintf(name, sizeof name, "/p%04u", p.index);
    p.elf = dir + name + ".elf";
    p.listing = dir + name + ".lst";
    out.push_back(p);
  }
  std::fclose(f);
  return out;
}

// Splits the reference output into the scratch area at its start and the register dump at
// kDumpOffset, turning the big-endian dump into host values. The caller has to make sure that
// kOutputSize bytes are there, as nothing is checked here.
void decode_output(const u8* bytes, GuestResult* out) {
  std::memcpy(out->scratch, bytes, kScratchSize);
  const u8* d = bytes + kDumpOffset;
  for (int i = 0; i < 32; ++i) {
    out->gpr[i] = load_be32(d + DumpLayout::gpr + 4 * i);
    out->fpr[i] = load_be64(d + DumpLayout::fpr + 8 * i);
  }
  out->cr = load_be32(d + DumpLayout::cr);
  out->xer = load_be32(d + DumpLayout::xer);
  out->ctr = load_be32(d + DumpLayout::ctr);
  out->lr = load_be32(d + DumpLayout::lr);
  // The FPSCR is dumped as a doubleword; in big-endian order its low 32 bits are the second word,
  // hence the + 4.
  out->fpscr = load_be32(d + DumpLayout::fpscr_dw + 4);
}

bool run_reference(const std::string& qemu, const ProgramInfo& p, GuestResult* out, std::string* err) {
  // The quotes keep paths with spaces in one piece when popen passes the command to the shell.
  const std::string cmd = "'" + qemu + "' -cpu 750 '" + p.elf + "'";
  FILE* pipe = popen(cmd.c_str(), "r");
  if (!pipe) {
    *err = "cannot start " + cmd;
    return false;
  }
  std::vector<u8> bytes;
  u8 buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) bytes.insert(bytes.end(), buf, buf + n);
  // Closed before the output is judged, so the child is waited for on every path.
  const int status = pclose(pipe);
  // Covers a failed pclose, a child ended by a signal and a nonzero exit code.
  if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    *err = cmd + " failed (status " + std::to_string(status) + ")";
    return false;
  }
  if (bytes.size() != kOutputSize) {
    *err = cmd + " wrote " + std::to_string(bytes.size()) + " bytes instead of " + std::to_string(kOutputSize);
    return false;
  }
  decode_output(bytes.data(), out);
  return true;
}

bool run_translated(CpuState* cpu, const ProgramInfo& p, GuestResult* out, std::string* err) {
  std::vector<u8> file;
  DolImage img;
  char msg[256] = "";
  if (!dolwrite_read_file(p.elf.c_str(), &file) || !dolwrite_read_elf(file.data(), file.size(), &img, msg, sizeof msg)) {
    *err = p.elf + ": " + (file.empty() ? std::string("cannot read") : std::string(msg));
    return false;
  }
  for (const DolImageSection& s : img.sections) {
    const u64 off = static_cast<u64>(s.address) - GC_RAM_BASE;
    // The size is tested before it is subtracted, so ram_size - size cannot wrap: with 0x1000
    // bytes of RAM, a section of 0x100 may start at offset 0xF00 at most. The address test comes
    // first because an address below the base makes off wrap to a huge value.
    if (s.address < GC_RAM_BASE || s.bytes.size() > cpu->ram_size || off > cpu->ram_size - s.bytes.size()) {
      *err = p.elf + ": section outside guest RAM";
      return false;
    }
    std::memcpy(cpu->ram + off, s.bytes.data(), s.bytes.size());
  }
  // The CpuState belongs to the caller and may hold the registers of an earlier program.
  std::memset(cpu->gpr, 0, sizeof cpu->gpr);
  std::memset(cpu->fpr, 0, sizeof cpu->fpr);
  std::memset(cpu->ps1, 0, sizeof cpu->ps1);
  cpu->cr = cpu->xer = cpu->ctr = cpu->lr = 0;
  cpu->fpscr = p.initial_fpscr;
  cpu->exception = 0;
  // Without this, a store-conditional could succeed on a reservation left by an earlier run.
  cpu->reserve_valid = 0;
  cpu->msr = MSR_FP;
  cpu->fallback_fn = record_unhandled;
  cpu->mmio_read_fn = record_outside_read;
  cpu->mmio_write_fn = record_outside_write;
  cpu->pc = img.entry;
  g_unhandled = {};
  g_outside = {};

  // The guest's rounding mode and non-IEEE mode on this thread, as at the
  // start of a frame; guest writes to the FPSCR reach the host only there.
  const HostRounding saved;
  // Comes after the saved state above, so every return from here on puts the host mode back.
  if (!ppc_host_set_rounding(cpu->fpscr & FPSCR_RN)) {
    *err = "cannot set the host rounding mode";
    return false;
  }
  ppc_host_set_flush((cpu->fpscr & FPSCR_NI) != 0);

  // Bounded: the longest program (300 passes of a loop nest) needs about a
  // thousand slices.
  for (u32 slices = 0; cpu->pc != kEndAddress; ++slices) {
    if (slices >= 200000) {
      std::snprintf(msg, sizeof msg, "did not reach the end routine in 200000 slices; cpu.pc = 0x%08X", cpu->pc);
      *err = msg;
      return false;
    }
    // The slice moves pc, so the messages need the address it started from.
    const u32 before = cpu->pc;
    const bool ok = platform_execute_cpu_slice(cpu);
    // The recorded faults are looked at before the slice's own result, because they name the
    // instruction or the access while a failed slice gives only addresses and exception bits.
    if (g_unhandled.seen) {
      std::snprintf(msg, sizeof msg, "unhandled instruction 0x%08X at 0x%08X", g_unhandled.instruction,
                    g_unhandled.pc);
      *err = msg;
      return false;
    }
    if (g_outside.seen) {
      std::snprintf(msg, sizeof msg, "%u-byte %s outside guest RAM at 0x%08X (slice from 0x%08X)", g_outside.size,
                    g_outside.write ? "write" : "read", g_outside.address, before);
      *err = msg;
      return false;
    }
    if (!ok) {
      std::snprintf(msg, sizeof msg, "slice failed at 0x%08X (now cpu.pc 0x%08X, exception bits 0x%X)", before,
                    cpu->pc, cpu->exception);
      *err = msg;
      return false;
    }
  }
  for (int i = 0; i < 32; ++i) {
    out->gpr[i] = cpu->gpr[i];
    // Taken as raw bits, so that NaN payloads and the sign of zero can be compared exactly.
    out->fpr[i] = f64_bits(cpu->fpr[i]);
  }
  out->cr = cpu->cr;
  out->xer = cpu->xer;
  out->ctr = cpu->ctr;
  out->lr = cpu->lr;
  out->fpscr = cpu->fpscr;
  // The scratch area is copied as guest bytes, the same form in which the reference run writes it.
  std::memcpy(out->scratch, cpu->ram + (kDataBase - GC_RAM_BASE), kScratchSize);
  return true;
}

// GoogleTest finds this by name and uses it to show a program in its output; the seed identifies
// the generated case.
void PrintTo(const ProgramInfo& p, std::ostream* os) {
  *os << "program " << p.index << " seed " << p.seed;
}

}  // namespace difftest
