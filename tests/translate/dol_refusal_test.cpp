// The translator and the digest step refuse what they cannot translate: a
// disc image given as the DOL, a DOL without code in the translated range,
// and sections outside the file or guest RAM or overlapping (checked in 64
// bits). Each refusal is one sentence on standard error, exit code 1, and
// nothing written: the output folder keeps exactly what it held.
#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "shared/bytes.h"
#include "shared/dol_format.h"
#include "shared/file_utf8.h"
#include "tests/shared/test_util.h"
#include "tests/support/run_tool.h"

namespace {

struct Sec {
  int index;  // 0..6 text, 7..17 data
  u32 address;
  u32 size;
  u32 file_offset = 0;  // 0: laid out after the previous section
};

// A DOL whose sections hold nops (0x60000000), laid out after the header.
std::vector<u8> dol_of(const std::vector<Sec>& secs) {
  DolHeader h{};
  u32 at = kDolHeaderSize;
  for (const Sec& s : secs) {
    DolSection& d = h.sections[s.index];
    d.file_offset = s.file_offset ? s.file_offset : at;
    d.address = s.address;
    d.size = s.size;
    if (!s.file_offset) at += s.size;
  }
  h.entry = 0x80003100u;
  std::vector<u8> out(at);
  dol_write_header(h, out.data());
  for (u32 o = kDolHeaderSize; o + 4 <= at; o += 4) store_be32(out.data() + o, 0x60000000u);
  return out;
}

std::vector<u8> starting_with(const std::vector<u8>& head, size_t size = 0x440) {
  std::vector<u8> out(size);
  std::copy(head.begin(), head.end(), out.begin());
  return out;
}

std::vector<u8> iso_head() {
  std::vector<u8> out(0x440);
  store_be32(out.data() + 0x1C, 0xC2339F3Du);
  return out;
}

std::set<std::string> names_in(const std::string& dir) {
  std::set<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.insert(e->d_name);
    closedir(d);
  }
  return names;
}

const char kGive[] = "give the game's boot DOL (main.dol) with -DKORVANE_DOL, or its disc image with -DKORVANE_DISC.";

struct Case {
  const char* what;
  std::vector<u8> bytes;
  std::string sentence;  // the whole sentence after "<path>: "
};

std::vector<Case> cases() {
  const std::string disc_tail =
      ", not a DOL: configure with -DKORVANE_DISC=<image> instead of -DKORVANE_DOL (the build then extracts the "
      "boot DOL itself), or extract the DOL with korvane_extract_dol <image> main.dol.";
  const std::string no_code =
      "no text section puts code into the translated range 0x80003100-0x802E133F, so this is not the game's DOL: ";
  return {
      {"plain disc image", iso_head(), "this file is a disc image (ISO)" + disc_tail},
      {"CISO image", starting_with({'C', 'I', 'S', 'O', 0, 0x80}), "this file is a disc image (CISO)" + disc_tail},
      {"RVZ image", starting_with({'R', 'V', 'Z', 1}), "this file is a disc image (RVZ)" + disc_tail},
      {"WIA image", starting_with({'W', 'I', 'A', 1}),
       "this file is a disc image (WIA), not a DOL, and WIA is not supported: convert it to ISO, CISO or RVZ and "
       "configure with -DKORVANE_DISC=<image> instead of -DKORVANE_DOL."},
      {"shorter than a header", std::vector<u8>(100),
       std::string("the file is shorter than a DOL header (256 bytes), so it is not a DOL: ") + kGive},
      {"text only outside the translated range", dol_of({{0, 0x80400000u, 0x40}}), no_code + kGive},
      {"code range covered by data only", dol_of({{7, 0x80003100u, 0x40}}), no_code + kGive},
      {"text ending where the range starts", dol_of({{0, 0x80003000u, 0x100}}), no_code + kGive},
      {"overlapping sections", dol_of({{0, 0x80003100u, 0x40}, {8, 0x80003120u, 0x40}}),
       std::string("sections 0 and 8 overlap in guest RAM, so this is not a valid DOL: ") + kGive},
      {"section past the end of the file", dol_of({{0, 0x80003100u, 0x40}, {7, 0x80400000u, 0x40, 0x120}}),
       std::string("section 7 (file offset 0x120, size 0x40) lies outside the file, so the file is truncated or "
                   "not a DOL: ") + kGive},
      {"offset + size wrapping in 32 bits", dol_of({{0, 0x80003100u, 0x40}, {7, 0x80400000u, 8, 0xFFFFFFFCu}}),
       std::string("section 7 (file offset 0xFFFFFFFC, size 0x8) lies outside the file, so the file is truncated "
                   "or not a DOL: ") + kGive},
      {"section past the end of RAM", dol_of({{0, 0x80003100u, 0x40}, {7, 0x817FFFFCu, 8}}),
       std::string("section 7 (address 0x817FFFFC, size 0x8) lies outside guest RAM (0x80000000-0x817FFFFF), so "
                   "this is not a GameCube DOL: ") + kGive},
      {"address + size wrapping in 32 bits", dol_of({{0, 0x80003100u, 0x40}, {7, 0xFFFFFFFCu, 8}}),
       std::string("section 7 (address 0xFFFFFFFC, size 0x8) lies outside guest RAM (0x80000000-0x817FFFFF), so "
                   "this is not a GameCube DOL: ") + kGive},
  };
}

