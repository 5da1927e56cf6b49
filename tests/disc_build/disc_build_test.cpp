// A build made the way a game owner makes one: configure with
// -DKORVANE_DISC=<image> and build only the game program. The image is the
// build's own disc of the built-in guest program, written as ISO, CISO and
// RVZ. One nested configure and build (from the RVZ image, the game program
// only) stands for the three: the extraction tool gives the same DOL for
// every format, the nested build translates that DOL and expects its digest,
// and the program it built passes the revision check on each image. Around
// it, the configure errors: both options at once, an image with no readable
// DOL (before and after a build, when the image changes under it).
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "shared/dol_format.h"
#include "shared/file_utf8.h"
#include "shared/hash.h"
#include "tests/shell/game_process.h"
#include "tests/support/run_tool.h"
#include "tools/discimage/discimage.h"
#include "tools/rvzwrite/rvz_writer.h"

namespace {

const std::string kWork = KORVANE_TEST_WORK;

std::vector<u8> read_all(const std::string& path) {
  std::vector<u8> bytes;
  EXPECT_TRUE(read_file_bounded(path.c_str(), u64{1} << 30, &bytes)) << path;
  return bytes;
}

std::vector<u8> sha256_of(const std::vector<u8>& bytes) {
  std::vector<u8> d(kSha256Size);
  EXPECT_TRUE(hash_sha256(bytes.data(), bytes.size(), d.data()));
  return d;
}

// The initialiser the digest step writes for a digest ("{0x12, 0xab, ...}").
std::string digest_initialiser(const std::vector<u8>& digest) {
  std::string text = "{";
  for (size_t i = 0; i < digest.size(); ++i) {
    char b[8];
    std::snprintf(b, sizeof b, "%s0x%02x", i ? ", " : "", digest[i]);
    text += b;
  }
  return text + "}";
}

ToolRun cmake(const std::vector<std::string>& args) { return run_tool(KORVANE_TEST_CMAKE, args); }

ToolRun configure(const std::string& tree, const std::vector<std::string>& options) {
  std::vector<std::string> args{"-S", KORVANE_TEST_SOURCE_DIR, "-B", tree, "-G", KORVANE_TEST_GENERATOR,
                                "-DCMAKE_C_COMPILER=" KORVANE_TEST_C_COMPILER,
                                "-DCMAKE_CXX_COMPILER=" KORVANE_TEST_CXX_COMPILER, "-DKORVANE_TESTS=OFF",
                                // No optimisation outside the translation, which sets its own: this build
                                // only has to start the program.
                                "-DCMAKE_BUILD_TYPE=None"};
  args.insert(args.end(), options.begin(), options.end());
  return cmake(args);
}

ToolRun build_game(const std::string& tree) {
  return cmake({"--build", tree, "--target", "korvane_test", "-j" KORVANE_TEST_JOBS});
}

// CMake wraps the lines of its messages: compare with every run of white
// space made one space.
std::string squeezed(const std::string& s) {
  std::string out;
  for (char c : s) {
    const bool space = c == ' ' || c == '\n' || c == '\t' || c == '\r';
    if (space && (out.empty() || out.back() == ' ')) continue;
    out += space ? ' ' : c;
  }
  return out;
}

bool says(const ToolRun& r, const std::string& text) {
  return squeezed(r.out + r.err).find(squeezed(text)) != std::string::npos;
}

std::string tail(const std::string& s) { return s.size() > 6000 ? s.substr(s.size() - 6000) : s; }

void write_image(const std::string& path, const std::vector<u8>& bytes) {
  ASSERT_TRUE(discimage_write_file(path, bytes)) << path;
}

TEST(DiscBuild, BothOptionsAtOnceStopConfigure) {
  const std::string tree = kWork + "/both";
  const ToolRun r = configure(tree, {"-DKORVANE_DOL=" KORVANE_TEST_DOL, "-DKORVANE_DISC=" KORVANE_TEST_DISC});
  EXPECT_NE(r.exit_code, 0);
  EXPECT_TRUE(says(r, "KORVANE_DOL and KORVANE_DISC are both set: give the DOL with -DKORVANE_DOL=<main.dol> or "
                     "the disc image with -DKORVANE_DISC=<image>, not both"))
      << tail(r.err);
  EXPECT_FALSE(test_exists(tree + "/Makefile"));
}

TEST(DiscBuild, ADolThatIsNotThereStopsConfigure) {
  ASSERT_TRUE(ensure_directory(kWork.c_str()));
  for (const char* name : {"missing.dol", ""}) {  // "" is the work folder itself
    const std::string tree = kWork + "/nodol";
    const std::string dol = kWork + "/" + name;
    const ToolRun r = configure(tree, {"-DKORVANE_DOL=" + dol});
    EXPECT_NE(r.exit_code, 0) << name;
    EXPECT_TRUE(says(r, "is not a file: give the path of the DOL to translate (main.dol), or the disc image with "
                        "-DKORVANE_DISC=<image>."))
        << tail(r.err);
    EXPECT_FALSE(test_exists(tree + "/Makefile"));
  }
}

// A file the build's DOL check refuses stops configure with the checker's
// sentence as the last thing on standard error (no build starts, so it
// cannot end up far above the end of a parallel build's output).
TEST(DiscBuild, ADolTheBuildWouldRefuseStopsConfigureWithTheSentenceLast) {
  ASSERT_TRUE(ensure_directory(kWork.c_str()));
  std::vector<u8> cut = read_all(KORVANE_TEST_DOL);
  ASSERT_GT(cut.size(), 0x400u);
  cut.resize(0x400);
  const std::string cut_dol = kWork + "/cut.dol";
  write_image(cut_dol, cut);
  struct Case {
    std::string file;
    std::string sentence;  // what the build's check says of the file
    std::string end;       // its last words
  } cases[] = {
      {KORVANE_TEST_DISC, std::string("korvane_dol_digest: ") + KORVANE_TEST_DISC + ": this file is a disc image (ISO), "
                          "not a DOL",
       "or extract the DOL with korvane_extract_dol <image> main.dol."},
      {cut_dol, "korvane_dol_digest: " + cut_dol + ": section 1 (", "or its disc image with -DKORVANE_DISC."},
  };
  for (const Case& c : cases) {
    const std::string tree = kWork + "/refused";
    const ToolRun r = configure(tree, {"-DKORVANE_DOL=" + c.file});
    EXPECT_NE(r.exit_code, 0) << c.file;
    std::string err = squeezed(r.err);
    while (!err.empty() && err.back() == ' ') err.pop_back();
    EXPECT_NE(err.find("KORVANE_DOL: the build cannot translate this DOL: " + squeezed(c.sentence)), std::string::npos)
        << tail(r.err);
    EXPECT_TRUE(err.size() >= c.end.size() && err.compare(err.size() - c.end.size(), c.end.size(), c.end) == 0)
        << tail(r.err);
    EXPECT_FALSE(test_exists(tree + "/Makefile"));
  }
}

TEST(DiscBuild, TheGameProgramBuiltFromADiscImageAcceptsThatDiscInEveryFormat) {
  ASSERT_TRUE(ensure_directory(kWork.c_str()));
  // The same disc in the three formats.
  const std::vector<u8> iso = read_all(KORVANE_TEST_DISC);
  ASSERT_FALSE(iso.empty());
  std::vector<u8> ciso, rvz;
  std::string error;
  ASSERT_TRUE(discimage_iso_to_ciso(iso, 0x8000, &ciso, &error)) << error;
  RvzWriteOptions opt;
  opt.method = 5;  // zstd
  RvzLayout layout;
  ASSERT_TRUE(rvzw_build(iso, opt, &layout) && rvzw_serialize(layout, &rvz));
  const std::vector<std::string> images{kWork + "/game.iso", kWork + "/game.ciso", kWork + "/game.rvz"};
  write_image(images[0], iso);
  write_image(images[1], ciso);
  write_image(images[2], rvz);

  // One DOL out of every format: the built-in program's, up to its extent.
  std::vector<u8> dol = read_all(KORVANE_TEST_DOL);
  DolHeader h;
  ASSERT_TRUE(dol_parse_header(dol.data(), dol.size(), &h));
  ASSERT_LE(dol_file_extent(h), dol.size());
  dol.resize(dol_file_extent(h));
  for (const std::string& image : images) {
    const std::string out = image + ".dol";
    const ToolRun r = run_tool(KORVANE_TEST_EXTRACT_DOL, {image, out});
    ASSERT_EQ(r.exit_code, 0) << image << ": " << r.err;
    EXPECT_EQ(read_all(out), dol) << image;
  }
  const std::vector<u8> digest = sha256_of(dol);

  // An image without a readable DOL stops configure before anything is generated.
  const std::string garbage = kWork + "/garbage.iso";
  write_image(garbage, std::vector<u8>(0x2000, 0x5A));
  const std::string bad_tree = kWork + "/bad";
  const ToolRun bad = configure(bad_tree, {"-DKORVANE_DISC=" + garbage});
  EXPECT_NE(bad.exit_code, 0);
  EXPECT_TRUE(says(bad, "KORVANE_DISC: no boot DOL could be extracted from " + garbage + ": korvane_extract_dol: " +
                           garbage + ": not a GameCube disc image (no disc magic at 0x1C)"))
      << tail(bad.err);
  EXPECT_FALSE(test_exists(bad_tree + "/Makefile"));

  // The game owner's build, from the RVZ image.
  const std::string tree = kWork + "/tree";
  const ToolRun conf = configure(tree, {"-DKORVANE_DISC=" + images[2]});
  ASSERT_EQ(conf.exit_code, 0) << tail(conf.out) << tail(conf.err);
  const ToolRun built = build_game(tree);
  ASSERT_EQ(built.exit_code, 0) << tail(built.out) << tail(built.err);
  EXPECT_EQ(read_all(tree + "/disc/main.dol"), dol);
  const std::vector<u8> header = read_all(tree + "/generated/shared/korvane_expected_dol.h");
  EXPECT_NE(std::string(header.begin(), header.end()).find(digest_initialiser(digest)), std::string::npos);

  // Its revision check passes on every format: the run goes on to load the
  // disc's file table, and SIGTERM ends it normally.
  setenv("SDL_VIDEODRIVER", "dummy", 1);
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  const std::string game = tree + "/bin/korvane_test";
  for (const std::string& image : images) {
    const GameRun r = run_game_program({"--portable", "--disc", image}, tree, "[DVD VFS] FST carregada", 200, 90,
                                       nullptr, game.c_str());
    EXPECT_FALSE(r.timed_out) << image << "\n" << tail(r.out) << tail(r.err);
    EXPECT_TRUE(r.saw_line) << image << "\n" << tail(r.out) << tail(r.err);
    EXPECT_EQ(r.exit_code, 0) << image << "\n" << tail(r.err);
    EXPECT_EQ(r.err.find("[Message] Game image"), std::string::npos) << image << "\n" << r.err;
    EXPECT_EQ(r.out.find("[Boot DOL]"), std::string::npos) << image;
  }

  // The image changing under the build makes it extract again: a broken one
  // fails the build clearly and leaves no DOL to translate; the good one back
  // builds again.
  write_image(images[2], std::vector<u8>(rvz.begin(), rvz.begin() + rvz.size() / 2));
  const ToolRun broken = build_game(tree);
  EXPECT_NE(broken.exit_code, 0);
  EXPECT_TRUE(says(broken, "KORVANE_DISC: no boot DOL could be extracted from " + images[2] +
                              ": korvane_extract_dol: " + images[2] + ": Invalid RVZ version, size or header checksum."))
      << tail(broken.out) << tail(broken.err);
  EXPECT_FALSE(test_exists(tree + "/disc/main.dol"));
  write_image(images[2], rvz);
  const ToolRun again = build_game(tree);
  EXPECT_EQ(again.exit_code, 0) << tail(again.out) << tail(again.err);
  EXPECT_EQ(read_all(tree + "/disc/main.dol"), dol);
}

}  // namespace
