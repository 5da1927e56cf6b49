/*
 * Runs the file and path helpers against real files in a scratch folder: UTF-8 checks, opening,
 * bounded reads, write protection, folder creation and atomic replacement. Many of the failures
 * are real ones (FIFOs, links, mode bits, a held lock); the others come from
 * platform_fs_inject_fault_for_test, and tests that arm a fault end with
 * platform_fs_reset_for_test so that it cannot reach the next test. The atomic write tests look at
 * both the target and its ".tmp" neighbour, since a failed write must leave the first as it was
 * and, unless something else occupies that name, remove the second.
 */
#include "shared/file_utf8.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/platform_fs.h"
#include "tests/shared/test_util.h"

namespace {

// A file that cannot be read gives "<missing>" rather than an empty string, so a lost file is
// never mistaken for an empty one in a comparison.
std::string read_text(const std::string& path) {
  std::vector<u8> b;
  if (!test_read_file(path, &b)) return "<missing>";
  return std::string(b.begin(), b.end());
}

TEST(Utf8Valid, AcceptsWellFormedAndRejectsMalformed) {
  struct Case {
    const char* bytes;
    bool valid;
  };
  // The length comes from strlen, so no row can hold a NUL byte; the first row therefore checks
  // length 0.
  const Case cases[] = {
      {"", true},
      {"plain/ascii.txt", true},
      {"Jogos/A\xC3\xA7\xC3\xA3o", true},      // "Ação"
      {"\xE2\x82\xAC", true},                  // U+20AC
      {"\xF0\x9F\x8E\xAE", true},              // U+1F3AE
      {"\xF4\x8F\xBF\xBF", true},              // U+10FFFF
      {"\xC3\x28", false},                     // bad continuation
      {"\xC3", false},                         // cut sequence
      {"\xC0\xAF", false},                     // overlong "/"
      {"\xE0\x80\xAF", false},                 // overlong, three bytes
      {"\xED\xA0\x80", false},                 // surrogate U+D800
      {"\xF4\x90\x80\x80", false},             // above U+10FFFF
      {"\x80", false},                         // lone continuation
      {"\xFF", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(utf8_is_valid(c.bytes, std::strlen(c.bytes)), c.valid) << testing::PrintToString(c.bytes);
  }
}

// The expected folder is worked out separately through /proc/self/exe, which ties this test to
// Linux. For "/opt/t/bin" the result is "/opt/t": six characters, so a buffer of seven bytes must
// do and one of six must fail.
TEST(ExeDirectory, ExactSizeFitsOneByteShortFails) {
  char exe[4096];
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  ASSERT_GT(n, 0);
  // readlink does not terminate what it writes; the size passed above keeps one byte free for
  // this.
  exe[n] = '\0';
  std::string expected(exe);
  expected.erase(expected.find_last_of('/'));
  // For a program in the root folder, cutting at the last slash leaves nothing, while the folder
  // is "/".
  if (expected.empty()) expected = "/";

  std::vector<char> buf(expected.size() + 1, 'x');
  ASSERT_TRUE(exe_directory_utf8(buf.data(), buf.size()));
  EXPECT_EQ(std::string(buf.data()), expected);

  // Filled with 'x' to show that a refused call writes nothing, not even the part of the path that
  // would fit.
  std::vector<char> short_buf(expected.size(), 'x');
  EXPECT_FALSE(exe_directory_utf8(short_buf.data(), short_buf.size()));
  EXPECT_EQ(std::string(short_buf.begin(), short_buf.end()), std::string(expected.size(), 'x'));
  EXPECT_FALSE(exe_directory_utf8(nullptr, 100));
}

TEST(FileIsRegular, OnlyRegularFiles) {
  ScratchDir dir;
  ASSERT_TRUE(test_write_file(dir.file("f.bin"), "x"));
  ASSERT_EQ(symlink(dir.file("f.bin").c_str(), dir.file("link").c_str()), 0);
  EXPECT_TRUE(file_is_regular(dir.file("f.bin").c_str()));
  EXPECT_TRUE(file_is_regular(dir.file("link").c_str()));  // links are followed
  EXPECT_FALSE(file_is_regular(dir.path().c_str()));
  EXPECT_FALSE(file_is_regular(dir.file("missing").c_str()));
  EXPECT_FALSE(file_is_regular(""));
  EXPECT_FALSE(file_is_regular(nullptr));
}

TEST(FopenUtf8, AccentedPathOpensInvalidUtf8DoesNot) {
  ScratchDir dir;
  const std::string accented = dir.file("Jogos/A\xC3\xA7\xC3\xA3o");
  ASSERT_TRUE(ensure_directory(accented.c_str()));
  const std::string file = accented + "/jogo.iso";
  ASSERT_TRUE(test_write_file(file, "disc"));
  FILE* f = fopen_utf8(file.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  // Five zeroed bytes for a read of four: the last one terminates the string compared below.
  char got[5] = {};
  EXPECT_EQ(std::fread(got, 1, 4, f), 4u);
  EXPECT_STREQ(got, "disc");
  std::fclose(f);

  // The same bytes exist on disk, but an invalid sequence is refused.
  const std::string bad = dir.file("bad\xC3\x28.bin");
  ASSERT_TRUE(test_write_file(bad, "x"));
  EXPECT_EQ(fopen_utf8(bad.c_str(), "rb"), nullptr);
  // The literal is split because a hex escape takes as many hex digits as follow: unsplit, the 'f'
  // of "f.bin" would become part of \xAF.
  const std::string overlong = dir.file("\xC0\xAF" "f.bin");
  ASSERT_TRUE(test_write_file(overlong, "x"));
  EXPECT_EQ(fopen_utf8(overlong.c_str(), "rb"), nullptr);
}

// The refusal has to tell "exists but is not a regular file" from "does not exist": the first
// fails in the modes tried here, while a missing path fails for "rb" and is created for "wb".
TEST(FopenUtf8, RefusesNonRegularFilesButCreatesNewOnes) {
  ScratchDir dir;
  EXPECT_EQ(fopen_utf8(dir.path().c_str(), "rb"), nullptr);
  // A plain blocking open of a FIFO for reading waits until a writer appears. None ever does here,
  // so a helper that opened first and checked later would hang the test instead of failing it.
  ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
  EXPECT_EQ(fopen_utf8(dir.file("fifo").c_str(), "rb"), nullptr);  // must not block either
  EXPECT_EQ(fopen_utf8(dir.file("missing").c_str(), "rb"), nullptr);
  EXPECT_EQ(fopen_utf8(dir.file("x").c_str(), nullptr), nullptr);

  FILE* w = fopen_utf8(dir.file("new.txt").c_str(), "wb");
  ASSERT_NE(w, nullptr);
  std::fputs("hi", w);
  std::fclose(w);
  EXPECT_EQ(read_text(dir.file("new.txt")), "hi");
}

TEST(ReadFileBounded, SizeLimitFaultsAndNonFiles) {
  ScratchDir dir;
  std::string data(70000, '\0');
  // 13 is odd, so the low byte runs through all 256 values before it repeats; the data holds
  // zeros, line ends and bytes above 127, which a text-like read would spoil.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 13);
  ASSERT_TRUE(test_write_file(dir.file("f.bin"), data));
  const std::string f = dir.file("f.bin");
  std::vector<u8> out;
  ASSERT_TRUE(read_file_bounded(f.c_str(), data.size(), &out));  // exactly at the limit
  EXPECT_EQ(std::string(out.begin(), out.end()), data);
  // A limit of 69999 for 70000 bytes refuses the file instead of cutting it, and out, still full
  // from the read above, must come back empty.
  EXPECT_FALSE(read_file_bounded(f.c_str(), data.size() - 1, &out));
  EXPECT_TRUE(out.empty());
  ASSERT_TRUE(test_write_file(dir.file("empty"), ""));
  // Three bytes are put in first, so a success that left out untouched would be noticed. The limit
  // of 0 is no special case: an empty file fits it.
  out.assign(3, 1);
  EXPECT_TRUE(read_file_bounded(dir.file("empty").c_str(), 0, &out));
  EXPECT_TRUE(out.empty());
  // Neither a folder nor a FIFO is read (a FIFO would block).
  ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
  for (const std::string& p : {dir.path(), dir.file("fifo"), dir.file("missing")}) {
    SCOPED_TRACE(p);
    EXPECT_FALSE(read_file_bounded(p.c_str(), 1 << 20, &out));
  }
  EXPECT_FALSE(read_file_bounded(nullptr, 1 << 20, &out));
  // A read error fails the whole read.
  platform_fs_inject_fault_for_test(kFaultRead, 1);
  EXPECT_FALSE(read_file_bounded(f.c_str(), 1 << 20, &out));
  EXPECT_TRUE(out.empty());
  // There is no fixture to do this here, unlike in the WriteAtomic tests.
  platform_fs_reset_for_test();
}

// A file nobody may write (no write bit at all) is protected whoever runs
// the test, root included; a file with a write bit is protected only from a
// process the bits (or ACLs) deny. The second half needs another user, so it
// runs where the test runs as root, in a child that takes the ids of
// "nobody".
TEST(WriteProtected, ModeBitsAndTheProcessRights) {
  ScratchDir dir;
  const std::string f = dir.file("card");
  ASSERT_TRUE(test_write_file(f, "x"));
  // Only the write bits decide: 0200 cannot be read yet is not protected, while 0555 has no write
  // bit for anyone (0555 & 0222 is 0) and is.
  const struct {
    mode_t mode;
    bool for_owner;
  } cases[] = {{0644, false}, {0600, false}, {0200, false}, {0444, true}, {0400, true}, {0000, true}, {0555, true}};
  for (const auto& c : cases) {
    ASSERT_EQ(chmod(f.c_str(), c.mode), 0);
    // Starts at 01, a mode that no row uses, so a call that leaves it unset cannot pass the
    // comparison.
    u32 mode = 01;
    EXPECT_EQ(platform_fs_write_protected(f.c_str(), &mode), c.for_owner) << std::oct << c.mode;
    EXPECT_EQ(mode, static_cast<u32>(c.mode)) << std::oct << c.mode;
  }
  // A missing file counts as not protected, and its mode must be set to 0 rather than left at 01.
  u32 mode = 01;
  EXPECT_FALSE(platform_fs_write_protected(dir.file("missing").c_str(), &mode));
  EXPECT_EQ(mode, 0u);
  // The checks above have already run by now, so a skip only leaves out the second half.
  if (geteuid() != 0) GTEST_SKIP() << "another user's view needs root";
  // The other user needs search permission on the folder to reach the file at all; without it the
  // answer would be about the path and not about the file's mode bits.
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  const struct {
    mode_t mode;
    bool for_others;
  } others[] = {{0644, true}, {0666, false}, {0444, true}};
  for (const auto& c : others) {
    ASSERT_EQ(chmod(f.c_str(), c.mode), 0);
    // The ids are changed in a child so that the test process stays root for the next chmod and
    // for the remaining tests.
    const pid_t pid = fork();
    if (pid == 0) {
      // The group has to change first: once the effective user is no longer root, the process may
      // not take an arbitrary group. Exit code 2 keeps a failed switch apart from both answers,
      // and _exit leaves without running the exit handlers and stream flushes inherited from the
      // parent.
      if (setegid(65534) != 0 || seteuid(65534) != 0) _exit(2);
      _exit(platform_fs_write_protected(f.c_str(), nullptr) ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    // For 0644 the child falls under the last digit, 4, which grants reading only, so it exits
    // with 1; for 0666 that digit is 6 and it exits with 0.
    EXPECT_EQ(WEXITSTATUS(status), c.for_others ? 1 : 0) << std::oct << c.mode;
  }
}

TEST(EnsureDirectory, CreatesNestedAndRejectsFiles) {
  ScratchDir dir;
  const std::string deep = dir.file("a/b/c");
  // Makes sure that not even the first level exists, so the call below has to create all three.
  ASSERT_FALSE(test_exists(dir.file("a")));
  EXPECT_TRUE(ensure_directory(deep.c_str()));
  struct stat st;
  ASSERT_EQ(stat(deep.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_TRUE(ensure_directory(deep.c_str()));            // existing folder
  EXPECT_TRUE(ensure_directory((deep + "//d/").c_str()));  // doubled and trailing separators

  ASSERT_TRUE(test_write_file(dir.file("plain"), "x"));
  EXPECT_FALSE(ensure_directory(dir.file("plain").c_str()));
  // A file in the middle of the path is refused as well as one at its end.
  EXPECT_FALSE(ensure_directory(dir.file("plain/sub").c_str()));
  EXPECT_FALSE(ensure_directory(""));
  EXPECT_FALSE(ensure_directory(dir.file("bad\xFF").c_str()));
}

// GoogleTest builds a new fixture for each test, so each has its own scratch folder, and runs
// TearDown even when an ASSERT leaves the test body early, so an armed fault does not outlive its
// test.
class WriteAtomic : public testing::Test {
 protected:
  void TearDown() override { platform_fs_reset_for_test(); }
  ScratchDir dir;
};

TEST_F(WriteAtomic, CreatesMissingFolderAndReplacesContent) {
  const std::string target = dir.file("config/launcher_config.json");
  ASSERT_TRUE(write_file_atomic(target.c_str(), "first", 5));
  EXPECT_EQ(read_text(target), "first");
  // Shorter than the first text on purpose: bytes written over the old ones without a cut would
  // read "2ndst".
  ASSERT_TRUE(write_file_atomic(target.c_str(), "2nd", 3));
  EXPECT_EQ(read_text(target), "2nd");
  EXPECT_FALSE(test_exists(target + ".tmp"));
}

TEST_F(WriteAtomic, ZeroLengthMakesEmptyFile) {
  const std::string target = dir.file("empty.bin");
  ASSERT_TRUE(test_write_file(target, "old content"));
  // Null data is accepted together with length 0; the file must stay, without its eleven old
  // bytes.
  ASSERT_TRUE(write_file_atomic(target.c_str(), nullptr, 0));
  std::vector<u8> got;
  ASSERT_TRUE(test_read_file(target, &got));
  EXPECT_TRUE(got.empty());
}

TEST_F(WriteAtomic, StaleTemporaryIsOverwritten) {
  const std::string target = dir.file("t.bin");
  // Longer than the new data, so a temporary opened without truncation would carry 997 'z' bytes
  // behind "abc" into the target. Nobody holds a lock on it, which is what sets it apart from the
  // temporary of a second writer.
  ASSERT_TRUE(test_write_file(target + ".tmp", std::string(1000, 'z')));
  ASSERT_TRUE(write_file_atomic(target.c_str(), "abc", 3));
  EXPECT_EQ(read_text(target), "abc");
  EXPECT_FALSE(test_exists(target + ".tmp"));
}

TEST_F(WriteAtomic, ShortWritesAreContinued) {
  const std::string target = dir.file("t.bin");
  std::string data(5000, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
  platform_fs_inject_fault_for_test(kFaultShortWrite, 3);
  // A write that takes fewer bytes than asked is no error: the call must go on from where it
  // stopped and still succeed, with each byte in its place.
  ASSERT_TRUE(write_file_atomic(target.c_str(), data.data(), data.size()));
  EXPECT_EQ(read_text(target), data);
}

TEST_F(WriteAtomic, FailureKeepsTargetAndRemovesTemporary) {
  const PlatformFsFault faults[] = {kFaultOpen, kFaultWrite, kFaultFlush, kFaultRename};
  const std::string target = dir.file("keep.bin");
  for (PlatformFsFault fault : faults) {
    ASSERT_TRUE(test_write_file(target, "old"));
    // Armed after the target has been prepared, so the fault is there for the atomic write and not
    // for the setup.
    platform_fs_inject_fault_for_test(fault, 1);
    EXPECT_FALSE(write_file_atomic(target.c_str(), "new data", 8)) << fault;
    EXPECT_EQ(read_text(target), "old") << fault;
    EXPECT_FALSE(test_exists(target + ".tmp")) << fault;
    // Done in each round, so a fault that was not used up cannot mix with the next one.
    platform_fs_reset_for_test();
  }
}

TEST_F(WriteAtomic, RenameOntoFolderFailsWithoutLeftovers) {
  // A real rename failure: the target is a non-empty folder.
  const std::string target = dir.file("occupied");
  ASSERT_TRUE(ensure_directory(target.c_str()));
  ASSERT_TRUE(test_write_file(target + "/inside", "kept"));
  // POSIX rename does not put a plain file over a folder, so this cannot succeed; what counts is
  // that the folder keeps its content and no temporary stays behind.
  EXPECT_FALSE(write_file_atomic(target.c_str(), "x", 1));
  EXPECT_EQ(read_text(target + "/inside"), "kept");
  EXPECT_FALSE(test_exists(target + ".tmp"));
}

TEST_F(WriteAtomic, SecondWriterFailsWithoutTouchingTheFirst) {
  const std::string target = dir.file("shared.bin");
  ASSERT_TRUE(test_write_file(target, "old"));
  ASSERT_TRUE(test_write_file(target + ".tmp", "first writer's bytes"));
  const int fd = open((target + ".tmp").c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  // An flock lock belongs to the open file description, not to the process, so it also stands
  // against a second open of the same file from this process. That lets one test play both
  // writers.
  ASSERT_EQ(flock(fd, LOCK_EX), 0);
  EXPECT_FALSE(write_file_atomic(target.c_str(), "second", 6));
  // The losing writer neither truncates nor removes a temporary that another one holds, so the
  // file may only be emptied once the lock has been obtained.
  EXPECT_EQ(read_text(target + ".tmp"), "first writer's bytes");
  EXPECT_EQ(read_text(target), "old");
  // Closing the only descriptor releases the lock. The temporary stays on disk but is now merely
  // stale, so the same call goes through.
  close(fd);
  EXPECT_TRUE(write_file_atomic(target.c_str(), "second", 6));
  EXPECT_EQ(read_text(target), "second");
}

TEST_F(WriteAtomic, PlantedLinkAtTheTemporaryNameIsNotFollowed) {
  // A symbolic link left at "<target>.tmp" must not get its target truncated
  // and overwritten: the write fails and both files keep their bytes.
  const std::string target = dir.file("settings.json");
  const std::string victim = dir.file("victim.bin");
  ASSERT_TRUE(test_write_file(target, "old"));
  ASSERT_TRUE(test_write_file(victim, "precious"));
  ASSERT_EQ(symlink(victim.c_str(), (target + ".tmp").c_str()), 0);
  EXPECT_FALSE(write_file_atomic(target.c_str(), "new", 3));
  EXPECT_EQ(read_text(victim), "precious");
  EXPECT_EQ(read_text(target), "old");
  // A dangling link is not followed either (it would create its target).
  ASSERT_EQ(unlink((target + ".tmp").c_str()), 0);
  ASSERT_EQ(symlink(dir.file("created.bin").c_str(), (target + ".tmp").c_str()), 0);
  EXPECT_FALSE(write_file_atomic(target.c_str(), "new", 3));
  EXPECT_FALSE(test_exists(dir.file("created.bin")));
}

// Three paths that can never be written: below a plain file, with malformed UTF-8, and empty.
TEST_F(WriteAtomic, ParentThatIsAFileFails) {
  ASSERT_TRUE(test_write_file(dir.file("plain"), "x"));
  EXPECT_FALSE(write_file_atomic(dir.file("plain/sub.bin").c_str(), "x", 1));
  EXPECT_FALSE(write_file_atomic(dir.file("bad\xC3\x28").c_str(), "x", 1));
  EXPECT_FALSE(write_file_atomic("", "x", 1));
}

// A failure leaves the reason of the step that failed in errno (the card
// store puts it in front of the user), also after the cleanup that follows.
TEST_F(WriteAtomic, FailuresLeaveTheirReasonInErrno) {
  const std::string target = dir.file("card.bin");
  ASSERT_TRUE(test_write_file(dir.file("plain"), "x"));
  struct Case {
    const char* what;
    PlatformFsFault fault;
    std::string path;
    int expected;
  };
  // The rows with kFaultNone fail for real reasons found on disk or in the path; the others need
  // the injected fault, since "card.bin" itself could be written.
  const Case cases[] = {
      {"injected write fault", kFaultWrite, target, EIO},
      {"injected flush fault", kFaultFlush, target, EIO},
      {"injected rename fault", kFaultRename, target, EIO},
      {"temporary name is a folder", kFaultNone, dir.file("t.bin"), EISDIR},
      {"parent is a file", kFaultNone, dir.file("plain/sub.bin"), ENOTDIR},
      {"invalid UTF-8", kFaultNone, dir.file("bad\xFF"), EILSEQ},
  };
  // Takes the temporary name of "t.bin", so opening that temporary for writing meets a folder and
  // gives EISDIR.
  ASSERT_TRUE(ensure_directory(dir.file("t.bin.tmp").c_str()));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    platform_fs_inject_fault_for_test(c.fault, 1);
    // Successful calls need not reset errno, so without this a value left by the previous row
    // could pass for the expected one.
    errno = 0;
    EXPECT_FALSE(write_file_atomic(c.path.c_str(), "data", 4));
    EXPECT_EQ(errno, c.expected) << std::strerror(errno);
    platform_fs_reset_for_test();
  }
  // The same holds for the helpers without a temporary file: a folder given to fopen_utf8 and a
  // file given to ensure_directory each name their own reason.
  errno = 0;
  EXPECT_EQ(fopen_utf8(dir.path().c_str(), "rb"), nullptr);
  EXPECT_EQ(errno, EISDIR);
  errno = 0;
  EXPECT_FALSE(ensure_directory(dir.file("plain").c_str()));
  EXPECT_EQ(errno, ENOTDIR);
}

}  // namespace
