// korvane_extract_dol IMAGE OUT: writes the boot DOL of a GameCube disc image
// (ISO, NKit ISO, CISO or RVZ) to OUT, read through the same readers and the
// same extent rules as the game program's revision check, so OUT is exactly
// the bytes that check hashes. OUT is rewritten only when its bytes change
// (the build extracts on every configure and translates only a changed DOL).
// Prints the DOL's size and SHA-256 on success; exit code 1 with one
// sentence on standard error otherwise, 2 for a wrong command line.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "shared/boot_dol.h"
#include "shared/disc_image.h"
#include "shared/file_utf8.h"
#include "shared/hash.h"

namespace {

constexpr const char* kTool = "korvane_extract_dol";

int extract(const char* image_path, const char* out_path) {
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
  const bool written = same || write_file_atomic(out_path, dol, size);
  std::free(dol);
  if (!written) {
    std::fprintf(stderr, "%s: cannot write %s\n", kTool, out_path);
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
