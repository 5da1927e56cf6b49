#include "tools/translate/program.h"

#include <algorithm>
#include <cstdio>

#include "cpu/link_blocks.h"
#include "shared/bytes.h"
#include "tools/translate/dol_input.h"

namespace kt {

u32 unit_of(u32 addr) {
  if (addr < kInitEnd) return 0;
  return 1 + ((addr - kInitEnd) >> 14);
}

u32 unit_start(u32 unit) { return unit == 0 ? kCodeBase : kInitEnd + (unit - 1) * kChunkBytes; }

u32 unit_end(u32 unit) {
  if (unit == 0) return kInitEnd;
  const u32 e = kInitEnd + unit * kChunkBytes;
  return e > kCodeEnd ? kCodeEnd : e;
}

u32 table_index_of(u32 addr) {
  if (addr < kInitEnd) return (addr - kCodeBase) >> 7;
  const u32 k = (addr - kInitEnd) >> 14;
  const u32 cs = kInitEnd + k * kChunkBytes;
  return 8 + 130 * k + ((addr >> 7) - (cs >> 7));
}

std::vector<Window> layout_windows() {
  std::vector<Window> out;
  out.reserve(kWindowCount);
  for (u32 u = 0; u < kUnits; ++u) {
    const u32 s = unit_start(u), e = unit_end(u);
    for (u32 a = s; a < e;) {
      const u32 next = std::min((a & ~127u) + 128, e);
      out.push_back({a, next, u, table_index_of(a), false});
      a = next;
    }
  }
  return out;
}

bool program_load_dol(const u8* data, u64 size, Program* prog, std::string* error) {
  char reason[512];
  if (!dol_check_translatable(data, size, kTranslatedDolLimits, reason, sizeof reason)) {
    *error = reason;
    return false;
  }
  DolHeader h;
  dol_parse_header(data, size, &h);
  prog->words.assign(kSlots, 0);
  prog->code.assign(kSlots, 0);
  prog->illegal.assign(kSlots, 0);
  prog->insns.assign(kSlots, Insn{});
  prog->entry = h.entry;
  prog->text_words_outside = 0;
  for (int i = 0; i < kDolTextSections; ++i) {
    const DolSection& s = h.sections[i];
    for (u64 o = 0; o < s.size; o += 4) {
      const u64 a = s.address + o;
      if (a < kCodeBase || a >= kCodeEnd) {
        ++prog->text_words_outside;
        continue;
      }
      const u32 slot = slot_of(static_cast<u32>(a));
      prog->words[slot] = load_be32(data + s.file_offset + o);
      prog->code[slot] = 1;
    }
  }
  for (u32 slot = 0; slot < kSlots; ++slot) {
    if (!prog->code[slot]) continue;
    prog->insns[slot] = decode_insn(prog->words[slot], addr_of(slot));
    if (!prog->insns[slot].valid()) {
      prog->code[slot] = 0;
      prog->illegal[slot] = 1;
    }
  }
  return true;
}

u32 insn_units(const Insn& in, bool is_fallback) {
  if (is_fallback) return 0;
  switch (in.op) {
    case Op::mtspr: return 2;  // every inline special register
    case Op::sc: case Op::rfi: return 2;
    case Op::dcbt: case Op::dcbtst: return 2;
    case Op::mulli: return 3;
    case Op::sync: return 3;
    case Op::mfsr: return 3;
    case Op::mtfsf: case Op::mtfsb0: case Op::mtfsb1: return 3;
    case Op::mullw: case Op::mulhw: case Op::mulhwu: return 5;
    case Op::dcbz: return 5;
    case Op::lmw: case Op::stmw: return 11;
    case Op::fdivs: return 17;
    case Op::fdiv: return 31;
    case Op::divw: case Op::divwu: return 40;
    default: return 1;
  }
}

bool touches_fp(const Insn& in) {
  if (in.cls == InsnClass::Float || in.cls == InsnClass::Paired) return true;
  switch (in.op) {
    case Op::lfs: case Op::lfsu: case Op::lfd: case Op::lfdu: case Op::stfs: case Op::stfsu:
    case Op::stfd: case Op::stfdu: case Op::lfsx: case Op::lfsux: case Op::lfdx: case Op::lfdux:
    case Op::stfsx: case Op::stfsux: case Op::stfdx: case Op::stfdux: case Op::stfiwx:
      return true;
    default:
      return false;
  }
}

bool insn_is_call(const Insn& in) { return in.cls == InsnClass::Branch && in.lk; }

namespace {


bool chosen(const LoopInfo& l, LoopPolicy policy) {
  switch (policy) {
    case LoopPolicy::None: return false;
    case LoopPolicy::All: return true;
    case LoopPolicy::Default: return (l.back_edge - l.head) / 4 + 1 >= 6;
  }
  return false;
}

}  // namespace

void program_analyse(Program* p, const TraitsFn& traits, LoopPolicy policy) {
  p->units.assign(kSlots, 0);
  p->fallback.assign(kSlots, 0);
  p->leader.assign(kSlots, 0);
  p->charge.assign(kSlots, 0);
  p->tb_wait.assign(kSlots, 0);
  p->nested_call.assign(kSlots, 0);
  p->loop_at_head.assign(kSlots, -1);
  p->link_sets.assign(kUnits, {});
  p->qualifying_loops.clear();
  p->loops.clear();
  p->policy = policy;
  std::vector<u8> may_leave(kSlots, 0);

  for (u32 s = 0; s < kSlots; ++s) {
    if (!p->code[s]) continue;
    const TemplateTraits t = traits(p->insns[s]);
    p->fallback[s] = t.fallback;
    may_leave[s] = t.may_leave || t.fallback;
    p->units[s] = static_cast<u8>(insn_units(p->insns[s], t.fallback));
  }

  // Leaders.
  for (u32 u = 0; u < kUnits; ++u) p->leader[slot_of(unit_start(u))] = 1;
  for (u32 s = 0; s < kSlots; ++s) {
    if (!p->code[s]) continue;
    const Insn& in = p->insns[s];
    const bool after = in.cls == InsnClass::Branch || in.op == Op::sc || in.op == Op::rfi || p->fallback[s];
    if (after && s + 1 < kSlots) p->leader[s + 1] = 1;
    if (insn_is_direct_branch(in) && in_code_range(in.target)) p->leader[slot_of(in.target)] = 1;
  }
  // A leader that falls on a word without code passes its role to the code
  // that runs next in the same unit.
  for (u32 s = 0; s < kSlots; ++s) {
    if (!p->leader[s] || p->code[s]) continue;
    const u32 end = slot_of(unit_end(unit_of(addr_of(s))));
    u32 t = s + 1;
    while (t < end && !p->code[t]) ++t;
    if (t < end) p->leader[t] = 1;
  }
  // Charges: from each leader up to the next leader or fallback instruction.
  for (u32 s = 0; s < kSlots; ++s) {
    if (!p->leader[s] || !p->code[s] || p->fallback[s]) continue;
    const u32 end = slot_of(unit_end(unit_of(addr_of(s))));
    u32 sum = p->units[s];
    for (u32 t = s + 1; t < end && !p->leader[t] && !p->fallback[t]; ++t) sum += p->units[t];
    p->charge[s] = sum;
  }
  // Link sets.
  for (u32 s = 0; s < kSlots; ++s) {
    if (!p->code[s] || !insn_is_call(p->insns[s])) continue;
    const u32 a = addr_of(s), ret = a + 4;
    const u32 u = unit_of(a);
    if (ret < unit_end(u)) p->link_sets[u].push_back(ret);
  }
  // Calls made as nested host calls.
  for (u32 s = 0; s < kSlots; ++s) {
    if (!p->code[s]) continue;
    const Insn& in = p->insns[s];
    if (!insn_is_direct_branch(in) || !in.lk) continue;
    const u32 a = addr_of(s), t = in.target, ret = a + 4;
    if (!in_code_range(t) || (t & 3u) || unit_of(t) == unit_of(a) || ret >= unit_end(unit_of(a))) continue;
    if (link_block_clear(t) && link_block_clear(ret)) p->nested_call[s] = 1;
  }
  // Time-base waits and loops.
  for (u32 s = 0; s < kSlots; ++s) {
    if (!p->code[s]) continue;
    const Insn& in = p->insns[s];
    if (!insn_is_direct_branch(in) || in.lk) continue;
    const u32 a = addr_of(s), t = in.target;
    if (!in_code_range(t) || (t & 3) || t > a || unit_of(t) != unit_of(a)) continue;
    bool tb = false, ok = in.op == Op::bc;
    for (u32 q = slot_of(t); q <= s; ++q) {
      if (p->code[q] && p->insns[q].op == Op::mftb) tb = true;
      if (q == s) break;
      const Insn& bi = p->insns[q];
      if (!p->code[q] || bi.cls == InsnClass::Branch || bi.op == Op::sc || bi.op == Op::rfi ||
          bi.op == Op::mftb || may_leave[q] || touches_fp(bi))
        ok = false;
    }
    if (tb) {
      p->tb_wait[s] = 1;
      continue;
    }
    if (!ok) continue;
    LoopInfo l{t, a, 0};
    for (u32 q = slot_of(t); q <= s; ++q) l.charge += p->units[q];
    p->qualifying_loops.push_back(l);
  }
  for (const LoopInfo& l : p->qualifying_loops) {
    if (!chosen(l, policy)) continue;
    const u32 h = slot_of(l.head);
    if (p->loop_at_head[h] >= 0) continue;  // one loop function per head
    p->loop_at_head[h] = static_cast<int>(p->loops.size());
    p->loops.push_back(l);
  }

  // A window needs a block function when it holds code or an illegal word
  // (whose case raises the program exception).
  p->windows = layout_windows();
  for (Window& w : p->windows)
    for (u32 a = w.start; a < w.end; a += 4)
      if (p->code[slot_of(a)] || p->illegal[slot_of(a)]) w.has_code = true;
}

}  // namespace kt
