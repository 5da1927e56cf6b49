#include "cpu/exceptions.h"

#include "cpu/chain_credit.h"
#include "cpu/device_links.h"
#include "cpu/mem.h"

namespace {

// Entering an exception: SRR0/SRR1, the new MSR (LE taken from the old ILE),
// the vector (high vectors while MSR.IP is set) and the pending bit.
void enter_exception(CpuState* cpu, u32 bit, u32 vector, u32 srr0, u32 srr1_extra, u32 msr_clear) {
  const u32 m = cpu->msr;
  cpu->srr0 = srr0;
  cpu->srr1 = (m & kSrr1MsrMask) | srr1_extra;
  cpu_write_msr(cpu, (m & ~msr_clear) | ((m & MSR_ILE) ? MSR_LE : 0u));
  cpu->pc = (m & MSR_IP) ? (0xFFF00000u | vector) : vector;
  cpu->exception |= bit;
  chain_links_revoke();
}

// A context record is usable when all of its bytes lie in guest RAM.
bool context_in_ram(const CpuState* cpu, u32 context) {
  if (context < GC_RAM_BASE) return false;
  return u64{context - GC_RAM_BASE} + kGuestContextSize <= cpu->ram_size;
}

}  // namespace

void ppc_raise_program(CpuState* cpu, u32 reason, u32 pc) {
  enter_exception(cpu, EXC_PROGRAM, VECTOR_PROGRAM, pc, reason, kExceptionMsrClear);
  cpu->program_cause |= reason;
}

void ppc_raise_alignment(CpuState* cpu, u32 address, u32 pc) {
  enter_exception(cpu, EXC_ALIGNMENT, VECTOR_ALIGNMENT, pc, 0, kExceptionMsrClear);
  cpu->dar = address;
}

void ppc_raise_system_call(CpuState* cpu, u32 next_pc) {
  enter_exception(cpu, EXC_SYSCALL, VECTOR_SYSCALL, next_pc, 0, kExceptionMsrClear);
}

void ppc_raise_machine_check(CpuState* cpu, u32 pc) {
  enter_exception(cpu, EXC_MACHINE_CHECK, VECTOR_MACHINE_CHECK, pc, kMachineCheckSrr1, kMachineCheckMsrClear);
}

void ppc_raise_fp_unavailable(CpuState* cpu, u32 pc) {
  enter_exception(cpu, EXC_FP_UNAVAILABLE, VECTOR_FP_UNAVAILABLE, pc, 0, kExceptionMsrClear);
}

bool ppc_fp_available(CpuState* cpu, u32 pc) {
  if (cpu->msr & MSR_FP) return true;
  ppc_raise_fp_unavailable(cpu, pc);
  return false;
}

void ppc_unhandled_instruction(CpuState* cpu, u32 instruction, u32 pc) {
  if (cpu->fallback_fn) {
    cpu->fallback_fn(cpu, instruction, pc);
    return;
  }
  ppc_raise_program(cpu, PROGRAM_ILLEGAL, pc);
}

u32 ppc_mftb(CpuState* cpu, u16 spr, u32 pc) {
  if (spr == 268) return static_cast<u32>(cpu->timebase);
  if (spr == 269) return static_cast<u32>(cpu->timebase >> 32);
  ppc_raise_program(cpu, PROGRAM_ILLEGAL, pc);
  return 0;
}

bool ppc_psq_check_access(CpuState* cpu, u8 type, u32 address, u32 pc) {
  if (type == 0) {
    if (address & 3u) {
      ppc_raise_alignment(cpu, address, pc);
      return false;
    }
    return true;
  }
  if (type >= 4 && type <= 7) return true;
  ppc_raise_program(cpu, PROGRAM_ILLEGAL, pc);
  return false;
}

void ppc_rfi(CpuState* cpu, u32 pc) {
  if (cpu->msr & MSR_PR) {
    ppc_raise_program(cpu, PROGRAM_PRIVILEGED, pc);
    return;
  }
  constexpr u32 kKept = 0x783F0000u;
  cpu_write_msr(cpu, ((cpu->srr1 & ~kKept) | (cpu->msr & kKept)) & ~MSR_POW);
  cpu->pc = cpu->srr0 & ~3u;
}

