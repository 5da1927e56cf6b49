// Crash log of the game program: when the process dies of a fatal signal,
// one record is appended to "runtime_crash.log" in the current folder with
// the signal, the faulting host address and, while a CPU record is published,
// where the guest was.
#pragma once

#include <atomic>

#include "cpu/cpu_state.h"
#include "platform/platform_crash.h"

// The running CPU record, published by the program's main routine before
// guest RAM is allocated and cleared when it returns; null when none exists.
// Read without a lock from the crashing thread.
extern std::atomic<CpuState*> crash_cpu;

constexpr const char* kCrashLogName = "runtime_crash.log";

// Installs the fatal-signal handler that writes the record; first thing in
// the program's main routine. False when the handler could not be installed.
bool crash_log_install();

// Appends the record of one crash. Async-signal-safe: formats into a stack
// buffer and writes with one open/write/close; nothing is written when the
// file cannot be opened. Never handles the crash itself.
void crash_log_filter(const PlatformCrashInfo* info);
