// korvane_extract_dol IMAGE OUT: writes the boot DOL of a GameCube disc image
// (ISO, NKit ISO, CISO or RVZ) to OUT, read through the same readers and the
// same extent rules as the game program's revision check, so OUT is exactly
// the bytes that check hashes. OUT is rewritten only when its bytes change
// (the build extracts on every configure and translates only a changed DOL).
// Prints the DOL's size and SHA-256 on success; exit code 1 with one
// sentence on standard error otherwise, 2 for a wrong command line.
//
// OUT is refused before the image is read when it, or the temporary file
// the atomic writer goes through (OUT.tmp), is the image itself (the same
// file by device and inode, so also through a link), and when its folder is
// missing or is no folder: the tool creates no folders.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/platform_fs.h"
#include "shared/boot_dol.h"
#include "shared/disc_image.h"
#include "shared/file_utf8.h"
#include "shared/hash.h"

namespace {

constexpr const char* kTool = "korvane_extract_dol";

// path names the same file as image (links followed).
bool same_file(const PlatformFileStamp& image, const std::string& path) {
  PlatformFileStamp s;
  return platform_fs_file_stamp(path.c_str(), &s) && s.device == image.device && s.inode == image.inode;
}

// One sentence and false when out_path may not be written.
bool output_allowed(const char* image_path, const char* out_path) {
  const std::string out(out_path);
  const std::string folder = path_folder_part(out);
  if (!folder.empty()) {
    const PlatformPathKind kind = platform_fs_path_kind(folder.c_str());
    if (kind == kPathMissing) {
      std::fprintf(stderr,
                   "%s: %s: the folder %s does not exist; create it first or give a path in an existing folder.\n",
                   kTool, out_path, folder.c_str());
      return false;
    }
    if (kind != kPathDirectory) {
      std::fprintf(stderr, "%s: %s: %s is not a folder; give a path in an existing folder.\n", kTool, out_path,
                   folder.c_str());
      return false;
    }
  }
  PlatformFileStamp image;
  if (!platform_fs_file_stamp(image_path, &image)) return true;  // the image reader says why it cannot open it
  if (same_file(image, out)) {
    std::fprintf(stderr, "%s: %s: this is the disc image itself; give another path for the DOL.\n", kTool, out_path);
    return false;
  }
  if (same_file(image, out + ".tmp")) {
    std::fprintf(stderr,
                 "%s: %s: the temporary file %s.tmp written on the way is the disc image itself; give another path "
                 "for the DOL.\n",
                 kTool, out_path, out_path);
    return false;
  }
  return true;
}

int extract(const char* image_path, const char* out_path) {
  if (!output_allowed(image_path, out_path)) return 1;
  char err[256] = {};
  DiscImage* img = disc_image_open(image_path, err, sizeof err);
  if (!img) {
    std::fprintf(stderr, "%s: %s: %s\n", kTool, image_path, err);
    return 1;
  }
  u8* dol = nullptr;
  u64 size = 0;
  const char* problem = disc_image_take_boot_dol(img, &dol, &size);
  disc_image_close(img);
  if (problem) {
    std::fprintf(stderr, "%s: %s: %s\n", kTool, image_path, problem);
    return 1;
  }
  u8 digest[kSha256Size];
  char hex[2 * kSha256Size + 1] = "";
  if (hash_sha256(dol, size, digest)) hash_to_hex(digest, kSha256Size, hex);
  std::vector<u8> old;
  const bool same = read_file_bounded(out_path, size, &old) && old.size() == size &&
                    (size == 0 || std::memcmp(old.data(), dol, size) == 0);
  errno = 0;
  const bool written = same || write_file_atomic(out_path, dol, size);
  const int reason = errno;
  std::free(dol);
  if (!written) {
    std::fprintf(stderr, "%s: cannot write %s: %s.\n", kTool, out_path,
                 reason != 0 ? std::strerror(reason) : "unknown error");
    return 1;
  }
  std::printf("%s: %s: boot DOL of %llu bytes, SHA-256 %s%s\n", kTool, out_path, static_cast<unsigned long long>(size),
              hex, same ? " (unchanged)" : "");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || argv[1][0] == '\0' || argv[2][0] == '\0') {
    std::fprintf(stderr,
                 "usage: %s IMAGE OUT\n"
                 "Writes the boot DOL of a GameCube disc image (ISO, CISO or RVZ) to OUT.\n",
                 kTool);
    return 2;
  }
  return extract(argv[1], argv[2]);
}
