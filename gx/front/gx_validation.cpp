/*
 * Reports a validation difference: the line is printed and flushed to stderr first, so it survives
 * the abort taken when no handler is stored.
 */
#include "gx/front/gx_validation.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace {
std::atomic<GxMismatchHandler> g_handler{nullptr};
}  // namespace

void gx_validation_set_handler(GxMismatchHandler handler) { g_handler.store(handler); }

void gx_validation_mismatch(const char* line) {
  std::fprintf(stderr, "%s\n", line);
  std::fflush(stderr);
  const GxMismatchHandler handler = g_handler.load();
  if (!handler) std::abort();
  handler(line);
}
