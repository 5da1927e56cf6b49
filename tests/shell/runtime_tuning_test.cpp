// The tuning files: what is accepted, what is ignored whole, and the order in
// which a changed set stops the pipeline and writes GPU-held pictures back.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cpu/dispatch.h"
#include "cpu/host_thread.h"
#include "cpu/runtime_switches.h"
#include "shell/frame_phase.h"
#include "shell/runtime_tuning.h"
#include "tests/shared/test_util.h"
#include "tests/shell/gx_doubles.h"
#include "tests/shell/shell_test_util.h"

namespace {

// The switches in force, in file order: fields 1-18, then 22.
std::string in_force() {
  const RuntimeSwitches& s = runtime_switches;
  // Position in this array is position in the file, with quantum as field 1: gx_workers is field
  // 2, vram_only 14, geometry_cache 15, xfb_in_vram 16 and geometry_memo 17. The last entry,
  // pipeline_allowed, is field 22, so fields 19 to 21 do not show in the result. Reordering the
  // array breaks the expected strings of the tests below.
  const std::atomic<u8>* fields[] = {
      &s.gx_workers, &s.gpu_yuy2, &s.native_skinning, &s.inline_kernels, &s.blocks,         &s.completion,
      &s.pump,       &s.domain,   &s.m44,             &s.attrs,          &s.fbits,          &s.gpu_xf,
      &s.vram_only,  &s.geometry_cache, &s.xfb_in_vram, &s.geometry_memo, &s.fast_float_allowed,
      &s.pipeline_allowed,
  };
  std::string out = std::to_string(quantum.load());
  for (const std::atomic<u8>* f : fields) out += " " + std::to_string(f->load());
  return out;
}

// What in_force returns straight after reset. The zeros are inline_kernels, completion, pump and
// fbits.
const std::string kInitial = "1024 1 1 1 0 1 0 0 1 1 1 0 1 1 1 1 1 1 1";

// Fixture that writes a tuning file into a scratch folder, has it read and looks at the global
// switches and at the calls recorded in g_gx.
class TuningTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir.path().empty());
    reset();
  }
  // The switches, the last applied set and the GX doubles are globals that outlive a test object,
  // so SetUp calls this, and so do loops whose rows must not see the row before.
  void reset() {
    runtime_switches_test_reset();
    dispatch_test_reset();
    runtime_tuning_test_reset();
    frame_phase_test_reset();
    host_thread_state_reset();
    gx_doubles_reset();
  }
  // Overwrites the same path on each call, so successive calls in one test act as edits of one
  // file between reloads.
  TuningRead read(const std::string& content) {
    EXPECT_TRUE(test_write_file(path, content));
    return runtime_tuning_read_file(&cpu, path.c_str());
  }
  // Has to be declared before path, whose initializer calls dir.file; members are initialized in
  // order of declaration.
  ScratchDir dir;
  std::string path = dir.file("runtime_tuning.cfg");
  CpuState cpu{};
};

