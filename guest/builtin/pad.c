/*
 * Pad stage: the SDK's pad set-up and, every frame, the read of the four
 * pad records (12 bytes each: buttons, main stick, C stick, triggers,
 * analog buttons, error). Port 0 moves the object: the main stick, or the
 * D-pad a step per frame (the keyboard's default mapping reaches both).
 */
#include "guest/builtin/demo.h"

typedef s32 (*PadInitFn)(u32 mask);
typedef u32 (*PadReadFn)(u32 pads);

#define PAD_LEFT 0x0001u
#define PAD_RIGHT 0x0002u
#define PAD_DOWN 0x0004u
#define PAD_UP 0x0008u

void demo_pad_init(void) {
  const s32 ok = ((PadInitFn)GUEST_SDK_PAD_INIT)(0xF0000000u);
  demo_report("pads ready (%d)", ok);
}

void demo_pad_read(int* dx, int* dy, u32* buttons) {
  u8* pads = (u8*)DEMO_PADS;
  for (u32 i = 0; i < 48; ++i) pads[i] = 0;
  ((PadReadFn)GUEST_SDK_PAD_READ)(DEMO_PADS);
  const u32 b = *(const u16*)pads;
  const s32 stick_x = (s8)pads[2], stick_y = (s8)pads[3];
  int x = stick_x / 16, y = stick_y / 16;
  if (b & PAD_LEFT) x -= 4;
  if (b & PAD_RIGHT) x += 4;
  if (b & PAD_DOWN) y -= 4;
  if (b & PAD_UP) y += 4;
  *dx = x;
  *dy = y;
  *buttons = b;
}
