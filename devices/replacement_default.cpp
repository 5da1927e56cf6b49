// Stand-in replacement table used until the console devices subsystem exists:
// no guest address has a high-level replacement.
#include "cpu/dispatch.h"

bool natrun_dispatch_replacement(CpuState* /*cpu*/, u32 /*pc*/) { return false; }
