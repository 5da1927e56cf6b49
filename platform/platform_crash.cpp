#include "platform/platform_crash.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace {

constexpr size_t kAltStackSize = 64 * 1024;
constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};

std::atomic<PlatformCrashCallback> g_callback{nullptr};

// The installing thread's stack; other threads map their own.
alignas(16) char g_main_alt_stack[kAltStackSize];

const void* fault_address(const void* context) {
  if (!context) return nullptr;
  const ucontext_t* uc = static_cast<const ucontext_t*>(context);
#if defined(__x86_64__)
  return reinterpret_cast<const void*>(uc->uc_mcontext.gregs[REG_RIP]);
#elif defined(__i386__)
  return reinterpret_cast<const void*>(uc->uc_mcontext.gregs[REG_EIP]);
#elif defined(__aarch64__)
  return reinterpret_cast<const void*>(uc->uc_mcontext.pc);
#else
  (void)uc;
  return nullptr;
#endif
}

void on_fatal_signal(int sig, siginfo_t* /*info*/, void* context) {
  const int saved_errno = errno;
  PlatformCrashInfo crash{static_cast<u32>(sig), fault_address(context)};
  if (PlatformCrashCallback callback = g_callback.load(std::memory_order_relaxed)) callback(&crash);
  errno = saved_errno;
  // SA_RESETHAND put the default action back on entry. The signal is blocked
  // until this handler returns; raising it again makes the default action end
  // the process on return, also for a signal sent with kill (a fault would
  // simply repeat, but a sent signal would not).
  raise(sig);
}

bool set_alt_stack(void* base, size_t size) {
  stack_t st{};
  st.ss_sp = base;
  st.ss_size = size;
  st.ss_flags = 0;
  return sigaltstack(&st, nullptr) == 0;
}

}  // namespace

bool platform_crash_install(PlatformCrashCallback callback) {
  g_callback.store(callback, std::memory_order_relaxed);
  bool ok = set_alt_stack(g_main_alt_stack, sizeof g_main_alt_stack);
  struct sigaction sa{};
  sa.sa_sigaction = on_fatal_signal;
  sa.sa_flags = SA_SIGINFO | SA_RESETHAND | SA_ONSTACK;
  sigemptyset(&sa.sa_mask);
  for (int sig : kFatalSignals) ok = sigaction(sig, &sa, nullptr) == 0 && ok;
  return ok;
}

bool platform_crash_thread_stack() {
  void* base = mmap(nullptr, kAltStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (base == MAP_FAILED) return false;
  if (set_alt_stack(base, kAltStackSize)) return true;
  munmap(base, kAltStackSize);
  return false;
}

bool platform_crash_append(const char* path, const char* data, size_t size) {
  int fd;
  do {
    // A symbolic link at the path is refused (ELOOP), like the other writers.
    fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return false;
  bool ok = true;
  while (size > 0) {
    const ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  close(fd);
  return ok;
}
