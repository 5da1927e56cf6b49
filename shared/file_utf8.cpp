/*
 * Checks path names, finds folders, and reads and writes whole files on top of the platform file
 * calls. Opening tests the kind of file before and after the open, and reading by path goes
 * through that open. Atomic writing creates the parent folders, fills a temporary file beside the
 * target and renames it as the last step that can fail. Where a reason is reported it travels in
 * errno, so cleanup must not disturb it.
 */
#include "shared/file_utf8.h"

#include <cerrno>
#include <cstring>
#include <new>
#include <string>

#include "platform/platform_fs.h"

bool utf8_is_valid(const char* s, size_t len) {
  if (!s) return len == 0;
  const u8* p = reinterpret_cast<const u8*>(s);
  size_t i = 0;
  while (i < len) {
    const u8 c = p[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t n;
    u32 cp;
    // The lead byte fixes n, the number of continuation bytes, and gives cp its top bits; each
    // continuation byte adds six more. E2 82 AC starts with 2, becomes 0x82, then 0x20AC.
    if (c >= 0xC2 && c <= 0xDF) {
      n = 1;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      n = 2;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      n = 3;
      cp = c & 0x07;
    } else {
      return false;  // continuation byte, overlong lead (C0/C1) or F5..FF
    }
    // Since i < len, the subtraction cannot wrap; a sequence cut off by the end of the input is
    // refused before its bytes are read.
    if (n > len - i - 1) return false;
    for (size_t k = 1; k <= n; ++k) {
      const u8 t = p[i + k];
      if ((t & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (t & 0x3F);
    }
    // Two-byte forms need no test, since the lowest accepted lead, C2, already yields at least
    // 0x80.
    if ((n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000)) return false;  // overlong
    if (cp >= 0xD800 && cp <= 0xDFFF) return false;                        // surrogate
    if (cp > 0x10FFFF) return false;
    i += n + 1;
  }
  return true;
}

namespace {

// An empty path passes, so callers that need a name test *path themselves.
bool valid_path(const char* path) { return path && utf8_is_valid(path, std::strlen(path)); }

// The reason given for refusing something that is not a regular file.
int not_regular_errno(PlatformPathKind kind) { return kind == kPathDirectory ? EISDIR : EINVAL; }

}  // namespace

// "a//b" gives "a", "/b" gives "/", and "a/b/" gives "a/b".
std::string path_folder_part(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return std::string();
  size_t end = slash;
  while (end > 0 && path[end - 1] == '/') --end;
  if (end == 0) return std::string("/");
  return path.substr(0, end);
}

bool exe_directory_utf8(char* out, size_t size) {
  try {
    if (!out || size == 0) return false;
    char* full = new (std::nothrow) char[32768];
    if (!full) return false;
    const bool got = platform_fs_executable_path(full, 32768);
    std::string exe = got ? std::string(full) : std::string();
    delete[] full;
    if (!got || !utf8_is_valid(exe.data(), exe.size())) return false;
    const std::string dir = path_folder_part(exe);
    if (dir.empty()) return false;
    if (size < dir.size() + 1) return false;
    std::memcpy(out, dir.c_str(), dir.size() + 1);
    return true;
  } catch (...) {
    return false;
  }
}

bool file_is_regular(const char* path) {
  return valid_path(path) && platform_fs_path_kind(path) == kPathRegular;
}

FILE* fopen_utf8(const char* path, const char* mode) {
  if (!valid_path(path) || !mode) {
    // With both pointers present, only the UTF-8 test can have failed.
    errno = path && mode ? EILSEQ : EINVAL;
    return nullptr;
  }
  for (const char* m = mode; *m; ++m) {
    if (static_cast<u8>(*m) >= 0x80) {
      errno = EINVAL;
      return nullptr;
    }
  }
  // Checked before opening so that a FIFO or device is never opened (which
  // could block), and again on the stream against a swap in between.
  const PlatformPathKind before = platform_fs_path_kind(path);
  // A missing path goes on to the open, because a writing mode may create it.
  if (before != kPathMissing && before != kPathRegular) {
    errno = not_regular_errno(before);
    return nullptr;
  }
  FILE* f = platform_fs_fopen(path, mode);
  if (!f) return nullptr;
  const PlatformPathKind opened = platform_fs_stream_kind(f);
  if (opened != kPathRegular) {
    std::fclose(f);
    // Set after fclose, which may change errno itself.
    errno = not_regular_errno(opened);
    return nullptr;
  }
  return f;
}

bool ensure_directory(const char* path) {
  try {
    if (!valid_path(path) || !*path) {
      errno = path && *path ? EILSEQ : EINVAL;
      return false;
    }
    // For "a/b/c" this makes "a", "a/b" and then the whole path. Starting at 1 skips a leading
    // separator, and repeated separators are passed over. Existing parents must count as success
    // in platform_fs_make_directory, since the first false ends the walk.
    const std::string p(path);
    // Create every prefix that ends before a separator, then the whole path.
    for (size_t i = 1; i < p.size(); ++i) {
      if (p[i] != '/' || p[i - 1] == '/') continue;
      if (!platform_fs_make_directory(p.substr(0, i).c_str())) return false;
    }
    if (!platform_fs_make_directory(p.c_str())) return false;
    if (platform_fs_path_kind(path) == kPathDirectory) return true;
    errno = ENOTDIR;
    return false;
  } catch (...) {
    errno = ENOMEM;
    return false;
  }
}

bool write_file_atomic(const char* path, const void* data, size_t size) {
  try {
    if (!valid_path(path) || !*path || (!data && size)) {
      errno = path && *path && !valid_path(path) ? EILSEQ : EINVAL;
      return false;
    }
    const std::string target(path);
    // Kept in the target's folder so that the rename stays within one file system.
    const std::string tmp = target + ".tmp";
    const std::string folder = path_folder_part(target);
    if (!folder.empty() && !ensure_directory(folder.c_str())) return false;

    // Cleans up after a failed step, keeping that step's errno for the caller.
    const auto fail = [&tmp](int fd) {
      const int reason = errno != 0 ? errno : EIO;
      if (fd >= 0) platform_fs_close(fd);
      platform_fs_remove(tmp.c_str());
      errno = reason;
      return false;
    };
    // Cleared before each step so that a stale value is not reported; a failure that sets nothing
    // becomes EIO.
    errno = 0;
    const int fd = platform_fs_create_truncate(tmp.c_str());
    if (fd < 0) {
      if (errno == 0) errno = EIO;
      return false;
    }
    const u8* p = static_cast<const u8*>(data);
    size_t left = size;
    while (left > 0) {
      const size_t piece = left < 0x40000000u ? left : 0x40000000u;
      errno = 0;
      const s64 n = platform_fs_write(fd, p, piece);
      // A short write just advances p, but zero counts as failure, or the loop might never end.
      if (n <= 0 || static_cast<u64>(n) > piece) return fail(fd);
      p += n;
      left -= static_cast<size_t>(n);
    }
    errno = 0;
    // Flushed before the rename, so that the target name does not come to refer to data that never
    // reached the disk.
    if (!platform_fs_flush(fd)) return fail(fd);
    // From here fail gets -1, because the descriptor must not be closed twice.
    if (!platform_fs_close(fd)) return fail(-1);
    if (!platform_fs_rename(tmp.c_str(), target.c_str())) return fail(-1);
    // The target already holds the new data; the folder flush only makes the
    // rename itself durable, and some file systems do not support it.
    platform_fs_sync_directory(folder.empty() ? "." : folder.c_str());
    return true;
  } catch (...) {
    errno = ENOMEM;
    return false;
  }
}

FileReadResult read_stream_bounded(FILE* f, u64 max_size, std::vector<u8>* out) {
  if (!f || !out) return kFileReadError;
  try {
    out->clear();
    constexpr size_t kPiece = 65536;
    for (;;) {
      const size_t at = out->size();
      out->resize(at + kPiece);
      // A short read does not end the loop; only a read of zero bytes does. With max_size 100000,
      // one full piece (65536) passes and a second (131072) is too large.
      const s64 n = platform_fs_read(f, out->data() + at, kPiece);
      if (n < 0) {
        out->clear();
        return kFileReadError;
      }
      out->resize(at + static_cast<size_t>(n));
      if (out->size() > max_size) {
        out->clear();
        return kFileReadTooLarge;
      }
      if (n == 0) return kFileReadOk;
    }
  } catch (...) {
    out->clear();
    return kFileReadError;
  }
}

bool read_file_bounded(const char* path, u64 max_size, std::vector<u8>* out) {
  if (!out) return false;
  out->clear();
  FILE* f = fopen_utf8(path, "rb");
  if (!f) return false;
  const FileReadResult r = read_stream_bounded(f, max_size, out);
  std::fclose(f);
  return r == kFileReadOk;
}
