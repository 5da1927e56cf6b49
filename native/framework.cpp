// What every native kernel shares: the guest-memory span rule, the native
// block entry, the feature caches and the counters.
#include <cstring>

#include "cpu/chain_credit.h"
#include "cpu/dispatch.h"
#include "cpu/host_features.h"
#include "cpu/runtime_switches.h"
#include "native/native_kernels.h"
#include "tools/translate/hook_sites.h"

NativeCounters native_counters;

namespace {

// A cached result counts only while generation equals host_fma_generation, so raising that counter
// makes every entry stale without touching this table.
struct FamilyCache {
  std::atomic<int> state{-1};
  std::atomic<u32> generation{0};
};
// Indexed by the NativeFamily value, so kNativeFamilies must stay above the largest enumerator.
FamilyCache g_families[kNativeFamilies];

}  // namespace

u8* native_span_pointer(CpuState* cpu, u32 address, u32 length) {
  if (address & 0x80000000u) {
    // The mask drops bit 30, so 0x80001000 and 0xC0001000 both give offset 0x1000. The length is
    // compared with size - offset only once offset <= size holds, so nothing wraps; an empty span
    // exactly at the end of RAM is accepted.
    const u64 offset = address & 0x3FFFFFFFu;
    const u64 size = cpu->ram_size;
    if (cpu->ram && offset <= size && static_cast<u64>(length) <= size - offset) return cpu->ram + offset;
  }
  // An address with bit 31 set also comes here when its span does not fit in RAM.
  if (cpu->translate_fn) return cpu->translate_fn(cpu, address, length);
  return nullptr;
}

bool native_spans_overlap(const u8* a, u32 alen, const u8* b, u32 blen) {
  const uintptr_t pa = reinterpret_cast<uintptr_t>(a);
  const uintptr_t pb = reinterpret_cast<uintptr_t>(b);
  // The ranges are half-open, so neighbours do not overlap: with a at 0x100, alen 0x40 and b at
  // 0x140, the second test is 0x140 < 0x140 and fails.
  return pa < pb + blen && pb < pa + alen;
}

bool native_family_usable(NativeFamily family) {
  FamilyCache& c = g_families[static_cast<int>(family)];
  const u32 gen = host_fma_generation.load(std::memory_order_relaxed);
  int s = c.state.load(std::memory_order_relaxed);
  if (s < 0 || c.generation.load(std::memory_order_relaxed) != gen) {
    s = host_fma_available() ? 1 : 0;
    // The generation stored is the one read before the test, not a fresh one, so a change made
    // during the test leaves a mismatch and the next call tests again.
    c.generation.store(gen, std::memory_order_relaxed);
    c.state.store(s, std::memory_order_relaxed);
  }
  return s == 1;
}

bool native_block_entry(CpuState* cpu, u32 pc, u32 cost) {
  if (cpu->pc != pc) return false;
  const hook_sites::Site* site = hook_sites::find_site(pc);
  if (!site || site->pattern != hook_sites::Pattern::BlockEntry) return false;
  const s64 saved = cpu->budget;
  // Kernels charge the budget themselves and so must see it as it was before the block's charge.
  // With 100 units and a cost of 41, generated code arrives with 59 and the kernel sees 100; if it
  // declines, 59 is put back and the translated block runs already paid for.
  cpu->budget += cost;
  bool accepted = false;
  switch (site->kernel) {
    case hook_sites::Kernel::EnvironmentEntry: accepted = paired_skinning_environment_entry(cpu, false); break;
    case hook_sites::Kernel::BlendStep: accepted = paired_skinning_blend_step(cpu); break;
    case hook_sites::Kernel::TransformStep: accepted = paired_skinning_transform_step(cpu); break;
    case hook_sites::Kernel::AccumulateStep: accepted = paired_skinning_accumulate_step(cpu); break;
    case hook_sites::Kernel::Concat44: accepted = sdk_mtx44_concat(cpu); break;
    // A site whose kernel has no case here counts as declined.
    default: break;
  }
  if (!accepted) {
    cpu->budget = saved;
    return false;
  }
  native_count(native_counters.block_entries);
  // The kernel has charged its work by now, so this tests what is left after it.
  if (cpu->budget > kBudgetStop) dispatch_request_continue();
  return true;
}

void native_kernels_test_reset() {
  native_counters.floor.store(0, std::memory_order_relaxed);
  native_counters.matrix_copy_bytes.store(0, std::memory_order_relaxed);
  native_counters.vector_transforms.store(0, std::memory_order_relaxed);
  native_counters.loop_vertices.store(0, std::memory_order_relaxed);
  native_counters.accumulate.store(0, std::memory_order_relaxed);
  native_counters.envmap.store(0, std::memory_order_relaxed);
  native_counters.transform.store(0, std::memory_order_relaxed);
  native_counters.env_batches.store(0, std::memory_order_relaxed);
  native_counters.blend.store(0, std::memory_order_relaxed);
  native_counters.block_entries.store(0, std::memory_order_relaxed);
  native_counters.concat44.store(0, std::memory_order_relaxed);
  // The generations can stay: a negative state alone forces a new test, which rewrites both
  // fields.
  for (FamilyCache& c : g_families) c.state.store(-1, std::memory_order_relaxed);
}

// Relaxed loads make each value whole, but several accessors called in turn do not form one
// consistent snapshot.
static u64 read(const std::atomic<u64>& c) { return c.load(std::memory_order_relaxed); }
u64 native_floor_calls() { return read(native_counters.floor); }
u64 native_matrix_copy_bytes() { return read(native_counters.matrix_copy_bytes); }
u64 native_vector_transforms() { return read(native_counters.vector_transforms); }
u64 paired_skinning_loop_vertices() { return read(native_counters.loop_vertices); }
u64 paired_skinning_accumulated() { return read(native_counters.accumulate); }
u64 paired_skinning_environment_vertices() { return read(native_counters.envmap); }
u64 paired_skinning_transformed() { return read(native_counters.transform); }
u64 paired_skinning_environment_batches() { return read(native_counters.env_batches); }
u64 paired_skinning_blended() { return read(native_counters.blend); }
u64 platform_native_block_entries() { return read(native_counters.block_entries); }
u64 sdk_mtx44_calls() { return read(native_counters.concat44); }
// Reports the processor feature only; the kernel can still decline because of its runtime switch,
// register state or matrix contents.
bool sdk_mtx44_available() { return native_family_usable(NativeFamily::Concat44); }
bool paired_skinning_accumulate_available() { return native_family_usable(NativeFamily::Skinning); }
