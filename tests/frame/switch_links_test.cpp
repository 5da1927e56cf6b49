// A transfer through CTR that the slice loop would dispatch afresh is made
// in place only as the dispatch chain's link, counted as the dispatch
// iteration it stands for with its time step. Each fixture runs in framed
// jobs translated with the transfer made in place and with it leaving for
// the dispatcher, and prints the same state, time base and dispatch
// iterations at every runner iteration, device read and job end, at every
// quantum: a bctr through a switch table going on at a target inside its
// body (guest/switches.S), and a call through CTR (bctrl) going on at a
// target in its own chunk or in another (guest/ctrcalls_c.c). The compare
// fixture (guest/crlinks.S) is compared the same way with lazy CR on and
// off, and the leaf fixture (guest/inline_c.c) with its small leaf routines
// run inside their callers and called.
#include <gtest/gtest.h>

#include <picojson.h>

#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>

#include "tests/support/run_command.h"
#include "tests/translate/manifest_options.h"

namespace {

TranslationOptions options_of(const char* manifest) {
  TranslationOptions o;
  EXPECT_TRUE(read_translation_options(manifest, &o)) << manifest;
  EXPECT_EQ(o.regions, "on") << manifest;
  return o;
}

// A translation's manifest (null where it does not parse).
picojson::value manifest_of(const char* manifest) {
  std::ifstream in(manifest, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  picojson::value v;
  return picojson::parse(v, text).empty() ? v : picojson::value();
}

// The number of entries of the manifest's list `key`.
size_t listed(const char* manifest, const char* key) {
  const picojson::value v = manifest_of(manifest);
  if (!v.is<picojson::object>() || !v.get(key).is<picojson::array>()) return 0;
  return v.get(key).get<picojson::array>().size();
}

// A translation with large bodies (on) and one with one window per body (off).
void expect_large_bodies_and_one_window(const char* on, const char* off) {
  TranslationOptions o;
  ASSERT_TRUE(read_translation_options(off, &o));
  EXPECT_EQ(o.regions, "off");
  EXPECT_GT(listed(on, "large_bodies"), 0u);
}

// The value of "name=" in the last line of a trace that has it.
unsigned long long last_value(const std::string& trace, const std::string& name) {
  const size_t at = trace.rfind(" " + name + "=");
  return at == std::string::npos ? 0 : std::stoull(trace.substr(at + name.size() + 2));
}

// The traces of the two translations, line by line, at every quantum. With
// links false the fixture runs in one chunk and leaves its bodies only at
// budget stops (no link asked for, no fence stop counted): device reads
// must show in the trace instead.
void expect_same_traces(const char* trace_on, const char* trace_off, bool links = true) {
  for (const int quantum : {64, 256, 1024, 4096}) {
    SCOPED_TRACE(quantum);
    const std::string on = run_command(std::string(trace_on) + " " + std::to_string(quantum));
    const std::string off = run_command(std::string(trace_off) + " " + std::to_string(quantum));
    // Many links were granted (so transfers went on in place), frames
    // ended, and the runs stopped at device reads and, but for the largest
    // quantum, on the budget.
    if (links) {
      EXPECT_GT(last_value(on, "links"), 5000u);
      EXPECT_GT(last_value(on, "fence_stops"), 0u);
    } else {
      EXPECT_NE(on.find("\nread "), std::string::npos);
    }
    EXPECT_GT(last_value(on, "completed"), 0u);
    if (quantum < 4096) {
      EXPECT_GT(last_value(on, "budget_stops"), 0u);
    }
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

TEST(SwitchLinks, SameIterationsAndTimeBaseWithTablesOnAndOff) {
  // The translations were made with the tables as the comparison expects,
  // so that it cannot pass by comparing a form with itself.
  EXPECT_EQ(options_of(KORVANE_MANIFEST_SWITCHES_ON).tables, "on");
  EXPECT_EQ(options_of(KORVANE_MANIFEST_SWITCHES_OFF).tables, "off");
  // The compiled machine's switch and `steps`.
  EXPECT_EQ(listed(KORVANE_MANIFEST_SWITCHES_ON, "jump_tables"), 2u);
  ASSERT_FALSE(HasFailure());
  expect_same_traces(KORVANE_TRACE_SWITCHES_ON, KORVANE_TRACE_SWITCHES_OFF);
}

TEST(CtrCallLinks, SameIterationsAndTimeBaseWithCtrCallsOnAndOff) {
  EXPECT_EQ(options_of(KORVANE_MANIFEST_CTRCALLS_ON).ctr_calls, "on");
  EXPECT_EQ(options_of(KORVANE_MANIFEST_CTRCALLS_OFF).ctr_calls, "off");
  // The sort's call of its comparator, the quiet comparator's, the far
  // one's, the claimed one's, the recursion's three and the two into the
  // body of keep_many, each through CTR; all but the claimed one's (its
  // return address in a block the runtime claims) also where the target
  // lies in the other chunk.
  EXPECT_EQ(listed(KORVANE_MANIFEST_CTRCALLS_ON, "nested_ctr_calls"), 9u);
  EXPECT_EQ(listed(KORVANE_MANIFEST_CTRCALLS_ON, "crossing_ctr_calls"), 8u);
  EXPECT_EQ(listed(KORVANE_MANIFEST_CTRCALLS_OFF, "nested_ctr_calls"), 0u);
  EXPECT_EQ(listed(KORVANE_MANIFEST_CTRCALLS_OFF, "crossing_ctr_calls"), 0u);
  // The sort's set-up writes store the record at once (its comparator's
  // budget stops and device reads must see them).
  EXPECT_GT(listed(KORVANE_MANIFEST_CTRCALLS_ON, "write_through"), 0u);
  // The comparator at the claimed address lies there, so the replacement
  // table took the calls of it.
  EXPECT_GT(last_value(run_command(std::string(KORVANE_TRACE_CTRCALLS_ON) + " 1024"), "claimed"), 0u);
  ASSERT_FALSE(HasFailure());
  expect_same_traces(KORVANE_TRACE_CTRCALLS_ON, KORVANE_TRACE_CTRCALLS_OFF);
}

// Not a transfer, but the same comparison: compares and their branches as
// host compares and jumps against every compare building its field, at
// budget stops in loops right after a compare, device reads on both ways of
// a compare's branch, fields read as CR and SO changes.
TEST(CrLinks, SameStateAndIterationsWithLazyCrOnAndOff) {
  EXPECT_EQ(options_of(KORVANE_MANIFEST_CRLINKS_ON).lazy_cr, "on");
  EXPECT_EQ(options_of(KORVANE_MANIFEST_CRLINKS_OFF).lazy_cr, "off");
  EXPECT_GE(listed(KORVANE_MANIFEST_CRLINKS_ON, "cr_links"), 15u);
  EXPECT_EQ(listed(KORVANE_MANIFEST_CRLINKS_OFF, "cr_links"), 0u);
  ASSERT_FALSE(HasFailure());
  expect_same_traces(KORVANE_TRACE_CRLINKS_ON, KORVANE_TRACE_CRLINKS_OFF, false);
}

// The same fixture with the large bodies' compares and record forms pending
// over their flow against the linked compares: fields pending across joins
// (where the other way built them, where the kinds differ), across a branch
// into another window, read by mfcr after a join, at device reads and
// budget stops, and a record form's field 0; and in a small routine's own
// body, across its branches and a device read.
TEST(CrFlow, SameStateAndIterationsWithTheFlowOnAndOff) {
  EXPECT_EQ(options_of(KORVANE_MANIFEST_CRFLOW_ON).cr_flow, "on");
  EXPECT_EQ(options_of(KORVANE_MANIFEST_CRFLOW_OFF).cr_flow, "off");
  EXPECT_EQ(options_of(KORVANE_MANIFEST_CRFLOW_ON).lazy_cr, "on");
  EXPECT_GE(listed(KORVANE_MANIFEST_CRFLOW_ON, "cr_pending"), 30u);
  EXPECT_EQ(listed(KORVANE_MANIFEST_CRFLOW_OFF, "cr_pending"), 0u);
  // The small routine in the other chunk (a body of its own) leaves its
  // compare and record form pending too.
  size_t in_routine = 0;
  const picojson::value v = manifest_of(KORVANE_MANIFEST_CRFLOW_ON);
  ASSERT_TRUE(v.is<picojson::object>() && v.get("cr_pending").is<picojson::array>());
  for (const picojson::value& e : v.get("cr_pending").get<picojson::array>()) {
    const unsigned long a = std::stoul(e.to_str(), nullptr, 16);
    in_routine += a >= 0x80007500ul && a < 0x8000B500ul;
  }
  EXPECT_GE(in_routine, 2u);
  ASSERT_FALSE(HasFailure());
  expect_same_traces(KORVANE_TRACE_CRFLOW_ON, KORVANE_TRACE_CRFLOW_OFF, false);
}

// The same fixture with only the record forms' field 0 pending over the
// large bodies' flow and the compares linked to their branch, against the
// linked compares alone: field 0 pending through a linked compare of
// another field, its write-backs and both its ways.
TEST(CrFlow, SameStateAndIterationsWithRecordFormsOverTheFlow) {
  EXPECT_EQ(options_of(KORVANE_MANIFEST_CRRECORDS_ON).cr_flow, "records");
  EXPECT_EQ(options_of(KORVANE_MANIFEST_CRRECORDS_OFF).cr_flow, "off");
  EXPECT_GE(listed(KORVANE_MANIFEST_CRRECORDS_ON, "cr_pending"), 12u);
  EXPECT_GE(listed(KORVANE_MANIFEST_CRRECORDS_ON, "cr_links"), 15u);
  EXPECT_EQ(listed(KORVANE_MANIFEST_CRRECORDS_OFF, "cr_pending"), 0u);
  ASSERT_FALSE(HasFailure());
  expect_same_traces(KORVANE_TRACE_CRRECORDS_ON, KORVANE_TRACE_CRRECORDS_OFF, false);
}

// The large bodies' entries (bodies entered only where control arrives,
// every other slot through its window's own body) against the regions
// alone: the calls through CTR into and out of large bodies, their returns,
// the switches going on in place inside them, and the writes stored at
// once before a loop of calls (seen at the callees' stops).
TEST(LargeBodies, SameIterationsAndTimeBaseWithLargeBodiesOnAndOff) {
  EXPECT_EQ(options_of(KORVANE_MANIFEST_BODIES_ON).large_bodies, "on");
  EXPECT_EQ(options_of(KORVANE_MANIFEST_BODIES_OFF).large_bodies, "off");
  EXPECT_EQ(options_of(KORVANE_MANIFEST_BODYSWITCHES_ON).large_bodies, "on");
  EXPECT_GT(listed(KORVANE_MANIFEST_BODIES_ON, "large_bodies"), 0u);
  EXPECT_EQ(listed(KORVANE_MANIFEST_BODIES_OFF, "large_bodies"), 0u);
  EXPECT_GT(listed(KORVANE_MANIFEST_BODIES_ON, "write_through"), 0u);
  EXPECT_GT(listed(KORVANE_MANIFEST_BODYSWITCHES_ON, "large_bodies"), 0u);
  ASSERT_FALSE(HasFailure());
  {
    SCOPED_TRACE("calls through CTR");
    expect_same_traces(KORVANE_TRACE_BODIES_ON, KORVANE_TRACE_BODIES_OFF);
  }
  SCOPED_TRACE("switches");
  expect_same_traces(KORVANE_TRACE_BODYSWITCHES_ON, KORVANE_TRACE_BODYSWITCHES_OFF);
}

// The switch fixture in large bodies and regions (loop copies with their
// own write-backs, returns in place with their loads) against one window
// per body, where neither exists: a register written before a loop and
// stored by the loop's budget stops, and one that a return in place from
// inside the loop needs but no code of the body writes.
TEST(Regions, SameIterationsAndTimeBaseWithRegionsOnAndOff) {
  EXPECT_EQ(options_of(KORVANE_MANIFEST_REGIONS_ON).regions, "on");
  expect_large_bodies_and_one_window(KORVANE_MANIFEST_REGIONS_ON, KORVANE_MANIFEST_REGIONS_OFF);
  ASSERT_FALSE(HasFailure());
  expect_same_traces(KORVANE_TRACE_REGIONS_ON, KORVANE_TRACE_REGIONS_OFF);
}

// The reload fixture in large bodies against one window per body: after a
// loop's call into the other chunk, a register its callee writes that no
// code reads before the next call stores it, and after the call a callee
// entered through CTR makes, a register the return address of the CTR call
// reads (its flag set: the return loads nothing). Both callees keep r1 as
// they found it (not among what they write).
TEST(Reloads, SameIterationsAndTimeBaseWithLargeBodiesAndOneWindowPerBody) {
  EXPECT_EQ(options_of(KORVANE_MANIFEST_RELOADS_ON).large_bodies, "on");
  expect_large_bodies_and_one_window(KORVANE_MANIFEST_RELOADS_ON, KORVANE_MANIFEST_RELOADS_OFF);
  const picojson::value v = manifest_of(KORVANE_MANIFEST_RELOADS_ON);
  ASSERT_TRUE(v.is<picojson::object>());
  std::multiset<std::string> writes;
  for (const picojson::value& e : v.get("call_writes").get<picojson::array>()) writes.insert(e.get("gprs").to_str());
  EXPECT_EQ(writes.count("0x00000080"), 1u);  // bump7: r7
  EXPECT_EQ(writes.count("0x00000400"), 1u);  // bump10: r10
  ASSERT_FALSE(HasFailure());
  expect_same_traces(KORVANE_TRACE_RELOADS_ON, KORVANE_TRACE_RELOADS_OFF, false);
}

// Small leaf routines run inside their caller's host function against
// nested host calls of them: budget stops in a leaf's loop, a device read
// in a leaf, leaves in the caller's chunk and in the other (a call across
// chunks two links in both forms), leaves in another large body of the
// caller's chunk whose returns often find the budget spent, the carry,
// compares, record forms and conditional returns in a leaf, and a caller's
// compares read after the call.
TEST(InlineRoutines, SameIterationsAndTimeBaseWithRoutinesInlinedAndCalled) {
  EXPECT_EQ(options_of(KORVANE_MANIFEST_INLINE_ON).inline_routines, "on");
  EXPECT_EQ(options_of(KORVANE_MANIFEST_INLINE_OFF).inline_routines, "off");
  // Every direct call of a leaf outside the caller's own large body (a
  // call inside it is a jump there): five each from c_work and far_work
  // (blend and sift among them, each once from its own chunk, into another
  // body there), two from compare_across; none of the calls of those three.
  EXPECT_EQ(listed(KORVANE_MANIFEST_INLINE_ON, "inlined_calls"), 12u);
  EXPECT_EQ(listed(KORVANE_MANIFEST_INLINE_OFF, "inlined_calls"), 0u);
  ASSERT_FALSE(HasFailure());
  expect_same_traces(KORVANE_TRACE_INLINE_ON, KORVANE_TRACE_INLINE_OFF);
}

}  // namespace
