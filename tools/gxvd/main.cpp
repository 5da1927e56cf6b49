// korvane_gxvd_write <out.gxvd> [vertices] [seed]: writes the sample lit
// draw of gxvd_sample_draw as a decode-validation file for
// "korvane_test --gx-validate-decode".
#include <cstdio>
#include <cstdlib>

#include "tools/gxvd/gxvd_writer.h"

int main(int argc, char** argv) {
  if (argc < 2 || argc > 4) {
    std::fprintf(stderr, "usage: %s <out.gxvd> [vertices 1-16384] [seed]\n", argv[0]);
    return 2;
  }
  const unsigned long count = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 256;
  const unsigned long seed = argc > 3 ? std::strtoul(argv[3], nullptr, 10) : 1;
  if (count < 1 || count > kGxvdMaxVertices) {
    std::fprintf(stderr, "vertices must be 1-%u\n", kGxvdMaxVertices);
    return 2;
  }
  GxvdDraw draw;
  gxvd_sample_draw(&draw, static_cast<u32>(count), static_cast<u32>(seed));
  if (!gxvd_write_scalar_run(argv[1], draw)) {
    std::fprintf(stderr, "cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
