/*
 * Video stage: the external frame buffer (640 x 480 YUY2, cleared to black),
 * the video interface's field bases and its display interrupt 0, the PI mask
 * for the video interrupt, and the wait for the next retrace in the OS idle
 * loop (the interrupt handler counts retraces in the run-bits word).
 */
#include "guest/builtin/demo.h"

#define VI_BASE 0xCC002000u
#define PI_MASK 0xCC003004u
#define PI_CAUSE_VI 0x100u

void os_idle_loop(void); /* os.S, at GUEST_OS_IDLE_LOOP */

static u32 run_bits_address(void) {
  u32 r13;
  __asm__ volatile("mr %0, 13" : "=r"(r13));
  return r13 - GUEST_OS_RUN_BITS_BACK;
}

void demo_video_init(void) {
  u32* xfb = (u32*)GUEST_DEMO_XFB;
  for (u32 i = 0; i < GUEST_DEMO_XFB_WIDTH * GUEST_DEMO_XFB_HEIGHT / 2; ++i) xfb[i] = 0x10801080u;

  /* Field bases in the form with bit 28 set: the address in 32-byte units. */
  const u32 base = 0x10000000u | ((GUEST_DEMO_XFB - GUEST_RAM_BASE) >> 5);
  mmio_write16(VI_BASE + 0x02, 0x0001); /* display enabled */
  mmio_write32(VI_BASE + 0x1C, base);
  mmio_write32(VI_BASE + 0x24, base);
  /* Display interrupt 0: enabled, status clear, at line 1. */
  mmio_write32(VI_BASE + 0x30, 0x10000001u);
  mmio_write32(PI_MASK, mmio_read32(PI_MASK) | PI_CAUSE_VI);
  poke32(run_bits_address(), 0);
}

void demo_wait_retrace(void) {
  os_idle_loop();
  poke32(run_bits_address(), 0);
}
