// korvane_discimage: command-line front end of the disc-image writer.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "shared/file_utf8.h"
#include "tools/discimage/discimage.h"

namespace {

void usage() {
  std::fprintf(stderr,
               "usage: korvane_discimage -o OUT [--ciso BLOCK_SIZE] [--id GAMEID] [--title TEXT]\n"
               "                         [--dol-offset N] [--align N] [--size N] DOL [DISC_PATH=FILE ...]\n"
               "Builds a GameCube disc image holding the DOL and the files (DISC_PATH may name\n"
               "folders with '/'); with --ciso the image is written as CISO.\n");
}

// Base 0 accepts decimal, 0x hex and octal with a leading 0, so "010" is 8. Trailing characters
// fail the parse. A number too large for strtoull becomes its maximum, which the 32-bit limits in
// the caller refuse, as does the builder's size limit for --size.
bool parse_u64(const char* s, u64* out) {
  if (!s || !*s) return false;
  char* end = nullptr;
  const unsigned long long v = std::strtoull(s, &end, 0);
  if (*end != '\0' || s[0] == '-') return false;
  *out = v;
  return true;
}



// Returns 0 on success or help, 2 for bad usage and 1 when reading, building or writing fails.
int run(int argc, char** argv) {
  DiscImageOptions opt;
  std::string out_path;
  std::string dol_path;
  u64 ciso_block = 0;
  std::vector<DiscImageFile> files;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool has_value = i + 1 < argc;
    u64 v = 0;
    // An option with a missing value, a malformed number or one out of range fails its own
    // condition and drops through to the '-' branch, which prints the usage text.
    if (a == "-o" && has_value) {
      out_path = argv[++i];
    } else if (a == "--ciso" && has_value && parse_u64(argv[i + 1], &v) && v <= 0xFFFFFFFFu) {
      // Zero doubles as "no CISO", so "--ciso 0" writes a plain image.
      ciso_block = v;
      ++i;
    } else if (a == "--id" && has_value) {
      opt.game_id = argv[++i];
    } else if (a == "--title" && has_value) {
      opt.title = argv[++i];
    } else if (a == "--dol-offset" && has_value && parse_u64(argv[i + 1], &v) && v <= 0xFFFFFFFFu) {
      opt.dol_offset = static_cast<u32>(v);
      ++i;
    } else if (a == "--align" && has_value && parse_u64(argv[i + 1], &v) && v <= 0xFFFFFFFFu) {
      opt.align = static_cast<u32>(v);
      ++i;
    } else if (a == "--size" && has_value && parse_u64(argv[i + 1], &v)) {
      opt.min_size = v;
      ++i;
    } else if (a == "-h" || a == "--help") {
      usage();
      return 0;
    } else if (!a.empty() && a[0] == '-') {
      usage();
      return 2;
    } else if (dol_path.empty()) {
      // The first argument that is not an option is the DOL; later ones must be DISC_PATH=FILE
      // pairs.
      dol_path = a;
    } else {
      // Splits at the first '=', so "a=b=c" puts host file "b=c" at disc path "a". A disc path
      // therefore cannot contain '='.
      const size_t eq = a.find('=');
      if (eq == std::string::npos || eq == 0) {
        std::fprintf(stderr, "korvane_discimage: expected DISC_PATH=FILE, got \"%s\"\n", a.c_str());
        return 2;
      }
      DiscImageFile f;
      f.path = a.substr(0, eq);
      // Disc files are read while the arguments are parsed, and their order on the command line
      // becomes their data order on the disc; the file table is sorted separately.
      if (!read_file_bounded(a.substr(eq + 1).c_str(), kDiscImageMaxInputBytes, &f.data)) {
        std::fprintf(stderr, "korvane_discimage: cannot read \"%s\"\n", a.substr(eq + 1).c_str());
        return 1;
      }
      files.push_back(std::move(f));
    }
  }
  // Checked only after the loop, since options and paths may come in any order.
  if (out_path.empty() || dol_path.empty()) {
    usage();
    return 2;
  }
  std::vector<u8> dol;
  if (!read_file_bounded(dol_path.c_str(), kDiscImageMaxInputBytes, &dol)) {
    std::fprintf(stderr, "korvane_discimage: cannot read \"%s\"\n", dol_path.c_str());
    return 1;
  }
  std::vector<u8> image;
  std::string error;
  if (!discimage_build_iso(dol, files, opt, &image, nullptr, &error)) {
    std::fprintf(stderr, "korvane_discimage: %s\n", error.c_str());
    return 1;
  }
  // The CISO is built from the finished plain image into a second buffer, so both are in memory at
  // once until the move.
  if (ciso_block) {
    std::vector<u8> ciso;
    if (!discimage_iso_to_ciso(image, static_cast<u32>(ciso_block), &ciso, &error)) {
      std::fprintf(stderr, "korvane_discimage: %s\n", error.c_str());
      return 1;
    }
    image = std::move(ciso);
  }
  if (!discimage_write_file(out_path, image)) {
    std::fprintf(stderr, "korvane_discimage: cannot write \"%s\"\n", out_path.c_str());
    return 1;
  }
  return 0;
}

}  // namespace

// The images are held in memory, so a failed allocation is a real possibility; catching it here
// gives a message and exit code 1 instead of termination.
int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "korvane_discimage: %s\n", e.what());
    return 1;
  }
}
