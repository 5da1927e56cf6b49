// manifest.json: the options of a translation and what its analysis decided.
#include "tools/translate/output/manifest.h"

#include <sstream>

#include "tools/translate/analysis/bodies.h"
#include "tools/translate/backend/names.h"
#include "tools/translate/output/units.h"

namespace kt {

// The shortest list of the manifest that names an equal one listed before
// ("same_as") instead of being repeated: shorter ones cost little to repeat.
constexpr size_t kSharedListLength = 64;

bool emit_manifest(std::string* text, const Program& p, const TranslateResult& r, const TranslateOptions& options,
                   const BodyRecords& records, const BodyPlan& plan, const std::vector<EntryLoads>& entry_loads,
                   const std::vector<std::vector<u32>>& compile_units) {
  const std::set<u32>& inlined_loops = records.inlined_loops;
  const std::map<u32, u32>& loop_copies = records.loop_copies;
  const std::set<u32>& dispatched = records.dispatched;
  std::ostringstream o;
  auto h = [](u32 v) { return fmt("\"0x%08X\"", v); };
  auto on = [](bool b) { return b ? "\"on\"" : "\"off\""; };
  const char* loops = p.policy == LoopPolicy::None ? "none" : p.policy == LoopPolicy::All ? "all" : "default";
  // The options the translation was made with, as the command line spells them.
  o << "{\n  \"options\": {\"loops\": \"" << loops << "\", \"regions\": " << on(options.regions)
    << ", \"fp_locals\": " << on(options.fp_locals) << ", \"tables\": " << on(options.tables)
    << ", \"ctr_calls\": " << on(options.ctr_calls) << ", \"lazy_cr\": " << on(options.lazy_cr)
    << ", \"cr_flow\": " << (!options.cr_flow ? "\"off\"" : options.cr_flow_compares ? "\"on\"" : "\"records\"")
    << ", \"large_bodies\": " << on(options.large_bodies)
    << ", \"inline_routines\": " << on(options.inline_routines)
    << ", \"hooks\": " << (options.hooks ? "\"on\"" : "\"none\"")
    << ", \"units\": " << options.units << "},\n";
  // The chunks each compile unit includes (unit_NNN.cpp, in order).
  o << "  \"compile_units\": [";
  for (size_t i = 0; i < compile_units.size(); ++i) {
    o << (i ? ",\n    [" : "\n    [");
    for (size_t k = 0; k < compile_units[i].size(); ++k) o << (k ? ", \"" : "\"") << unit_suffix(compile_units[i][k]) << "\"";
    o << "]";
  }
  o << "\n  ],\n";
  o << "  \"windows\": " << p.windows.size() << ",\n  \"code_windows\": " << r.code_windows << ",\n";
  o << "  \"entry\": " << h(p.entry) << ",\n";
  o << "  \"large_bodies\": [";
  for (size_t i = 0; i < records.large.size(); ++i) {
    const BodyRecords::Large& g = records.large[i];
    o << (i ? ",\n    " : "\n    ") << "{\"start\": " << h(g.start) << ", \"end\": " << h(g.end) << ", \"entries\": [";
    for (size_t k = 0; k < g.entries.size(); ++k) o << (k ? "," : "") << h(g.entries[k]);
    o << "]}";
  }
  o << "\n  ],\n";
  o << "  \"code_free_windows\": [";
  bool first = true;
  for (const Window& w : p.windows)
    if (!w.has_code) {
      o << (first ? "" : ",") << h(w.start);
      first = false;
    }
  o << "],\n  \"leaders\": [";
  first = true;
  for (u32 s = 0; s < kSlots; ++s)
    if (p.leader[s] && p.code[s]) {
      o << (first ? "\n    " : ",\n    ") << "{\"address\": " << h(addr_of(s)) << ", \"charge\": " << p.charge[s] << "}";
      first = false;
    }
  o << "\n  ],\n  \"link_sets\": [";
  for (u32 u = 0; u < kUnits; ++u) {
    o << (u ? ",\n    " : "\n    ") << "{\"chunk\": \"" << unit_suffix(u) << "\", \"returns\": [";
    for (size_t i = 0; i < p.link_sets[u].size(); ++i) o << (i ? "," : "") << h(p.link_sets[u][i]);
    o << "]}";
  }
  o << "\n  ],\n  \"return_sets\": [";
  first = true;
  // A long set equal to the one listed just before (many returns of a
  // chunk may share one) names that return instead of repeating the list.
  const ReturnSet* listed = nullptr;
  for (const ReturnSet& rs : p.return_sets) {
    o << (first ? "\n    " : ",\n    ") << "{\"return\": " << h(rs.ret);
    if (listed && rs.targets.size() >= kSharedListLength && rs.targets == listed->targets &&
        unit_of(rs.ret) == unit_of(listed->ret)) {
      o << ", \"same_as\": " << h(listed->ret);
    } else {
      o << ", \"targets\": [";
      for (size_t i = 0; i < rs.targets.size(); ++i) o << (i ? "," : "") << h(rs.targets[i]);
      o << "]";
      listed = &rs;
    }
    o << (rs.capped ? ", \"capped\": true" : "") << "}";
    first = false;
  }
  o << (first ? "" : "\n  ") << "],\n  \"nested_calls\": [";
  first = true;
  for (u32 s = 0; s < kSlots; ++s)
    if (p.nested_call[s] == kNestedAcross) {
      o << (first ? "" : ",") << h(addr_of(s));
      first = false;
    }
  // The direct calls whose callee may write only some GPRs before it comes
  // back (BodyPlan::call_writes): the bodies reload only those after them.
  o << "],\n  \"call_writes\": [";
  first = true;
  for (u32 s = 0; s < kSlots; ++s)
    if (p.nested_call[s] && plan.call_writes[s] != kAllGprs) {
      o << (first ? "\n    " : ",\n    ") << "{\"call\": " << h(addr_of(s)) << ", \"gprs\": " << h(plan.call_writes[s]) << "}";
      first = false;
    }
  // The calls through CTR made in place where the target lies in the
  // caller's chunk at run time.
  o << (first ? "" : "\n  ") << "],\n  \"nested_ctr_calls\": [";
  first = true;
  for (u32 s = 0; s < kSlots; ++s)
    if (ctr_call_nests(p, options.ctr_calls, s)) {
      o << (first ? "" : ",") << h(addr_of(s));
      first = false;
    }
  // Those also made in place where the target lies in another chunk.
  o << "],\n  \"crossing_ctr_calls\": [";
  first = true;
  for (u32 s = 0; s < kSlots; ++s)
    if (ctr_call_crosses(p, options.ctr_calls, s)) {
      o << (first ? "" : ",") << h(addr_of(s));
      first = false;
    }
  // The direct calls whose callee's code runs in a body that makes them.
  o << "],\n  \"inlined_calls\": [";
  first = true;
  for (const u32 a : records.inlined_calls) {
    o << (first ? "" : ",") << h(a);
    first = false;
  }
  // The compares printed with their branch as a host compare and jump.
  o << "],\n  \"cr_links\": [";
  first = true;
  for (const u32 a : records.cr_links) {
    o << (first ? "" : ",") << h(a);
    first = false;
  }
  // The compares left pending over a large body's flow.
  o << "],\n  \"cr_pending\": [";
  first = true;
  for (const u32 a : records.cr_pending) {
    o << (first ? "" : ",") << h(a);
    first = false;
  }
  // The slots of large bodies whose register writes store the record at
  // once (EntryForm::write_through).
  o << "],\n  \"write_through\": [";
  first = true;
  for (const u32 a : records.write_through) {
    o << (first ? "" : ",") << h(a);
    first = false;
  }
  // Each call of a cut body made as a direct host call of a body
  // (BodyPlan::call_cut): to another chunk, or inside the chunk to another body.
  o << "],\n  \"direct_calls\": [";
  first = true;
  for (u32 s = 0; s < kSlots; ++s)
    if (const CallTarget c = plan.call_cut[s]; c.body) {
      o << (first ? "\n    " : ",\n    ") << "{\"call\": " << h(addr_of(s)) << ", \"body\": " << h(c.body)
        << ", \"routine\": " << (c.routine ? "true" : "false") << "}";
      first = false;
    }
  // The small routines that direct calls enter through a body of their own.
  o << (first ? "" : "\n  ") << "],\n  \"routine_bodies\": [";
  first = true;
  for (const u32 t : plan.routine_bodies) {
    o << (first ? "\n    " : ",\n    ") << "{\"entry\": " << h(t) << ", \"return\": " << h(p.routines.at(t)) << "}";
    first = false;
  }
  // What each entry of a body with loads at entries loads (a mask of the
  // integer registers; the shared entry of the other slots one mask).
  o << (first ? "" : "\n  ") << "],\n  \"entry_loads\": [";
  first = true;
  for (const EntryLoads& e : entry_loads) {
    o << (first ? "\n    " : ",\n    ") << "{\"body\": " << h(e.body) << ", \"routine\": " << (e.routine ? "true" : "false")
      << ", \"entries\": [";
    for (size_t i = 0; i < e.own.size(); ++i) o << (i ? ", [" : "[") << h(e.own[i].first) << ", " << h(e.own[i].second) << "]";
    o << "]";
    if (e.has_others) o << ", \"others\": " << h(e.others);
    o << "}";
    first = false;
  }
  // Only where a body's bound was reached (plan_in_place_cases, analysis/bodies.cpp).
  if (!dispatched.empty()) {
    o << (first ? "" : "\n  ") << "],\n  \"cases_capped\": [";
    first = true;
    for (const u32 a : dispatched) {
      o << (first ? "" : ",") << h(a);
      first = false;
    }
  }
  o << (first ? "" : "\n  ") << "],\n  \"jump_tables\": [";
  first = true;
  // A long table that an earlier switch already listed (the same table, read
  // the same way, so the same targets) names that switch's bctr instead.
  std::map<std::pair<u32, bool>, const JumpTable*> tables;
  for (const JumpTable& jt : p.jump_tables) {
    o << (first ? "\n    " : ",\n    ") << "{\"bctr\": " << h(jt.bctr) << ", \"table\": " << h(jt.table)
      << ", \"relative\": " << (jt.relative ? "true" : "false");
    const JumpTable*& seen = tables[{jt.table, jt.relative}];
    if (seen && jt.targets.size() >= kSharedListLength && seen->targets == jt.targets) {
      o << ", \"same_as\": " << h(seen->bctr) << "}";
    } else {
      o << ", \"targets\": [";
      for (size_t i = 0; i < jt.targets.size(); ++i) o << (i ? "," : "") << h(jt.targets[i]);
      o << "]}";
      seen = &jt;
    }
    first = false;
  }
  o << (first ? "" : "\n  ") << "],\n  \"loop_functions\": [";
  first = true;
  for (const LoopInfo& l : p.loops) {
    if (inlined_loops.count(l.head)) continue;
    o << (first ? "\n    " : ",\n    ") << "{\"head\": " << h(l.head) << ", \"back_edge\": " << h(l.back_edge)
      << ", \"charge\": " << l.charge << "}";
    first = false;
  }
  o << "\n  ],\n  \"loop_copies\": [";
  first = true;
  for (const auto& [head, back_edge] : loop_copies) {
    o << (first ? "\n    " : ",\n    ") << "{\"head\": " << h(head) << ", \"back_edge\": " << h(back_edge) << "}";
    first = false;
  }
  o << "\n  ],\n  \"loop_versions\": [";
  first = true;
  for (const u32 head : records.loop_versions) {
    o << (first ? "" : ", ") << h(head);
    first = false;
  }
  o << "],\n  \"qualifying_loops\": " << p.qualifying_loops.size() << ",\n  \"time_base_waits\": [";
  first = true;
  for (u32 s = 0; s < kSlots; ++s)
    if (p.tb_wait[s]) {
      o << (first ? "\n    " : ",\n    ") << "{\"branch\": " << h(addr_of(s)) << ", \"target\": " << h(p.insns[s].target) << "}";
      first = false;
    }
  o << "\n  ]\n}\n";
  // A stream that ran out of memory stops taking text and only says so here.
  if (!o) return false;
  *text = o.str();
  return true;
}

}  // namespace kt
