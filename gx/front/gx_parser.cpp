// The command parser: one loop over the ring, one table of command kinds.
// Each kind names its fixed header length and its step; a step reads its
// fields from the ring head (wrapping at the ring's end), does its work and
// says how many bytes it consumed, or how many it needs before it can run.
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gx/front/gx_parser.h"
#include "gx/front/gx_pipe.h"
#include "gx/front/gx_regs.h"
#include "gx/front/gx_state.h"

namespace {

GxPipeState& P = gx_pipe_state;

GxStep step_nop(CpuState*, u8) { return gx_consume(1); }

GxStep step_cp_load(CpuState*, u8) {
  const u8 reg = gx_ring_peek8(1);
  const u32 value = gx_ring_peek32(2);
  u64 seq;
  if (gx_log_budget_take(gx_parser.cp_log, &seq)) {
    std::printf("[GX CP #%u] reg=0x%02X val=0x%08X\n", static_cast<unsigned>(seq), reg, value);
    std::fflush(stdout);
  }
  gx_regs_cp_load(reg, value);
  return gx_consume(6);
}

GxStep step_xf_load(CpuState*, u8) {
  const u32 n = gx_ring_peek16(1) + 1u;
  const u32 first = gx_ring_peek16(3);
  const u32 length = 5 + 4 * n;
  if (gx_ring_pending() < length) return gx_wait(length);
  u64 seq;
  if (gx_log_budget_take(gx_parser.xf_log, &seq)) {
    std::printf("[GX XF #%u] addr=0x%04X count=%u (len=%u)\n", static_cast<unsigned>(seq), first, n, length);
    std::fflush(stdout);
  }
  for (u32 i = 0; i < n; ++i) gx_regs_xf_store(first + i, gx_ring_peek32(5 + 4 * i));
  gx_regs_xf_mark_written(first, n);
  return gx_consume(length);
}

GxStep step_xf_indexed(CpuState* cpu, u8 opcode) {
  gx_regs_xf_indexed(cpu, (opcode - 0x20u) >> 3, gx_ring_peek16(1), gx_ring_peek16(3));
  return gx_consume(5);
}

// Runs a display list from guest RAM through the parser on a buffer of its
// nesting depth, with the ring pointed at that buffer meanwhile.
void run_display_list(CpuState* cpu, u32 address, u32 size) {
  const u64 offset = address & 0x1FFFFFFu;
  if (offset + size > cpu->ram_size || size < 1 || size > kGxRingMask) return;
  if (gx_parser.display_list_depth >= kGxDisplayListDepth) return;
  if (gx_parser.display_list_depth == 0) gx_parser.display_list_budget = kGxDisplayListBudget;
  if (size > gx_parser.display_list_budget) {
    u64 seq;
    if (gx_log_budget_take(gx_parser.call_budget_log, &seq)) {
      std::printf("[GX Call DL] work budget of %u bytes per top-level call exhausted; further calls ignored\n",
                  kGxDisplayListBudget);
      std::fflush(stdout);
    }
    return;
  }
  u8*& buffer = gx_parser.display_lists[gx_parser.display_list_depth];
  if (!buffer) buffer = static_cast<u8*>(std::malloc(kGxRingSize));
  if (!buffer) return;
  gx_parser.display_list_budget -= size;
  ++gx_parser.display_list_runs;
  ++gx_parser.display_list_depth;
  std::memcpy(buffer, cpu->ram + offset, size);
  u8* const saved_ring = P.ring;
  const u32 saved_read = P.ring_read;
  const u32 saved_write = P.ring_write;
  const u32 saved_needed = P.bytes_needed;
  P.ring = buffer;
  P.ring_read = 0;
  P.ring_write = size;
  P.bytes_needed = 1;
  {
    GxPhase phase(kPhaseGxDecode);
    gx_pipe_parse(cpu);
  }
  --gx_parser.display_list_depth;
  P.ring = saved_ring;
  P.ring_read = saved_read;
  P.ring_write = saved_write;
  P.bytes_needed = saved_needed;
}

GxStep step_call(CpuState* cpu, u8) {
  const u32 address = gx_ring_peek32(1);
  const u32 size = gx_ring_peek32(5);
  u64 seq;
  if (gx_log_budget_take(gx_parser.call_log, &seq)) {
    std::printf("[GX Call DL #%u] addr=0x%08X size=%u bytes\n", static_cast<unsigned>(seq), address, size);
    std::fflush(stdout);
  }
  // The call is consumed before the list runs: the restored read offset
  // lies just past it.
  P.ring_read = (P.ring_read + 9) & kGxRingMask;
  run_display_list(cpu, address, size);
  return gx_consume(0);
}

GxStep step_bp_load(CpuState* cpu, u8) {
  const u8 reg = gx_ring_peek8(1);
  const u32 value = (u32{gx_ring_peek8(2)} << 16) | gx_ring_peek16(3);
  u64 seq;
  if (gx_log_budget_take(gx_parser.bp_log, &seq)) {
    std::printf("[GX BP #%u] reg=0x%02X val=0x%06X\n", static_cast<unsigned>(seq), reg, value);
    std::fflush(stdout);
  }
  gx_regs_bp_load(cpu, reg, value);
  return gx_consume(5);
}

GxStep step_draw(CpuState* cpu, u8 opcode) { return gx_parse_draw(cpu, opcode); }

struct GxCommandKind {
  u8 first, last;  // opcode range
  u32 header;      // bytes needed before the step can read its fields
  GxStep (*step)(CpuState* cpu, u8 opcode);
};

constexpr GxCommandKind kCommands[] = {
    {0x00, 0x00, 1, step_nop},         // no operation
    {0x08, 0x08, 6, step_cp_load},     // u8 register, u32 value
    {0x10, 0x10, 5, step_xf_load},     // u16 n - 1, u16 first address, n words
    {0x20, 0x20, 5, step_xf_indexed},  // u16 index, u16 (n - 1) << 12 | address
    {0x28, 0x28, 5, step_xf_indexed},
    {0x30, 0x30, 5, step_xf_indexed},
    {0x38, 0x38, 5, step_xf_indexed},
    {0x40, 0x40, 9, step_call},        // u32 address, u32 size
    {0x48, 0x48, 1, step_nop},         // vertex cache invalidation
    {0x61, 0x61, 5, step_bp_load},     // u8 register, u24 value
    {0x80, 0xBF, 3, step_draw},        // u16 vertex count, then the vertices
};
constexpr GxCommandKind kUnknownCommand = {0, 0xFF, 1, step_nop};  // skipped a byte at a time
constexpr u8 kNoKind = 0xFF;

// Opcode -> index into kCommands, built once from the ranges above.
constexpr std::array<u8, 256> make_kind_index() {
  std::array<u8, 256> index{};
  index.fill(kNoKind);
  for (u32 k = 0; k < std::size(kCommands); ++k)
    for (u32 op = kCommands[k].first; op <= kCommands[k].last; ++op) index[op] = static_cast<u8>(k);
  return index;
}
constexpr std::array<u8, 256> kKindIndex = make_kind_index();

const GxCommandKind& command_kind(u8 opcode) {
  const u8 k = kKindIndex[opcode];
  return k == kNoKind ? kUnknownCommand : kCommands[k];
}

}  // namespace

void gx_pipe_parse(CpuState* cpu) {
  if (!P.ring) return;
  ++P.parser_calls;
  while (gx_ring_pending() != 0) {
    P.bytes_needed = 1;
    const u8 opcode = gx_ring_peek8(0);
    const GxCommandKind& kind = command_kind(opcode);
    if (gx_ring_pending() < kind.header) {
      P.bytes_needed = kind.header;
      return;
    }
    const GxStep s = kind.step(cpu, opcode);
    if (s.kind == GxStep::kWait) {
      P.bytes_needed = s.length;
      return;
    }
    if (s.kind == GxStep::kStop) return;
    P.ring_read = (P.ring_read + s.length) & kGxRingMask;
  }
  P.bytes_needed = 1;
}
