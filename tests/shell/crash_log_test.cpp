// The crash log: child processes die of fatal signals with the handler
// installed, and the parent reads what they appended.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>

#include "shell/crash_log.h"
#include "tests/shared/test_util.h"
#include "tests/shell/shell_test_util.h"

namespace {

enum class Crash { kTrap, kBadStore, kAbort, kSentSignal };

// Runs a child that installs the handler, publishes cpu (may be null) and
// crashes; returns the child's wait status.
int crash_child(Crash how, CpuState* cpu) {
  const pid_t pid = fork();
  if (pid == 0) {
    if (!crash_log_install()) _exit(98);
    crash_cpu.store(cpu);
    switch (how) {
      case Crash::kTrap:
        __builtin_trap();
      case Crash::kBadStore:
        // Not null (the undefined-behaviour checker would stop a null store
        // itself); the first page is never mapped.
        {
          volatile uintptr_t address = 16;
          *reinterpret_cast<volatile int*>(address) = 1;
        }
        break;
      case Crash::kAbort:
        std::abort();
      case Crash::kSentSignal:
        // A sent signal does not repeat when the handler returns: the
        // handler itself must let the default action happen.
        kill(getpid(), SIGBUS);
        break;
    }
    _exit(99);  // survived: the test fails on the status
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
  return status;
}

class CrashLogTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir.path().empty());
    cpu = CpuState{};
    cpu.pc = 0x80001234u;
    cpu.lr = 0x8000ABCDu;
    cpu.msr = 0x00002032u;
    cpu.timebase = 123456789012ull;
    for (u32 r = 0; r < 32; ++r) cpu.gpr[r] = 0x11111111u * (r % 16) + r;
    cpu.gpr[1] = 0x80300000u;
  }
  ScratchDir dir;
  CpuState cpu{};
};

// The guest lines of cpu, formatted by the C library from the record's
// format strings.
std::string guest_lines(const CpuState& cpu) {
  char buf[1024];
  int n = std::snprintf(buf, sizeof buf, "Guest PC=%08X LR=%08X MSR=%08X SP=%08X TB=%llu\n", cpu.pc, cpu.lr,
                        cpu.msr, cpu.gpr[1], static_cast<unsigned long long>(cpu.timebase));
  for (u32 r = 0; r < 32; ++r)
    n += std::snprintf(buf + n, sizeof buf - n, "r%u=%08X%c", r, cpu.gpr[r], r % 4 == 3 ? '\n' : ' ');
  return std::string(buf, n);
}

TEST_F(CrashLogTest, TwoCrashesAppendTwoRecords) {
  WorkingFolder here(dir.path());
  ASSERT_TRUE(here.ok());
  int status = crash_child(Crash::kTrap, &cpu);
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_EQ(WTERMSIG(status), SIGILL);
  status = crash_child(Crash::kBadStore, nullptr);
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_EQ(WTERMSIG(status), SIGSEGV);

  const std::string log = read_text(dir.file("runtime_crash.log"));
  const std::regex host("Host exception ([0-9A-F]{8}) at (0x[0-9a-f]+)\n");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(log, m, host)) << log;
  EXPECT_EQ(m.position(0), 0);
  EXPECT_EQ(m[1].str(), "00000004");  // SIGILL
  const std::string rest = m.suffix().str();
  ASSERT_EQ(rest.compare(0, guest_lines(cpu).size(), guest_lines(cpu)), 0) << log;
  const std::string second = rest.substr(guest_lines(cpu).size());
  ASSERT_TRUE(std::regex_match(second, m, host)) << second;
  EXPECT_EQ(m[1].str(), "0000000B");  // SIGSEGV, and no guest lines without a CPU record
}

TEST_F(CrashLogTest, EveryFatalSignalEndsTheProcessAfterItsRecord) {
  WorkingFolder here(dir.path());
  ASSERT_TRUE(here.ok());
  const struct {
    Crash how;
    int sig;
    const char* code;
  } cases[] = {{Crash::kAbort, SIGABRT, "00000006"}, {Crash::kSentSignal, SIGBUS, "00000007"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    std::remove("runtime_crash.log");
    const int status = crash_child(c.how, &cpu);
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), c.sig);
    const std::string log = read_text("runtime_crash.log");
    EXPECT_EQ(log.rfind(std::string("Host exception ") + c.code + " at ", 0), 0u) << log;
    EXPECT_NE(log.find(guest_lines(cpu)), std::string::npos) << log;
  }
}

TEST_F(CrashLogTest, UnopenableLogWritesNothingAndStillEnds) {
  WorkingFolder here(dir.path());
  ASSERT_TRUE(here.ok());
  ASSERT_EQ(mkdir("runtime_crash.log", 0755), 0);  // a folder cannot be opened for writing
  const int status = crash_child(Crash::kTrap, &cpu);
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_EQ(WTERMSIG(status), SIGILL);
}

// A link at the log's path is not followed: neither an existing target nor
// a dangling one is written, and the process still ends with its signal.
TEST_F(CrashLogTest, LinkAtTheLogPathIsRefused) {
  WorkingFolder here(dir.path());
  ASSERT_TRUE(here.ok());
  const struct {
    const char* name;
    bool target_exists;
  } cases[] = {{"link to a file", true}, {"dangling link", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::remove("runtime_crash.log");
    std::remove("target.txt");
    if (c.target_exists) {
      ASSERT_TRUE(test_write_file("target.txt", "kept\n"));
    }
    ASSERT_EQ(symlink("target.txt", "runtime_crash.log"), 0);
    const int status = crash_child(Crash::kTrap, &cpu);
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), SIGILL);
    struct stat st;
    if (c.target_exists) {
      EXPECT_EQ(read_text("target.txt"), "kept\n");
    } else {
      EXPECT_NE(lstat("target.txt", &st), 0) << "the link's target was created";
    }
    ASSERT_EQ(lstat("runtime_crash.log", &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
  }
}

}  // namespace