TEST_F(TuningTest, FileContents) {
  // Two numbers are the least that is accepted, and one bad value rejects the whole file, the
  // quantum included. The huge values would look valid if narrowed before the range check:
  // 18446744073709552640 is 2^64 + 1024 and would wrap to quantum 1024, and 4294967297 is 2^32 + 1
  // and would become switch 1. In "4096 1 0x1" the third field reads as 0 and reading stops at the
  // x.
  const struct {
    const char* name;
    const char* content;
    TuningRead result;
    std::string switches;  // empty: the initial values
  } cases[] = {
      {"two numbers, the rest absent", "2048 0", TuningRead::kApplied, "2048 0 1 1 0 1 0 0 1 1 1 0 1 1 1 1 1 1 1"},
      {"every field, each flipped", "64 0 0 0 1 0 1 1 0 0 0 1 0 0 0 0 0 0 1 1 1 0", TuningRead::kApplied,
       "64 0 0 0 1 0 1 1 0 0 0 0 0 0 0 0 0 0 0"},  // fbits stays 0
      {"partial: reading stops at text", "1024 1 abc 0 0", TuningRead::kApplied, kInitial},
      {"number glued to text", "4096 1 0x1", TuningRead::kApplied, "4096 1 0 1 0 1 0 0 1 1 1 0 1 1 1 1 1 1 1"},
      {"line breaks are blanks", "512\n0\r\n0\n\n  1\t1\n", TuningRead::kApplied,
       "512 0 0 1 1 1 0 0 1 1 1 0 1 1 1 1 1 1 1"},
      {"signed numbers", "+128 +1 -0", TuningRead::kApplied, "128 1 0 1 0 1 0 0 1 1 1 0 1 1 1 1 1 1 1"},
      {"one number", "2048", TuningRead::kIgnored, ""},
      {"empty", "", TuningRead::kIgnored, ""},
      {"text", "fast", TuningRead::kIgnored, ""},
      {"quantum 63", "63 0", TuningRead::kIgnored, ""},
      {"quantum 4097", "4097 0", TuningRead::kIgnored, ""},
      {"negative quantum", "-4032 0", TuningRead::kIgnored, ""},
      {"huge quantum", "18446744073709552640 0", TuningRead::kIgnored, ""},
      {"switch 2", "2048 0 2", TuningRead::kIgnored, ""},
      {"switch -1", "2048 0 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 -1", TuningRead::kIgnored, ""},
      {"reserved field 2", "2048 0 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 2", TuningRead::kIgnored, ""},
      {"huge switch", "2048 4294967297", TuningRead::kIgnored, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this a row would start from the switches of the row before, and the fields absent
    // from its file could not be expected at their initial values.
    reset();
    // The "partial" row gives kApplied although its values equal the initial ones: with nothing
    // applied since the reset, there is no earlier set for it to be unchanged from.
    EXPECT_EQ(read(c.content), c.result);
    EXPECT_EQ(in_force(), c.switches.empty() ? kInitial : c.switches);
    EXPECT_EQ(dispatch_chain_enabled.load(), 1);
    EXPECT_EQ(g_gx.stops, 0);
  }
}

TEST_F(TuningTest, MissingOrInvalidFileKeepsTheLastAppliedSet) {
  ASSERT_EQ(read("2048 0 0"), TuningRead::kApplied);
  const std::string applied = in_force();
  // The 7 in field 3 is no valid switch value.
  EXPECT_EQ(read("2048 0 7"), TuningRead::kIgnored);
  EXPECT_EQ(in_force(), applied);
  std::filesystem::remove(path);
  EXPECT_EQ(runtime_tuning_read_file(&cpu, path.c_str()), TuningRead::kNoFile);
  EXPECT_EQ(in_force(), applied);
}

TEST_F(TuningTest, OnlyAChangedSetStopsThePipeline) {
  g_gx.pipeline_running = true;
  EXPECT_EQ(read("2048 0"), TuningRead::kApplied);
  EXPECT_EQ(g_gx.stops, 1);
  // Needed because the stop double clears the flag; otherwise the zero further stops expected
  // below would hold for any file.
  g_gx.pipeline_running = true;  // the main loop started it again
  // The same values with line breaks in place of blanks count as unchanged, so the comparison is
  // of parsed values and not of the file's text.
  EXPECT_EQ(read("2048\n0\n"), TuningRead::kUnchanged);
  EXPECT_EQ(g_gx.stops, 1);
  EXPECT_TRUE(g_gx.pipeline_running);
  EXPECT_EQ(read("2048 0 1 1 0 1 0 1"), TuningRead::kApplied);  // pump on
  EXPECT_EQ(g_gx.stops, 2);
  EXPECT_EQ(runtime_switches.pump.load(), 1);
  // A pipeline that does not run is not stopped.
  EXPECT_EQ(read("1024 0"), TuningRead::kApplied);
  // The stop made for the pump change left pipeline_running false, so this changed set is applied
  // without a third stop.
  EXPECT_EQ(g_gx.stops, 2);
}

TEST_F(TuningTest, SwitchingOffWritesBackInOrder) {
  g_gx.pipeline_running = true;
  // The count is not zero, which is what makes switching vram_only off visit the cache; the visit
  // then covers all three entries, not two.
  g_gx.gpu_only = 2;
  g_gx.entries = 3;
  frame_phase_start_frame();
  // xfb_in_vram (16) and vram_only (14) off, geometry_memo (17) and
  // geometry_cache (15) off too.
  EXPECT_EQ(read("256 1 1 1 0 1 0 0 1 1 1 0 1 0 0 0 0"), TuningRead::kApplied);
  // The recorded state fixes the order of the stores. The stop still sees quantum 1024, so 256 is
  // stored after it; the texture write-backs see memo=0 but cache=1, so geometry_memo goes off
  // before them and geometry_cache after them.
  const std::vector<std::string> expected = {
      "stop q=1024", "xfb 0", "xfb 1", "xfb 2", "xfb 3", "xfb 4", "xfb 5", "xfb 6", "xfb 7",
      "tex 0 phase=4 memo=0 cache=1", "tex 1 phase=4 memo=0 cache=1", "tex 2 phase=4 memo=0 cache=1",
  };
  EXPECT_EQ(g_gx.calls, expected);
  EXPECT_EQ(frame_phase_timer.phase, 0);  // each write-back restored the phase
  // Fields 18 and 22 are absent from the file and stay at 1.
  EXPECT_EQ(in_force(), "256 1 1 1 0 1 0 0 1 1 1 0 1 0 0 0 0 1 1");
  EXPECT_EQ(runtime_switches.xfb_in_vram_wanted.load(), 0);
}

TEST_F(TuningTest, NothingToWriteBack) {
  // No GPU-only copies: vram_only goes off without touching the cache;
  // switching XFB-in-VRAM on needs no write-back either.
  g_gx.entries = 3;
  // Both start at 1 after a reset, so they are cleared here to make the 1 in field 16 a real
  // switch-on.
  runtime_switches.xfb_in_vram.store(0);
  runtime_switches.xfb_in_vram_wanted.store(0);
  EXPECT_EQ(read("1024 1 1 1 0 1 0 0 1 1 1 0 1 0 1 1"), TuningRead::kApplied);
  // No stop is recorded either, since the pipeline is not running in this test.
  EXPECT_TRUE(g_gx.calls.empty());
  EXPECT_EQ(runtime_switches.vram_only.load(), 0);
  EXPECT_EQ(runtime_switches.xfb_in_vram.load(), 1);
  EXPECT_EQ(runtime_switches.xfb_in_vram_wanted.load(), 1);
}

TEST_F(TuningTest, FailedXfbWriteBackLeavesTheModeForTheMainLoop) {
  // Slots 0 to 3 are tried and the remaining four are not. Unlike a failed texture write-back,
  // this still counts as applied: the request stays in xfb_in_vram_wanted, at 0, while xfb_in_vram
  // keeps its 1.
  g_gx.fail_xfb_slot = 3;
  EXPECT_EQ(read("1024 1 1 1 0 1 0 0 1 1 1 0 1 1 1 0"), TuningRead::kApplied);
  EXPECT_EQ(g_gx.calls, (std::vector<std::string>{"xfb 0", "xfb 1", "xfb 2", "xfb 3"}));
  EXPECT_EQ(runtime_switches.xfb_in_vram.load(), 1);
  EXPECT_EQ(runtime_switches.xfb_in_vram_wanted.load(), 0);
}

// A failed texture write-back keeps vram_only on and is not recorded as
// applied, so the next reload of the same file tries again.
TEST_F(TuningTest, FailedTextureWriteBackIsRetried) {
  g_gx.gpu_only = 1;
  g_gx.entries = 3;
  g_gx.fail_entry = 1;
  const std::string file = "1024 1 1 1 0 1 0 0 1 1 1 0 1 0";
  EXPECT_EQ(read(file), TuningRead::kRetry);
  EXPECT_EQ(g_gx.calls.size(), 2u);  // entries 0 and 1, then it stops
  EXPECT_EQ(runtime_switches.vram_only.load(), 1);
  // Cleared so that the next count covers the second attempt alone, which starts again at entry 0
  // and makes three calls.
  g_gx.calls.clear();
  g_gx.fail_entry = -1;
  EXPECT_EQ(read(file), TuningRead::kApplied);
  EXPECT_EQ(g_gx.calls.size(), 3u);
  EXPECT_EQ(runtime_switches.vram_only.load(), 0);
  EXPECT_EQ(read(file), TuningRead::kUnchanged);
}

TEST_F(TuningTest, DispatchChainFile) {
  const std::string chain = dir.file("dispatch_chain.cfg");
  // The value "2" is tried from both starting states because one row alone could not tell "left as
  // it was" from "set to a fixed value". The first number decides, so text after the 1 does no
  // harm.
  const struct {
    const char* content;  // null: no file
    u8 before;
    u8 after;
  } cases[] = {
      {"0", 1, 0}, {"1", 0, 1}, {" \n0\n", 1, 0}, {"1 trailing text", 0, 1}, {"2", 1, 1},
      {"2", 0, 0}, {"-1", 1, 1}, {"x", 0, 0},     {"", 1, 1},                {nullptr, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content ? c.content : "(no file)");
    // Removes the file of the row before, without which the null row would find one.
    std::filesystem::remove(chain);
    if (c.content) {
      ASSERT_TRUE(test_write_file(chain, c.content));
    }
    dispatch_chain_enabled.store(c.before);
    runtime_tuning_read_dispatch_chain(chain.c_str());
    EXPECT_EQ(dispatch_chain_enabled.load(), c.after);
  }
}

TEST_F(TuningTest, ReloadReadsBothFilesAtTheirStartUpPaths) {
  WorkingFolder here(dir.path());
  ASSERT_TRUE(here.ok());
  for (const char* d : {"config", "build_test"}) std::filesystem::create_directories(d);
  // The two folders hold different values for both files, so a reload that mixed the paths would
  // show in one of the checks below.
  ASSERT_TRUE(test_write_file("config/runtime_tuning.cfg", "128 0"));
  ASSERT_TRUE(test_write_file("config/dispatch_chain.cfg", "0"));
  ASSERT_TRUE(test_write_file("build_test/runtime_tuning.cfg", "256 0"));
  ASSERT_TRUE(test_write_file("build_test/dispatch_chain.cfg", "1"));
  runtime_tuning_reload(&cpu);  // portable paths until told otherwise
  EXPECT_EQ(quantum.load(), 128u);
  EXPECT_EQ(dispatch_chain_enabled.load(), 0);
  runtime_tuning_use_paths(false);
  runtime_tuning_reload(&cpu);
  EXPECT_EQ(quantum.load(), 256u);
  EXPECT_EQ(dispatch_chain_enabled.load(), 1);
}

// A FIFO at either path would block the reload in open(); a folder or a
// FIFO counts as absent, said once per file, and a regular file put back
// there is read again.
TEST_F(TuningTest, OnlyRegularFilesAreRead) {
  WorkingFolder here(dir.path());
  ASSERT_TRUE(here.ok());
  std::filesystem::create_directories("config");
  enum Kind { kFifo, kFolder };
  for (const Kind kind : {kFifo, kFolder}) {
    SCOPED_TRACE(kind == kFifo ? "FIFO" : "folder");
    // Also clears the record of which files have been reported; without it the second kind would
    // print nothing and fail the comparison of the output.
    reset();
    for (const char* p : {kTuningPathPortable, kDispatchChainPathPortable}) {
      // Clears what the kind before left at the path; a path that does not exist is no error here.
      std::filesystem::remove_all(p);
      if (kind == kFifo) {
        ASSERT_EQ(mkfifo(p, 0600), 0);
      } else {
        std::filesystem::create_directory(p);
      }
    }
    dispatch_chain_enabled.store(1);
    testing::internal::CaptureStdout();
    EXPECT_EQ(runtime_tuning_read_file(&cpu, kTuningPathPortable), TuningRead::kNoFile);
    EXPECT_FALSE(runtime_tuning_read_dispatch_chain(kDispatchChainPathPortable));
    // Meets both paths a second time, so the exact comparison below proves that the notices are
    // not repeated.
    runtime_tuning_reload(&cpu);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out,
              "[Runtime tuning] config/runtime_tuning.cfg is not a regular file; treated as absent\n"
              "[Runtime tuning] config/dispatch_chain.cfg is not a regular file; treated as absent\n");
    EXPECT_EQ(in_force(), kInitial);
    EXPECT_EQ(dispatch_chain_enabled.load(), 1);
  }
  // There is no reset before the regular files are written, so this part shows that a path once
  // reported as absent is still looked at on later reloads.
  for (const char* p : {kTuningPathPortable, kDispatchChainPathPortable}) std::filesystem::remove_all(p);
  ASSERT_TRUE(test_write_file(kTuningPathPortable, "128 0"));
  ASSERT_TRUE(test_write_file(kDispatchChainPathPortable, "0"));
  runtime_tuning_reload(&cpu);
  EXPECT_EQ(quantum.load(), 128u);
  EXPECT_EQ(dispatch_chain_enabled.load(), 0);
}

}  // namespace
