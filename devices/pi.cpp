#include "devices/pi.h"

#include <cstdio>

#include "cpu/chain_credit.h"
#include "cpu/exceptions.h"
#include "cpu/frame_links.h"
#include "devices/dsp.h"
#include "devices/guest_ram.h"

u32 pi_cause = kPiCauseResetSwitch;
u32 pi_mask = 0;
// The processor interface's FIFO registers (base, end, write pointer); the
// GX pipe moves the write pointer as it gathers.
PiFifoPointers pi_fifo;
PiState pi_state = {};

static_assert(kPiCauseResetSwitch == kPiCauseAlwaysSet);

namespace {

// PI register offsets.
constexpr u32 kPiRegCause = 0x00;
constexpr u32 kPiRegMask = 0x04;
constexpr u32 kPiRegFifoBase = 0x0C;
constexpr u32 kPiRegFifoEnd = 0x10;
constexpr u32 kPiRegFifoWrite = 0x14;
constexpr u32 kPiFifoMask = 0x01FFFFE0u;

// VI display interrupt register 0: interrupt status (bit 7) and enable
// (bit 4) of its most significant byte.
constexpr u32 kViInterruptByte = 0x30;
constexpr u8 kViInterruptActive = 0x90;

constexpr u32 kInterruptPrints = 3;
constexpr u32 kOsInterruptMask = 0x800000C4u;
constexpr u32 kOsInterruptDisabled = 0x800000C8u;
// The OS's table of interrupt handlers, relative to r13.
constexpr u32 kOsHandlerTableSda = 0x63E8u;
constexpr u32 kOsHandlerCount = 32;
constexpr u16 kCtxStateByException = 2;

void print_delivery(CpuState* cpu, u32 number) {
  const u32 tbl = guest_peek32(cpu, cpu->gpr[13] - kOsHandlerTableSda);
  const u32 vi_handler = tbl >= GC_RAM_BASE ? guest_peek32(cpu, tbl + 0x60) : 0;
  std::printf(
      "[INT DISPATCH #%d] PI_cause=0x%08X PI_mask=0x%08X OSMask=0x%08X OSDis=0x%08X tbl=0x%08X "
      "VI_Handler[24]=0x%08X\n",
      static_cast<int>(number), pi_cause, pi_mask, guest_peek32(cpu, kOsInterruptMask),
      guest_peek32(cpu, kOsInterruptDisabled), tbl, vi_handler);
  std::printf("  Tabela de Handlers:");
  if (tbl >= GC_RAM_BASE) {
    for (u32 i = 0; i < kOsHandlerCount; ++i) {
      const u32 h = guest_peek32(cpu, tbl + 4 * i);
      if (h) std::printf(" [%d]=0x%08X", static_cast<int>(i), h);
    }
  }
  std::printf("\n");
  std::fflush(stdout);
}

}  // namespace

void video_update_pi_cause() {
  u32 c = pi_cause & ~(kPiCauseVi | kPiCausePeToken | kPiCausePeFinish);
  if ((vi_regs[kViInterruptByte] & kViInterruptActive) == kViInterruptActive) c |= kPiCauseVi;
  if (pi_state.pe_token && (pi_state.pe_enables & 1)) c |= kPiCausePeToken;
  if (pi_state.pe_finish && (pi_state.pe_enables & 2)) c |= kPiCausePeFinish;
  pi_cause = c;
  // The pixel engine's token and finish reach here from a write-gather store,
  // in the middle of a slice and without the fence: a cause that falls due
  // ends the links on credit. Every other writer of the cause and the mask
  // runs behind a device access (the fence) or between slices.
  if ((c & pi_mask & ~kPiCauseResetSwitch) != 0) chain_links_revoke();
}

