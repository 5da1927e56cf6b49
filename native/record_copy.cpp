// The 24-byte record copy: called by generated code after the last store of
// an iteration of one of the ten copy loops; copies in one go the further
// records the translated loop would copy before its budget check stops it.
#include <algorithm>
#include <cstring>

#include "cpu/dispatch.h"
#include "cpu/mem.h"
#include "cpu/runtime_switches.h"
#include "native/native_kernels.h"
#include "shared/bytes.h"

namespace {
constexpr u32 kRecord = 24;
constexpr u32 kIterationCost = 16;
constexpr s64 kMaxBudget = 4096;
constexpr u32 kMaxCount = 4096;
}  // namespace

void native_record_copy(CpuState* cpu, u32 src_reg, u32 dst_reg, u32 cnt_reg) {
  if (!runtime_switch_on(runtime_switches.blocks)) return;
  if (cpu->budget > kMaxBudget) return;
  src_reg &= 31u;
  dst_reg &= 31u;
  cnt_reg &= 31u;
  const u32 cnt = cpu->gpr[cnt_reg];
  if (cnt == 0 || cnt % kRecord != 0 || cnt > kMaxCount) return;
  if (cpu->budget <= kBudgetStop) return;
  if (cpu->exception || cpu->reserve_valid || mem_write_watch_fn || cpu->native_veto) return;
  // Each further iteration charges 16 first and runs while the budget is
  // above -256 at the end of the one before.
  const u64 by_budget = static_cast<u64>(cpu->budget + 271) / kIterationCost;
  const u64 n = std::min<u64>(cnt / kRecord, by_budget);
  const u32 bytes = static_cast<u32>(n * kRecord);
  const u32 src = cpu->gpr[src_reg];
  const u32 dst = cpu->gpr[dst_reg] + kRecord;
  const u8* from = native_span_pointer(cpu, src, bytes);
  if (!from) return;
  u8* to = native_span_pointer(cpu, dst, bytes);
  if (!to || native_spans_overlap(from, bytes, to, bytes)) return;
  for (u64 k = 0; k < n; ++k) std::memcpy(to + k * kRecord, from + k * kRecord, kRecord);
  cpu->gpr[0] = load_be32(from + bytes - 4);
  cpu->gpr[src_reg] += bytes;
  cpu->gpr[dst_reg] += bytes;
  cpu->gpr[cnt_reg] -= bytes;
  cpu->xer |= XER_CA;
  cpu->budget -= static_cast<s64>(kIterationCost * n);
  const u32 cr0 = (cpu->gpr[cnt_reg] != 0 ? 0x4u : 0x2u) | ((cpu->xer & XER_SO) ? 0x1u : 0u);
  cpu->cr = (cpu->cr & 0x0FFFFFFFu) | (cr0 << 28);
  native_count(native_counters.matrix_copy_bytes, bytes);
}
