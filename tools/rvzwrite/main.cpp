// rvzwrite <image.iso> <out.rvz> [method 0|2|3|4|5] [chunk size] [level]
// Converts a plain disc image into RVZ (GameCube, one raw range). Test use only.
#include <cstdio>
#include <cstdlib>
#include <vector>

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
  std::FILE* in = std::fopen(argv[1], "rb");
  if (!in) {
    std::fprintf(stderr, "cannot open %s\n", argv[1]);
    return 1;
  }
  std::vector<u8> iso;
  u8 buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, in)) > 0) iso.insert(iso.end(), buf, buf + n);
  std::fclose(in);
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
