/*
 * Memory-card stage: mounts slot A through the SDK's card library, opens the
 * run's file (creating it on a fresh card), writes one 8 KiB block with a
 * save count, reads it back and compares. A card that already holds the
 * file continues its count.
 */
#include "guest/builtin/demo.h"

typedef s32 (*CardFn0)(void);
typedef s32 (*CardMountFn)(s32 channel, u32 work, u32 detach_callback);
typedef s32 (*CardOpenFn)(s32 channel, const char* name, u32 info);
typedef s32 (*CardCreateFn)(s32 channel, const char* name, u32 size, u32 info);
typedef s32 (*CardIoFn)(u32 info, u32 buffer, u32 length, u32 offset);
typedef s32 (*CardCloseFn)(u32 info);

#define CARD_NO_FILE (-4)

static const char kSaveMagic[16] = "KORVANE DEMO SAV";

static int fail(const char* step, s32 result) {
  demo_report("memory card %s failed (%d)", step, result);
  return 0;
}

int demo_card_save(void) {
  ((CardFn0)GUEST_SDK_CARD_OWNER_FROM_BOOT)();
  s32 r = ((CardMountFn)GUEST_SDK_CARD_MOUNT)(0, DEMO_CARD_BUFFER, 0);
  if (r != 0) return fail("mount", r);

  u8* buffer = (u8*)DEMO_CARD_BUFFER;
  u32 saves = 0;
  r = ((CardOpenFn)GUEST_SDK_CARD_OPEN)(0, GUEST_DEMO_CARD_FILE, DEMO_CARD_INFO);
  if (r == CARD_NO_FILE) {
    r = ((CardCreateFn)GUEST_SDK_CARD_CREATE)(0, GUEST_DEMO_CARD_FILE, GUEST_DEMO_CARD_SIZE, DEMO_CARD_INFO);
    if (r != 0) return fail("create", r);
  } else if (r != 0) {
    return fail("open", r);
  } else {
    r = ((CardIoFn)GUEST_SDK_CARD_READ)(DEMO_CARD_INFO, DEMO_CARD_BUFFER, GUEST_DEMO_CARD_SIZE, 0);
    if (r != 0) return fail("read", r);
    int ours = 1;
    for (u32 i = 0; i < sizeof kSaveMagic; ++i) ours &= buffer[i] == (u8)kSaveMagic[i];
    if (ours) saves = *(const u32*)(buffer + 16);
  }

  /* The block: magic, save count, then a pattern of the count. */
  saves += 1;
  for (u32 i = 0; i < sizeof kSaveMagic; ++i) buffer[i] = (u8)kSaveMagic[i];
  *(u32*)(buffer + 16) = saves;
  for (u32 i = 20; i < GUEST_DEMO_CARD_SIZE; ++i) buffer[i] = (u8)(i * 7 + saves);
  r = ((CardIoFn)GUEST_SDK_CARD_WRITE)(DEMO_CARD_INFO, DEMO_CARD_BUFFER, GUEST_DEMO_CARD_SIZE, 0);
  if (r != 0) return fail("write", r);

  for (u32 i = 0; i < GUEST_DEMO_CARD_SIZE; ++i) buffer[i] = 0;
  r = ((CardIoFn)GUEST_SDK_CARD_READ)(DEMO_CARD_INFO, DEMO_CARD_BUFFER, GUEST_DEMO_CARD_SIZE, 0);
  if (r != 0) return fail("read back", r);
  int same = *(const u32*)(buffer + 16) == saves;
  for (u32 i = 0; i < sizeof kSaveMagic; ++i) same &= buffer[i] == (u8)kSaveMagic[i];
  for (u32 i = 20; i < GUEST_DEMO_CARD_SIZE; ++i) same &= buffer[i] == (u8)(i * 7 + saves);
  ((CardCloseFn)GUEST_SDK_CARD_CLOSE)(DEMO_CARD_INFO);
  if (!same) return fail("compare", -1);
  demo_report("memory card file %s saved and read back, %u bytes, save %u", GUEST_DEMO_CARD_FILE,
              (u32)GUEST_DEMO_CARD_SIZE, saves);
  return 1;
}
