// Host file-system calls behind the UTF-8 file helpers (shared/file_utf8.h).
// Paths are UTF-8 byte strings handed to the POSIX calls unchanged; the
// helpers above this layer validate them first. Nothing here logs.
#pragma once

#include <cstddef>
#include <cstdio>

#include "shared/types.h"

enum PlatformPathKind : int {
  kPathMissing = 0,  // does not exist, or the status query failed
  kPathRegular = 1,
  kPathDirectory = 2,
  kPathOther = 3,  // device, FIFO, socket, ...
};

// Status of a path with symbolic links followed.
PlatformPathKind platform_fs_path_kind(const char* path);
// Kind of an already opened stream's file.
PlatformPathKind platform_fs_stream_kind(FILE* f);

// What tells one version of a file from another: writing or replacing the
// file changes it.
struct PlatformFileStamp {
  u64 device = 0;
  u64 inode = 0;
  u64 size = 0;
  s64 modified_ns = 0;
  s64 changed_ns = 0;
  bool operator==(const PlatformFileStamp&) const = default;
};
// Stamp of the file at path (links followed); false when the status query
// fails (the file is missing, for one).
bool platform_fs_file_stamp(const char* path, PlatformFileStamp* out);

// Whether the file at path (links followed) is one this program must not
// write: its mode grants write access to nobody (a file made read-only with
// chmod a-w, which holds for root too, whom the bits themselves do not stop),
// or this process is denied writing it (its effective ids against the file's
// mode and ACLs). False for a missing path. *mode, when given, receives the
// permission bits (0 when the status query fails).
bool platform_fs_write_protected(const char* path, u32* mode);

// Full path of the running executable into out (with its NUL). False when it
// cannot be determined or does not fit into size bytes (out is then untouched).
bool platform_fs_executable_path(char* out, size_t size);

FILE* platform_fs_fopen(const char* path, const char* mode);
// One fread of up to size bytes: the count read (0 at the end of the
// stream), or -1 when the stream reports a read error.
s64 platform_fs_read(FILE* f, void* dst, size_t size);

// Creates one folder; an existing folder is no error.
bool platform_fs_make_directory(const char* path);

// Raw file handle for the atomic writer: created or truncated, write-only,
// read-write for everyone before the umask, held with an exclusive lock until
// closed. -1 on failure, also when another writer holds the file (which is
// then left as it is) and when the name is a symbolic link (whose target is
// never opened, so a planted link cannot redirect the write).
int platform_fs_create_truncate(const char* path);
// One write call: bytes written (possibly fewer than asked), or -1 on error.
// Interrupted calls are retried.
s64 platform_fs_write(int fd, const void* data, size_t size);
bool platform_fs_flush(int fd);  // data and metadata to the disk
bool platform_fs_close(int fd);
// Replaces to with from in one step (the target is never partly written).
bool platform_fs_rename(const char* from, const char* to);
bool platform_fs_remove(const char* path);
// Flushes a folder's entries (after a rename) to the disk; best effort.
bool platform_fs_sync_directory(const char* path);

// Failures leave the system's reason in errno.
//
// Test-only fault injection: the next `count` calls of the chosen operation
// fail with EIO (or, for kFaultShortWrite, write at most one byte).
enum PlatformFsFault : int {
  kFaultNone = 0,
  kFaultOpen,        // platform_fs_fopen and platform_fs_create_truncate
  kFaultWrite,
  kFaultShortWrite,
  kFaultFlush,
  kFaultRename,
  kFaultRead,        // platform_fs_read reports a read error
};
void platform_fs_inject_fault_for_test(PlatformFsFault fault, int count);
void platform_fs_reset_for_test();
