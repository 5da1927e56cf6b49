/*
 * The end-to-end run: the OS context for interrupts, the disc file, the
 * memory card, video and graphics, sound and pads, then the main scene's
 * frame loop for ever: read the pads, draw and copy, send the audio list,
 * wait for the retrace.
 */
#include "guest/builtin/demo.h"

typedef void (*SceneFn)(u32 scene);

/* The game's scene record as the runtime reads it: state at +8 (4 is the
   main scene, which runs bounded guest frames). */
#define SCENE_MAIN 4

static void enable_interrupts(void) {
  u32 msr;
  __asm__ volatile("mfmsr %0" : "=r"(msr));
  msr |= 0x8000u;
  __asm__ volatile("mtmsr %0" : : "r"(msr));
}

void demo_run(void) {
  u8* context = (u8*)DEMO_CONTEXT;
  for (u32 i = 0; i < 0x300; ++i) context[i] = 0;
  poke32(GUEST_OS_CURRENT_CONTEXT_ADDR, DEMO_CONTEXT);
  poke32(GUEST_OS_FPU_OWNER_ADDR, DEMO_CONTEXT);
  enable_interrupts();
  demo_report("start");

  if (!demo_disc_read()) return;
  demo_card_save();
  demo_pad_init();
  demo_video_init();
  demo_gx_init();
  demo_report("video interface and GX ready, XFB at %x", GUEST_DEMO_XFB);
  demo_audio_init();

  u8* scene = (u8*)DEMO_SCENE;
  for (u32 i = 0; i < 0x98; ++i) scene[i] = 0;
  poke32(DEMO_SCENE + 8, SCENE_MAIN);
  /* The current scene's id as the game keeps it: GX_RECORD captures follow it. */
  poke32(GUEST_SCENE_ID, SCENE_MAIN);
  ((SceneFn)GUEST_TRACE_SCENE_OBJECT)(DEMO_SCENE);

  int x = 0, y = 0;
  u32 last_buttons = 0;
  for (u32 frame = 0;; ++frame) {
    int dx, dy;
    u32 buttons;
    demo_pad_read(&dx, &dy, &buttons);
    x += dx;
    y += dy;
    if (x < -100) x = -100;
    if (x > 100) x = 100;
    if (y < -80) y = -80;
    if (y > 80) y = 80;
    if (buttons != last_buttons && buttons != 0) demo_report("pad buttons %x, object at %d,%d", buttons, x, y);
    last_buttons = buttons;
    demo_gx_frame(frame, x, y);
    demo_audio_frame(frame);
    if (frame == 0) demo_report("first frame drawn and copied to the XFB");
    if (frame == 60) demo_report("60 frames");
    demo_wait_retrace();
  }
}
