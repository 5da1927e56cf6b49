// The translator and the digest step refuse what they cannot translate: a
// disc image given as the DOL, a DOL without code in the translated range,
// and sections outside the file or guest RAM or overlapping (checked in 64
// bits). Each refusal is one sentence on standard error, exit code 1, and
// nothing written: the output folder keeps exactly what it held.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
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

TEST(DolRefusal, AFileLargerThanAnyDolIsRefusedOnItsSize) {
  // A DOL's header, then a sparse tail past the tools' read limit: refused
  // on the file's size, before it is read.
  ScratchDir dir;
  const std::string input = dir.file("huge.dol");
  const std::vector<u8> dol = dol_of({{0, 0x80003100u, 0x40}});
  ASSERT_TRUE(test_write_file(input, dol.data(), dol.size()));
  const u64 size = (u64{256} << 20) + 1;
  ASSERT_EQ(truncate(input.c_str(), static_cast<off_t>(size)), 0);
  for (const Tool& t : kTools) {
    std::set<std::string> left;
    const ToolRun r = run_on(t, input, dir, &left);
    EXPECT_EQ(r.exit_code, 1) << t.program;
    EXPECT_EQ(r.err, t.prefix + input + ": the file is " + std::to_string(size) +
                         " bytes, larger than any DOL (256 MiB at most), so it is not a DOL: " + kGive + "\n");
    EXPECT_EQ(left, std::set<std::string>{"earlier.txt"}) << t.program;
  }
}

// Lines of the text that start with the prefix.
size_t lines_starting(const std::string& text, const std::string& prefix) {
  size_t n = 0;
  for (size_t at = 0; at < text.size(); at = text.find('\n', at) + 1) {
    if (text.compare(at, prefix.size(), prefix) == 0) ++n;
    if (text.find('\n', at) == std::string::npos) break;
  }
  return n;
}

TEST(DolRefusal, LongRefusalsListTheFirstFewAndCountTheRest) {
  // Another program's code where the game's hook sites lie (nops over all
  // of them), and a program of untranslatable instructions.
  std::vector<u8> ps_div = dol_of({{0, 0x80003100u, 4 * 40}});
  for (u32 i = 0; i < 40; ++i) store_be32(ps_div.data() + kDolHeaderSize + 4 * i, 0x10221824u);
  struct Refusal {
    const char* what;
    std::vector<u8> dol;
    const char* line;  // the start of each listed line
    std::string sentence;
  };
  const Refusal refusals[] = {
      {"another program", dol_of({{0, 0x8023D000u, 0x78000}}), "[Translate] hook site 0x",
       " native hook sites do not hold the code the kernels expect, so this is not the game's boot DOL: " +
           std::string(kDolGiveInstead) +
           " (another program translates without the hook sites: --hooks=none, NO_HOOKS in "
           "korvane_add_translation); nothing written\n"},
      {"untranslated instructions", ps_div, "[Translate] error: 0x", " instructions without a translation; nothing written\n"},
  };
  for (const Refusal& c : refusals) {
    ScratchDir dir;
    const std::string input = dir.file("input.dol");
    ASSERT_TRUE(test_write_file(input, c.dol.data(), c.dol.size()));
    std::set<std::string> left;
    const ToolRun r = run_on(kTools[0], input, dir, &left);
    EXPECT_EQ(r.exit_code, 1) << c.what;
    EXPECT_EQ(lines_starting(r.err, c.line), 5u) << c.what << "\n" << r.err;
    // "... and N more", then the sentence with the whole count, N + 5.
    const size_t more = r.err.find("[Translate] ... and ");
    ASSERT_NE(more, std::string::npos) << r.err;
    const unsigned long rest = std::stoul(r.err.substr(more + 20));
    const std::string tail = "[Translate] " + input + ": refused, " + std::to_string(rest + 5) + c.sentence;
    EXPECT_TRUE(r.err.size() >= tail.size() && r.err.compare(r.err.size() - tail.size(), tail.size(), tail) == 0)
        << c.what << "\n" << r.err;
    EXPECT_EQ(lines_starting(r.err, "[Translate]"), 7u) << r.err;
    EXPECT_EQ(left, std::set<std::string>{"earlier.txt"}) << c.what;
  }
}

// Runs the translator with files limited to max_file bytes (a write past
// the limit fails with EFBIG, for root too) and standard output to
// out_path; returns the exit code, standard error in *err.
int translate_limited(const std::string& dol, const std::string& out, rlim_t max_file, const std::string& out_path,
                      std::string* err) {
  ScratchDir logs;
  const std::string err_path = logs.file("err.txt");
  const pid_t pid = fork();
  if (pid == 0) {
    const rlimit lim{max_file, max_file};
    signal(SIGXFSZ, SIG_IGN);
    const int o = open(out_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    const int e = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (o < 0 || e < 0 || dup2(o, 1) < 0 || dup2(e, 2) < 0 || setrlimit(RLIMIT_FSIZE, &lim) != 0) _exit(127);
    execl(KORVANE_TRANSLATE, KORVANE_TRANSLATE, dol.c_str(), out.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  std::vector<u8> bytes;
  if (test_read_file(err_path, &bytes)) err->assign(bytes.begin(), bytes.end());
  return WEXITSTATUS(status);
}

TEST(DolRefusal, AWriteThatFailsIsOneSentenceAndLeavesTheOldFile) {
  // Two DOLs whose chunk 0 differ; the second is translated over the first
  // while no file may grow past 64 KiB, so writing its chunk file fails.
  ScratchDir dir;
  const std::string a = dir.file("a.dol"), b = dir.file("b.dol"), out = dir.file("gen");
  const std::vector<u8> dol_a = dol_of({{0, 0x800034C0u, 0x200}}), dol_b = dol_of({{0, 0x800034C0u, 0x4000}});
  ASSERT_TRUE(test_write_file(a, dol_a.data(), dol_a.size()));
  ASSERT_TRUE(test_write_file(b, dol_b.data(), dol_b.size()));
  std::string err;
  ASSERT_EQ(translate_limited(a, out, RLIM_INFINITY, "/dev/null", &err), 0) << err;
  std::vector<u8> before, after;
  ASSERT_TRUE(test_read_file(out + "/chunk_000.inc", &before));
  ASSERT_LT(before.size(), 64u << 10);
  const std::set<std::string> names = names_in(out);
  EXPECT_EQ(translate_limited(b, out, 64 << 10, "/dev/null", &err), 1);
  EXPECT_EQ(err, "[Translate] cannot write " + out + "/chunk_000.inc: " + std::strerror(EFBIG) + "\n");
  ASSERT_TRUE(test_read_file(out + "/chunk_000.inc", &after));
  EXPECT_EQ(after, before);
  EXPECT_EQ(names_in(out), names);  // no temporary file left
  // The success line that cannot be written is a failure too.
  EXPECT_EQ(translate_limited(a, out, RLIM_INFINITY, "/dev/full", &err), 1);
  EXPECT_EQ(err, std::string("[Translate] cannot write the summary to standard output: ") + std::strerror(ENOSPC) + "\n");
}

}  // namespace
