/*
 * Disc stage: finds the run's file in the disc's file table (placed in RAM
 * by the game program), reads it through the SDK's asynchronous read with
 * the OS disc-read callback (dvd.S waits with interrupts enabled until the
 * callback has run) and checks its bytes: magic, texture size and the sum
 * of the texture in the trailer.
 */
#include "guest/builtin/demo.h"

typedef s32 (*DvdReadAndWaitFn)(u32 block, u32 destination, u32 length, u32 offset, u32 callback);

static u32 g_file_offset, g_file_length;

static int in_ram(u32 address, u32 length) {
  return address >= GUEST_RAM_BASE && address - GUEST_RAM_BASE <= GUEST_RAM_SIZE &&
         length <= GUEST_RAM_SIZE - (address - GUEST_RAM_BASE);
}

static int same_name(const char* a, const char* b) {
  while (*a && *a == *b) ++a, ++b;
  return *a == *b;
}

/* The file table: 12-byte entries (flags and name offset, disc offset or
   parent, length or end), the root's third word the entry count, then the
   names. Only the root folder is searched. */
int demo_disc_present(void) {
  const u32 fst = peek32(GUEST_FST_START_ADDR), size = peek32(GUEST_FST_SIZE_ADDR);
  if (size < 12 || !in_ram(fst, size)) return 0;
  const u32 count = peek32(fst + 8);
  if (count == 0 || count > size / 12) return 0;
  const char* names = (const char*)(fst + count * 12);
  for (u32 i = 1; i < count; ++i) {
    const u32 e = fst + i * 12;
    const u32 w0 = peek32(e);
    if (w0 >> 24) continue; /* a folder */
    const u32 name = w0 & 0xFFFFFF;
    if (name >= size - count * 12) continue;
    if (same_name(names + name, GUEST_DEMO_DISC_FILE)) {
      g_file_offset = peek32(e + 4);
      g_file_length = peek32(e + 8);
      return 1;
    }
  }
  return 0;
}

int demo_disc_read(void) {
  const u32 length = (g_file_length + 31) & ~31u;
  if (g_file_length != DEMO_FILE_BYTES || length > 0x2000) {
    demo_report("disc file %s has %u bytes, expected %u", GUEST_DEMO_DISC_FILE, g_file_length, DEMO_FILE_BYTES);
    return 0;
  }
  u8* record = (u8*)DEMO_DVD_RECORD;
  for (u32 i = 0; i < 0x40; ++i) record[i] = 0;
  u8* file = (u8*)DEMO_FILE;
  for (u32 i = 0; i < length; ++i) file[i] = 0;
  u32* results = (u32*)GUEST_RESULTS;
  results[GUEST_RESULT_DVD_CALLBACK_R4_WORD] = 0;
  const s32 queued = ((DvdReadAndWaitFn)GUEST_DVD_READ_AND_WAIT)(DEMO_DVD_RECORD, DEMO_FILE, length, g_file_offset,
                                                                GUEST_DVD_CALLBACK);
  if (!queued || results[GUEST_RESULT_DVD_CALLBACK_R4_WORD] != DEMO_DVD_RECORD) {
    demo_report("disc read of %s refused", GUEST_DEMO_DISC_FILE);
    return 0;
  }
  const u32 transferred = results[GUEST_RESULT_DVD_CALLBACK_R3_WORD];
  const u32* words = (const u32*)DEMO_FILE;
  const u16* texels = (const u16*)(DEMO_FILE + DEMO_FILE_HEADER);
  u32 sum = 0;
  for (u32 i = 0; i < DEMO_TEXTURE_BYTES / 2; ++i) sum += texels[i];
  const u32* trailer = (const u32*)(DEMO_FILE + DEMO_FILE_HEADER + DEMO_TEXTURE_BYTES);
  const int ok = words[0] == DEMO_FILE_MAGIC && words[1] == DEMO_TEXTURE_SIZE && words[2] == DEMO_TEXTURE_SIZE &&
                 trailer[0] == DEMO_FILE_MAGIC && trailer[1] == sum && transferred == length;
  if (!ok) {
    demo_report("disc file %s check failed (transferred %u, sum %x, trailer %x)", GUEST_DEMO_DISC_FILE, transferred,
                sum, trailer[1]);
    return 0;
  }
  demo_report("disc file %s read through the callback, %u bytes, sum %x", GUEST_DEMO_DISC_FILE, transferred, sum);
  return 1;
}
