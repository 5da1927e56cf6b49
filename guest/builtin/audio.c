#include "guest/builtin/demo.h"
int demo_audio_init(void) { return 0; }
void demo_audio_frame(u32 frame) { (void)frame; }
