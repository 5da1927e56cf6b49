#include "shell/crash_log.h"

#include <cstddef>
#include <cstdint>

std::atomic<CpuState*> crash_cpu{nullptr};

namespace {

// Text built in a fixed buffer without the C library's formatting (which is
// not async-signal-safe). Output past the end is dropped.
struct CrashText {
  char buf[1024];
  size_t len = 0;

  void ch(char c) {
    if (len < sizeof buf) buf[len++] = c;
  }
  void str(const char* s) {
    while (*s) ch(*s++);
  }
  // v in base 10 or 16 with at least min_digits digits.
  void number(u64 v, u32 base, const char* alphabet, int min_digits) {
    char tmp[20];
    int n = 0;
    do {
      tmp[n++] = alphabet[v % base];
      v /= base;
    } while (v != 0);
    for (int i = n; i < min_digits; ++i) ch('0');
    while (n > 0) ch(tmp[--n]);
  }
  void hex(u64 v, int min_digits) { number(v, 16, "0123456789ABCDEF", min_digits); }  // "%0NX"
  void dec(u64 v) { number(v, 10, "0123456789", 1); }
  // A host pointer as the C library prints "%p" here.
  void ptr(const void* p) {
    if (!p) {
      str("(nil)");
      return;
    }
    str("0x");
    number(reinterpret_cast<uintptr_t>(p), 16, "0123456789abcdef", 1);
  }
};

}  // namespace

bool crash_log_install() { return platform_crash_install(crash_log_filter); }

void crash_log_filter(const PlatformCrashInfo* info) {
  CrashText t;
  // "Host exception %08lX at %p"
  t.str("Host exception ");
  t.hex(info->code, 8);
  t.str(" at ");
  t.ptr(info->address);
  t.ch('\n');
  if (const CpuState* cpu = crash_cpu.load(std::memory_order_relaxed)) {
    // "Guest PC=%08X LR=%08X MSR=%08X SP=%08X TB=%llu"
    t.str("Guest PC=");
    t.hex(cpu->pc, 8);
    t.str(" LR=");
    t.hex(cpu->lr, 8);
    t.str(" MSR=");
    t.hex(cpu->msr, 8);
    t.str(" SP=");
    t.hex(cpu->gpr[1], 8);
    t.str(" TB=");
    t.dec(cpu->timebase);
    t.ch('\n');
    // "r%u=%08X" in eight lines of four.
    for (u32 r = 0; r < 32; ++r) {
      t.ch('r');
      t.dec(r);
      t.ch('=');
      t.hex(cpu->gpr[r], 8);
      t.ch(r % 4 == 3 ? '\n' : ' ');
    }
  }
  platform_crash_append(kCrashLogName, t.buf, t.len);
}
