// Placeholder RVZ backend: RVZ images are refused until the decoder lands.
#include "shared/disc_rvz.h"

#include <cstdio>

bool rvz_open(DiscImage*, char* err, size_t err_size) {
  if (err && err_size) std::snprintf(err, err_size, "%s", "RVZ support is unavailable.");
  return false;
}

bool rvz_read(DiscImage*, u64, void*, u64) { return false; }

void rvz_close(DiscImage*) {}
