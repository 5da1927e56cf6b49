// Loop functions are an optimisation only: the loop fixture translated with
// and without them stops at the same places with the same registers, memory,
// cpu.pc and budget.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>

#include "tests/translate/translate_test_util.h"
#include "tools/translate/program.h"
#include "tools/translate/translate.h"

namespace {

std::string run(const char* exe) {
  std::string out;
  FILE* p = popen(exe, "r");
  if (!p) return out;
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  EXPECT_EQ(pclose(p), 0) << exe;
  return out;
}

TEST(LoopFunctions, SameStateAtEveryStopWithAndWithout) {
  const std::string with = run(KORVANE_TRACE_DEFAULT);
  const std::string without = run(KORVANE_TRACE_NONE);
  ASSERT_FALSE(with.empty());
  // The run reached `done` and stopped many times on the budget on the way.
  EXPECT_NE(with.find("end pc=8000311C"), std::string::npos) << with.substr(with.size() > 400 ? with.size() - 400 : 0);
  EXPECT_GT(std::count(with.begin(), with.end(), '\n'), 100);
  if (with == without) return;
  std::istringstream a(with), b(without);
  std::string la, lb;
  while (std::getline(a, la) && std::getline(b, lb))
    ASSERT_EQ(la, lb) << "first difference";
  FAIL() << "traces differ in length";
}

TEST(LoopFunctions, DefaultPolicyChoosesTheLongLoops) {
  const std::vector<u8> dol = read_file(KORVANE_LOOPS_DOL);
  kt::Program p;
  std::string err;
  ASSERT_TRUE(kt::program_load_dol(dol.data(), dol.size(), &p, &err)) << err;
  kt::program_analyse(&p, kt::template_traits, kt::LoopPolicy::Default);
  // fill, sum, mix, nested (inner), copy and crosswin; the two-instruction
  // loop qualifies but is left to the block functions, the outer loop of
  // nested does not qualify.
  EXPECT_EQ(p.loops.size(), 6u);
  EXPECT_EQ(p.qualifying_loops.size(), 7u);
  for (const kt::LoopInfo& l : p.loops) EXPECT_GE((l.back_edge - l.head) / 4 + 1, 6u);
  kt::program_analyse(&p, kt::template_traits, kt::LoopPolicy::None);
  EXPECT_TRUE(p.loops.empty());
  kt::program_analyse(&p, kt::template_traits, kt::LoopPolicy::All);
  EXPECT_EQ(p.loops.size(), 7u);
}

}  // namespace
