// korvane_dolwrite <input.elf> <output.dol>
// Converts a linked guest program into a DOL and prints its layout.
#include <cstdio>
#include <string>
#include <vector>

#include "shared/dol_format.h"
#include "tools/dolwrite/dolwrite.h"

namespace {

// Writes through a ".tmp" sibling so that a failed run never leaves a partial DOL.
bool write_file(const char* path, const std::vector<u8>& bytes) {
  // The temporary name stays in the target's folder, so the rename does not have to cross file
  // systems.
  std::string tmp = std::string(path) + ".tmp";
  FILE* f = std::fopen(tmp.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // fclose stands first so that the file is closed even after a short write. It also flushes
  // buffered bytes, so its failure means the contents are incomplete.
  ok = (std::fclose(f) == 0) && ok;
  if (ok) ok = std::rename(tmp.c_str(), path) == 0;
  if (!ok) std::remove(tmp.c_str());
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: korvane_dolwrite <input.elf> <output.dol>\n");
    return 2;
  }
  try {
    std::vector<u8> elf;
    if (!dolwrite_read_file(argv[1], &elf)) {
      std::fprintf(stderr, "korvane_dolwrite: cannot read %s\n", argv[1]);
      return 1;
    }
    // Holds the sentence of whichever step failed; the build runs only when the ELF was read.
    char err[256];
    DolImage image;
    std::vector<u8> dol;
    if (!dolwrite_read_elf(elf.data(), elf.size(), &image, err, sizeof err) ||
        !dolwrite_build(image, &dol, err, sizeof err)) {
      std::fprintf(stderr, "korvane_dolwrite: %s: %s\n", argv[1], err);
      return 1;
    }
    if (!write_file(argv[2], dol)) {
      std::fprintf(stderr, "korvane_dolwrite: cannot write %s\n", argv[2]);
      return 1;
    }
    // The layout is parsed back from the finished bytes, so the printout shows what the file holds
    // rather than what the image asked for.
    DolHeader h;
    dol_parse_header(dol.data(), dol.size(), &h);
    for (int i = 0; i < kDolSections; ++i) {
      const DolSection& s = h.sections[i];
      if (s.size == 0) continue;
      // Data slots follow the text slots in the header, so slot 7 is printed as .data0.
      const int index = s.text ? i : i - kDolTextSections;
      // The second address is exclusive: 0x100 bytes at 0x80003100 print as 0x80003100 -
      // 0x80003200.
      std::printf("%s%d: 0x%08X - 0x%08X (%u bytes) at file offset 0x%X\n", s.text ? ".text" : ".data", index,
                  s.address, s.address + s.size, s.size, s.file_offset);
    }
    std::printf("bss: 0x%08X (%u bytes), entry 0x%08X, %zu bytes written to %s\n", h.bss_address, h.bss_size, h.entry,
                dol.size(), argv[2]);
    return 0;
  } catch (...) {
    std::fprintf(stderr, "korvane_dolwrite: out of memory\n");
    return 1;
  }
}
