/*
 * Wraps the POSIX calls for inspecting, reading and replacing files. The writing functions are
 * separate steps for a caller to chain: create and lock, write until all bytes are out, flush,
 * close, rename, then sync the folder. Opening, reading, writing, flushing and renaming first ask
 * fault_due(), which shares one armed fault kind and its remaining count across all threads, so
 * tests can make a chosen step fail before the system is called.
 */
#include "platform/platform_fs.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace {

std::atomic<int> g_fault{kFaultNone};
std::atomic<int> g_fault_count{0};

// True when an injected fault of this kind is due (and consumes it); the
// failure then reports EIO, as a failing disk would.
bool fault_due(PlatformFsFault fault) {
  if (g_fault.load(std::memory_order_relaxed) != fault) return false;
  int left = g_fault_count.load(std::memory_order_relaxed);
  // A failed exchange reloads left, so two threads cannot take the same fault: with a count of 1,
  // one swaps in 0 and the other then sees 0 and leaves.
  while (left > 0) {
    if (g_fault_count.compare_exchange_weak(left, left - 1, std::memory_order_relaxed)) {
      errno = EIO;
      return true;
    }
  }
  return false;
}

PlatformPathKind kind_of(const struct stat& st) {
  if (S_ISREG(st.st_mode)) return kPathRegular;
  if (S_ISDIR(st.st_mode)) return kPathDirectory;
  return kPathOther;
}

}  // namespace

PlatformPathKind platform_fs_path_kind(const char* path) {
  if (!path) return kPathMissing;
  struct stat st;
  if (stat(path, &st) != 0) return kPathMissing;
  return kind_of(st);
}

PlatformPathKind platform_fs_stream_kind(FILE* f) {
  if (!f) return kPathMissing;
  struct stat st;
  if (fstat(fileno(f), &st) != 0) return kPathMissing;
  return kind_of(st);
}

bool platform_fs_file_stamp(const char* path, PlatformFileStamp* out) {
  if (!path || !out) return false;
  struct stat st;
  if (stat(path, &st) != 0) return false;
  out->device = static_cast<u64>(st.st_dev);
  out->inode = static_cast<u64>(st.st_ino);
  out->size = static_cast<u64>(st.st_size);
  // Widening before the multiplication keeps it in 64 bits; 2 s and 5 ns give 2000000005.
  out->modified_ns = static_cast<s64>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  out->changed_ns = static_cast<s64>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
  return true;
}

bool platform_fs_write_protected(const char* path, u32* mode) {
  if (mode) *mode = 0;
  if (!path) return false;
  struct stat st;
  if (stat(path, &st) != 0) return false;
  if (mode) *mode = static_cast<u32>(st.st_mode & 07777);
  if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return true;
  // Reached only when some write bit is set, as with 0644; a failure other than EACCES does not
  // count as protection.
  return faccessat(AT_FDCWD, path, W_OK, AT_EACCESS) != 0 && errno == EACCES;
}

bool platform_fs_executable_path(char* out, size_t size) {
  if (!out || size == 0) return false;
  // 32 KiB is the longest name the folder helper accepts; a result that
  // fills the whole buffer may have been cut and counts as a failure.
  static constexpr size_t kMax = 32768;
  char buf[kMax];
  const ssize_t n = readlink("/proc/self/exe", buf, kMax);
  if (n <= 0 || static_cast<size_t>(n) >= kMax) return false;
  // readlink adds no NUL, so a 20-byte path needs a size of at least 21.
  if (static_cast<size_t>(n) + 1 > size) return false;
  std::memcpy(out, buf, static_cast<size_t>(n));
  out[n] = '\0';
  return true;
}

FILE* platform_fs_fopen(const char* path, const char* mode) {
  if (!path || !mode) return nullptr;
  if (fault_due(kFaultOpen)) return nullptr;
  return std::fopen(path, mode);
}

s64 platform_fs_read(FILE* f, void* dst, size_t size) {
  if (!f || (!dst && size)) return -1;
  if (fault_due(kFaultRead)) return -1;
  const size_t n = std::fread(dst, 1, size, f);
  // A short count alone is just the end of the stream; with the error flag set, the bytes already
  // read are given up and -1 is returned.
  if (n < size && std::ferror(f)) return -1;
  return static_cast<s64>(n);
}

bool platform_fs_make_directory(const char* path) {
  if (!path || !*path) {
    errno = EINVAL;
    return false;
  }
  if (mkdir(path, 0777) == 0) return true;
  if (errno != EEXIST) return false;
  // The name exists, but perhaps as a file. The check follows links, so a link to a folder also
  // succeeds.
  if (platform_fs_path_kind(path) == kPathDirectory) return true;
  errno = ENOTDIR;  // something else holds the name
  return false;
}

int platform_fs_create_truncate(const char* path) {
  if (!path) return -1;
  if (fault_due(kFaultOpen)) return -1;
  int fd;
  do {
    fd = open(path, O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return -1;
  // No sharing: a second writer of the same file fails instead of mixing its
  // bytes into the first one's. Truncate only once the lock is held.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0 || ftruncate(fd, 0) != 0) {
    // close may overwrite errno, so the reason from flock or ftruncate is carried across it.
    const int reason = errno;
    close(fd);
    errno = reason;
    return -1;
  }
  return fd;
}

s64 platform_fs_write(int fd, const void* data, size_t size) {
  if (fault_due(kFaultWrite)) return -1;
  // Testing the size first keeps writes of 0 or 1 bytes from using up a fault that could not
  // shorten them.
  if (size > 1 && fault_due(kFaultShortWrite)) size = 1;
  ssize_t n;
  do {
    n = write(fd, data, size);
  } while (n < 0 && errno == EINTR);
  return n;
}

bool platform_fs_flush(int fd) {
  if (fault_due(kFaultFlush)) return false;
  return fsync(fd) == 0;
}

// Not retried on EINTR: Linux has already released the descriptor by then, and a second close
// could hit one another thread just opened.
bool platform_fs_close(int fd) { return close(fd) == 0; }

bool platform_fs_rename(const char* from, const char* to) {
  if (!from || !to) return false;
  if (fault_due(kFaultRename)) return false;
  return rename(from, to) == 0;
}

bool platform_fs_remove(const char* path) { return path && unlink(path) == 0; }

bool platform_fs_sync_directory(const char* path) {
  if (!path) return false;
  // An empty path means the current folder, as for a file name without a folder part.
  const int fd = open(*path ? path : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = fsync(fd) == 0;
  close(fd);
  return ok;
}

// Arming a fault replaces whatever remained of the previous one, so only one kind is pending at a
// time.
void platform_fs_inject_fault_for_test(PlatformFsFault fault, int count) {
  g_fault_count.store(count, std::memory_order_relaxed);
  g_fault.store(fault, std::memory_order_relaxed);
}

void platform_fs_reset_for_test() { platform_fs_inject_fault_for_test(kFaultNone, 0); }
