// The guest CPU record: every register the translated code sees, the pending
// exception bits, the reservation, the locked-cache tags, the slice budget,
// guest RAM and the host hooks through which accesses leave RAM.
//
// The record is a plain value. Copies share guest RAM (only the pointer is
// copied); the callback queue and the developer modes copy it whole and
// compare copies byte for byte, so every padding byte is an explicit member
// and the record is always cleared with memset.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "shared/types.h"

struct CpuState;

using MmioReadFn = u64 (*)(CpuState* cpu, u32 address, u8 size);
using MmioWriteFn = void (*)(CpuState* cpu, u32 address, u64 value, u8 size);
using FallbackFn = void (*)(CpuState* cpu, u32 instruction, u32 pc);
using ReplacementFn = bool (*)(CpuState* cpu, u32 pc);
using TranslateFn = u8* (*)(CpuState* cpu, u32 address, u32 size);
using SprReadFn = u32 (*)(CpuState* cpu, u16 spr);
using SprWriteFn = void (*)(CpuState* cpu, u16 spr, u32 value);

constexpr u32 GC_RAM_BASE = 0x80000000u;
constexpr u32 GC_RAM_SIZE = 0x1800000u;  // 24 MiB

// Pending-exception bits of cpu.exception.
constexpr u32 EXC_PROGRAM = 0x01;
constexpr u32 EXC_ALIGNMENT = 0x04;
constexpr u32 EXC_SYSCALL = 0x08;
constexpr u32 EXC_MACHINE_CHECK = 0x10;
constexpr u32 EXC_FP_UNAVAILABLE = 0x20;

// MSR bits.
constexpr u32 MSR_EE = 0x8000;
constexpr u32 MSR_FP = 0x2000;
constexpr u32 MSR_IP = 0x40;

// XER bits.
constexpr u32 XER_SO = 0x80000000u;
constexpr u32 XER_OV = 0x40000000u;
constexpr u32 XER_CA = 0x20000000u;

// HID2 bits.
constexpr u32 HID2_LSQE = 0x80000000u;
constexpr u32 HID2_PSE = 0x20000000u;
constexpr u32 HID2_LCE = 0x10000000u;
constexpr u32 HID2_DCHERR = 0x00800000u;
constexpr u32 HID2_DCHEE = 0x00080000u;

struct CpuState {
  u32 gpr[32];
  f64 fpr[32];
  f64 ps1[32];
  u32 pc;
  u32 lr;
  u32 ctr;
  u32 cr;
  u32 xer;
  u32 fpscr;
  u32 msr;
  u32 srr0;
  u32 srr1;
  u32 dar;
  u32 spare_spr;
  u32 hid2;
  u64 timebase;
  u32 sr[16];
  u32 gqr[8];
  u32 exception;
  u32 program_cause;
  u32 reserve_address;
  u8 reserve_valid;
  u8 pad_reserve[3];
  u32 lc_tag[512];
  u8 lc_valid[512];
  MmioReadFn mmio_read_fn;
  MmioWriteFn mmio_write_fn;
  FallbackFn fallback_fn;
  ReplacementFn replacement_fn;
  u8* ram;
  u32 ram_size;
  u8 pad_ram_size[4];
  TranslateFn translate_fn;
  s64 budget;
  u8* ram2;
  u32 ram2_size;
  u8 pad_ram2_size[4];
  SprReadFn spr_read_fn;
  SprWriteFn spr_write_fn;
  uintptr_t native_veto;
  u8 reserved_tail[64];
};

static_assert(std::is_trivially_copyable_v<CpuState>);
static_assert(std::is_standard_layout_v<CpuState>);
static_assert(sizeof(CpuState) == 3536);
static_assert(offsetof(CpuState, gpr) == 0);
static_assert(offsetof(CpuState, fpr) == 128);
static_assert(offsetof(CpuState, ps1) == 384);
static_assert(offsetof(CpuState, pc) == 640);
static_assert(offsetof(CpuState, lr) == 644);
static_assert(offsetof(CpuState, ctr) == 648);
static_assert(offsetof(CpuState, cr) == 652);
static_assert(offsetof(CpuState, xer) == 656);
static_assert(offsetof(CpuState, fpscr) == 660);
static_assert(offsetof(CpuState, msr) == 664);
static_assert(offsetof(CpuState, srr0) == 668);
static_assert(offsetof(CpuState, srr1) == 672);
static_assert(offsetof(CpuState, dar) == 676);
static_assert(offsetof(CpuState, spare_spr) == 680);
static_assert(offsetof(CpuState, hid2) == 684);
static_assert(offsetof(CpuState, timebase) == 688);
static_assert(offsetof(CpuState, sr) == 696);
static_assert(offsetof(CpuState, gqr) == 760);
static_assert(offsetof(CpuState, exception) == 792);
static_assert(offsetof(CpuState, program_cause) == 796);
static_assert(offsetof(CpuState, reserve_address) == 800);
static_assert(offsetof(CpuState, reserve_valid) == 804);
static_assert(offsetof(CpuState, lc_tag) == 808);
static_assert(offsetof(CpuState, lc_valid) == 2856);
static_assert(offsetof(CpuState, mmio_read_fn) == 3368);
static_assert(offsetof(CpuState, mmio_write_fn) == 3376);
static_assert(offsetof(CpuState, fallback_fn) == 3384);
static_assert(offsetof(CpuState, replacement_fn) == 3392);
static_assert(offsetof(CpuState, ram) == 3400);
static_assert(offsetof(CpuState, ram_size) == 3408);
static_assert(offsetof(CpuState, translate_fn) == 3416);
static_assert(offsetof(CpuState, budget) == 3424);
static_assert(offsetof(CpuState, ram2) == 3432);
static_assert(offsetof(CpuState, ram2_size) == 3440);
static_assert(offsetof(CpuState, spr_read_fn) == 3448);
static_assert(offsetof(CpuState, spr_write_fn) == 3456);
static_assert(offsetof(CpuState, native_veto) == 3464);
static_assert(offsetof(CpuState, reserved_tail) == 3472);

// Clears the record, sets ram_size to 24 MiB and allocates zeroed RAM.
// On allocation failure prints "error: failed to allocate %u bytes for RAM"
// and returns false with cpu->ram null. Installs no hooks.
bool cpu_init(CpuState* cpu);

// Frees RAM and the secondary region; harmless when called twice.
void cpu_release(CpuState* cpu);

// Test-only: makes the next cpu_init allocation fail.
void cpu_test_fail_next_allocation(bool fail);
