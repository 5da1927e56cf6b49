/*
 * Starts child programs with posix_spawn, watches them with waitpid and ends them. A child started
 * for a caller lives in that caller's PlatformProcess, whose pid returns to 0 once the child has
 * been waited for. Desktop openers live in the shared g_openers table instead, where reaping moves
 * them from a running slot to a ring of exit codes. A restarted copy of this executable leads its
 * own process group and finds its parent's id in the environment, which it checks when arranging
 * to end with that parent.
 */
#include "platform/platform_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace {

// Openers started by platform_open_with_desktop that have not been reaped
// yet, and the exit codes of the last ones reaped (a ring: the oldest is
// forgotten first).
constexpr int kMaxOpeners = 16;
// A pid of 0 marks a free slot, and an ended entry with pid 0 matches no opener because lookups
// use positive ids.
struct DesktopOpeners {
  pid_t pid[kMaxOpeners] = {};
  struct Ended {
    pid_t pid;
    int code;  // exit status, 128 + signal, or -1 when unknown
  } ended[kMaxOpeners] = {};
  // Index the next result is written to; once the ring has wrapped, this is also its oldest entry.
  int next_ended = 0;
};
DesktopOpeners g_openers;

int open_retrying(const char* path, int flags, mode_t mode) {
  int fd;
  do {
    fd = ::open(path, flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Starts a child with the given descriptors on 0, 1 and 2; search selects
// posix_spawnp (PATH lookup) over posix_spawn (exact path).
int spawn_child(const char* program, const char* const* argv, const char* working_dir, int in, int out, int err,
                bool search, pid_t* pid) {
  posix_spawn_file_actions_t actions;
  int rc = posix_spawn_file_actions_init(&actions);
  if (rc != 0) return rc;
  // The copies dup2 makes on 0, 1 and 2 lose close-on-exec, so they survive into the program while
  // the O_CLOEXEC originals vanish at exec.
  rc = posix_spawn_file_actions_adddup2(&actions, in, 0);
  if (rc == 0) rc = posix_spawn_file_actions_adddup2(&actions, out, 1);
  if (rc == 0) rc = posix_spawn_file_actions_adddup2(&actions, err, 2);
  // File actions run before the exec, so a relative program path without a PATH search is resolved
  // from working_dir.
  if (rc == 0 && working_dir) rc = posix_spawn_file_actions_addchdir_np(&actions, working_dir);
  if (rc == 0) {
    // The argument strings are not modified by the child; the prototype
    // merely predates const-correct declarations.
    char* const* args = const_cast<char* const*>(argv);
    rc = search ? posix_spawnp(pid, program, &actions, nullptr, args, environ)
                : posix_spawn(pid, program, &actions, nullptr, args, environ);
  }
  posix_spawn_file_actions_destroy(&actions);
  return rc;
}

}  // namespace

int platform_process_open_output(const char* path) {
  if (!path) return -1;
  return open_retrying(path, O_WRONLY | O_CREAT | O_TRUNC, 0666);
}

int platform_process_open_null_input() { return open_retrying("/dev/null", O_RDONLY, 0); }

void platform_process_close(int fd) {
  if (fd >= 0) ::close(fd);
}

bool platform_process_start(const char* program, const char* const* argv, const char* working_dir, int stdin_fd,
                            int stdout_fd, int stderr_fd, PlatformProcess* out, int* error) {
  int dummy = 0;
  if (!error) error = &dummy;
  if (!program || !argv || !argv[0] || !out || stdin_fd < 0 || stdout_fd < 0 || stderr_fd < 0) {
    *error = EINVAL;
    return false;
  }
  pid_t pid = 0;
  const int rc = spawn_child(program, argv, working_dir, stdin_fd, stdout_fd, stderr_fd, false, &pid);
  if (rc != 0) {
    *error = rc;
    return false;
  }
  out->pid = static_cast<s32>(pid);
  *error = 0;
  return true;
}

bool platform_process_start_self(const char* const* argv, const char* parent_env, PlatformProcess* out, int* error) {
  int dummy = 0;
  if (!error) error = &dummy;
  if (!argv || !argv[0] || !parent_env || !*parent_env || !out) {
    *error = EINVAL;
    return false;
  }
  const size_t name_len = std::strlen(parent_env);
  const std::string entry = std::string(parent_env) + "=" + std::to_string(static_cast<long>(::getpid()));
  std::vector<char*> env;
  for (char** e = environ; e && *e; ++e) {
    // The '=' test keeps longer names that merely begin the same: for parent_env "AB", "AB=7" is
    // dropped and "ABC=7" stays.
    if (std::strncmp(*e, parent_env, name_len) == 0 && (*e)[name_len] == '=') continue;
    env.push_back(*e);
  }
  // The vector holds bare pointers, so entry must stay alive and unchanged until posix_spawn has
  // returned.
  env.push_back(const_cast<char*>(entry.c_str()));
  env.push_back(nullptr);

  const int in = platform_process_open_null_input();
  if (in < 0) {
    *error = errno;
    return false;
  }
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  int rc = posix_spawn_file_actions_init(&actions);
  if (rc != 0) {
    platform_process_close(in);
    *error = rc;
    return false;
  }
  rc = posix_spawnattr_init(&attr);
  if (rc == 0) {
    rc = posix_spawn_file_actions_adddup2(&actions, in, 0);
    // Process group 0: the child leads a group of its own, so that ending
    // the group also ends what the child forks.
    if (rc == 0) rc = posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    if (rc == 0) rc = posix_spawnattr_setpgroup(&attr, 0);
    pid_t pid = 0;
    // The child resolves this link before its exec, while it still runs the same executable as
    // this process.
    if (rc == 0) rc = posix_spawn(&pid, "/proc/self/exe", &actions, &attr, const_cast<char* const*>(argv), env.data());
    if (rc == 0) out->pid = static_cast<s32>(pid);
    posix_spawnattr_destroy(&attr);
  }
  posix_spawn_file_actions_destroy(&actions);
  platform_process_close(in);
  *error = rc;
  return rc == 0;
}

namespace {
// Pid 0 addresses the caller's whole process group, itself included, so this relies on the child
// having been given a group of its own. It also runs for a SIGTERM sent by anyone else.
void end_own_group(int) { ::kill(0, SIGKILL); }
}  // namespace

bool platform_process_end_with_parent(const char* parent_env) {
  const char* value = parent_env ? std::getenv(parent_env) : nullptr;
  if (!value || !*value) return false;
  char* end = nullptr;
  errno = 0;
  const long parent = std::strtol(value, &end, 10);
  // Trailing characters such as "12x" are refused, and so is id 1, which a child could see as its
  // parent merely by having been orphaned.
  if (errno != 0 || *end != '\0' || parent <= 1) return false;
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = end_own_group;
  sigemptyset(&sa.sa_mask);
  // The handler goes in before the death signal is requested: SIGTERM's default action would end
  // this process alone and leave what it forked running.
  if (::sigaction(SIGTERM, &sa, nullptr) != 0) return false;
  if (::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0) return false;
  // The parent may have ended before the death signal was asked for.
  return ::getppid() == static_cast<pid_t>(parent);
}

// The negated pid names the group, which works because platform_process_start_self makes the
// child's pid its group id. The wait blocks, and the exit status is discarded.
void platform_process_end_group(PlatformProcess* proc) {
  if (!proc || proc->pid <= 0) return;
  ::kill(-static_cast<pid_t>(proc->pid), SIGKILL);
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(static_cast<pid_t>(proc->pid), &status, 0);
  } while (r < 0 && errno == EINTR);
  proc->pid = 0;
}

PlatformProcessStatus platform_process_poll(PlatformProcess* proc, int* exit_code) {
  int dummy = 0;
  if (!exit_code) exit_code = &dummy;
  if (!proc || proc->pid <= 0) {
    *exit_code = -1;
    return kProcessEnded;
  }
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(static_cast<pid_t>(proc->pid), &status, WNOHANG);
  } while (r < 0 && errno == EINTR);
  // Nothing to report yet, so *exit_code is left as the caller had it.
  if (r == 0) return kProcessRunning;
  if (r < 0) {
    *exit_code = -1;  // reaped elsewhere (or never ours): its code is lost
  } else if (WIFEXITED(status)) {
    *exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    *exit_code = 128 + WTERMSIG(status);
  } else {
    return kProcessRunning;  // stopped or continued: still there
  }
  // Clearing the pid keeps a later call from touching a reused id; it also means the real code is
  // delivered once, and polling again gives -1.
  proc->pid = 0;
  return kProcessEnded;
}

