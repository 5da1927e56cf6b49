// The translator's top level: the analysed program in, every generated file
// out (the order of the passes is here).
#include "tools/translate/output/translate.h"

#include "tools/translate/analysis/bodies.h"
#include "tools/translate/analysis/calls.h"
#include "tools/translate/analysis/hooks.h"
#include "tools/translate/output/chunk_file.h"
#include "tools/translate/output/manifest.h"
#include "tools/translate/output/tables.h"
#include "tools/translate/output/units.h"

namespace kt {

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
  std::set<u32> inlined_loops;
  std::map<u32, u32> loop_copies;
  std::vector<EntryLoads> entry_loads;
  std::set<u32> dispatched;
  PrintState cnt{{}, &untranslated, &inlined_loops, &loop_copies, &entry_loads, &dispatched};
  // Every unit is cut into bodies once, before any is emitted: a call
  // enters the body that holds its target.
  std::vector<std::vector<Region>> cuts(kUnits);
  for (u32 u = 0; u < kUnits; ++u) cuts[u] = cut_regions(p, u, options.regions);
  BodyPlan plan;
  plan.windows = plan_bodies(cuts, options.regions);
  plan_calls(p, hooks, &plan);
  std::vector<size_t> file_of(kUnits);  // index in r->files of a unit's chunk file
  for (u32 u = 0; u < kUnits; ++u)
    if (unit_has_file(p, u)) {
      file_of[u] = r->files.size();
      r->files.push_back({chunk_file_name(u), emit_chunk_file(p, hooks, u, options, std::move(cuts[u]), plan, cnt)});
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
  for (const LoopInfo& l : p.loops) r->loop_functions += !inlined_loops.count(l.head);
  r->files.push_back({"tables.cpp", emit_tables_file(p)});
  std::string manifest;
  if (!emit_manifest(&manifest, p, *r, options, inlined_loops, loop_copies, plan, entry_loads, dispatched,
                     compile_units))
    r->failure = "manifest.json could not be built (out of memory)";
  r->files.push_back({"manifest.json", std::move(manifest)});
}

}  // namespace kt
