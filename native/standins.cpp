// Stand-ins for the kernels that are not built yet, one per definition. Each
// declines, so the translated guest code it stands for runs (the contract of
// every kernel allows declining at any time). The kernel that lands deletes
// its line here. They are weak so that a test can put a kernel of its own
// behind the framework's routes.
#include "native/native_kernels.h"

#define STANDIN __attribute__((weak))

// Every kernel has landed: no stand-in is left.
