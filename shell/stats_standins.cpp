// Stand-ins for the counter accessors of shell/stats_sources.h whose
// subsystems are not built yet, one function each. Every one reports "nothing
// happened" (zero, no scene object, nothing pending); the statistics lines
// then print zeros for those fields. A subsystem that defines an accessor
// deletes its line here.
#include <cstring>

#include "gx/gx_seams.h"
#include "shell/gx_links.h"
#include "shell/stats.h"
#include "shell/stats_sources.h"



// Stand-in (geometry memo): no memo work.
u64 gx_memo_page_query_ticks() { return 0; }
// Stand-in (geometry memo): no memo work.
u64 gx_memo_version_key_bytes() { return 0; }

// Stand-in (frame pipeline's statistics hook): the two counters the tree
// already answers for (texture uploads, pending GPU-only copies), zero
// elsewhere.
void gx_frame_stats_snapshot(RenderPipelineStats* stats) {
  std::memset(stats, 0, sizeof *stats);
  stats->slot[kStatTextureUploads] = gx_texture_upload_count();
  stats->slot[kSlotVramPending] = gx_gpu_only_count();
}
