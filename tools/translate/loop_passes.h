// Counted passes of a loop function: for a loop closed by a plain bdnz whose
// accesses walk address ranges the translator can describe (a register that
// moves by a constant per pass, plus a constant and a bounded offset), the
// loop function counts once at the head of a run how many passes can
// neither stop on the budget nor leave through CTR, tests every access range
// of those passes against RAM once, and runs them without budget, CTR or
// bound tests (emit.cpp). Everything the analysis does not model exactly
// leaves the loop without the counted form.
#pragma once

#include <string>
#include <vector>

#include "tools/translate/program.h"

namespace kt {

struct CountedPasses {
  bool ok = false;
  bool stores = false;             // the body stores: st_ok is tested too
  std::vector<std::string> spans;  // RAM tests of the run, on the locals at its head and its pass count n
};

// The counted form of loop l, or ok = false.
CountedPasses plan_counted_passes(const Program& p, const LoopInfo& l);

}  // namespace kt
