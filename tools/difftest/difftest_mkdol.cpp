// Packs the code of many linked difftest programs into one DOL so that a
// single translation serves them all:
//
//   korvane_difftest_mkdol OUT.dol PROGRAM.elf...
//
// Every program occupies its own address range (the generator packs them);
// the shared end routine appears in each ELF at the same address and must be
// identical everywhere. Adjacent code ranges are merged, so the DOL needs one
// text section for the programs and one for the end routine. Data sections
// are left out: the harness loads each program's data from its own ELF.
#include <algorithm>
#include <cstdio>
#include <map>
#include <vector>

#include "tools/dolwrite/dolwrite.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: korvane_difftest_mkdol OUT.dol PROGRAM.elf...\n");
    return 2;
  }
  std::map<u32, std::vector<u8>> code;  // address -> bytes
  u32 entry = 0;
  char err[256];
  for (int i = 2; i < argc; ++i) {
    std::vector<u8> file;
    DolImage img;
    if (!dolwrite_read_file(argv[i], &file) || !dolwrite_read_elf(file.data(), file.size(), &img, err, sizeof err)) {
      std::fprintf(stderr, "difftest_mkdol: %s: %s\n", argv[i], file.empty() ? "cannot read" : err);
      return 1;
    }
    if (i == 2) entry = img.entry;
    for (DolImageSection& s : img.sections) {
      if (!s.text || s.bytes.empty()) continue;
      auto it = code.find(s.address);
      if (it != code.end()) {
        if (it->second != s.bytes) {
          std::fprintf(stderr, "difftest_mkdol: %s: code at 0x%08X differs from an earlier program\n", argv[i],
                       s.address);
          return 1;
        }
        continue;
      }
      code.emplace(s.address, std::move(s.bytes));
    }
  }
  DolImage out;
  out.entry = entry;
  for (auto& [addr, bytes] : code) {
    if (!out.sections.empty()) {
      DolImageSection& last = out.sections.back();
      const u64 end = static_cast<u64>(last.address) + last.bytes.size();
      if (addr < end) {
        std::fprintf(stderr, "difftest_mkdol: code at 0x%08X overlaps the program before it\n", addr);
        return 1;
      }
      if (addr == end) {
        last.bytes.insert(last.bytes.end(), bytes.begin(), bytes.end());
        continue;
      }
    }
    out.sections.push_back({addr, true, bytes});
  }
  std::vector<u8> dol;
  if (!dolwrite_build(out, &dol, err, sizeof err)) {
    std::fprintf(stderr, "difftest_mkdol: %s\n", err);
    return 1;
  }
  FILE* f = std::fopen(argv[1], "wb");
  if (!f || std::fwrite(dol.data(), 1, dol.size(), f) != dol.size() || std::fclose(f) != 0) {
    std::fprintf(stderr, "difftest_mkdol: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
