// Loop functions are an optimisation only: the loop fixture translated with
// and without them stops at the same places with the same registers, memory,
// cpu.pc and budget.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>

#include "tests/support/run_command.h"
#include "tests/translate/manifest_options.h"
#include "tests/translate/translate_test_util.h"
#include "tools/translate/ir/program.h"
#include "tools/translate/output/translate.h"

namespace {

// Asserts that two traces are the same line by line.
void expect_same_trace(const std::string& a_text, const std::string& b_text, const char* what) {
  if (a_text == b_text) return;
  std::istringstream a(a_text), b(b_text);
  std::string la, lb;
  while (std::getline(a, la) && std::getline(b, lb)) ASSERT_EQ(la, lb) << what << ": first difference";
  FAIL() << what << ": traces differ in length";
}

// The translation behind a trace was made with the options the comparison
// expects of it, so a comparison cannot pass by comparing a form with itself.
void expect_form(const char* manifest, const char* loops, const char* regions) {
  TranslationOptions o;
  ASSERT_TRUE(read_translation_options(manifest, &o)) << manifest;
  EXPECT_EQ(o.loops, loops) << manifest;
  EXPECT_EQ(o.regions, regions) << manifest;
  EXPECT_EQ(o.fp_locals, "on") << manifest;
  EXPECT_EQ(o.hooks, "on") << manifest;
}

// The four translations of a loop fixture: loop functions default and none,
// region bodies on and off.
void expect_loop_forms(const char* default_on, const char* none_on, const char* default_off, const char* none_off) {
  expect_form(default_on, "default", "on");
  expect_form(none_on, "none", "on");
  expect_form(default_off, "default", "off");
  expect_form(none_off, "none", "off");
}

// Loop functions none and default, region bodies on and off: the same state
// at every stop.
TEST(LoopFunctions, SameStateAtEveryStopWithAndWithout) {
  expect_loop_forms(KORVANE_MANIFEST_DEFAULT_ON, KORVANE_MANIFEST_NONE_ON, KORVANE_MANIFEST_DEFAULT_OFF,
                    KORVANE_MANIFEST_NONE_OFF);
  ASSERT_FALSE(HasFailure());
  const std::string ref = run_command(KORVANE_TRACE_DEFAULT_ON);
  ASSERT_FALSE(ref.empty());
  // The run reached `done` and stopped many times on the budget on the way.
  EXPECT_NE(ref.find("end pc=80003130"), std::string::npos) << ref.substr(ref.size() > 400 ? ref.size() - 400 : 0);
  EXPECT_GT(std::count(ref.begin(), ref.end(), '\n'), 100);
  // The floating-point loop ran with floating point enabled and left its
  // sums in memory (f1 = 1 + 300 * 1.5).
  EXPECT_NE(ref.find("f1=407C300000000000"), std::string::npos);
  expect_same_trace(ref, run_command(KORVANE_TRACE_NONE_ON), "loops none, regions on");
  expect_same_trace(ref, run_command(KORVANE_TRACE_DEFAULT_OFF), "loops default, regions off");
  expect_same_trace(ref, run_command(KORVANE_TRACE_NONE_OFF), "loops none, regions off");
}

// The flow fixture entered at every slot: region bodies change no stop.
TEST(RegionBodies, FlowFixtureSameStateFromEveryEntry) {
  expect_form(KORVANE_FLOW_MANIFEST_ON, "default", "on");
  expect_form(KORVANE_FLOW_MANIFEST_OFF, "default", "off");
  ASSERT_FALSE(HasFailure());
  const std::string on = run_command(KORVANE_FLOW_TRACE_ON " flow");
  EXPECT_GT(std::count(on.begin(), on.end(), '\n'), 1000);
  expect_same_trace(on, run_command(KORVANE_FLOW_TRACE_OFF " flow"), "flow, regions off");
}

// The call fixture: returns through the link register that a region body
// takes itself (recursion inside one body, conditional returns) stop where
// the dispatcher stops them, with the same budget.
TEST(RegionBodies, CallFixtureSameStateAtEveryStop) {
  const std::string on = run_command(KORVANE_CALLS_TRACE_ON);
  EXPECT_NE(on.find("end pc=80003130"), std::string::npos) << on.substr(on.size() > 400 ? on.size() - 400 : 0);
  EXPECT_GT(std::count(on.begin(), on.end(), '\n'), 100);
  expect_same_trace(on, run_command(KORVANE_CALLS_TRACE_OFF), "calls, regions off");
}

// The heads the manifest lists under "loop_versions" (a list of quoted
// addresses on one line).
std::vector<std::string> loop_versions(const char* manifest) {
  const std::vector<u8> bytes = read_file(manifest);
  const std::string text(bytes.begin(), bytes.end());
  std::vector<std::string> heads;
  const size_t at = text.find("\"loop_versions\": [");
  if (at == std::string::npos) return heads;
  const size_t end = text.find(']', at);
  for (size_t q = text.find("\"0x", at); q < end; q = text.find("\"0x", q + 1)) heads.push_back(text.substr(q + 1, 10));
  return heads;
}

// Counted loops whose entry lets a second form run (no budget test at the
// back edges it proves will pass, no RAM bound test on the accesses that
// step through RAM): arrays ending exactly at either end of RAM and one
// pass past them, CTR 0, a store into the next pass's load, a loop on
// floating-point locals and one with a join, all stopped by the budget at
// quanta from 64 to 4096. Loop functions and copies (both with the second
// form) against neither: the same state at every stop.
TEST(LoopVersions, SameStateAtEveryStopAsPlainCode) {
  expect_loop_forms(KORVANE_LOOPVER_MANIFEST_DEFAULT_ON, KORVANE_LOOPVER_MANIFEST_NONE_ON,
                    KORVANE_LOOPVER_MANIFEST_DEFAULT_OFF, KORVANE_LOOPVER_MANIFEST_NONE_OFF);
  ASSERT_FALSE(HasFailure());
  // Every loop of the fixture has its second form: five as loop functions
  // and four as copies, or all nine as copies; none without loop functions
  // and region bodies.
  EXPECT_EQ(loop_versions(KORVANE_LOOPVER_MANIFEST_DEFAULT_ON).size(), 9u);
  EXPECT_EQ(loop_versions(KORVANE_LOOPVER_MANIFEST_NONE_ON).size(), 9u);
  EXPECT_EQ(loop_versions(KORVANE_LOOPVER_MANIFEST_DEFAULT_OFF).size(), 5u);
  EXPECT_TRUE(loop_versions(KORVANE_LOOPVER_MANIFEST_NONE_OFF).empty());
  const std::string ref = run_command(KORVANE_LOOPVER_TRACE_NONE_OFF);
  EXPECT_NE(ref.find("end pc=80003130"), std::string::npos) << ref.substr(ref.size() > 400 ? ref.size() - 400 : 0);
  EXPECT_GT(std::count(ref.begin(), ref.end(), '\n'), 200);
  // The two scans past either end of RAM took the slow path there, whose
  // machine check shows at the stop after each.
  size_t checks = 0;
  for (size_t q = ref.find(" exc=16 "); q != std::string::npos; q = ref.find(" exc=16 ", q + 1)) ++checks;
  EXPECT_EQ(checks, 2u);
  expect_same_trace(ref, run_command(KORVANE_LOOPVER_TRACE_DEFAULT_ON), "loop functions and copies");
  expect_same_trace(ref, run_command(KORVANE_LOOPVER_TRACE_NONE_ON), "loop copies");
  expect_same_trace(ref, run_command(KORVANE_LOOPVER_TRACE_DEFAULT_OFF), "loop functions");
}

TEST(LoopFunctions, DefaultPolicyChoosesTheLongLoops) {
  const std::vector<u8> dol = read_file(KORVANE_LOOPS_DOL);
  kt::Program p;
  std::string err;
  ASSERT_TRUE(kt::program_load_dol(dol.data(), dol.size(), &p, &err)) << err;
  kt::program_analyse(&p, kt::template_traits, kt::LoopPolicy::Default);
  // fill, sum, mix, nested (inner), copy, crosswin, both scans and
  // carryhead; the two-instruction loop qualifies but is left to the block
  // functions, the outer loops of nested and scans do not qualify.
  EXPECT_EQ(p.loops.size(), 9u);
  EXPECT_EQ(p.qualifying_loops.size(), 10u);
  for (const kt::LoopInfo& l : p.loops) EXPECT_GE((l.back_edge - l.head) / 4 + 1, 6u);
  kt::program_analyse(&p, kt::template_traits, kt::LoopPolicy::None);
  EXPECT_TRUE(p.loops.empty());
  kt::program_analyse(&p, kt::template_traits, kt::LoopPolicy::All);
  EXPECT_EQ(p.loops.size(), 10u);
}

}  // namespace
