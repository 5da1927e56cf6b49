// The game's math-library floor (double) at 0x8029D888, done on the host for
// the paths that work on the high word only (|x| < 2^20 or x integral); the
// paths through the low word (20 <= j0 <= 51) are left to the translated
// function. Every register, CR bit, FPSCR compare bit, frame word and budget
// unit is what the translated function leaves on the same path.
#include "cpu/fp_scalar.h"
#include "cpu/fpscr.h"
#include "cpu/mem.h"
#include "cpu/runtime_switches.h"
#include "guest/guest_addresses.h"
#include "native/native_kernels.h"
#include "shared/bytes.h"

namespace {

constexpr u32 kEntry = GUEST_FLOOR;
constexpr u32 kAfterPush = GUEST_FLOOR + 4;
constexpr u32 kFrame = 16;
// The entry block (the push of r1 and what follows up to the first branch)
// charges 11; a call after the push has already paid it.
constexpr s64 kEntryCharge = 11;
constexpr s64 kMinBudget = 64;

// Charges from the function's entry, one per path.
constexpr s64 kIntegral = 17;       // j0 > 51
constexpr s64 kSmallNotAbove = 26;  // j0 < 0, x + huge not above zero
constexpr s64 kSmallZeroOrPos = 31; // j0 < 0: hi >= 0, or x = -0.0
constexpr s64 kSmallNegative = 34;  // j0 < 0, hi < 0, x != -0.0
constexpr s64 kMidIntegral = 21;    // 0 <= j0 < 20, no fraction bits
constexpr s64 kMidNotAbove = 32;    // 0 <= j0 < 20, x + huge not above zero
constexpr s64 kMidPositive = 37;
constexpr s64 kMidNegative = 40;

constexpr u32 kCrLt = 0x8, kCrGt = 0x4, kCrEq = 0x2;

// CR field 0 := c with SO copied from XER.SO (integer compares and recording
// forms); the other seven fields unchanged.
void set_cr0(CpuState* cpu, u32 c) {
  const u32 so = (cpu->xer & XER_SO) ? 1u : 0u;
  cpu->cr = (cpu->cr & 0x0FFFFFFFu) | ((c | so) << 28);
}

u32 signed_compare(u32 v) {
  const s32 s = static_cast<s32>(v);
  return s < 0 ? kCrLt : s > 0 ? kCrGt : kCrEq;
}

bool preconditions(CpuState* cpu, bool after_push) {
  if (cpu->pc != (after_push ? kAfterPush : kEntry)) return false;
  if (!runtime_switch_on(runtime_switches.blocks) || !ppc_fast_float()) return false;
  if (cpu->exception || !(cpu->msr & MSR_FP) || cpu->reserve_valid || mem_write_watch_fn || cpu->native_veto)
    return false;
  if (cpu->fpscr & FPSCR_RN) return false;
  return cpu->budget + (after_push ? kEntryCharge : 0) >= kMinBudget;
}

// x + huge compared (unordered) with zero into CR0, as the translated fadd
// and fcmpu do; true when CR0.GT is set.
bool huge_sum_above_zero(CpuState* cpu, f64 x, f64 huge, f64 zero) {
  cpu->fpr[0] = x + huge;
  cpu->fpr[13] = zero;
  ppc_fcmp(cpu, 0, cpu->fpr[0], cpu->fpr[13], false);
  return (cpu->cr >> 28) & kCrGt;
}

}  // namespace

