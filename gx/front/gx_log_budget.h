// Throttle for repeated log lines: the first `first` occurrences print, then
// (when `every` is non-zero) every `every`-th one. Each allowed line carries
// its 1-based occurrence number so a reader can tell how many were skipped.
#pragma once

#include "shared/types.h"

struct GxLogBudget {
  u32 first;  // occurrences printed unconditionally
  u32 every;  // afterwards every Nth occurrence prints; 0 = never again
  u64 seen;   // occurrences so far
};

// Counts one occurrence; true (with its number in *sequence) when it may print.
inline bool gx_log_budget_take(GxLogBudget& b, u64* sequence) {
  const u64 n = ++b.seen;
  *sequence = n;
  return n <= b.first || (b.every != 0 && n % b.every == 0);
}
