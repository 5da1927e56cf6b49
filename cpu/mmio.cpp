/*
 * Routes a guest access to physical RAM, the locked cache or a device block, tried in that order;
 * reads that match nothing give 0 and such writes are dropped. The device is chosen by the address
 * without its low 8 bits, once the 0x0C view has been folded into 0xCC. Serial registers, the beam
 * line and the poll counter are process-wide globals kept here, while the other devices are
 * reached through their own routines or register arrays. Reads can change state: they move the
 * beam, deliver or take DSP mail and count polls.
 */
#include "cpu/mmio.h"

#include "cpu/chain_credit.h"
#include "cpu/device_links.h"
#include "cpu/host_thread.h"
#include "cpu/locked_cache.h"

u32 si_regs[16] = {};
u16 vi_beam_line = 0;
u32 exi_poll_counter = 0;

namespace {

// 256-byte device blocks.
constexpr u32 kBlockCp = 0xCC000000u;
constexpr u32 kBlockPe = 0xCC001000u;
constexpr u32 kBlockVi = 0xCC002000u;
constexpr u32 kBlockPi = 0xCC003000u;
constexpr u32 kBlockDsp = 0xCC005000u;
constexpr u32 kBlockDvd = 0xCC006000u;
constexpr u32 kBlockSi = 0xCC006400u;
constexpr u32 kBlockExi = 0xCC006800u;
constexpr u32 kBlockAi = 0xCC006C00u;

constexpr u32 kViBeamLineOffset = 0x2C;
constexpr u16 kViLines = 525;
constexpr u32 kDspMailPresent = 0x80000000u;
constexpr u16 kDspInterrupt = 0x80;
constexpr u16 kDspStatusBits = 0xA8;
constexpr u32 kPiCauseDsp = 0x40;
constexpr u32 kSiTransferStart = 0x1;
constexpr u32 kSiTransferDone = 0x80000000u;

// Goes through dispatch_set_fence instead of writing the flag directly, because that call also
// ends the links on credit.
void set_fence() { dispatch_set_fence(); }

bool is_access_size(u8 size) { return size == 1 || size == 2 || size == 4 || size == 8; }

u64 load_be(const u8* p, u8 size) {
  u64 v = 0;
  for (u8 i = 0; i < size; ++i) v = (v << 8) | p[i];
  return v;
}

void store_be(u8* p, u64 value, u8 size) {
  // Fills from the last byte backwards: size 2 with 0x1234 leaves 12 34 in memory, and bits above
  // the size are dropped.
  for (u8 i = size; i-- > 0;) {
    p[i] = static_cast<u8>(value);
    value >>= 8;
  }
}

// Physical alias of guest RAM: offsets 0 .. ram_size - 1 as bare addresses.
u8* physical_ram(CpuState* cpu, u32 address, u8 size) {
  // Compares the space left instead of adding size to address, a sum that could wrap. A range
  // ending exactly at ram_size is accepted.
  if (!cpu->ram || address > cpu->ram_size || cpu->ram_size - address < size) return nullptr;
  return cpu->ram + address;
}

u8* locked_cache_range(u32 address, u8 size) {
  // More than 8 bytes would not fit the u64 that load_be and store_be work on.
  if (size < 1 || size > 8) return nullptr;
  return locked_cache_pointer(address, size);
}

// 0x0C00xxxx addresses the same registers as 0xCC00xxxx.
u32 normalise_device_address(u32 address) {
  return (address >> 24) == 0x0Cu ? address | 0xC0000000u : address;
}

u64 vi_read(u32 address, u8 size) {
  const u32 o = address & 0x7Fu;
  if (size == 0 || o + size > sizeof vi_regs) return 0;
  // Holds only when the access covers both bytes, 0x2C and 0x2D: a 4-byte read at 0x2C moves the
  // beam, a 1-byte read there does not.
  if (o <= kViBeamLineOffset && o + size >= kViBeamLineOffset + 2) {
    // Each full read of the beam register moves the beam on by 8 lines; as 8
    // and 525 are coprime, successive reads visit every line.
    vi_beam_line = static_cast<u16>((vi_beam_line + 8) % kViLines);
    // Stored before the load below, so this same read reports the new line: after 520 comes (520 +
    // 8) % 525 = 3.
    store_be(vi_regs + kViBeamLineOffset, vi_beam_line, 2);
  }
  video_update_pi_cause();
  return load_be(vi_regs + o, size);
}

// Makes a DSP mail whose time has come visible to the CPU.
void dsp_deliver_due_mail(const CpuState* cpu) {
  // A mail whose present bit is still set has not been taken, so the pending one waits for a later
  // read instead of overwriting it.
  if (dsp_mail_pending == 0 || cpu->timebase < dsp_mail_due || (dsp_mail_out & kDspMailPresent)) return;
  dsp_mail_out = dsp_mail_pending;
  dsp_mail_pending = 0;
  // With mask bit 0x100 set as well, 0x180 >> 1 is 0xC0, and 0xC0 & 0x180 & 0xA8 leaves 0x80, so
  // the cause is raised. Without the mask bit it is cleared, unless another status and mask pair
  // is set.
  dsp_control = static_cast<u16>(dsp_control | kDspInterrupt);
  // An interrupt status bit counts together with its mask bit one place above.
  if ((dsp_control >> 1) & dsp_control & kDspStatusBits)
    pi_cause |= kPiCauseDsp;
  else
    pi_cause &= ~kPiCauseDsp;
}

u64 dsp_read(CpuState* cpu, u32 address, u8 size) {
  // Delivery happens on the read itself, so a polling guest gets the mail on its first DSP read at
  // or after the due time.
  dsp_deliver_due_mail(cpu);
  const u32 o = address & 0xFFu;
  if (size == 0 || o + size > sizeof dsp_regs) return 0;
  switch (o) {
    case 0x00:
    case 0x02:  // CPU-to-DSP mailbox
      return 0;
    case 0x04:  // DSP-to-CPU mailbox, high half
      if (size == 4) {
        // Copied before the present bit is cleared, so the guest still sees that bit in the value
        // it takes.
        const u32 mail = dsp_mail_out;
        dsp_mail_out &= ~kDspMailPresent;
        return mail;
      }
      // Reading only the high half leaves the present bit set, so the guest can poll here and then
      // take the mail through 0x06.
      return dsp_mail_out >> 16;
    case 0x06: {  // mailbox, low half: reading it takes the mail
      const u32 low = dsp_mail_out & 0xFFFFu;
      dsp_mail_out &= ~kDspMailPresent;
      return low;
    }
    case 0x0A:
      return dsp_control;
    case 0x16:
      return 1;
    default:
      return load_be(dsp_regs + o, size);
  }
}

const HostPadState& si_pad(u32 channel) {
  const HostPadState* pads = host_thread_state()->pad_snapshot;
  return (pads ? pads : host_pads)[channel];
}

// Signed stick bytes biased into unsigned bytes centred on 128.
u32 biased(s8 v) { return static_cast<u32>(v + 128) & 0xFFu; }

u64 si_read(u32 address) {
  const u32 o = address & 0xFFu;
  // Each of the four channels has 12 bytes, with its input words at 4 and 8. Offset 0x1C is 28,
  // and 28 / 12 = 2 with remainder 4, so it reads the buttons and main stick of channel 2.
  if (o < 0x30 && (o % 12 == 4 || o % 12 == 8)) {
    const HostPadState& pad = si_pad(o / 12);
    if (o % 12 == 4)
      return u32{pad.buttons} << 16 | biased(pad.stick_x) << 8 | biased(pad.stick_y);
    return biased(pad.substick_x) << 24 | biased(pad.substick_y) << 16 | u32{pad.trigger_l} << 8 | pad.trigger_r;
  }
  switch (o) {
    case 0x0C:
      // The completion bit is forced on whatever was written last, so a guest waiting on this
      // register never sees a transfer in progress.
      return (si_regs[3] & ~kSiTransferStart) | kSiTransferDone;
    case 0x34:
      return (si_regs[13] & ~kSiTransferStart) | kSiTransferDone;
    case 0x38:
      return 0x00800000u;
    default:
      return si_regs[(o >> 2) & 15u] & ~kSiTransferStart;
  }
}

u64 exi_read(u32 address) {
  const u32 o = address & 0xFFu;
  // Counts before answering, so the first poll after a reset gets 1 and two successive polls get
  // different values.
  if (o == 0x08 || o == 0x1C || o == 0x30) return ++exi_poll_counter;
  return 0;
}

u64 ai_read(CpuState* cpu, u32 address, u8 size) {
  video_ai_update(cpu);
  const u32 o = address & 0x1Fu;
  if (size == 0 || o + size > sizeof ai_regs) return 0;
  return load_be(ai_regs + o, size);
}

void si_write(u32 address, u64 value) {
  u32 v = static_cast<u32>(value);
  // Transfers complete at once: the start bit becomes the completion bit.
  if (v & kSiTransferStart) v = (v & ~kSiTransferStart) | kSiTransferDone;
  si_regs[(address >> 2) & 15u] = v;
}

}  // namespace

