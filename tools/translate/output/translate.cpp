// The translator's top level: the analysed program in, every generated file
// out (the order of the passes is here).
#include "tools/translate/output/translate.h"

#include <cstdio>
#include <cstdlib>

#include "shared/link_blocks.h"
#include "tools/translate/analysis/bodies.h"
#include "tools/translate/analysis/calls.h"
#include "tools/translate/analysis/hooks.h"
#include "tools/translate/analysis/lazy_state.h"
#include "tools/translate/analysis/loops.h"
#include "tools/translate/analysis/registers.h"
#include "tools/translate/output/chunk_file.h"
#include "tools/translate/output/manifest.h"
#include "tools/translate/output/tables.h"
#include "tools/translate/output/units.h"

namespace kt {

namespace {

// BodyPlan::leave_records.
std::set<u32> plan_leave_records(const Program& p) {
  std::set<u32> out;
  auto take = [&](u32 from, u32 t) {
    if (in_code_range(t) && !(t & 3u) && unit_of(t) != unit_of(from) && link_block_clear(t) &&
        unit_has_file(p, unit_of(t)))
      out.insert(t);
  };
  for (u32 s = 0; s < kSlots; ++s)
    if (p.code[s] && insn_is_direct_branch(p.insns[s])) take(addr_of(s), p.insns[s].target);
  for (u32 u = 0; u + 1 < kUnits; ++u) take(unit_end(u) - 4, unit_end(u));
  return out;
}

}  // namespace

void translate_program(const Program& p, TranslateResult* r, const TranslateOptions& options) {
  r->files.clear();
  r->untranslated.clear();
  r->code_windows = 0;
  r->loop_functions = 0;
  HookPlan hooks;
  plan_hooks(p, options.hooks, &hooks);
  r->errors = hooks.errors;
  for (const Window& w : p.windows) r->code_windows += w.has_code;
  std::map<u32, UntranslatedInsn> untranslated;
  std::vector<EntryLoads> entry_loads;
  PrintState cnt{{}, &untranslated, &entry_loads};
  // Every unit is cut into bodies once, before any is emitted: a call
  // enters the body that holds its target.
  std::vector<std::vector<Region>> cuts(kUnits);
  // With large bodies, each unit's integer code a second time.
  const bool large = options.regions && options.large_bodies;
  std::vector<std::vector<Region>> large_cuts(kUnits);
  for (u32 u = 0; u < kUnits; ++u) cuts[u] = cut_regions(p, u, options.regions, large);
  BodyPlan plan;
  plan.windows = plan_bodies(cuts, options.regions);
  if (large) {
    const std::set<u32> foreign = foreign_branch_targets(p);
    for (u32 u = 0; u < kUnits; ++u) {
      large_cuts[u] = cut_large_bodies(p, u, foreign);
      for (const Region& g : large_cuts[u]) plan.large_entries.insert(g.entries.begin(), g.entries.end());
    }
    plan.large_windows = plan_bodies(large_cuts, true);
    // The own body of a window that a large body holds runs only where
    // control enters at no entry (a resumed run, an exception's return):
    // the plain form, which costs the host compiler least.
    for (std::vector<Region>& cut : cuts)
      for (Region& g : cut) g.plain = plan.large_windows.count(g.start) != 0;
  }
  plan_calls(p, hooks, &plan);
  if (options.inline_routines && options.regions) plan_inline_calls(p, hooks, &plan);
  if (options.regions) plan.leave_records = plan_leave_records(p);
  // Then every unit's bodies with their facts, before any is printed.
  std::vector<UnitBodies> bodies(kUnits);
  BodyRecords records;
  auto ctx = [&](u32 u) { return UnitCtx{p, u, unit_start(u), unit_end(u), hooks, options.fp_locals, options.tables,
                                         options.ctr_calls, options.lazy_cr, options.lazy_cr && options.cr_flow,
                                         options.cr_flow_compares, large, plan}; };
  for (u32 u = 0; u < kUnits; ++u) {
    UnitBodies& b = bodies[u];
    b.regions = plan_regions(ctx(u), std::move(cuts[u]), options.regions);
    b.large = plan_regions(ctx(u), std::move(large_cuts[u]), options.regions);
    b.routines = plan_routine_bodies(ctx(u), &b.routine_windows);
    plan_body_inlines(ctx(u), b.regions);
    plan_body_inlines(ctx(u), b.large);
    plan_body_inlines(ctx(u), b.routines);
    // The lazy CR first: the entry loads take the fields a large body's
    // flow builds as reads and writes of cr.
    plan_cr_links(ctx(u), b.regions);
    plan_cr_links(ctx(u), b.large);
    plan_cr_links(ctx(u), b.routines);
    plan_entry_forms(ctx(u), b.regions);
    plan_entry_forms(ctx(u), b.large);
    plan_entry_forms(ctx(u), b.routines);
    // A loop runs without its loop function only where every body that
    // holds its head runs it as a loop copy.
    std::set<u32> called;
    for (const Region& g : b.large)
      for (const LoopInfo& l : p.loops)
        if (g.contains(l.head) && !g.inlined.count(l.head)) called.insert(l.head);
    for (const std::vector<Region>* bs : {&b.regions, &b.large})
      for (const Region& g : *bs)
        for (const LoopCopy& c : g.copies) {
          records.loop_copies[c.head] = c.back_edge;
          if (c.version.on) records.loop_versions.insert(c.head);
        }
    for (const Region& g : b.regions)
      for (const u32 h : g.inlined)
        if (!called.count(h)) records.inlined_loops.insert(h);
    for (const Region& g : b.large) records.large.push_back({g.start, g.end, {g.entries.begin(), g.entries.end()}});
    for (const std::vector<Region>* bs : {&b.regions, &b.large, &b.routines})
      for (const Region& g : *bs) {
        records.dispatched.insert(g.dispatched.begin(), g.dispatched.end());
        records.inlined_calls.insert(g.inline_sites.begin(), g.inline_sites.end());
        for (size_t i = 0; i < g.cr_links.size(); ++i)
          if (g.cr_links[i].fused) records.cr_links.insert(g.start + 4 * static_cast<u32>(i));
        for (size_t i = 0; i < g.cr_flow.size(); ++i)
          if (g.cr_flow[i].compare || g.cr_flow[i].record) records.cr_pending.insert(g.start + 4 * static_cast<u32>(i));
        for (size_t i = 0; i < g.entry.write_through.size(); ++i)
          if (g.entry.write_through[i]) records.write_through.insert(g.start + 4 * static_cast<u32>(i));
      }
  }
  for (const LoopInfo& l : p.loops)
    if (!records.inlined_loops.count(l.head) && plan_loop_version(p, hooks, l.head, l.back_edge, l.charge, true, {}).on)
      records.loop_versions.insert(l.head);
  // The code of a routine as unit u's inlined calls run it, from the own
  // body planned in the routine's unit.
  auto inline_routine = [&](u32 u) {
    return [&, u](u32 t, std::string* out) {
      const u32 ru = unit_of(t);
      for (const Region& g : bodies[ru].routines)
        if (g.start == t) return emit_inline_routine(ctx(ru), g, plan.inline_routines.at(t), u, out, cnt);
      std::fprintf(stderr, "[Translate] inlined routine 0x%08X has no body of its own\n", t);
      std::abort();
    };
  };
  std::vector<size_t> file_of(kUnits);  // index in r->files of a unit's chunk file
  for (u32 u = 0; u < kUnits; ++u)
    if (unit_has_file(p, u)) {
      file_of[u] = r->files.size();
      r->files.push_back({chunk_file_name(u), emit_chunk_file(ctx(u), options, bodies[u], records, cnt, inline_routine(u))});
    }
  const std::vector<std::vector<u32>> compile_units = plan_compile_units(p, options.units);
  std::vector<GeneratedFile> unit_files;
  for (u32 i = 0; i < options.units; ++i) {
    std::vector<const std::string*> texts;
    for (const u32 u : compile_units[i]) texts.push_back(&r->files[file_of[u]].text);
    unit_files.push_back({compile_unit_file_name(i), emit_compile_unit(i, options.units, compile_units[i], texts)});
  }
  r->files.insert(r->files.end(), unit_files.begin(), unit_files.end());
  for (const auto& [addr, insn] : untranslated) r->untranslated.push_back(insn);
  for (const LoopInfo& l : p.loops) r->loop_functions += !records.inlined_loops.count(l.head);
  r->files.push_back({"tables.cpp", emit_tables_file(p)});
  std::string manifest;
  if (!emit_manifest(&manifest, p, *r, options, records, plan, entry_loads,
                     compile_units))
    r->failure = "manifest.json could not be built (out of memory)";
  r->files.push_back({"manifest.json", std::move(manifest)});
}

}  // namespace kt
