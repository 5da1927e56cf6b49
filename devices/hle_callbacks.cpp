#include "devices/hle_callbacks.h"

#include <cstring>

#include "cpu/chain_credit.h"
#include "cpu/exceptions.h"
#include "cpu/fpscr.h"
#include "cpu/quantized.h"
#include "devices/guest_ram.h"

HleCallbackRing hle_callback_ring = {};
HleCallbackState hle_callback_state = {};

namespace {

// Guest word with the physical address of the current context.
constexpr u32 kOsCurrentContextPhys = 0x800000C0u;
// Lowest stack pointer at which a callback may start.
constexpr u32 kCallbackMinStack = 0x80000400u;
constexpr u16 kCtxStateFpSaved = 1;

bool context_fits(const CpuState* cpu, u32 context) { return in_ram(cpu, context, kGuestContextSize); }

}  // namespace

bool hle_callbacks_enqueue(u32 function, u32 r3, u32 r4) {
  if (function == 0) return true;
  HleCallbackRing& ring = hle_callback_ring;
  if (ring.count >= kHleCallbackRingSize) return false;
  ring.entries[(ring.head + ring.count) & (kHleCallbackRingSize - 1)] = {function, r3, r4};
  ++ring.count;
  return true;
}

void hle_callbacks_dispatch(CpuState* cpu) {
  HleCallbackRing& ring = hle_callback_ring;
  HleCallbackState& st = hle_callback_state;
  const u32 r1 = cpu->gpr[1];
  if (st.in_progress || ring.count == 0 || !(cpu->msr & MSR_EE) || cpu->exception != 0) return;
  if (r1 < kCallbackMinStack || u64{r1} > u64{GC_RAM_BASE} + cpu->ram_size) return;

  const HleCallback entry = ring.entries[ring.head];
  ring.head = (ring.head + 1) & (kHleCallbackRingSize - 1);
  --ring.count;

  std::memcpy(&st.snapshot, cpu, sizeof *cpu);
  st.saved_context = guest_peek32(cpu, kOsCurrentContext);
  st.saved_context_phys = guest_peek32(cpu, kOsCurrentContextPhys);
  st.saved_fpu_owner = guest_peek32(cpu, kOsFpuContext);

  // A fresh, zeroed OS context in a 32-byte aligned block below the
  // interrupted stack, and the callback's frame below it with the back chain.
  const u32 base = (r1 - kHleCallbackStackReserve) & ~31u;
  guest_zero(cpu, base, kGuestContextSize);
  cpu->gpr[1] = base - 32;
  guest_poke32(cpu, base - 32, r1);
  guest_poke32(cpu, kOsCurrentContext, base);
  guest_poke32(cpu, kOsCurrentContextPhys, (r1 - kHleCallbackStackReserve) & 0x3FFFFFE0u);

  // Interrupts off, and the callback's first floating-point instruction
  // takes the lazy floating-point switch into its own context.
  cpu_write_msr(cpu, cpu->msr & ~(MSR_EE | MSR_FP));
  cpu->pc = entry.function;
  cpu->gpr[3] = entry.r3;
  cpu->gpr[4] = entry.r4;
  cpu->lr = kHleCallbackSentinel;
  st.in_progress = 1;
}

bool hle_callbacks_return(CpuState* cpu) {
  HleCallbackState& st = hle_callback_state;
  if (!st.in_progress) return false;
  const u64 timebase = cpu->timebase;

  // The callback's floating-point registers belong to whichever context owns
  // the unit now; the interrupted owner gets its own back from the snapshot.
  const u32 owner = guest_peek32(cpu, kOsFpuContext);
  if (owner != st.saved_fpu_owner) os_fpu_context_save(cpu, owner);

  guest_poke32(cpu, kOsFpuContext, st.saved_fpu_owner);
  guest_poke32(cpu, kOsCurrentContext, st.saved_context);
  guest_poke32(cpu, kOsCurrentContextPhys, st.saved_context_phys);

  std::memcpy(cpu, &st.snapshot, sizeof *cpu);
  cpu->timebase = timebase;  // guest time does not run backwards
  // A reservation taken before the callback does not survive it: the
  // callback may have stored to the granule, and a later store-conditional
  // must not succeed on the strength of the snapshot.
  cpu->reserve_valid = 0;
  ppc_fpscr_apply(cpu);
  st.in_progress = 0;
  return true;
}

u32 hle_callbacks_queued() { return hle_callback_ring.count; }
bool hle_callback_in_progress() { return hle_callback_state.in_progress != 0; }

void os_fpu_context_save(CpuState* cpu, u32 context) {
  if (!context_fits(cpu, context)) return;
  for (u32 i = 0; i < 32; ++i) {
    guest_poke64(cpu, context + kCtxFpr + 8 * i, f64_bits(cpu->fpr[i]));
    // In the host's current rounding mode, as the guest's own save does.
    guest_poke32(cpu, context + kCtxPsPairs + 8 * i, f32_bits(static_cast<f32>(cpu->fpr[i])));
    guest_poke32(cpu, context + kCtxPsPairs + 4 + 8 * i, f32_bits(static_cast<f32>(cpu->ps1[i])));
  }
  guest_poke32(cpu, context + kCtxFpscr, cpu->fpscr);
  guest_poke16(cpu, context + kCtxState, static_cast<u16>(guest_peek16(cpu, context + kCtxState) | kCtxStateFpSaved));
}

void os_fpu_context_load(CpuState* cpu, u32 context) {
  if (!context_fits(cpu, context)) return;
  if (!(guest_peek16(cpu, context + kCtxState) & kCtxStateFpSaved)) return;
  for (u32 i = 0; i < 32; ++i) {
    cpu->fpr[i] = bits_f64(load_be64(cpu->ram + (context - GC_RAM_BASE) + kCtxFpr + 8 * i));
    // Slot 1 from its single (slot 0's single is not read: the double holds it).
    cpu->ps1[i] = ppc_single_to_double(guest_peek32(cpu, context + kCtxPsPairs + 4 + 8 * i));
  }
  cpu->fpscr = guest_peek32(cpu, context + kCtxFpscr);
  ppc_fpscr_apply(cpu);
}

void hle_callbacks_test_reset() {
  std::memset(&hle_callback_ring, 0, sizeof hle_callback_ring);
  std::memset(&hle_callback_state, 0, sizeof hle_callback_state);
}
