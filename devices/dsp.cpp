// DSP interface register writes, the audio library's mail protocol, ARAM DMA
// and the start of an audio DMA. Reads of the block are served by the
// memory-mapped I/O router from the images defined here.
#include "devices/dsp.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "cpu/device_links.h"
#include "devices/ax.h"
#include "devices/ax_ram.h"
#include "shared/bytes.h"

// Holds the registers in guest byte order, big-endian. The control register is kept apart in
// dsp_control.
u8 dsp_regs[256];
u32 dsp_mail_out = 0;
u32 dsp_mail_pending = 0;
u64 dsp_mail_due = 0;
u16 dsp_control = 0;
DspProtocol dsp_protocol;

namespace {

constexpr u32 kPiCauseDsp = 0x40;
constexpr u32 kMailFull = 0x80000000u;
// The three interrupt status bits, 0x08, 0x20 and 0x80. kControlWritable leaves them out, so a
// write cannot set them.
constexpr u16 kControlStatusBits = 0x00A8;
constexpr u16 kControlWritable = 0xF556;

// Mails of the protocol.
constexpr u32 kMailInit = 0x80F3D001u;
constexpr u32 kMailInitPrefix = 0x80F3u;
constexpr u32 kMailListPrefix = 0xBABEu;
constexpr u32 kMailPing = 0xCDD10000u;
constexpr u32 kReplyInit = 0xDCD10000u;
constexpr u32 kReplyPing = 0xDCD10001u;
constexpr u32 kReplyListDone = 0xDCD10002u;
constexpr u32 kReplyRestart = 0x8071FEEDu;
constexpr u32 kReplyAramUninit = 0x88880000u;
constexpr u64 kListReplyDelay = 208;  // ticks from the list address to its reply

constexpr u32 kDmaAddressMask = 0x03FFFFE0u;
constexpr u32 kAramDirectionToRam = 0x80000000u;
constexpr u32 kAramOutside = 0x03000000u;  // bits 24-25: beyond the 16 MiB
constexpr u16 kAudioDmaEnable = 0x8000;

struct AramStore {
  u8 bytes[kAramSize];
};
AramStore aram_store;

u32 reg32(u32 offset) { return load_be32(dsp_regs + offset); }
u16 reg16(u32 offset) { return load_be16(dsp_regs + offset); }

// Does the write [offset, offset + size) cover [first, last]?
bool covers(u32 offset, u8 size, u32 first, u32 last) { return offset <= first && u64{offset} + size > last; }

// A status bit is cleared by writing 1 to it, while writable bits take the new value. With old
// 0x00A0, writing 0x01C0 clears 0x0080, keeps 0x0020 and sets both masks: 0x0160.
void write_control(u16 value) {
  const u16 old = dsp_control;
  dsp_control = static_cast<u16>((old & ~value & kControlStatusBits) | (value & kControlWritable));
  if ((old & kDspHalt) && !(value & kDspHalt)) dsp_mail_out = kReplyRestart;  // the DSP restarts
  dsp_update_pi_cause();
}

void process_mail(CpuState* cpu, u32 mail) {
  DspProtocol& p = dsp_protocol;
  if (!p.initialised) {
    // Initialisation takes two mails. The first is stored if it starts with 0x80F3; the next one,
    // whatever its content, triggers the check of the stored mail, which is then dropped either
    // way.
    if (p.has_init_mail) {
      if (p.init_mail == kMailInit) {
        p.initialised = true;
        dsp_control |= kDspInt;
        dsp_mail_out = kReplyInit;
      }
      p.has_init_mail = false;
      p.init_mail = 0;
    } else if ((mail >> 16) == kMailInitPrefix) {
      p.has_init_mail = true;
      p.init_mail = mail;
    }
  } else if (p.expect_address) {
    p.expect_address = false;
    if (ax_hle_execute(cpu, dsp_aram(), kAramSize, mail, p.list_length)) {
      // The reply is only queued here; dsp_deliver_mail posts it once the delay is over. A list
      // that fails queues no reply.
      dsp_mail_pending = kReplyListDone;
      dsp_mail_due = cpu->timebase + kListReplyDelay;
    } else {
      std::fprintf(stderr, "[AX] Command list failed at %08X words=%u\n", mail, p.list_length);
    }
  } else if ((mail >> 16) == kMailListPrefix) {
    // The mail 0xBABE0040 announces a list of 0x40 words, whose address is the next mail.
    p.list_length = mail & 0xFFFFu;
    p.expect_address = true;
  } else if (mail == kMailPing) {
    dsp_mail_out = kReplyPing;
    dsp_control |= kDspInt;
  }
  dsp_update_pi_cause();
}

// Addresses and length are cut to multiples of 32 bytes, and the top bit of the length register
// gives the direction. The interrupt is raised for a refused transfer too.
void aram_dma(CpuState* cpu) {
  const u32 main = reg32(kDspAramMain) & kDmaAddressMask;
  const u32 aram = reg32(kDspAramAddr) & kDmaAddressMask;
  const u32 length_reg = reg32(kDspAramLength);
  const u32 length = length_reg & kDmaAddressMask;
  if (!cpu->ram || main > cpu->ram_size || length > cpu->ram_size - main) {
    std::fprintf(stderr, "[ARAM DMA] Invalid transfer main=%08X aram=%08X length=%u\n", main, aram, length);
  } else {
    // ARAM past its end reads as zero and drops writes. From 0x00FFFFE0 with length 0x40, 0x20
    // bytes are copied and the other 0x20 are zeroed in RAM.
    const u32 available = (aram & kAramOutside) ? 0 : kAramSize - aram;
    const u32 n = std::min(available, length);
    u8* ram = cpu->ram + main;
    if (length_reg & kAramDirectionToRam) {
      ax_ram_will_write(cpu, main, length);
      std::memcpy(ram, dsp_aram() + aram, n);
      std::memset(ram + n, 0, length - n);
    } else {
      std::memcpy(dsp_aram() + aram, ram, n);
    }
  }
  if (!dsp_protocol.initialised) dsp_mail_out = kReplyAramUninit;
  dsp_control |= kDspAramInt;
  dsp_update_pi_cause();
}

}  // namespace