u32 video_read_pi(CpuState* /*cpu*/, u32 offset) {
  video_update_pi_cause();
  switch (offset) {
    case kPiRegCause:
      return pi_cause;
    case kPiRegMask:
      return pi_mask;
    case kPiRegFifoBase:
      return pi_fifo.base;
    case kPiRegFifoEnd:
      return pi_fifo.end;
    case kPiRegFifoWrite:
      return pi_fifo.write;
    default:
      return 0;
  }
}

void video_write_pi(CpuState* /*cpu*/, u32 offset, u32 value) {
  switch (offset) {
    case kPiRegCause:
      // Write-one-to-clear; bits whose source is still active come back at
      // the next recomputation.
      pi_cause = (pi_cause & ~value) | kPiCauseResetSwitch;
      break;
    case kPiRegMask:
      pi_mask = value;
      break;
    case kPiRegFifoBase:
      pi_fifo.base = value & kPiFifoMask;
      break;
    case kPiRegFifoEnd:
      pi_fifo.end = value & kPiFifoMask;
      break;
    case kPiRegFifoWrite:
      pi_fifo.write = value & kPiFifoMask;
      break;
    default:
      break;
  }
}

void video_pe_set_enables(u32 bits) {
  pi_state.pe_enables = static_cast<u8>(bits & 3u);
  video_update_pi_cause();
}

void video_pe_clear_interrupts(bool clear_token, bool clear_finish) {
  if (clear_token) pi_state.pe_token = 0;
  if (clear_finish) pi_state.pe_finish = 0;
  video_update_pi_cause();
}

void video_pe_raise_interrupts(bool raise_token, bool raise_finish) {
  if (raise_token) pi_state.pe_token = 1;
  if (raise_finish) pi_state.pe_finish = 1;
  video_update_pi_cause();
}

void deliver_external_interrupt(CpuState* cpu) {
  dsp_deliver_mail(cpu);
  video_update_pi_cause();
  if (!(cpu->msr & MSR_EE) || (pi_mask & pi_cause & ~kPiCauseResetSwitch) == 0) return;
  const u32 ctx = guest_peek32(cpu, kOsCurrentContext);
  // Without a context record to save into, the interrupt stays pending.
  if (!in_ram(cpu, ctx, kGuestContextSize)) return;

  // The registers the handler will clobber; the floating-point registers are
  // switched lazily (the handler runs with MSR.FP clear).
  for (u32 i = 0; i < 32; ++i) guest_poke32(cpu, ctx + kCtxGpr + 4 * i, cpu->gpr[i]);
  guest_poke32(cpu, ctx + kCtxCr, cpu->cr);
  guest_poke32(cpu, ctx + kCtxLr, cpu->lr);
  guest_poke32(cpu, ctx + kCtxCtr, cpu->ctr);
  guest_poke32(cpu, ctx + kCtxXer, cpu->xer);
  guest_poke32(cpu, ctx + kCtxSrr0, cpu->pc);
  guest_poke32(cpu, ctx + kCtxSrr1, cpu->msr);
  guest_poke16(cpu, ctx + kCtxState, static_cast<u16>(guest_peek16(cpu, ctx + kCtxState) | kCtxStateByException));
  for (u32 i = 0; i < 8; ++i) guest_poke32(cpu, ctx + kCtxGqr + 4 * i, cpu->gqr[i]);

  cpu->srr0 = cpu->pc;
  cpu->srr1 = cpu->msr;
  cpu_write_msr(cpu, cpu->msr & ~(MSR_EE | MSR_FP));
  cpu->gpr[3] = kExternalInterruptNumber;
  cpu->gpr[4] = ctx;
  cpu->pc = kOsInterruptHandler;

  if (pi_state.diagnostic_prints < kInterruptPrints) {
    ++pi_state.diagnostic_prints;
    print_delivery(cpu, pi_state.diagnostic_prints);
  }
  ++pi_state.interrupt_count;
}

void pi_test_reset() {
  pi_cause = kPiCauseResetSwitch;
  pi_mask = 0;
  pi_state = {};
}

u32 pi_interrupt_count() { return pi_state.interrupt_count; }
