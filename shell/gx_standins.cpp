// Stand-ins for the GX routines of shell/gx_links.h until the GX graphics
// subsystem provides them: no frame pipeline ever runs, no XFB slot is
// pending, so there is never anything to write back. This file is
// deleted when the GX definitions land.
#include "shell/gx_links.h"

// Stand-in: no slot holds a pending picture.
bool xfb_slot_materialize(CpuState*, u32) { return true; }