u8* dsp_aram() { return aram_store.bytes; }

void dsp_update_pi_cause() {
  // Each mask bit sits one above its status bit, so the shift lines them up: 0x0160 gives 0x00B0,
  // and the common status bit 0x0020 raises the cause.
  if ((dsp_control >> 1) & dsp_control & kControlStatusBits)
    pi_cause |= kPiCauseDsp;
  else
    pi_cause &= ~kPiCauseDsp;
}

void dsp_deliver_mail(CpuState* cpu) {
  // A reply waits until it is due and the outgoing mailbox no longer has its full bit set, so an
  // unread mail is not overwritten.
  if (dsp_mail_pending == 0 || cpu->timebase < dsp_mail_due || (dsp_mail_out & kMailFull)) return;
  dsp_mail_out = dsp_mail_pending;
  dsp_mail_pending = 0;
  dsp_control |= kDspInt;
  dsp_update_pi_cause();
}

void video_write_dsp(CpuState* cpu, u32 offset, u64 value, u8 size) {
  if (size == 0 || u64{offset} + size > sizeof dsp_regs) return;
  if (offset == 0x0A) {
    write_control(static_cast<u16>(value));
    return;
  }
  // Read before the bytes are stored, so that only a change from disabled to enabled starts the
  // audio DMA.
  const bool dma_was_enabled = reg16(kDspAudioControl) & kAudioDmaEnable;
  // The lowest byte goes to the highest address: 0x1234 written to 0x30 stores 0x12 there and 0x34
  // at 0x31.
  for (u8 i = 0; i < size; ++i) dsp_regs[offset + size - 1 - i] = static_cast<u8>(value >> (8 * i));
  // The low half triggers the action, here and for the ARAM length. The guest may write two
  // halves, high one first, or a single 32-bit word; the high half alone only stores its bytes.
  if (covers(offset, size, 0x02, 0x03)) process_mail(cpu, reg32(0x00));
  if (covers(offset, size, kDspAramLength + 2, kDspAramLength + 3)) aram_dma(cpu);
  if (covers(offset, size, kDspAudioControl, kDspAudioControl + 1) && !dma_was_enabled &&
      (reg16(kDspAudioControl) & kAudioDmaEnable))
    ai_dma_start();
}

void dsp_test_reset() {
  std::memset(dsp_regs, 0, sizeof dsp_regs);
  dsp_mail_out = 0;
  dsp_mail_pending = 0;
  dsp_mail_due = 0;
  dsp_control = 0;
  dsp_protocol = {};
  std::memset(aram_store.bytes, 0, sizeof aram_store.bytes);
}
