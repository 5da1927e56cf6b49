// A switch through a table (guest/switch.S) run in its translation: every
// case, the out-of-range default, a table entry changed at run time, and
// the bctr's exit where no link is granted. The
// body that runs the bctr loads r5 at its entry although only case 3 reads
// it: the cases are the bctr's successors.
#include <picojson.h>

#include "shared/bytes.h"
#include "tests/translate/translate_test_util.h"

namespace {

constexpr u32 kPick = 0x800034C0u, kDone = 0x80003104u;
constexpr u32 kCase0 = kPick + 36, kCase1 = kPick + 44, kCase2 = kPick + 48, kCase3 = kPick + 56, kDefault = kPick + 64;
constexpr u32 kTable = 0x802E1340u;

class Switch : public GuestFixture {
 protected:
  void set_entry(u32 i, u32 target) { store_be32(cpu.ram + ((kTable + 4 * i) & 0x01FFFFFFu), target - kTable); }
  void load_table() {
    const u32 targets[] = {kCase0, kCase1, kCase2, kCase3};
    for (u32 i = 0; i < 4; ++i) set_entry(i, targets[i]);
  }
  // Runs pick(x) from its entry until it returns to done.
  u32 pick(u32 x) {
    cpu.gpr[3] = x;
    cpu.gpr[4] = 0;
    cpu.gpr[5] = 300;
    cpu.lr = kDone;
    cpu.pc = kPick;
    cpu.budget = 1000;
    for (int n = 0; n < 16 && cpu.pc != kDone; ++n) dispatch();
    EXPECT_EQ(cpu.pc, kDone);
    return cpu.gpr[3];
  }
};

TEST_F(Switch, EveryCaseAndTheDefault) {
  load_table();
  struct Case {
    u32 x, r3, r4;
  };
  const Case cases[] = {{0, 100, 0}, {1, 201, 7}, {2, 202, 0}, {3, 300, 0}, {4, 999, 0}, {0xFFFFFFFFu, 999, 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(pick(c.x), c.r3) << c.x;
    EXPECT_EQ(cpu.gpr[4], c.r4) << c.x;
    EXPECT_EQ(cpu.ctr & ~3u, c.x <= 3 ? (c.x == 0 ? kCase0 : c.x == 1 ? kCase1 : c.x == 2 ? kCase2 : kCase3) : 0u) << c.x;
    cpu.ctr = 0;
  }
}

// The table is only a hint for the translation: an entry that now names
// another place in the routine, or one outside every case, still goes where
// the guest says.
TEST_F(Switch, AChangedTableEntryGoesWhereItPoints) {
  load_table();
  set_entry(0, kDefault);
  EXPECT_EQ(pick(0), 999u);
  set_entry(0, kCase3);
  EXPECT_EQ(pick(0), 300u);
  set_entry(3, kCase1);
  EXPECT_EQ(pick(3), 203u);
  EXPECT_EQ(cpu.gpr[4], 7u);
}

// Outside a framed run no dispatch chain link is granted, so the bctr
// leaves at the case with next 0 and every case is dispatched afresh; a
// block function alone does the same, though the cases lie in its window.
TEST_F(Switch, TheBctrLeavesAtTheCaseWithoutALink) {
  load_table();
  const u32 targets[] = {kCase0, kCase1, kCase2, kCase3};
  for (u32 x = 0; x < 4; ++x) {
    cpu.gpr[3] = x;
    cpu.lr = kDone;
    cpu.pc = kPick;
    cpu.budget = 1000;
    dispatch();
    EXPECT_EQ(cpu.pc, targets[x]) << x;
    cpu.pc = 0;
    EXPECT_EQ(call_block(kPick), 0u) << x;
    EXPECT_EQ(cpu.pc, targets[x]) << x;
  }
}

TEST_F(Switch, TheManifestListsTheTable) {
  const std::vector<u8> text = read_file(KORVANE_SWITCH_MANIFEST);
  picojson::value v;
  ASSERT_TRUE(picojson::parse(v, std::string(text.begin(), text.end())).empty());
  const picojson::array& tables = v.get<picojson::object>().at("jump_tables").get<picojson::array>();
  ASSERT_EQ(tables.size(), 1u);
  const picojson::object& t = tables[0].get<picojson::object>();
  EXPECT_EQ(t.at("bctr").get<std::string>(), "0x800034E0");
  EXPECT_EQ(t.at("table").get<std::string>(), "0x802E1340");
  EXPECT_TRUE(t.at("relative").get<bool>());
  EXPECT_EQ(t.at("targets").get<picojson::array>().size(), 4u);
}

}  // namespace
