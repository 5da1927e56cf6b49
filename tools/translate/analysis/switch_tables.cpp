// Switches the compiler lays out as a table of addresses: the pattern in
// front of a bctr, and the table's entries read from the DOL.
#include "tools/translate/analysis/passes.h"

namespace kt {

namespace {

constexpr u32 kScanBack = 48;          // instructions looked at in front of a bctr
constexpr u32 kMaxTableEntries = 1024;

// The nearest slot in front of `from` (same unit, code only) that writes
// GPR reg; a call ends the search (it may write any volatile register).
int def_before(const Program& p, u32 from, u32 lo, int reg) {
  for (u32 q = from; q-- > lo;) {
    if (!p.code[q]) return -1;
    const Insn& in = p.insns[q];
    if (insn_is_call(in) || in.op == Op::sc || in.op == Op::rfi) return -1;
    if (insn_gprs_written(in) >> reg & 1u) return static_cast<int>(q);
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
}  // namespace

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
      if (insn_gprs_written(c) >> idx & 1u) break;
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


}  // namespace kt