bool native_floor(CpuState* cpu, bool after_push) {
  if (!preconditions(cpu, after_push)) return false;
  const u64 x_bits = f64_bits(cpu->fpr[1]);
  const u32 hi = static_cast<u32>(x_bits >> 32);
  const u32 lo = static_cast<u32>(x_bits);
  const u32 e = (hi >> 20) & 0x7FFu;
  const s32 j0 = static_cast<s32>(e) - 1023;
  if (e == 0x7FFu || (j0 >= 20 && j0 <= 51)) return false;

  const u32 sp0 = cpu->gpr[1] + (after_push ? kFrame : 0);
  const u32 sp = sp0 - kFrame;
  const u8* frame = native_span_pointer(cpu, sp, kFrame);
  if (!frame) return false;
  f64 huge = 0.0, zero = 0.0;
  if (j0 < 20) {
    const u32 r13 = cpu->gpr[13];
    const u8* huge_at = native_span_pointer(cpu, r13 - GUEST_FLOOR_HUGE_BACK, 8);
    const u8* zero_at = native_span_pointer(cpu, r13 - GUEST_FLOOR_ZERO_BACK, 8);
    if (!huge_at || !zero_at) return false;
    // The function stores x into its frame before it reads the constants.
    if (native_spans_overlap(huge_at, 8, frame, kFrame) || native_spans_overlap(zero_at, 8, frame, kFrame))
      return false;
    huge = bits_f64(load_be64(huge_at));
    zero = bits_f64(load_be64(zero_at));
    if (ppc_is_inf_or_nan(huge) || ppc_is_inf_or_nan(zero)) return false;
  }

  // The frame: back chain and x, then x read back as hi:lo.
  const f64 x = cpu->fpr[1];
  mem_write32(cpu, sp, sp0);
  mem_write64(cpu, sp + 8, x_bits);
  cpu->fpr[0] = x;
  cpu->gpr[9] = e;
  cpu->gpr[10] = hi;
  cpu->gpr[6] = lo;
  cpu->gpr[11] = static_cast<u32>(j0);

  s64 charge;
  bool write_back = true;
  if (j0 > 51) {
    set_cr0(cpu, kCrLt);
    write_back = false;
    charge = kIntegral;
  } else if (j0 < 0) {
    if (!huge_sum_above_zero(cpu, x, huge, zero)) {
      charge = kSmallNotAbove;
    } else if (static_cast<s32>(hi) < 0) {
      cpu->gpr[0] = hi & 0x7FFFFFFFu;
      cpu->gpr[9] = cpu->gpr[0] | lo;
      set_cr0(cpu, signed_compare(cpu->gpr[9]));
      if (cpu->gpr[9] == 0) {
        charge = kSmallZeroOrPos;  // -0.0 stays itself
      } else {
        cpu->gpr[10] = 0xBFF00000u;
        cpu->gpr[6] = 0;
        charge = kSmallNegative;
      }
    } else {
      set_cr0(cpu, signed_compare(hi));
      cpu->gpr[10] = 0;
      cpu->gpr[6] = 0;
      charge = kSmallZeroOrPos;
    }
  } else {
    // sraw of a positive value: the carry is cleared.
    cpu->xer &= ~XER_CA;
    const u32 mask = 0x000FFFFFu >> j0;
    cpu->gpr[5] = mask;
    cpu->gpr[9] = hi & mask;
    cpu->gpr[0] = cpu->gpr[9] | lo;
    set_cr0(cpu, signed_compare(cpu->gpr[0]));
    if (cpu->gpr[0] == 0) {
      write_back = false;
      charge = kMidIntegral;
    } else if (!huge_sum_above_zero(cpu, x, huge, zero)) {
      charge = kMidNotAbove;
    } else if (static_cast<s32>(hi) < 0) {
      set_cr0(cpu, kCrLt);
      cpu->gpr[0] = 0x00100000u >> j0;
      cpu->gpr[10] = (cpu->gpr[10] + cpu->gpr[0]) & ~mask;
      cpu->gpr[6] = 0;
      charge = kMidNegative;
    } else {
      set_cr0(cpu, signed_compare(hi));
      cpu->gpr[10] &= ~mask;
      cpu->gpr[6] = 0;
      charge = kMidPositive;
    }
  }
  if (write_back) {
    cpu->gpr[7] = cpu->gpr[10];
    cpu->gpr[8] = cpu->gpr[6];
    const u64 result = (static_cast<u64>(cpu->gpr[10]) << 32) | cpu->gpr[6];
    mem_write64(cpu, sp + 8, result);
    cpu->fpr[0] = bits_f64(result);
    cpu->fpr[1] = cpu->fpr[0];
  }
  cpu->gpr[1] = sp0;
  cpu->budget -= charge - (after_push ? kEntryCharge : 0);
  cpu->pc = cpu->lr & ~3u;
  native_count(native_counters.floor);
  return true;
}
