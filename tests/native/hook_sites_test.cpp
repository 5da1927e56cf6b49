// The translator's hook plan: which slots get which call, the charge checks
// at block-entry and direct-call sites, and the code emitted at each.
#include <gtest/gtest.h>

#include "tools/translate/backend/hooks.h"

namespace {

kt::Program empty_program() {
  kt::Program p;
  p.code.assign(kt::kSlots, 0);
  p.insns.resize(kt::kSlots);
  p.leader.assign(kt::kSlots, 0);
  p.charge.assign(kt::kSlots, 0);
  return p;
}

void put(kt::Program* p, u32 address, bool leader, u32 charge) {
  const u32 s = kt::slot_of(address);
  p->code[s] = 1;
  p->leader[s] = leader;
  p->charge[s] = charge;
}

// Every block-entry and direct-call site with code and the charges the
// table gives: one golden call each.
TEST(HookPlan, GoldenCodePerSite) {
  kt::Program p = empty_program();
  for (const hook_sites::Site& s : hook_sites::kSites) {
    put(&p, s.leader, true, s.leader_cost);
    if (s.address != s.leader) put(&p, s.address, false, 0);
  }
  // 0x8024C518 lies in the block that starts at 0x8024C508 (charged 54).
  for (u32 a = 0x8024C50C; a < 0x8024C518; a += 4) put(&p, a, false, 0);
  kt::HookPlan plan;
  kt::plan_hooks(p, true, &plan);
  ASSERT_TRUE(plan.errors.empty()) << plan.errors.front();
  const struct {
    u32 address;
    const char* code;
  } golden[] = {
      {0x8024BC48, "cpu->pc = 0x8024BC48u; if (runtime_switch_on(runtime_switches.blocks) && native_block_entry(cpu, 0x8024BC48u, 41u)) return;"},
      {0x8024C014, "cpu->pc = 0x8024C014u; if (runtime_switch_on(runtime_switches.blocks) && native_block_entry(cpu, 0x8024C014u, 20u)) return;"},
      {0x8024C244, "cpu->pc = 0x8024C244u; if (runtime_switch_on(runtime_switches.blocks) && native_block_entry(cpu, 0x8024C244u, 33u)) return;"},
      {0x8024C500, "cpu->pc = 0x8024C500u; if (runtime_switch_on(runtime_switches.blocks) && native_block_entry(cpu, 0x8024C500u, 2u)) return;"},
      {0x8024C508, "cpu->pc = 0x8024C508u; if (runtime_switch_on(runtime_switches.blocks) && native_block_entry(cpu, 0x8024C508u, 54u)) return;"},
      {0x8024C518, "cpu->pc = 0x8024C518u; if (runtime_switch_on(runtime_switches.blocks) && native_block_entry(cpu, 0x8024C518u, 0u)) return;"},
      {0x802B4D08, "cpu->pc = 0x802B4D08u; if (runtime_switch_on(runtime_switches.blocks) && native_block_entry(cpu, 0x802B4D08u, 65u)) return;"},
      {0x8028BEDC, "cpu->pc = 0x8028BEDCu; if (native_vector_transform(cpu, true)) { dispatch_request_continue(); return; }"},
      {0x8028BF58, "cpu->pc = 0x8028BF58u; if (native_vector_transform(cpu, true)) { dispatch_request_continue(); return; }"},
      {0x8029D88C, "cpu->pc = 0x8029D88Cu; if (native_floor(cpu, true)) { dispatch_request_continue(); return; }"},
  };
  for (const auto& g : golden)
    EXPECT_EQ(kt::hook_code_before(plan, kt::slot_of(g.address)), std::string("      ") + g.code + "\n")
        << std::hex << g.address;
  // The floor's first instruction itself carries no hook.
  EXPECT_EQ(kt::hook_code_before(plan, kt::slot_of(0x8029D888)), "");
  EXPECT_NE(kt::hook_includes(plan, kt::unit_of(0x802B4D08)), "");

  // Hooks off: nothing anywhere.
  kt::plan_hooks(p, false, &plan);
  for (const auto& g : golden) EXPECT_EQ(kt::hook_code_before(plan, kt::slot_of(g.address)), "");
  EXPECT_EQ(kt::hook_includes(plan, kt::unit_of(0x802B4D08)), "");
}

// A block split elsewhere that changes a site's charge is an error, not a
// silently different refund.
TEST(HookPlan, ChargeMismatchIsAnError) {
  kt::Program p = empty_program();
  put(&p, 0x802B4D08, true, 64);
  put(&p, 0x8029D888, true, 11);
  put(&p, 0x8029D88C, true, 3);  // a block starting at the floor's hook site
  kt::HookPlan plan;
  kt::plan_hooks(p, true, &plan);
  ASSERT_EQ(plan.errors.size(), 2u);
  EXPECT_NE(plan.errors[0].find("0x802B4D08"), std::string::npos);
  EXPECT_NE(plan.errors[1].find("0x8029D88C"), std::string::npos);
  EXPECT_EQ(kt::hook_code_before(plan, kt::slot_of(0x802B4D08)), "");
}

// A site whose address holds no code gets no hook.
TEST(HookPlan, NoCodeNoHook) {
  kt::Program p = empty_program();
  kt::HookPlan plan;
  kt::plan_hooks(p, true, &plan);
  EXPECT_TRUE(plan.errors.empty());
  for (const hook_sites::Site& s : hook_sites::kSites) EXPECT_EQ(kt::hook_code_before(plan, kt::slot_of(s.address)), "");
}

}  // namespace
