// Stand-ins for the GX routines of shell/gx_links.h until the GX graphics
// subsystem provides them: no frame pipeline ever runs. This file is
// deleted when the GX definitions land.
#include "shell/gx_links.h"

// Stand-in: the frame pipeline does not exist yet, so it never runs.
bool gx_frame_pipeline_running() { return false; }

// Stand-in: nothing runs, so stopping succeeds without work.
bool gx_frame_pipeline_stop(CpuState*) { return true; }
