/*
 * Builds the identifiers and the short register-transfer statements that the printer pastes into
 * generated C++. Every function returns a string and keeps no state, so a definition and the jumps
 * or calls to it match as long as both pass the same arguments. A prefix for each kind keeps
 * labels for one address apart. The load and store builders turn masks of locals into statement
 * text for entries and write-back macros.
 */
#include "tools/translate/backend/names.h"

#include <cstdio>

#include "shared/guest_budget.h"
#include "tools/translate/backend/emitter.h"

namespace kt {

std::string hx(u32 v) { return Emitter::hex(v); }

std::string label(u32 a) { return fmt("L_%08X", a); }
std::string copy_label(size_t n, u32 a) { return fmt("C%zu_%08X", n, a); }
std::string copy_entry_label(size_t n) { return fmt("C%zu_entry", n); }
std::string copy_test_label(size_t n) { return fmt("C%zu_test", n); }
// A negative copy leaves the number out: (-1, 0x80001000) gives V_80001000, while (2, 0x80001000,
// true) gives W2_80001000.
std::string version_label(int copy, u32 a, bool fast) {
  const char* const v = fast ? "W" : "V";
  return copy < 0 ? fmt("%s_%08X", v, a) : fmt("%s%d_%08X", v, copy, a);
}
std::string copy_write_back_name(size_t n) { return fmt("GUEST_WB_C%zu", n); }
std::string write_back_name(int set) { return fmt("GUEST_WB_%d", set); }
std::string reload_name(int set) { return fmt("GUEST_RL_%d", set); }
std::string block_name(u32 a) { return fmt("guest_block_%08X", a); }
std::string loop_name(u32 a) { return fmt("guest_loop_%08X", a); }
std::string unit_suffix(u32 unit) {
  // Unit 0 must return here, since unit - 1 below would wrap around to 4294967295.
  if (unit == 0) return "init";
  char buf[16];
  std::snprintf(buf, sizeof buf, "%03u", unit - 1);
  return buf;
}
std::string empty_name(u32 u) { return u == 0 ? std::string("guest_empty_init") : "guest_empty_chunk_" + unit_suffix(u); }
std::string dispatcher_name(u32 u) {
  return u == 0 ? std::string("init_chunk_dispatcher") : "guest_chunk_dispatch_" + unit_suffix(u);
}
std::string chunk_info_name(u32 u) { return "guest_chunk_info_" + unit_suffix(u); }

std::string region_name(u32 a) { return fmt("guest_region_%08X", a); }
std::string routine_name(u32 a) { return fmt("guest_routine_%08X", a); }
std::string inline_name(u32 a, u32 unit) { return fmt("guest_inline_%08X_", a) + unit_suffix(unit); }
std::string large_name(u32 a) { return fmt("guest_body_%08X", a); }
// entry_name tests routine and large in this same order; if the two differed, calls would name a
// function that is not defined.
std::string body_name(const Region& r) {
  return r.routine ? routine_name(r.start) : r.large ? large_name(r.start) : region_name(r.start);
}

std::string entry_label(u32 a) { return fmt("E_%08X", a); }
std::string run_label(u32 n) { return fmt("R%u_past", n); }
std::string stub_label(u32 a) { return fmt("N_%08X", a); }
std::string entry_name(const CallTarget& c) {
  return (c.routine ? routine_name(c.body) : c.large ? large_name(c.body) : region_name(c.body)) + "_entry";
}

std::string leave_name(u32 a) { return fmt("guest_leave_%08X", a); }

// Each statement brings its own leading space and semicolon, so results join directly; an empty
// set gives an empty string.
std::string gpr_stores(u32 set) {
  std::string t;
  for (int g = 0; g < 32; ++g)
    if (set & (1u << g)) t += fmt(" cpu->gpr[%d] = g%d;", g, g);
  return t;
}
std::string gpr_loads(u32 set) {
  std::string t;
  for (int g = 0; g < 32; ++g)
    if (set & (1u << g)) t += fmt(" g%d = cpu->gpr[%d];", g, g);
  return t;
}

std::string local_loads(u64 m) {
  std::string t = gpr_loads(gprs_of(m));
  if (m & kCrLocal) t += " cr = cpu->cr;";
  // ca is derived from the local xer, so asking for ca alone loads xer too, and first.
  if (m & (kXerLocal | kCaLocal)) t += " xer = cpu->xer;";
  if (m & kCaLocal) t += " ca = guest_ca_l(xer);";
  return t;
}
std::string local_stores(u64 m) {
  std::string t = gpr_stores(gprs_of(m));
  if (m & kCrLocal) t += " cpu->cr = cr;";
  // The merged store is tested first because xer's own CA bit may be stale while ca is held apart.
  if (m & kCaLocal)
    t += " cpu->xer = guest_xer_l(xer, ca);";
  else if (m & kXerLocal)
    t += " cpu->xer = xer;";  // no carry written on the way: xer's CA bit is current
  return t;
}

std::string budget_stopped() { return "bud <= " + std::to_string(kBudgetStop); }
std::string budget_left() { return "bud > " + std::to_string(kBudgetStop); }

// The write-back runs first so that the record is current when the exception is raised; wb comes
// without its final semicolon.
std::string raise_illegal(u32 a, const std::string& wb) {
  return wb + "; ppc_raise_program(cpu, PROGRAM_ILLEGAL, " + hx(a) + "); return;";
}

}  // namespace kt
