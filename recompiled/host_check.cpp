// The start-up check of a program that runs translated code: the code was
// compiled for the processor features the build chose (KORVANE_HOST_MOVBE),
// and a processor without one of them would stop at its first use.
#include <cstdio>

#include "cpu/host_features.h"
#include "recompiled/recompiled.h"

#ifndef KORVANE_GUEST_MOVBE
#error "KORVANE_GUEST_MOVBE is set by korvane_add_translation (recompiled/CMakeLists.txt)"
#endif

const bool guest_code_uses_movbe = KORVANE_GUEST_MOVBE != 0;

bool guest_code_runs_here() {
  if (!guest_code_uses_movbe || host_movbe_available()) return true;
  std::fprintf(stderr,
               "error: the translated code of this build uses the MOVBE instruction, which this processor does not "
               "have; build again with -DKORVANE_HOST_MOVBE=off\n");
  return false;
}