struct Tool {
  const char* program;
  const char* prefix;  // before "<path>: "
  bool folder;         // the output is a folder (translator) or a file (digest header)
};

const Tool kTools[] = {{KORVANE_TRANSLATE, "[Translate] ", true}, {KORVANE_DOL_DIGEST, "korvane_dol_digest: ", false}};

// Runs a tool on the file; the output folder (or the header's folder) holds
// one file of an earlier run, which must be all it holds afterwards.
ToolRun run_on(const Tool& t, const std::string& input, const ScratchDir& dir, std::set<std::string>* left) {
  const std::string out_dir = dir.file("out");
  EXPECT_TRUE(ensure_directory(out_dir.c_str()));
  EXPECT_TRUE(test_write_file(out_dir + "/earlier.txt", "kept"));
  const std::string out = t.folder ? out_dir : out_dir + "/korvane_expected_dol.h";
  ToolRun r = run_tool(t.program, {input, out});
  *left = names_in(out_dir);
  return r;
}

TEST(DolRefusal, EachRefusalIsOneSentenceExitCodeOneAndNothingWritten) {
  for (const Case& c : cases()) {
    ScratchDir dir;
    const std::string input = dir.file("input.bin");
    ASSERT_TRUE(test_write_file(input, c.bytes.data(), c.bytes.size()));
    for (const Tool& t : kTools) {
      std::set<std::string> left;
      const ToolRun r = run_on(t, input, dir, &left);
      ASSERT_TRUE(r.started) << t.program;
      EXPECT_EQ(r.exit_code, 1) << c.what << " / " << t.program;
      EXPECT_EQ(r.err, t.prefix + input + ": " + c.sentence + "\n") << c.what;
      EXPECT_EQ(left, std::set<std::string>{"earlier.txt"}) << c.what << " / " << t.program;
    }
  }
}

TEST(DolRefusal, ADiscImageLargerThanAnyDolIsNamedAsADiscImage) {
  // Only the first bytes are looked at before the file is read whole.
  ScratchDir dir;
  const std::string input = dir.file("game.iso");
  ASSERT_TRUE(test_write_file(input, iso_head().data(), iso_head().size()));
  ASSERT_EQ(truncate(input.c_str(), 300ll << 20), 0);  // sparse, beyond the tools' 256 MiB read limit
  for (const Tool& t : kTools) {
    std::set<std::string> left;
    const ToolRun r = run_on(t, input, dir, &left);
    EXPECT_EQ(r.exit_code, 1) << t.program;
    EXPECT_NE(r.err.find(input + ": this file is a disc image (ISO), not a DOL: configure with -DKORVANE_DISC="),
              std::string::npos)
        << r.err;
    EXPECT_EQ(left, std::set<std::string>{"earlier.txt"}) << t.program;
  }
}

TEST(DolRefusal, AGoodDolIsTranslatedAndHashed) {
  // Text that only touches the translated range at its last word still counts.
  ScratchDir dir;
  const std::string input = dir.file("good.dol");
  const std::vector<u8> dol = dol_of({{0, 0x80003000u, 0x104}, {7, 0x80400000u, 0x20}});
  ASSERT_TRUE(test_write_file(input, dol.data(), dol.size()));
  for (const Tool& t : kTools) {
    std::set<std::string> left;
    const ToolRun r = run_on(t, input, dir, &left);
    EXPECT_EQ(r.exit_code, 0) << t.program << "\n" << r.err;
    EXPECT_GT(left.size(), 1u) << t.program;
  }
}

}  // namespace
