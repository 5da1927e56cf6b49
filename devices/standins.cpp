// Stand-ins for routines and state of device and kernel subsystems that are
// not built yet, one per definition. Each does the least its caller can
// live with and never reports work it did not do: replacements decline (so
// the translated guest code runs), queues refuse, state starts zeroed. The
// subsystem that defines the real one deletes its lines here.
#include "cpu/device_links.h"
#include "cpu/frame_links.h"

// Stand-in (XFB-in-VRAM slots of GX): no slot ever holds a picture, so the
// presenter always shows the YUY2 bytes in guest RAM. Weak, so that GX's
// definition replaces it when GX is linked.
__attribute__((weak)) bool xfb_slot_draw(SDL_Renderer*, u32, const SDL_Rect*) { return false; }

