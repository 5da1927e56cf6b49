/*
 * Sound stage, the way the SDK's audio library talks to the DSP: the DSP
 * restart and the microcode's mailbox handshake, a tone uploaded to ARAM by
 * ARAM DMA, one voice (a parameter block: looping PCM16, no resampling, main
 * left and right) and, every frame, an AX command list (clear the buses,
 * the voice list, mix, write the stereo output) whose completion mail the
 * stage waits for. The output buffer holds 160 samples at 32 kHz, exactly
 * two periods of the 400 Hz tone, and the audio DMA plays it in a loop. The
 * voice stops after a second; the DMA then plays silence.
 */
#include "guest/builtin/demo.h"
#include "guest/builtin/demo_math.h"

#define DSP 0xCC005000u
#define AI 0xCC006C00u

#define DSP_CONTROL_HALT 0x0004u
#define DSP_CONTROL_ARAM_DONE 0x0020u
#define MAIL_FULL 0x80000000u

/* Audio memory in the work area. */
#define TONE (DEMO_AUDIO + 0x0000)    /* 80 PCM16 samples, 160 bytes */
#define PB (DEMO_AUDIO + 0x0100)      /* one 244-byte parameter block */
#define LIST (DEMO_AUDIO + 0x0200)    /* the command list */
#define SURROUND (DEMO_AUDIO + 0x0400) /* 160 s32 */
#define OUTPUT (DEMO_AUDIO + 0x0800)   /* 160 stereo s16 frames, 640 bytes */

#define TONE_SAMPLES 80      /* 400 Hz at 32 kHz */
#define TONE_ARAM 0x10000u   /* byte address in ARAM */
#define TONE_FRAMES 60       /* the voice plays for one second */
#define LIST_WORDS 13

static int g_ready;

static void send_mail(u32 mail) {
  mmio_write16(DSP + 0x00, (u16)(mail >> 16));
  mmio_write16(DSP + 0x02, (u16)mail);
}

/* Waits (a bounded number of reads) for a DSP-to-CPU mail; 0 when none came. */
static u32 read_mail(void) {
  for (u32 i = 0; i < 100000; ++i) {
    if (mmio_read16(DSP + 0x04) & 0x8000u) return mmio_read32(DSP + 0x04) & ~MAIL_FULL;
  }
  return 0;
}

static void pb16(u32 offset, u32 value) { *(volatile u16*)(PB + offset) = (u16)value; }
static void pb32(u32 offset, u32 value) {
  pb16(offset, value >> 16);
  pb16(offset + 2, value);
}

static void build_voice(void) {
  s16* tone = (s16*)TONE;
  for (u32 i = 0; i < TONE_SAMPLES; ++i)
    tone[i] = (s16)(8000.0f * demo_sin(2.0f * DEMO_PI * (float)i / (float)TONE_SAMPLES));

  u8* pb = (u8*)PB;
  for (u32 i = 0; i < 244; ++i) pb[i] = 0;
  const u32 start = TONE_ARAM / 2; /* PCM16 addresses count samples */
  pb16(0x08, 2);      /* no resampling */
  pb16(0x0C, 0x0003); /* mixed into main left and right */
  pb16(0x0E, 1);      /* running */
  pb16(0x12, 0x7FFF); /* main left volume */
  pb16(0x16, 0x7FFF); /* main right volume */
  pb16(0x64, 0x7FFF); /* envelope */
  pb16(0x6E, 1);      /* looping */
  pb16(0x70, 10);     /* PCM16 */
  pb32(0x72, start);
  pb32(0x76, start + TONE_SAMPLES - 1);
  pb32(0x7A, start);
  pb32(0xA6, 0x00010000u);

  const u32 physical_pb = PB - GUEST_RAM_BASE, surround = SURROUND - GUEST_RAM_BASE;
  const u32 output = OUTPUT - GUEST_RAM_BASE;
  const u16 list[LIST_WORDS] = {0x0000, 0, 0,                                  /* clear the buses */
                                0x0002, (u16)(physical_pb >> 16), (u16)physical_pb, /* the voice list */
                                0x0003,                                        /* mix the voices */
                                0x000E, (u16)(surround >> 16), (u16)surround,  /* write the output */
                                (u16)(output >> 16), (u16)output,
                                0x000F};                                       /* end */
  u16* words = (u16*)LIST;
  for (u32 i = 0; i < LIST_WORDS; ++i) words[i] = list[i];
}

/* Main memory to ARAM, then wait for (and acknowledge) the DMA's done bit. */
static int aram_upload(u32 main, u32 aram, u32 length) {
  mmio_write32(DSP + 0x20, main - GUEST_RAM_BASE);
  mmio_write32(DSP + 0x24, aram);
  mmio_write32(DSP + 0x28, length);
  for (u32 i = 0; i < 100000; ++i) {
    const u16 control = mmio_read16(DSP + 0x0A);
    if (control & DSP_CONTROL_ARAM_DONE) {
      mmio_write16(DSP + 0x0A, DSP_CONTROL_ARAM_DONE);
      return 1;
    }
  }
  return 0;
}

int demo_audio_init(void) {
  /* Restart the DSP: halt, then release; it greets with its mail. */
  mmio_write16(DSP + 0x0A, DSP_CONTROL_HALT);
  mmio_write16(DSP + 0x0A, 0);
  const u32 greeting = read_mail();
  /* The microcode's handshake: the initialisation mail, then any mail. */
  send_mail(0x80F3D001u);
  send_mail(0x00000000u);
  const u32 reply = read_mail();
  if (reply != 0x5CD10000u) {
    demo_report("DSP handshake failed (greeting %x, reply %x)", greeting, reply);
    return 0;
  }
  build_voice();
  if (!aram_upload(TONE, TONE_ARAM, TONE_SAMPLES * 2)) {
    demo_report("ARAM upload failed");
    return 0;
  }
  /* Audio DMA from the output buffer (20 blocks of 32 bytes), 32 kHz. */
  u32* out = (u32*)OUTPUT;
  for (u32 i = 0; i < 160; ++i) out[i] = 0;
  mmio_write32(DSP + 0x30, OUTPUT - GUEST_RAM_BASE);
  mmio_write16(DSP + 0x36, 0x8000u | (640 / 32));
  mmio_write32(AI + 0x00, 0x01u | 0x40u);
  g_ready = 1;
  demo_report("DSP ready (greeting %x, reply %x), tone in ARAM, audio DMA at 32 kHz", greeting | MAIL_FULL,
              reply | MAIL_FULL);
  return 1;
}

void demo_audio_frame(u32 frame) {
  if (!g_ready) return;
  if (frame == TONE_FRAMES) pb16(0x0E, 0); /* the tone ends */
  send_mail(0xBABE0000u | LIST_WORDS);
  send_mail(LIST - GUEST_RAM_BASE);
  const u32 done = read_mail();
  if (frame == 0) demo_report("AX command list mixed (mail %x)", done | MAIL_FULL);
  if (frame == TONE_FRAMES) demo_report("tone ended");
}
