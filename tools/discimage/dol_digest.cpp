// korvane_dol_digest DOL HEADER: writes the SHA-256 of the DOL's extent (the
// bytes the revision check hashes on a disc) as a C initialiser into HEADER.
// The header is rewritten only when its text changes; a file the translator
// would refuse (a disc image, a DOL with broken sections or without code in
// the translated range) is refused the same way and nothing is written. It
// links the DOL and hash codecs directly, since the readers library itself
// needs its output.
#include <cstdio>
#include <string>
#include <vector>

#include "shared/dol_format.h"
#include "shared/file_utf8.h"
#include "shared/hash.h"
#include "tools/discimage/discimage.h"
#include "tools/translate/image/dol_input.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: korvane_dol_digest DOL HEADER\n");
    return 2;
  }
  std::vector<u8> dol;
  char reason[512];
  switch (dol_input_read(argv[1], &dol, reason, sizeof reason)) {
    case DolInput::kOk:
      break;
    case DolInput::kUnreadable:
      std::fprintf(stderr, "korvane_dol_digest: cannot read \"%s\"\n", argv[1]);
      return 1;
    case DolInput::kRefused:
      std::fprintf(stderr, "korvane_dol_digest: %s: %s\n", argv[1], reason);
      return 1;
  }
  DolHeader h;
  dol_parse_header(dol.data(), dol.size(), &h);
  // The same rules the check applies on the disc.
  for (const DolSection& s : h.sections) {
    if (s.size != 0 && (s.file_offset < kDolHeaderSize || u64{s.file_offset} + s.size > 0x2000000u)) {
      std::fprintf(stderr, "korvane_dol_digest: \"%s\" has a section outside 256..32 MiB\n", argv[1]);
      return 1;
    }
  }
  const u64 extent = dol_file_extent(h);
  if (extent > dol.size()) {
    std::fprintf(stderr, "korvane_dol_digest: \"%s\" is shorter than its sections\n", argv[1]);
    return 1;
  }
  u8 digest[kSha256Size];
  if (!hash_sha256(dol.data(), extent, digest)) return 1;
  std::string text = "// Generated at build time: SHA-256 of the translated DOL's extent. Do not edit.\n"
                     "#pragma once\n#define KORVANE_EXPECTED_DOL_SHA256 {";
  for (size_t i = 0; i < kSha256Size; ++i) {
    char b[8];
    std::snprintf(b, sizeof b, "%s0x%02x", i ? ", " : "", digest[i]);
    text += b;
  }
  text += "}\n";
  std::vector<u8> old;
  if (read_file_bounded(argv[2], kDiscImageMaxInputBytes, &old) && std::string(old.begin(), old.end()) == text) return 0;
  if (!discimage_write_file(argv[2], std::vector<u8>(text.begin(), text.end()))) {
    std::fprintf(stderr, "korvane_dol_digest: cannot write \"%s\"\n", argv[2]);
    return 1;
  }
  return 0;
}