u64 mmio_read(CpuState* cpu, u32 address, u8 size) {
  set_fence();
  // Another size, such as 3, skips RAM here but can still be served by the locked cache, which
  // takes 1 to 8 bytes.
  if (is_access_size(size)) {
    if (const u8* p = physical_ram(cpu, address, size)) return load_be(p, size);
  }
  if (const u8* p = locked_cache_range(address, size)) return load_be(p, size);

  address = normalise_device_address(address);
  const u32 offset = address & 0xFFu;
  switch (address & ~0xFFu) {
    case kBlockCp:
      return gx_pipe_read_cp(cpu, offset);
    case kBlockPe:
      return gx_pipe_read_pe(cpu, offset);
    case kBlockVi:
      return vi_read(address, size);
    case kBlockPi:
      return video_read_pi(cpu, address & 0x3Fu);
    case kBlockDsp:
      return dsp_read(cpu, address, size);
    case kBlockDvd:
      return dvd_vfs_read_reg(cpu, offset);
    case kBlockSi:
      return si_read(address);
    case kBlockExi:
      return exi_read(address);
    case kBlockAi:
      return ai_read(cpu, address, size);
    default:
      return 0;
  }
}

void mmio_write(CpuState* cpu, u32 address, u64 value, u8 size) {
  // Clearing the low five bits matches all 32 bytes of the pipe in either view. This test comes
  // first and returns before the fence is set, so a run of gather stores does not stop the
  // dispatch chain.
  const u32 line = address & ~0x1Fu;
  if (line == kWriteGatherBase || line == (kWriteGatherBase & 0x3FFFFFFFu)) {
    gx_pipe_write_gather(cpu, address | 0xC0000000u, value, size);
    return;
  }
  set_fence();
  if (u8* p = physical_ram(cpu, address, size)) {
    // Like the locked-cache DMA, this route neither breaks a reservation nor
    // reports to the write watch: only the accessors' direct RAM path does.
    // Sizes other than 1, 2, 4 and 8 store nothing.
    if (is_access_size(size)) store_be(p, value, size);
    // An address in RAM ends here even when its size was refused, so it cannot go on to a device
    // block.
    return;
  }
  if (u8* p = locked_cache_range(address, size)) {
    store_be(p, value, size);
    return;
  }

  address = normalise_device_address(address);
  const u32 offset = address & 0xFFu;
  switch (address & ~0xFFu) {
    case kBlockCp:
      gx_pipe_write_cp(cpu, offset, static_cast<u32>(value));
      break;
    case kBlockPe:
      gx_pipe_write_pe(cpu, offset, static_cast<u32>(value));
      break;
    case kBlockVi:
      video_write_vi(cpu, address & 0x7Fu, value, size);
      break;
    case kBlockPi:
      video_write_pi(cpu, address & 0x3Fu, static_cast<u32>(value));
      break;
    case kBlockDsp:
      video_write_dsp(cpu, offset, value, size);
      break;
    case kBlockDvd:
      dvd_vfs_write_reg(cpu, offset, value);
      break;
    case kBlockSi:
      si_write(address, value);
      break;
    case kBlockAi:
      video_write_ai(cpu, address & 0x1Fu, value, size);
      break;
    default:  // external interface, memory interface and the rest: dropped
      break;
  }
}

void mmio_test_reset() {
  for (u32& r : si_regs) r = 0;
  vi_beam_line = 0;
  exi_poll_counter = 0;
}
