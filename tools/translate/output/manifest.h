// manifest.json of a translation, read from the program's analysis and the
// printer's records.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "tools/translate/ir/body.h"
#include "tools/translate/output/translate.h"

namespace kt {

// The manifest's text into *text; false when it could not be built (a
// stream that ran out of memory).
bool emit_manifest(std::string* text, const Program& p, const TranslateResult& r, const TranslateOptions& options,
                   const BodyRecords& records, const BodyPlan& plan, const std::vector<EntryLoads>& entry_loads,
                   const std::vector<std::vector<u32>>& compile_units);

}  // namespace kt
