// The data-file search over a temporary tree: the working folder is
// root/work/deep, the executable's folder root/x/y/bin/.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "shell/data_files.h"
#include "tests/shared/test_util.h"
#include "tests/shell/shell_test_util.h"

namespace {

// Fixture with both starting points of the search in one tree. The folder is named root in the
// tables below; exe ends in a slash because file names are appended to it directly.
class DataFilesTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir.path().empty());
    for (const char* d : {"work/deep", "x/y/bin"}) std::filesystem::create_directories(dir.file(d));
    exe = dir.file("x/y/bin/");
  }
  // The file's content is its own relative path, so reading a found file back tells which copy was
  // opened.
  void put(const std::string& relative) { ASSERT_TRUE(test_write_file(dir.file(relative), relative)); }
  ScratchDir dir;
  std::string exe;
};

// Most rows place files at two candidates, so the result shows which one wins: working folder, two
// up, one up, the executable's folder, then two above it. The "nowhere" row shows that x/y, one
// above the executable's folder, is not a candidate.
TEST_F(DataFilesTest, CandidatesInOrder) {
  const struct {
    const char* name;
    std::vector<const char*> files;  // relative to root
    bool with_exe_folder;
    const char* found;  // expected path; "EXE/" stands for the executable's folder, null: not found
    const char* content;
  } cases[] = {
      {"in both", {"work/deep/d.bin", "x/y/bin/d.bin"}, true, "d.bin", "work/deep/d.bin"},
      {"two up", {"d.bin", "work/d.bin"}, true, "../../d.bin", "d.bin"},
      {"one up", {"work/d.bin", "x/y/bin/d.bin"}, true, "../d.bin", "work/d.bin"},
      {"exe folder", {"x/y/bin/d.bin", "x/d.bin"}, true, "EXE/d.bin", "x/y/bin/d.bin"},
      {"two above the exe folder", {"x/d.bin"}, true, "EXE/../../d.bin", "x/d.bin"},
      {"exe folder unknown", {"x/y/bin/d.bin", "x/d.bin"}, false, nullptr, nullptr},
      {"nowhere", {"x/y/d.bin"}, true, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The rows share one tree, so a file left by an earlier row could win the search in a later
    // one.
    for (const char* f : {"d.bin", "work/d.bin", "work/deep/d.bin", "x/d.bin", "x/y/d.bin", "x/y/bin/d.bin"})
      std::remove(dir.file(f).c_str());
    for (const char* f : c.files) put(f);
    WorkingFolder here(dir.file("work/deep"));
    ASSERT_TRUE(here.ok());
    char out[kDataPathSize];
    // With the buffer full of 'z', an empty string after a failed search proves that the function
    // wrote the terminator.
    std::memset(out, 'z', sizeof out);
    const bool found = find_data_file_from("d.bin", c.with_exe_folder ? exe.c_str() : nullptr, out);
    if (!c.found) {
      EXPECT_FALSE(found);
      EXPECT_STREQ(out, "");
      continue;
    }
    ASSERT_TRUE(found);
    std::string expected = c.found;
    if (expected.rfind("EXE/", 0) == 0) expected = exe + expected.substr(4);
    EXPECT_EQ(std::string(out), expected);
    EXPECT_EQ(read_text(out), c.content);
  }
}

TEST_F(DataFilesTest, PathThatDoesNotFitIsNotTried) {
  put("work/deep/d.bin");
  WorkingFolder here(dir.file("work/deep"));
  ASSERT_TRUE(here.ok());
  // Cut to 4,095 characters this name would be "./////...d.bin", which opens.
  std::string name = "." + std::string(kDataPathSize - 7, '/') + "d.bin";
  ASSERT_EQ(name.size(), kDataPathSize - 1);
  ASSERT_TRUE(test_exists(name));
  // The name is now 5 characters too long for the buffer with its terminator, and no such file
  // exists; only a silently shortened copy could be found.
  name += ".more";
  char out[kDataPathSize];
  EXPECT_FALSE(find_data_file_from(name.c_str(), nullptr, out));
  EXPECT_STREQ(out, "");
}

TEST_F(DataFilesTest, WorkingFolderThroughSdl) {
  put("work/deep/d.bin");
  WorkingFolder here(dir.file("work/deep"));
  ASSERT_TRUE(here.ok());
  char out[kDataPathSize];
  ASSERT_TRUE(find_data_file("d.bin", out));
  EXPECT_STREQ(out, "d.bin");
  // out still holds "d.bin" from the search above, so this also shows that a failed search clears
  // an earlier result.
  EXPECT_FALSE(find_data_file("missing.bin", out));
  EXPECT_STREQ(out, "");
}

}  // namespace
