// A bctr through a switch table that goes on at a target inside its body
// does so only as the dispatch chain's link, counted as the dispatch
// iteration it stands for with its time step: the switch fixture
// (guest/switches.S) in framed runs, translated with the switches going on
// in place and with every bctr leaving for the dispatcher, prints the same
// state, time base and dispatch iterations at every runner iteration,
// device read and job end, at every quantum.
#include <gtest/gtest.h>

#include <picojson.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "tests/support/run_command.h"
#include "tests/translate/manifest_options.h"

namespace {

// The translation behind a trace was made with the tables as the comparison
// expects, so that it cannot pass by comparing a form with itself.
void expect_tables(const char* manifest, const char* tables) {
  TranslationOptions o;
  ASSERT_TRUE(read_translation_options(manifest, &o)) << manifest;
  EXPECT_EQ(o.tables, tables) << manifest;
  EXPECT_EQ(o.regions, "on") << manifest;
}

// The number of switch tables the analysis found.
size_t jump_tables(const char* manifest) {
  std::ifstream in(manifest, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  picojson::value v;
  if (!picojson::parse(v, text).empty()) return 0;
  return v.get("jump_tables").get<picojson::array>().size();
}

// The value of "name=" in the last line of a trace that has it.
unsigned long long last_value(const std::string& trace, const std::string& name) {
  const size_t at = trace.rfind(" " + name + "=");
  return at == std::string::npos ? 0 : std::stoull(trace.substr(at + name.size() + 2));
}

TEST(SwitchLinks, SameIterationsAndTimeBaseWithTablesOnAndOff) {
  expect_tables(KORVANE_SWITCH_MANIFEST_ON, "on");
  expect_tables(KORVANE_SWITCH_MANIFEST_OFF, "off");
  // The compiled machine's switch and `steps`.
  EXPECT_EQ(jump_tables(KORVANE_SWITCH_MANIFEST_ON), 2u);
  ASSERT_FALSE(HasFailure());
  for (const int quantum : {64, 256, 1024, 4096}) {
    SCOPED_TRACE(quantum);
    const std::string on = run_command(std::string(KORVANE_SWITCH_TRACE_ON " ") + std::to_string(quantum));
    const std::string off = run_command(std::string(KORVANE_SWITCH_TRACE_OFF " ") + std::to_string(quantum));
    // Many links were granted (so switches went on in place), frames
    // ended, and the runs stopped at device reads and, but for the largest
    // quantum, on the budget.
    EXPECT_GT(last_value(on, "links"), 5000u);
    EXPECT_GT(last_value(on, "completed"), 0u);
    EXPECT_GT(last_value(on, "fence_stops"), 0u);
    if (quantum < 4096) EXPECT_GT(last_value(on, "budget_stops"), 0u);
    if (on == off) continue;
    std::istringstream a(on), b(off);
    std::string la, lb;
    size_t line = 0;
    while (std::getline(a, la) && std::getline(b, lb)) {
      ASSERT_EQ(la, lb) << "first difference at line " << line;
      ++line;
    }
    FAIL() << "traces differ in length";
  }
}

}  // namespace