void platform_process_reap_openers() {
  for (pid_t& pid : g_openers.pid) {
    if (pid <= 0) continue;
    int status = 0;
    // Waits for this pid rather than for any child, which would swallow the status
    // platform_process_poll needs for its own.
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == 0) continue;
    int code = -1;
    if (r > 0 && WIFEXITED(status)) {
      code = WEXITSTATUS(status);
    } else if (r > 0 && WIFSIGNALED(status)) {
      code = 128 + WTERMSIG(status);
    } else if (r > 0) {
      continue;  // stopped or continued: still there
    }
    // Recorded before the slot is cleared, since pid is a reference into the slot. A code of 143,
    // for example, is 128 + 15 for SIGTERM.
    g_openers.ended[g_openers.next_ended] = {pid, code};
    g_openers.next_ended = (g_openers.next_ended + 1) % kMaxOpeners;
    pid = 0;
  }
}

PlatformOpenerStatus platform_opener_status(s32 opener, int* exit_code) {
  int dummy = 0;
  if (!exit_code) exit_code = &dummy;
  *exit_code = 0;
  if (opener <= 0) return kOpenerSucceeded;
  platform_process_reap_openers();
  // Running openers are checked before the ring, so a reused id is not answered with an older
  // opener's result.
  for (const pid_t pid : g_openers.pid) {
    if (pid == opener) return kOpenerRunning;
  }
  // Newest first: a pid the system has handed out again names the later one.
  for (int k = 1; k <= kMaxOpeners; ++k) {
    // Adding kMaxOpeners keeps the index from going negative: with next_ended 0, k = 1 reads entry
    // 15 and k = 16 reads entry 0.
    const DesktopOpeners::Ended& e = g_openers.ended[(g_openers.next_ended + kMaxOpeners - k) % kMaxOpeners];
    if (e.pid != opener) continue;
    if (e.code <= 0) return kOpenerSucceeded;  // -1: its status was lost; nothing to report
    *exit_code = e.code;
    return kOpenerFailed;
  }
  return kOpenerSucceeded;
}

