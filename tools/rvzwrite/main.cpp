// rvzwrite <image.iso> <out.rvz> [method 0|2|3|4|5] [chunk size] [level]
// Converts a plain disc image into RVZ (GameCube, one raw range). Test use only.
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "shared/file_utf8.h"
#include "tools/rvzwrite/rvz_writer.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s <image.iso> <out.rvz> [method] [chunk size] [level]\n", argv[0]);
    return 2;
  }
  RvzWriteOptions opt;
  if (argc > 3) opt.method = static_cast<u32>(std::strtoul(argv[3], nullptr, 0));
  if (argc > 4) opt.chunk_size = static_cast<u32>(std::strtoul(argv[4], nullptr, 0));
  if (argc > 5) opt.level = std::atoi(argv[5]);
  // A whole GameCube disc is 1,459,978,240 bytes.
  constexpr u64 kMaxInputBytes = u64{2} << 30;
  std::vector<u8> iso;
  if (!read_file_bounded(argv[1], kMaxInputBytes, &iso)) {
    std::fprintf(stderr, "cannot read %s (at most 2 GiB)\n", argv[1]);
    return 1;
  }
  RvzLayout layout;
  std::vector<u8> file;
  if (!rvzw_build(iso, opt, &layout) || !rvzw_serialize(layout, &file)) {
    std::fprintf(stderr, "cannot build the RVZ image\n");
    return 1;
  }
  std::FILE* out = std::fopen(argv[2], "wb");
  if (!out || std::fwrite(file.data(), 1, file.size(), out) != file.size() || std::fclose(out) != 0) {
    std::fprintf(stderr, "cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
