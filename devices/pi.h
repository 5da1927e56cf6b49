// The processor interface: the interrupt cause and mask words, the guest's
// PI registers (block 0xCC003000), the cause bits recomputed from device
// state (video interface, pixel-engine token and finish), and the delivery
// of the external interrupt into the guest OS's handler between slices.
//
// Every device sets or clears its own cause bit in pi_cause; this module
// owns the word, the recomputed bits and the delivery. pi_cause and
// pi_mask themselves are declared for the CPU core in cpu/device_links.h
// and cpu/frame_links.h.
#pragma once

#include "cpu/cpu_state.h"
#include "cpu/device_links.h"
#include "cpu/frame_links.h"

// Cause bits.
constexpr u32 kPiCauseDi = 0x4;
constexpr u32 kPiCauseDsp = 0x40;
constexpr u32 kPiCauseAi = 0x80;
constexpr u32 kPiCauseVi = 0x100;
constexpr u32 kPiCausePeToken = 0x200;
constexpr u32 kPiCausePeFinish = 0x400;
// Reset switch released: always set, never an interrupt.
constexpr u32 kPiCauseResetSwitch = 0x10000;

// Guest OS's external-interrupt handler and the exception number it gets.
constexpr u32 kOsInterruptHandler = 0x802C365Cu;
constexpr u32 kExternalInterruptNumber = 4;

struct PiState {
  u8 pe_token;      // pixel-engine token interrupt pending
  u8 pe_finish;     // pixel-engine finish interrupt pending
  u8 pe_enables;    // bit 0 token, bit 1 finish
  u8 reserved;
  u32 interrupt_count;  // interrupts delivered ("INT" of the statistics)
  u32 diagnostic_prints;
};

extern PiState pi_state;

// Interrupts delivered into the guest since start.
u32 pi_interrupt_count();

// Delivers a pending external interrupt when the guest can take one.
void deliver_external_interrupt(CpuState* cpu);

// Test-only: cause 0x10000, mask 0, pixel-engine state and counters cleared.
void pi_test_reset();
