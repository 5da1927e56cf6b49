#include "tools/translate/program.h"

#include <algorithm>
#include <cstdio>

#include "shared/bytes.h"
#include "shared/link_blocks.h"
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
  prog->sections.clear();
  for (int i = 0; i < kDolSections; ++i) {
    const DolSection& s = h.sections[i];
    if (s.size == 0) continue;
    const u64 off = s.file_offset, len = s.size;
    if (len > size || off > size - len) continue;  // dol_check_translatable refused these already
    prog->sections.push_back({s.address, std::vector<u8>(data + off, data + off + len)});
  }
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

bool program_read_word(const Program& p, u32 addr, u32* out) {
  for (const DolBytes& s : p.sections) {
    const u64 off = u64{addr} - s.address, n = s.bytes.size();
    if (addr < s.address || n < 4 || off > n - 4) continue;
    *out = load_be32(s.bytes.data() + off);
    return true;
  }
  return false;
}

namespace {

// The general-purpose register an integer instruction writes, or -1 (the
// few forms a switch's table lookup is built from, and the common others).
int gpr_written(const Insn& in) {
  switch (in.op) {
    case Op::addi: case Op::addis: case Op::addic: case Op::addic_rc: case Op::mulli: case Op::subfic:
    case Op::add: case Op::subf: case Op::subfc: case Op::addc: case Op::adde: case Op::subfe:
    case Op::addze: case Op::subfze: case Op::addme: case Op::subfme: case Op::neg: case Op::mullw:
    case Op::mulhw: case Op::mulhwu: case Op::divw: case Op::divwu: case Op::mfspr: case Op::mftb:
    case Op::mfcr: case Op::mfmsr: case Op::lwz: case Op::lwzu: case Op::lwzx: case Op::lwzux: case Op::lbz:
    case Op::lbzu: case Op::lbzx: case Op::lbzux: case Op::lhz: case Op::lhzu: case Op::lhzx: case Op::lhzux:
    case Op::lha: case Op::lhau: case Op::lhax: case Op::lhaux: case Op::lwbrx: case Op::lhbrx: case Op::lwarx:
      return in.rd;
    case Op::ori: case Op::oris: case Op::xori: case Op::xoris: case Op::andi_rc: case Op::andis_rc:
    case Op::rlwimi: case Op::rlwinm: case Op::rlwnm: case Op::and_: case Op::andc: case Op::or_: case Op::orc:
    case Op::xor_: case Op::nor: case Op::nand: case Op::eqv: case Op::slw: case Op::srw: case Op::sraw:
    case Op::srawi: case Op::cntlzw: case Op::extsb: case Op::extsh:
      return in.ra;
    default:
      return -1;
  }
}

constexpr u32 kScanBack = 48;          // instructions looked at in front of a bctr
constexpr u32 kMaxTableEntries = 1024;

// The nearest slot in front of `from` (same unit, code only) that writes
// GPR reg; a call ends the search (it may write any volatile register).
int def_before(const Program& p, u32 from, u32 lo, int reg) {
  for (u32 q = from; q-- > lo;) {
    if (!p.code[q]) return -1;
    const Insn& in = p.insns[q];
    if (insn_is_call(in) || in.op == Op::sc || in.op == Op::rfi) return -1;
    if (gpr_written(in) == reg) return static_cast<int>(q);
    if (in.op == Op::lmw && reg >= in.rd) return -1;
  }
  return -1;
}

// The constant a register holds at slot q: lis, or lis followed by addi/ori.
bool constant_at(const Program& p, u32 q, u32 lo, int reg, u32* value) {
  const int d = def_before(p, q, lo, reg);
  if (d < 0) return false;
  const Insn& in = p.insns[static_cast<u32>(d)];
  if (in.op == Op::addis && in.ra == 0) {
    *value = in.uimm << 16;
    return true;
  }
  if ((in.op == Op::addi && in.ra != 0) || in.op == Op::ori) {
    const int src = in.op == Op::ori ? in.rd : in.ra;
    const int h = def_before(p, static_cast<u32>(d), lo, src);
    if (h < 0) return false;
    const Insn& hi = p.insns[static_cast<u32>(h)];
    if (hi.op != Op::addis || hi.ra != 0) return false;
    *value = in.op == Op::ori ? (hi.uimm << 16) | in.uimm : (hi.uimm << 16) + static_cast<u32>(in.simm);
    return true;
  }
  return false;
}

// The table behind the bctr at slot s, if its CTR comes from the pattern
//   lis/addi (or ori) base; cmplwi idx,N; bgt; slwi off,idx,2;
//   lwzx v,base,off; [add v,v,base]; mtctr v; bctr
bool recognise_table(const Program& p, u32 s, JumpTable* out) {
  const u32 unit = unit_of(addr_of(s));
  const u32 us = slot_of(unit_start(unit));
  const u32 lo = s - us > kScanBack ? s - kScanBack : us;
  int mt = -1;
  for (u32 q = s; q-- > lo;) {
    if (!p.code[q]) return false;
    const Insn& in = p.insns[q];
    if (in.op == Op::mtspr && in.spr == 9) {
      mt = static_cast<int>(q);
      break;
    }
    if (in.cls == InsnClass::Branch) return false;
  }
  if (mt < 0) return false;
  const u32 m = static_cast<u32>(mt);
  const int v = p.insns[m].rd;
  const int vd = def_before(p, m, lo, v);
  if (vd < 0) return false;
  const Insn& vi = p.insns[static_cast<u32>(vd)];
  int load = -1, base = -1;
  bool relative = false;
  if (vi.op == Op::lwzx) {
    load = vd;
  } else if (vi.op == Op::add && !vi.oe && !vi.rc_bit) {
    for (int k = 0; k < 2 && load < 0; ++k) {
      const int x = k ? vi.rb : vi.ra, y = k ? vi.ra : vi.rb;
      const int xd = def_before(p, static_cast<u32>(vd), lo, x);
      if (xd < 0 || p.insns[static_cast<u32>(xd)].op != Op::lwzx) continue;
      const Insn& li = p.insns[static_cast<u32>(xd)];
      if (li.ra != y && li.rb != y) continue;
      if (def_before(p, static_cast<u32>(vd), lo, y) != def_before(p, static_cast<u32>(xd), lo, y)) continue;
      load = xd;
      base = y;
      relative = true;
    }
  }
  if (load < 0) return false;
  const Insn& li = p.insns[static_cast<u32>(load)];
  const u32 l = static_cast<u32>(load);
  for (int k = 0; k < 2; ++k) {
    const int b = k ? li.rb : li.ra, x = k ? li.ra : li.rb;
    if (b == 0 || (relative && b != base)) continue;
    u32 table = 0;
    if (!constant_at(p, l, lo, b, &table)) continue;
    const int xd = def_before(p, l, lo, x);
    if (xd < 0) continue;
    const Insn& sh = p.insns[static_cast<u32>(xd)];
    if (sh.op != Op::rlwinm || sh.sh() != 2 || sh.mb() != 0 || sh.me != 29) continue;
    const int idx = sh.rd;
    // The bound: cmplwi crN,idx,N in front of the shift, and a branch on
    // crN's greater-than bit between it and the bctr.
    int bound = -1;
    for (u32 q = static_cast<u32>(xd); q-- > lo;) {
      const Insn& c = p.insns[q];
      if (!p.code[q]) break;
      if (gpr_written(c) == idx) break;
      if (c.op != Op::cmpli || c.ra != idx || (c.rd & 1u)) continue;
      const u32 crf = c.crfd();
      for (u32 g = q + 1; g < s; ++g) {
        const Insn& bi = p.insns[g];
        if (bi.op == Op::bc && !bi.lk && (bi.bo() & 0x1Cu) == 0x0Cu && bi.bi() == crf * 4 + 1) bound = static_cast<int>(c.uimm);
      }
      break;
    }
    if (bound < 0 || static_cast<u32>(bound) >= kMaxTableEntries) continue;
    JumpTable jt{addr_of(s), table, relative, {}};
    const u32 n = static_cast<u32>(bound) + 1;
    if (u64{table} + u64{n} * 4 > 0x100000000ull) continue;
    bool ok = true;
    for (u32 i = 0; i < n && ok; ++i) {
      u32 e = 0;
      if (!program_read_word(p, table + 4 * i, &e)) {
        ok = false;
        break;
      }
      const u32 t = (relative ? e + table : e) & ~3u;
      ok = in_code_range(t) && unit_of(t) == unit && p.code[slot_of(t)];
      jt.targets.push_back(t);
    }
    if (!ok) continue;
    *out = std::move(jt);
    return true;
  }
  return false;
}


// Where control may go next from slot s without entering a callee, inside
// the unit's slots [us, ue): the flow behind the return sets (ReturnSet).
void flow_successors(const Program& p, u32 s, u32 us, u32 ue, std::vector<u32>* out) {
  auto add = [&](u32 t) {
    if (t >= us && t < ue) out->push_back(t - us);
  };
  if (!p.code[s]) {
    if (!p.illegal[s]) add(s + 1);  // a word without code runs on into the code after it
    return;
  }
  const Insn& in = p.insns[s];
  if (in.op == Op::rfi) return;
  if (in.cls != InsnClass::Branch) {
    add(s + 1);  // sc and the runtime's instructions come back after themselves too
    return;
  }
  if (in.lk) {  // a call goes on at its return address
    add(s + 1);
    return;
  }
  if (insn_is_direct_branch(in)) {
    if (in_code_range(in.target) && !(in.target & 3u)) add(slot_of(in.target));
  } else if (in.op == Op::bcctr && p.jump_table_at[s] >= 0) {
    for (const u32 t : p.jump_tables[static_cast<size_t>(p.jump_table_at[s])].targets) add(slot_of(t));
  }
  if (in.op != Op::b && (in.bo() & 0x14u) != 0x14u) add(s + 1);  // conditional: the not-taken path
}

// The return sets of one unit. Each slot's set of reachable returns is a
// row of bits; the rows are gathered over the strongly connected parts of
// the unit's flow in one pass (Tarjan's order closes a part after every part
// it reaches), so the work is the unit's flow edges times the words of a row,
// whatever the shape of the code.
void unit_return_sets(Program* p, u32 unit, size_t first) {
  const u32 us = slot_of(unit_start(unit)), ue = slot_of(unit_end(unit)), n = ue - us;
  const size_t nr = p->return_sets.size() - first;
  const size_t words = (nr + 63) / 64;
  std::vector<u32> start(n + 1, 0), edges;
  for (u32 i = 0; i < n; ++i) {
    flow_successors(*p, us + i, us, ue, &edges);
    start[i + 1] = static_cast<u32>(edges.size());
  }
  constexpr u32 kNone = ~0u;
  std::vector<u32> index(n, kNone), low(n, 0), comp(n, kNone), stack;
  std::vector<u64> rows;  // per part, words apiece
  struct Frame {
    u32 v, e;
  };
  std::vector<Frame> frames;
  u32 counter = 0, parts = 0;
  for (u32 root = 0; root < n; ++root) {
    if (index[root] != kNone) continue;
    frames.push_back({root, start[root]});
    index[root] = low[root] = counter++;
    stack.push_back(root);
    while (!frames.empty()) {
      Frame& f = frames.back();
      const u32 v = f.v;
      if (f.e < start[v + 1]) {
        const u32 w = edges[f.e++];
        if (index[w] == kNone) {
          index[w] = low[w] = counter++;
          stack.push_back(w);
          frames.push_back({w, start[w]});
        } else if (comp[w] == kNone) {
          low[v] = std::min(low[v], index[w]);
        }
        continue;
      }
      frames.pop_back();
      if (!frames.empty()) low[frames.back().v] = std::min(low[frames.back().v], low[v]);
      if (low[v] != index[v]) continue;
      // v closes a part: its members are the stack down to v.
      const u32 c = parts++;
      rows.resize(rows.size() + words, 0);
      size_t top = stack.size();
      while (stack[top - 1] != v) --top;
      --top;
      for (size_t k = top; k < stack.size(); ++k) comp[stack[k]] = c;
      u64* row = &rows[c * words];
      for (size_t k = top; k < stack.size(); ++k) {
        const u32 x = stack[k];
        const int ri = p->return_set_at[us + x];
        if (ri >= 0) {
          const size_t b = static_cast<size_t>(ri) - first;
          row[b / 64] |= 1ull << (b % 64);
        }
        for (u32 e = start[x]; e < start[x + 1]; ++e)
          if (comp[edges[e]] != c)
            for (size_t q = 0; q < words; ++q) row[q] |= rows[comp[edges[e]] * words + q];
      }
      stack.resize(top);
    }
  }
  // The members, ascending, into the sets of the returns they reach. A set
  // that would pass kMaxReturnSetMembers is dropped (ReturnSet::capped) and
  // takes no more: each return is visited at most kMaxReturnSetMembers + 1
  // times, so the lists stay linear in the unit whatever the shape of the code.
  std::vector<u64> capped(words, 0);
  auto cap = [&](size_t b) {
    ReturnSet& rs = p->return_sets[first + b];
    rs.capped = true;
    std::vector<u32>().swap(rs.targets);
    capped[b / 64] |= 1ull << (b % 64);
  };
  auto add = [&](size_t b, u32 m) {
    std::vector<u32>& t = p->return_sets[first + b].targets;
    if (t.size() < kMaxReturnSetMembers)
      t.push_back(m);
    else
      cap(b);
  };
  size_t unknown = 0;  // calls whose target is not known come back to every return
  for (const u32 m : p->link_sets[unit]) unknown += !insn_is_direct_branch(p->insns[slot_of(m - 4)]);
  if (unknown > kMaxReturnSetMembers)
    for (size_t b = 0; b < nr; ++b) cap(b);
  for (const u32 m : p->link_sets[unit]) {
    const Insn& call = p->insns[slot_of(m - 4)];
    const u64* row = nullptr;
    if (insn_is_direct_branch(call)) {
      const u32 t = call.target;
      if (!in_code_range(t) || (t & 3u) || slot_of(t) < us || slot_of(t) >= ue) continue;
      row = &rows[comp[slot_of(t) - us] * words];
    }
    for (size_t q = 0; q < words; ++q) {
      u64 bits = (row ? row[q] : ~0ull) & ~capped[q];
      while (bits) {
        const size_t b = q * 64 + static_cast<size_t>(__builtin_ctzll(bits));
        bits &= bits - 1;
        if (b < nr) add(b, m);
      }
    }
  }
}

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
  p->jump_table_at.assign(kSlots, -1);
  p->jump_tables.clear();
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
  // Switches through a table: every entry's target is a leader.
  for (u32 s = 0; s < kSlots; ++s) {
    if (!p->code[s] || p->insns[s].op != Op::bcctr || p->insns[s].lk) continue;
    JumpTable jt;
    if (!recognise_table(*p, s, &jt)) continue;
    for (const u32 t : jt.targets) p->leader[slot_of(t)] = 1;
    p->jump_table_at[s] = static_cast<int>(p->jump_tables.size());
    p->jump_tables.push_back(std::move(jt));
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
  // Return sets: the members each return may go back to in place.
  p->return_sets.clear();
  p->return_set_at.assign(kSlots, -1);
  for (u32 u = 0; u < kUnits; ++u) {
    const size_t first = p->return_sets.size();
    for (u32 s = slot_of(unit_start(u)); s < slot_of(unit_end(u)); ++s)
      if (p->code[s] && p->insns[s].op == Op::bclr) {
        p->return_set_at[s] = static_cast<int>(p->return_sets.size());
        p->return_sets.push_back({addr_of(s), {}});
      }
    if (p->return_sets.size() > first && !p->link_sets[u].empty()) unit_return_sets(p, u, first);
  }
  // Calls made as nested host calls.
  for (u32 s = 0; s < kSlots; ++s) {
    if (!p->code[s]) continue;
    const Insn& in = p->insns[s];
    if (!insn_is_direct_branch(in) || !in.lk) continue;
    const u32 a = addr_of(s), t = in.target, ret = a + 4;
    if (!in_code_range(t) || (t & 3u) || ret >= unit_end(unit_of(a))) continue;
    if (unit_of(t) == unit_of(a))
      p->nested_call[s] = kNestedInChunk;
    else if (link_block_clear(t) && link_block_clear(ret))
      p->nested_call[s] = kNestedAcross;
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

  // Small routines at direct call targets.
  p->routines.clear();
  for (u32 s = 0; s < kSlots; ++s) {
    if (!p->code[s]) continue;
    const Insn& in = p->insns[s];
    if (!insn_is_direct_branch(in) || !in.lk || !in_code_range(in.target) || (in.target & 3u)) continue;
    const u32 t = in.target;
    if (p->routines.count(t)) continue;
    // Its return: the first unconditional blr that no branch before it
    // passes.
    const u32 end = unit_end(unit_of(t));
    u32 reach = t;  // the furthest branch target so far
    for (u32 a = t, n = 0; a < end && n < kMaxRoutineInsns; a += 4, ++n) {
      const u32 q = slot_of(a);
      if (!p->code[q] || p->illegal[q] || p->fallback[q] || p->tb_wait[q] || p->loop_at_head[q] >= 0) break;
      const Insn& li = p->insns[q];
      if (touches_fp(li) || li.op == Op::sc || li.op == Op::rfi || li.op == Op::mtmsr) break;
      if (li.cls != InsnClass::Branch) continue;
      if (li.lk) {
        if (!insn_is_direct_branch(li) || (li.bo() & 0x14) != 0x14) break;
        continue;  // a call: the routine goes on after it
      }
      if (li.op == Op::bclr) {
        if ((li.bo() & 0x14) != 0x14 || a < reach) continue;  // a conditional return, or code after it is reached
        p->routines[t] = a;
        break;
      }
      if (!insn_is_direct_branch(li) || li.target < t || (li.target & 3u) || li.target - t >= kMaxRoutineInsns * 4) break;
      reach = std::max(reach, li.target);
    }
  }

  // A window needs a block function when it holds code or an illegal word
  // (whose case raises the program exception).
  p->windows = layout_windows();
  for (Window& w : p->windows)
    for (u32 a = w.start; a < w.end; a += 4)
      if (p->code[slot_of(a)] || p->illegal[slot_of(a)]) w.has_code = true;
}

}  // namespace kt
