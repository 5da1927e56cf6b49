// korvane_extract_dol as a process: the boot DOL of ISO, CISO and RVZ images
// of one DOL comes out byte for byte (the extent the revision check hashes),
// an unchanged DOL is not rewritten, and an image it cannot read ends with
// one sentence, exit code 1 and no output file. An output that is the image
// itself (also through a link, or as the temporary file on the way) and an
// output in a folder that does not exist are refused before anything is
// written; a failed write says the system's reason.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "shared/hash.h"
#include "tests/shared/disc_fixtures.h"
#include "tests/shared/test_util.h"
#include "tests/support/run_tool.h"
#include "tools/rvzwrite/rvz_writer.h"

namespace {

std::vector<u8> to_rvz(const std::vector<u8>& iso) {
  RvzWriteOptions opt;
  opt.method = 5;  // zstd
  RvzLayout layout;
  std::vector<u8> file;
  if (!rvzw_build(iso, opt, &layout) || !rvzw_serialize(layout, &file)) return {};
  return file;
}

std::string sha256_hex(const std::vector<u8>& bytes) {
  u8 d[kSha256Size];
  char hex[2 * kSha256Size + 1] = "";
  if (hash_sha256(bytes.data(), bytes.size(), d)) hash_to_hex(d, kSha256Size, hex);
  return hex;
}

ToolRun extract(const std::string& image, const std::string& out) { return run_tool(KORVANE_EXTRACT_DOL, {image, out}); }

TEST(ExtractDol, EveryFormatGivesTheSameDolBytes) {
  // Padding behind the last section is not part of the DOL the disc holds.
  std::vector<u8> dol = make_simple_dol(7);
  const std::vector<u8> extent = dol;
  dol.resize(dol.size() + 0x60, 0xEE);
  const std::vector<u8> iso = make_iso(dol, 0x18000);
  const struct {
    const char* name;
    std::vector<u8> bytes;
  } images[] = {{"game.iso", iso}, {"game.ciso", to_ciso(iso, 0x8000)}, {"game.rvz", to_rvz(iso)}};
  ScratchDir dir;
  for (const auto& im : images) {
    ASSERT_FALSE(im.bytes.empty()) << im.name;
    const std::string image = dir.file(im.name), out = dir.file(std::string(im.name) + ".dol");
    ASSERT_TRUE(test_write_file(image, im.bytes.data(), im.bytes.size()));
    const ToolRun r = extract(image, out);
    EXPECT_EQ(r.exit_code, 0) << im.name << ": " << r.err;
    std::vector<u8> got;
    ASSERT_TRUE(test_read_file(out, &got)) << im.name;
    EXPECT_EQ(got, extent) << im.name;
    EXPECT_EQ(r.out, "korvane_extract_dol: " + out + ": boot DOL of " + std::to_string(extent.size()) +
                         " bytes, SHA-256 " + sha256_hex(extent) + "\n");
  }
}

TEST(ExtractDol, AnUnchangedDolIsNotRewritten) {
  ScratchDir dir;
  const std::vector<u8> iso = make_iso(make_simple_dol());
  const std::string image = dir.file("game.iso"), out = dir.file("main.dol");
  ASSERT_TRUE(test_write_file(image, iso.data(), iso.size()));
  ASSERT_EQ(extract(image, out).exit_code, 0);
  struct stat before {};
  ASSERT_EQ(stat(out.c_str(), &before), 0);
  const ToolRun again = extract(image, out);
  EXPECT_EQ(again.exit_code, 0);
  EXPECT_NE(again.out.find(" (unchanged)\n"), std::string::npos) << again.out;
  struct stat after {};
  ASSERT_EQ(stat(out.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);  // the atomic writer would have renamed a new file over it
  // Another DOL on the same path replaces it.
  const std::vector<u8> other = make_iso(make_simple_dol(3));
  ASSERT_TRUE(test_write_file(image, other.data(), other.size()));
  const ToolRun changed = extract(image, out);
  EXPECT_EQ(changed.exit_code, 0);
  EXPECT_EQ(changed.out.find("(unchanged)"), std::string::npos) << changed.out;
}

TEST(ExtractDol, ImagesItCannotReadEndWithOneSentenceAndNoOutput) {
  const std::vector<u8> iso = make_iso(make_simple_dol(), 0x10000);
  std::vector<u8> garbage(0x1000);
  for (size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<u8>(i * 151 + 17);
  std::vector<u8> bad_rvz = to_rvz(iso);
  bad_rvz[60] ^= 0x01;  // inside the header's own checksum
  std::vector<u8> wia(72);
  wia[0] = 'W', wia[1] = 'I', wia[2] = 'A', wia[3] = 1;
  std::vector<u8> far_dol = iso;  // the DOL offset points past the image
  far_dol[0x420] = 0x7F;
  const std::string cannot_read =
      "the boot DOL cannot be read (its offset or sections lie outside the image); the image is truncated or "
      "damaged, so make a new copy of the disc.";
  const struct {
    const char* what;
    std::vector<u8> bytes;  // empty: no file at all
    std::string sentence;
  } cases[] = {
      {"missing image", {}, "Cannot open disc image."},
      {"shorter than an image header", std::vector<u8>(71, 0x11), "Truncated image header."},
      {"garbage", garbage,
       "not a GameCube disc image (no disc magic at 0x1C); give an ISO, CISO or RVZ image of the game disc."},
      {"truncated inside the DOL", std::vector<u8>(iso.begin(), iso.begin() + 0x10000 + 0x200), cannot_read},
      {"DOL offset outside the image", far_dol, cannot_read},
      {"RVZ with a broken header", bad_rvz, "Invalid RVZ version, size or header checksum."},
      {"WIA", wia,
       "WIA is not supported; use ISO, CISO or RVZ."},
  };
  for (const auto& c : cases) {
    ScratchDir dir;
    const std::string image = dir.file("image.bin"), out = dir.file("main.dol");
    if (!c.bytes.empty()) {
      ASSERT_TRUE(test_write_file(image, c.bytes.data(), c.bytes.size()));
    }
    const ToolRun r = extract(image, out);
    EXPECT_EQ(r.exit_code, 1) << c.what;
    EXPECT_EQ(r.err, "korvane_extract_dol: " + image + ": " + c.sentence + "\n") << c.what;
    EXPECT_FALSE(test_exists(out)) << c.what;
  }
}

// Every way of naming the image as the output, or as the output's temporary
// file: refused with one sentence, the image byte for byte as it was, no
// temporary file left.
TEST(ExtractDol, AnOutputThatIsTheImageIsRefused) {
  const std::vector<u8> iso = make_iso(make_simple_dol(), 0x10000);
  const std::string itself = ": this is the disc image itself; give another path for the DOL.\n";
  enum Link { kNone, kSymbolic, kHard };
  const struct {
    const char* what;
    const char* image;  // the image's name in the scratch folder
    const char* out;    // the output's name
    Link link;          // out (or out.tmp) made a link to the image
    bool tmp;           // the temporary file is the image, not the output
  } cases[] = {
      {"the same path", "game.iso", "game.iso", kNone, false},
      {"another spelling of the path", "game.iso", "sub/../game.iso", kNone, false},
      {"a symbolic link to the image", "game.iso", "main.dol", kSymbolic, false},
      {"a hard link to the image", "game.iso", "main.dol", kHard, false},
      {"the temporary name is the image", "main.dol.tmp", "main.dol", kNone, true},
      {"the temporary name links to the image", "game.iso", "main.dol", kHard, true},
  };
  for (const auto& c : cases) {
    ScratchDir dir;
    ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0755), 0);
    const std::string image = dir.file(c.image), out = dir.file(c.out);
    ASSERT_TRUE(test_write_file(image, iso.data(), iso.size()));
    const std::string link = out + (c.tmp ? ".tmp" : "");
    if (c.link == kSymbolic) {
      ASSERT_EQ(symlink(image.c_str(), link.c_str()), 0);
    } else if (c.link == kHard) {
      ASSERT_EQ(::link(image.c_str(), link.c_str()), 0);
    }
    const ToolRun r = extract(image, out);
    EXPECT_EQ(r.exit_code, 1) << c.what;
    const std::string want =
        c.tmp ? ": the temporary file " + out + ".tmp written on the way is the disc image itself; give another path "
                                                "for the DOL.\n"
              : itself;
    EXPECT_EQ(r.err, "korvane_extract_dol: " + out + want) << c.what;
    EXPECT_EQ(r.out, "") << c.what;
    std::vector<u8> after;
    ASSERT_TRUE(test_read_file(image, &after)) << c.what;
    EXPECT_EQ(after, iso) << c.what;
    // Nothing was written: no temporary file, and no output where there was none.
    if (!c.tmp) {
      EXPECT_FALSE(test_exists(out + ".tmp")) << c.what;
    } else if (c.link == kNone) {
      EXPECT_FALSE(test_exists(out)) << c.what;
    }
  }
}

// The tool creates no folders: a missing folder, or a file where the folder
// should be, is one sentence and nothing is made.
TEST(ExtractDol, AnOutputFolderThatIsNoFolderIsRefused) {
  ScratchDir dir;
  const std::vector<u8> iso = make_iso(make_simple_dol());
  const std::string image = dir.file("game.iso");
  ASSERT_TRUE(test_write_file(image, iso.data(), iso.size()));
  const std::string missing = dir.file("typo"), deep = missing + "/deeper";
  const ToolRun r = extract(image, deep + "/main.dol");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "korvane_extract_dol: " + deep + "/main.dol: the folder " + deep +
                       " does not exist; create it first or give a path in an existing folder.\n");
  EXPECT_FALSE(test_exists(missing));
  const ToolRun f = extract(image, image + "/main.dol");
  EXPECT_EQ(f.exit_code, 1);
  EXPECT_EQ(f.err, "korvane_extract_dol: " + image + "/main.dol: " + image +
                       " is not a folder; give a path in an existing folder.\n");
  // A name without a folder part writes into the current folder.
  const ToolRun here = run_tool(KORVANE_EXTRACT_DOL, {image, "main.dol"}, dir.path());
  EXPECT_EQ(here.exit_code, 0) << here.err;
  EXPECT_TRUE(test_exists(dir.file("main.dol")));
}

// A write the system refuses names its reason: here the output is a folder,
// over which the temporary file cannot be renamed.
TEST(ExtractDol, AFailedWriteSaysWhy) {
  ScratchDir dir;
  const std::vector<u8> iso = make_iso(make_simple_dol());
  const std::string image = dir.file("game.iso"), out = dir.file("main.dol");
  ASSERT_TRUE(test_write_file(image, iso.data(), iso.size()));
  ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
  const ToolRun r = extract(image, out);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "korvane_extract_dol: cannot write " + out + ": Is a directory.\n");
  EXPECT_FALSE(test_exists(out + ".tmp"));
}

TEST(ExtractDol, AWrongCommandLineShowsTheUsage) {
  for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"one"}, {"a", "b", "c"}, {"", "x"}}) {
    const ToolRun r = run_tool(KORVANE_EXTRACT_DOL, args);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.err.rfind("usage: korvane_extract_dol IMAGE OUT\n", 0), 0u) << r.err;
  }
}

}  // namespace
