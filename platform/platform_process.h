// Child processes of the launcher: the game program started with an argument
// vector (never through a shell, so no argument is ever re-split or
// interpreted), its standard streams sent to files the caller opened, and a
// non-blocking exit watch. Also the desktop's opener for folders and web
// addresses, and the game program's helpers: its own executable started
// again in a process group that ends with it. Nothing here logs.
#pragma once

#include "shared/types.h"

// A started child; pid 0 means none.
struct PlatformProcess {
  s32 pid = 0;
};

// Opens a file for a child's standard output and error: created or
// truncated, write-only. The descriptor is closed on exec in this process and
// in every other child. -1 on failure.
int platform_process_open_output(const char* path);
// Opens the null device for a child's standard input (read-only, closed on
// exec). -1 on failure.
int platform_process_open_null_input();
// Closes a descriptor from the two openers; -1 is ignored.
void platform_process_close(int fd);

// Starts the program at exactly `program` (no search of PATH) with the given
// argument vector (argv[0] first, null-terminated), the launcher's
// environment, current folder `working_dir`, and the three descriptors as its
// standard input, output and error. On success *out names the child and
// *error is 0; on failure *error holds the system error number (also when the
// program cannot be executed) and *out is unchanged.
bool platform_process_start(const char* program, const char* const* argv, const char* working_dir, int stdin_fd,
                            int stdout_fd, int stderr_fd, PlatformProcess* out, int* error);

// Starts this program's own executable again (/proc/self/exe, no search)
// with the given argument vector, standard input on the null device and
// standard output and error shared with this process, in a process group of
// its own, with "<parent_env>=<this process's id>" added to the environment
// (an older entry of that name is left out). The child calls
// platform_process_end_with_parent with the same name. On failure *error
// holds the system error number.
bool platform_process_start_self(const char* const* argv, const char* parent_env, PlatformProcess* out, int* error);

// In a child of platform_process_start_self: its whole process group (the
// child and whatever it forked) is killed when the parent named by the
// environment entry ends, however it ends. False when the entry is missing
// or the parent has ended already (the caller should then end at once).
bool platform_process_end_with_parent(const char* parent_env);

// Kills a child of platform_process_start_self together with everything in
// its process group, and reaps it; proc->pid is then 0. Nothing for pid 0.
void platform_process_end_group(PlatformProcess* proc);

enum PlatformProcessStatus : int {
  kProcessRunning = 0,
  kProcessEnded = 1,
};

// Looks at the child without waiting. On kProcessEnded the child has been
// reaped and *exit_code holds its exit status, or 128 + the signal number
// when a signal ended it, or -1 when its status could not be obtained (it was
// reaped elsewhere); proc->pid is then 0. A process with pid 0 reports
// kProcessEnded with code -1.
PlatformProcessStatus platform_process_poll(PlatformProcess* proc, int* exit_code);

// Asks the desktop to open a folder or a web address (xdg-open, found on
// PATH, its standard streams on the null device). False when no opener could
// be started, with the system error number in *error (ENOENT when xdg-open is
// not installed); otherwise *opener (when given) names the opener for
// platform_opener_status. Openers are reaped later by
// platform_process_reap_openers.
bool platform_open_with_desktop(const char* target, int* error, s32* opener = nullptr);
// Reaps openers that have finished; cheap, called on the launcher's timer.
void platform_process_reap_openers();

enum PlatformOpenerStatus : int {
  kOpenerRunning = 0,
  kOpenerSucceeded = 1,  // also when its outcome is no longer known
  kOpenerFailed = 2,     // ended with a non-zero exit code (xdg-open: 3 when no program to open it exists)
};
// How an opener is doing (reaping finished ones first); *exit_code receives
// the code of a failed one. The outcomes of the last 16 openers are kept.
PlatformOpenerStatus platform_opener_status(s32 opener, int* exit_code);
