// Stand-ins for the kernels that are not built yet, one per definition. Each
// declines, so the translated guest code it stands for runs (the contract of
// every kernel allows declining at any time). The kernel that lands deletes
// its line here. They are weak so that a test can put a kernel of its own
// behind the framework's routes.
#include "native/native_kernels.h"

#define STANDIN __attribute__((weak))

// Stand-in (environment mapping): declines.
STANDIN bool paired_skinning_environment_step(CpuState*) { return false; }
// Stand-in (environment mapping): declines.
STANDIN bool paired_skinning_environment_entry(CpuState*, bool) { return false; }
// Stand-in (environment mapping): declines.
STANDIN bool paired_skinning_environment_loop(CpuState*) { return false; }
// Stand-in (accumulate skinning): declines.
STANDIN bool paired_skinning_accumulate_step(CpuState*) { return false; }
// Stand-in (transform skinning): declines.
STANDIN bool paired_skinning_transform_step(CpuState*) { return false; }
// Stand-in (transform skinning): declines.
STANDIN bool paired_skinning_transform_loop(CpuState*) { return false; }
// Stand-in (blend skinning): declines.
STANDIN bool paired_skinning_blend_step(CpuState*) { return false; }
// Stand-in (blend skinning): declines.
STANDIN bool paired_skinning_blend_loop(CpuState*) { return false; }
// Stand-in (blend skinning): declines.
STANDIN bool paired_skinning_step(CpuState*) { return false; }
