/*
 * The end-to-end run of the built-in guest program: what main does after
 * its CPU work when the game program has placed a disc's file table. Each
 * stage lives in a file of its own and reports through the OS report
 * routine (one line each, "korvane demo: ...").
 */
#ifndef KORVANE_BUILTIN_DEMO_H
#define KORVANE_BUILTIN_DEMO_H

#include <stdint.h>

#include "guest/guest_addresses.h"

typedef uint8_t u8;
typedef uint16_t u16;
typedef uint32_t u32;
typedef int32_t s32;
typedef int8_t s8;
typedef int16_t s16;

/* Fixed places inside the work area (GUEST_DEMO_AREA). */
#define DEMO_CONTEXT (GUEST_DEMO_AREA + 0x0000)     /* OS context, 0x2C8 bytes + state */
#define DEMO_SCENE (GUEST_DEMO_AREA + 0x0400)       /* scene record, 0x98 bytes */
#define DEMO_DVD_RECORD (GUEST_DEMO_AREA + 0x0500)  /* command block and record, 0x40 bytes */
#define DEMO_PADS (GUEST_DEMO_AREA + 0x0600)        /* four 12-byte pad records */
#define DEMO_CARD_INFO (GUEST_DEMO_AREA + 0x0700)   /* card file information, 20 bytes */
#define DEMO_VERTICES (GUEST_DEMO_AREA + 0x1000)    /* vertex arrays */
#define DEMO_FILE (GUEST_DEMO_AREA + 0x2000)        /* the disc file, up to 8 KiB */
#define DEMO_CARD_BUFFER (GUEST_DEMO_AREA + 0x4000) /* 8 KiB */
#define DEMO_AUDIO (GUEST_DEMO_AREA + 0x8000)       /* audio memory, 64 KiB */

/* The disc file (disc_data.S): a header, a 32 x 32 RGB565 texture in GX
   tiles, and a trailer with the sum of the texture's half-words. */
#define DEMO_FILE_MAGIC 0x4B56444Du /* "KVDM" */
#define DEMO_TEXTURE_SIZE 32
#define DEMO_TEXTURE_BYTES (DEMO_TEXTURE_SIZE * DEMO_TEXTURE_SIZE * 2)
#define DEMO_FILE_HEADER 32
#define DEMO_FILE_BYTES (DEMO_FILE_HEADER + DEMO_TEXTURE_BYTES + 32)

/* report.c: one line through the OS report routine. The format knows
   %s, %u, %d and %x (eight hex digits). */
void demo_report(const char* format, ...);

/* Stages; each returns 1 on success after reporting, 0 after reporting
   the failure. */
int demo_disc_present(void); /* the file table is placed and holds our file */
int demo_disc_read(void);    /* disc.c: the file read through the SDK and checked */
int demo_card_save(void);    /* card.c: saved and read back */
void demo_video_init(void);  /* video.c */
void demo_wait_retrace(void);
void demo_gx_init(void);          /* gx.c */
void demo_gx_frame(u32 frame, int x, int y); /* one frame: draw and copy */
int demo_audio_init(void);        /* audio.c: DSP handshake and the tone */
void demo_audio_frame(u32 frame); /* per frame: the AX command list */
void demo_pad_init(void);         /* pad.c */
void demo_pad_read(int* dx, int* dy, u32* buttons);

/* The run itself (demo.c); never returns. */
void demo_run(void);

static inline void mmio_write8(u32 address, u8 v) { *(volatile u8*)address = v; }
static inline void mmio_write16(u32 address, u16 v) { *(volatile u16*)address = v; }
static inline void mmio_write32(u32 address, u32 v) { *(volatile u32*)address = v; }
static inline u8 mmio_read8(u32 address) { return *(volatile u8*)address; }
static inline u16 mmio_read16(u32 address) { return *(volatile u16*)address; }
static inline u32 mmio_read32(u32 address) { return *(volatile u32*)address; }
static inline u32 peek32(u32 address) { return *(volatile u32*)address; }
static inline void poke32(u32 address, u32 v) { *(volatile u32*)address = v; }

#endif
