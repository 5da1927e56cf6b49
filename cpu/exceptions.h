// Guest exceptions: the register effects of entering one, the runtime routines
// generated code calls for instructions that need more than an inline template
// (FP availability, unhandled instruction, mftb, rfi, dcbz_l, the second-element
// check of quantized accesses), the completion of system calls and of the lazy
// floating-point context switch, and saving/loading the CPU registers into the
// guest OS's context records.
//
// A raiser never throws: it sets SRR0, SRR1, MSR, cpu->pc and a bit of
// cpu->exception and returns (false from a routine with a truth result); the
// generated caller leaves its block when cpu->exception is non-zero.
#pragma once

#include "cpu/cpu_state.h"

// MSR bits beyond those of cpu_state.h.
constexpr u32 MSR_LE = 0x1;
constexpr u32 MSR_ME = 0x1000;
constexpr u32 MSR_PR = 0x4000;
constexpr u32 MSR_ILE = 0x10000;
constexpr u32 MSR_POW = 0x40000;

// SRR1 reason bits of a program exception (also OR-ed into cpu->program_cause).
constexpr u32 PROGRAM_ILLEGAL = 0x00080000u;
constexpr u32 PROGRAM_PRIVILEGED = 0x00040000u;
constexpr u32 PROGRAM_TRAP = 0x00020000u;  // tw / twi whose condition held

// Exception vectors (0xFFF00000 | vector while MSR.IP is set).
constexpr u32 VECTOR_MACHINE_CHECK = 0x200;
constexpr u32 VECTOR_ALIGNMENT = 0x600;
constexpr u32 VECTOR_PROGRAM = 0x700;
constexpr u32 VECTOR_FP_UNAVAILABLE = 0x800;
constexpr u32 VECTOR_SYSCALL = 0xC00;

// Part of the old MSR that every exception copies into SRR1.
constexpr u32 kSrr1MsrMask = 0x87C0FFFFu;
// MSR bits cleared on entry (POW EE PR FP FE0 SE BE FE1 IR DR PM RI LE); the
// machine check clears ME as well.
constexpr u32 kExceptionMsrClear = 0x0004EF37u;
constexpr u32 kMachineCheckMsrClear = 0x0004FF37u;
// SRR1 bit that marks a machine check.
constexpr u32 kMachineCheckSrr1 = 0x00200000u;

// The guest OS's saved-context record (GuestContext) in guest RAM, big-endian.
constexpr u32 kGuestContextSize = 0x2C8;
constexpr u32 kCtxGpr = 0x000;    // 32 x u32
constexpr u32 kCtxCr = 0x080;
constexpr u32 kCtxLr = 0x084;
constexpr u32 kCtxCtr = 0x088;
constexpr u32 kCtxXer = 0x08C;
constexpr u32 kCtxFpr = 0x090;    // 32 x f64
constexpr u32 kCtxFpscr = 0x194;
constexpr u32 kCtxSrr0 = 0x198;   // where the context resumes
constexpr u32 kCtxSrr1 = 0x19C;   // MSR with which it resumes
constexpr u32 kCtxState = 0x1A2;  // u16: bit 0 FP state saved, bit 1 saved by an interrupt
constexpr u32 kCtxGqr = 0x1A4;    // 8 x u32
constexpr u32 kCtxPsPairs = 0x1C8;  // 32 x (f32 slot 0, f32 slot 1)
// A guest OS thread starts with its context; its u16 state follows it.
constexpr u32 kThreadState = 0x2C8;
constexpr u16 kThreadRunning = 2;

// Low-memory words of the guest OS.
constexpr u32 kOsCurrentContext = 0x800000D4u;
constexpr u32 kOsFpuContext = 0x800000D8u;  // context owning the FP registers, 0 = none
constexpr u32 kOsCurrentThread = 0x800000E4u;

// ---- Raisers (the exception model) ----
// Program exception; reason is PROGRAM_ILLEGAL, PROGRAM_PRIVILEGED or
// PROGRAM_TRAP; SRR0 = pc.
void ppc_raise_program(CpuState* cpu, u32 reason, u32 pc);
// Alignment exception; DAR = address, SRR0 = pc.
void ppc_raise_alignment(CpuState* cpu, u32 address, u32 pc);
// System call; SRR0 = next_pc, the address after the sc.
void ppc_raise_system_call(CpuState* cpu, u32 next_pc);
// Machine check; SRR0 = pc; clears MSR.ME too.
void ppc_raise_machine_check(CpuState* cpu, u32 pc);
// Floating-point unavailable; SRR0 = pc.
void ppc_raise_fp_unavailable(CpuState* cpu, u32 pc);

// ---- Runtime routines called by generated code ----
// True when MSR.FP is set; otherwise raises FP unavailable and returns false.
bool ppc_fp_available(CpuState* cpu, u32 pc);
// Hands the instruction to cpu->fallback_fn, or raises an illegal-instruction
// program exception when no hook is installed.
void ppc_unhandled_instruction(CpuState* cpu, u32 instruction, u32 pc);
// mftb: 268 low word, 269 high word of the time base; otherwise a program
// exception and 0.
u32 ppc_mftb(CpuState* cpu, u16 spr, u32 pc);
// Check before the second element of a quantized load or store: type 0 needs a
// multiple of 4 (else alignment), types 4-7 pass, anything else is illegal.
bool ppc_psq_check_access(CpuState* cpu, u8 type, u32 address, u32 pc);
// rfi: MSR from SRR1 (keeping bits 0x783F0000, clearing POW), pc = SRR0 & ~3;
// a privileged-instruction program exception in user mode.
void ppc_rfi(CpuState* cpu, u32 pc);
// dcbz_l: locked-cache line tag, HID2 error bits, eight zero words.
void ppc_dcbz_l(CpuState* cpu, u32 address, u32 pc);

// Completes a pending system call or a floating-point-unavailable exception
// (with the lazy switch of the FP registers between guest contexts). Returns
// false and changes nothing for every other pending state.
bool handle_guest_exception(CpuState* cpu);

// Saves / loads the CPU registers into / from the GuestContext at context.
// Both do nothing unless the whole record lies in guest RAM.
void os_context_save(CpuState* cpu, u32 context);
void os_context_load(CpuState* cpu, u32 context);