void ppc_dcbz_l(CpuState* cpu, u32 address, u32 pc) {
  if (cpu->msr & MSR_PR) {
    ppc_raise_program(cpu, PROGRAM_PRIVILEGED, pc);
    return;
  }
  if (!(cpu->hid2 & HID2_LCE)) {
    ppc_raise_program(cpu, PROGRAM_ILLEGAL, pc);
    return;
  }
  const u32 line = address & ~31u;
  const u32 i = (address >> 5) & 0x1FFu;
  if (cpu->lc_valid[i] && cpu->lc_tag[i] == line) {
    // The line was already established: a data-cache hit error.
    if (!(cpu->hid2 & HID2_DCHERR)) {
      cpu->hid2 |= HID2_DCHERR;
      if ((cpu->hid2 & HID2_DCHEE) && (cpu->msr & (MSR_ME | MSR_EE)) == (MSR_ME | MSR_EE))
        ppc_raise_machine_check(cpu, pc);
    }
  } else {
    cpu->lc_valid[i] = 1;
    cpu->lc_tag[i] = line;
  }
  // Through the accessor, so the zeroes reach RAM or the locked cache.
  for (u32 k = 0; k < 32; k += 4) mem_write32(cpu, line + k, 0);
}

bool handle_guest_exception(CpuState* cpu) {
  if (cpu->exception & EXC_SYSCALL) {
    cpu->exception &= ~EXC_SYSCALL;
    cpu_write_msr(cpu, cpu->srr1);
    cpu->pc = cpu->srr0;
    return true;
  }
  if (!(cpu->exception & EXC_FP_UNAVAILABLE) && cpu->pc != VECTOR_FP_UNAVAILABLE &&
      cpu->pc != (GC_RAM_BASE | VECTOR_FP_UNAVAILABLE))
    return false;

  // Lazy floating-point switch: the FP registers belong to the owner context;
  // hand them over to the current context if it is another one.
  const u32 current = mem_read32(cpu, kOsCurrentContext);
  const u32 owner = mem_read32(cpu, kOsFpuContext);
  if (context_in_ram(cpu, current)) {
    if (current != owner) {
      if (context_in_ram(cpu, owner)) os_fpu_context_save(cpu, owner);
      os_fpu_context_load(cpu, current);
      mem_write32(cpu, kOsFpuContext, current);
    }
    mem_write32(cpu, current + kCtxSrr1, mem_read32(cpu, current + kCtxSrr1) | MSR_FP);
  }
  cpu->exception &= ~EXC_FP_UNAVAILABLE;
  cpu_write_msr(cpu, cpu->srr1 | MSR_FP);
  cpu->pc = cpu->srr0;
  return true;
}

void os_context_save(CpuState* cpu, u32 context) {
  if (!context_in_ram(cpu, context)) return;
  for (u32 i = 0; i < 32; ++i) mem_write32(cpu, context + kCtxGpr + 4 * i, cpu->gpr[i]);
  mem_write32(cpu, context + kCtxCr, cpu->cr);
  mem_write32(cpu, context + kCtxLr, cpu->lr);
  mem_write32(cpu, context + kCtxCtr, cpu->ctr);
  mem_write32(cpu, context + kCtxXer, cpu->xer);
  if (mem_read32(cpu, kOsFpuContext) == context) os_fpu_context_save(cpu, context);
  mem_write32(cpu, context + kCtxSrr0, cpu->pc);
  mem_write32(cpu, context + kCtxSrr1, cpu->msr);
  for (u32 i = 0; i < 8; ++i) mem_write32(cpu, context + kCtxGqr + 4 * i, cpu->gqr[i]);
}

void os_context_load(CpuState* cpu, u32 context) {
  if (!context_in_ram(cpu, context)) return;
  for (u32 i = 0; i < 32; ++i) cpu->gpr[i] = mem_read32(cpu, context + kCtxGpr + 4 * i);
  cpu->cr = mem_read32(cpu, context + kCtxCr);
  cpu->lr = mem_read32(cpu, context + kCtxLr);
  cpu->ctr = mem_read32(cpu, context + kCtxCtr);
  cpu->xer = mem_read32(cpu, context + kCtxXer);
  const u32 srr0 = mem_read32(cpu, context + kCtxSrr0);
  if (srr0 >= GC_RAM_BASE && srr0 - GC_RAM_BASE < cpu->ram_size) cpu->pc = srr0;
  cpu->msr = mem_read32(cpu, context + kCtxSrr1) | MSR_EE;
  // The FP registers stay with their owner; the first FP instruction of a
  // context that does not own them raises FP unavailable and fetches them.
  if (mem_read32(cpu, kOsFpuContext) != context) cpu->msr &= ~MSR_FP;
  for (u32 i = 0; i < 8; ++i) cpu->gqr[i] = mem_read32(cpu, context + kCtxGqr + 4 * i);
  mem_write32(cpu, kOsCurrentContext, context);
  mem_write32(cpu, kOsCurrentThread, context);
  // The thread state follows the context record; a context at the very end of
  // RAM has no room for it, so it is written only when it lies in RAM too.
  if (u64{context - GC_RAM_BASE} + kThreadState + 2 <= cpu->ram_size)
    mem_write16(cpu, context + kThreadState, kThreadRunning);
}
