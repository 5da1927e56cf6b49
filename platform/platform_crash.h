// Fatal-signal hook of the game program: the host side of its crash log.
// The handler runs on an alternate signal stack (so a stack overflow still
// gets a record), calls the installed callback with the signal and the
// faulting instruction address, and then lets the signal's default action end
// the process as it would have without the handler. SIGINT and SIGTERM are not
// touched (SDL owns them).
//
// Everything the callback does runs inside a signal handler: it may only use
// async-signal-safe calls (platform_crash_append, no stdio, no allocation).
#pragma once

#include <cstddef>

#include "shared/types.h"

struct PlatformCrashInfo {
  u32 code;             // the signal number
  const void* address;  // instruction pointer at the fault (null when unknown)
};

using PlatformCrashCallback = void (*)(const PlatformCrashInfo* info);

// Installs the handler for SIGSEGV, SIGBUS, SIGILL, SIGFPE and SIGABRT and an
// alternate signal stack for the calling thread. False when a handler or the
// stack could not be installed.
bool platform_crash_install(PlatformCrashCallback callback);

// Gives the calling thread an alternate signal stack of its own (signal
// stacks are per thread); for threads that run guest code. The stack is kept
// until the process ends.
bool platform_crash_thread_stack();

// Appends size bytes to path (created when missing, never truncated) with
// open/write/close only; false when the file cannot be opened (a symbolic
// link at the path is not followed) or a write fails. Safe inside a signal
// handler.
bool platform_crash_append(const char* path, const char* data, size_t size);
