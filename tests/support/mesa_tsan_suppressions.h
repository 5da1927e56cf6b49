// Included by exactly one source of each test program that draws through
// Mesa's software rasteriser and runs under ThreadSanitizer (the threads
// label). The rasteriser runs threads of its own whose synchronisation the
// sanitizer cannot see, since the driver is not instrumented; reports with a
// frame in the driver are suppressed. Races between our own threads in our
// code stay reported.
#pragma once

extern "C" const char* __tsan_default_suppressions() {
  return "race:swrast_dri.so\nrace:libgallium\nrace:libGLX_mesa.so\nrace:libLLVM\n";
}