bool platform_open_with_desktop(const char* target, int* error, s32* opener) {
  int dummy = 0;
  if (!error) error = &dummy;
  *error = 0;
  if (opener) *opener = 0;
  if (!target) {
    *error = EINVAL;
    return false;
  }
  // Frees the slots of finished openers first, so only those still running count against the
  // limit.
  platform_process_reap_openers();
  int slot = -1;
  for (int i = 0; i < kMaxOpeners; ++i) {
    if (g_openers.pid[i] == 0) {
      slot = i;
      break;
    }
  }
  if (slot < 0) {  // sixteen openers still running: something is stuck
    *error = EAGAIN;
    return false;
  }
  const int in = platform_process_open_null_input();
  // Saved at once because the second open may overwrite errno.
  const int in_errno = errno;
  const int out = open_retrying("/dev/null", O_WRONLY, 0);
  const int out_errno = errno;
  bool started = false;
  if (in < 0) {
    *error = in_errno;
  } else if (out < 0) {
    *error = out_errno;
  } else {
    const char* argv[] = {"xdg-open", target, nullptr};
    pid_t pid = 0;
    const int rc = spawn_child("xdg-open", argv, nullptr, in, out, out, true, &pid);
    if (rc == 0) {
      g_openers.pid[slot] = pid;
      if (opener) *opener = static_cast<s32>(pid);
      started = true;
    } else {
      *error = rc;
    }
  }
  // The child has its own copies by now, and a failed open's -1 is ignored, so both closes suit
  // success and failure alike.
  platform_process_close(in);
  platform_process_close(out);
  return started;
}
