// DSP interface: the two mailboxes and the control register at guest block
// 0xCC005000, the mail protocol of the game's audio library, ARAM and its DMA.
//
// No DSP microcode runs. The few mails of the audio library's protocol are
// recognised and answered as the microcode would answer them; each command
// list is mixed on the host (devices/ax.h), and ARAM DMA is a plain copy.
// The register image and mailbox words the memory-mapped I/O router reads
// directly (dsp_regs, dsp_mail_out, dsp_mail_pending, dsp_mail_due,
// dsp_control), video_write_dsp and the mail delivery step dsp_deliver_mail
// are declared in cpu/device_links.h and defined in dsp.cpp.
#pragma once

#include "cpu/device_links.h"

constexpr u32 kAramSize = 0x1000000u;  // 16 MiB

// DSP control register bits.
constexpr u16 kDspHalt = 0x0004;
constexpr u16 kDspAudioDmaInt = 0x0008;
constexpr u16 kDspAudioDmaMask = 0x0010;
constexpr u16 kDspAramInt = 0x0020;
constexpr u16 kDspAramMask = 0x0040;
constexpr u16 kDspInt = 0x0080;
constexpr u16 kDspIntMask = 0x0100;

// Register-file offsets of the ARAM and audio DMA registers.
constexpr u32 kDspAramMain = 0x20;
constexpr u32 kDspAramAddr = 0x24;
constexpr u32 kDspAramLength = 0x28;
constexpr u32 kDspAudioStart = 0x30;
constexpr u32 kDspAudioControl = 0x36;
constexpr u32 kDspAudioBlocksLeft = 0x3A;

// Mail protocol state (the mailbox words themselves are the router's globals).
struct DspProtocol {
  bool initialised;
  bool has_init_mail;     // a first initialisation mail is stored
  u32 init_mail;
  bool expect_address;    // the next mail is a command-list address
  u32 list_length;        // words, from the last 0xBABE mail
};
extern DspProtocol dsp_protocol;

// The 16 MiB of auxiliary RAM, zero at start; the AX mixer reads voices from it.
u8* dsp_aram();

// pi_cause bit 0x40 := some DSP interrupt status bit is set with its mask bit.
void dsp_update_pi_cause();

// The audio interface's side of the audio DMA (devices/ai.cpp): latches a new
// DMA block from the registers above. A write that enables the DMA calls it.
void ai_dma_start();

// Test-only: zeroes the registers, mailboxes, protocol state and ARAM.
void dsp_test_reset();
