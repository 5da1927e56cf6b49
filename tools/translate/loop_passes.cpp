// Which loop functions get counted passes, and the RAM tests of a run
// (loop_passes.h). The body is walked once with every register at its value
// at the head of a pass: a value is known when it is (that value of one
// register, or nothing) + a constant + an offset in [0, m], all modulo 2^32.
// A register whose value after the pass is its own value at the head plus a
// constant moves by that constant per pass (0 when the body leaves it
// alone), so an access whose address is known from such a register covers,
// over n passes, one range that a single test decides.
#include "tools/translate/loop_passes.h"

#include <algorithm>
#include <cstdio>
#include <map>

namespace kt {

namespace {

struct Sym {
  bool known = false;
  int base = -1;  // register whose head-of-pass value is added, or -1
  s64 c = 0;      // constant, kept in [-2^31, 2^31)
  u64 m = 0;      // the value lies in base + c + [0, m]
};

constexpr u64 kMaxOffset = 0xFFFFFFFFull;

Sym unknown() { return Sym{}; }
Sym constant(s64 c, u64 m) { return Sym{true, -1, static_cast<s32>(static_cast<u32>(c)), m}; }

Sym add(const Sym& x, const Sym& y) {
  if (!x.known || !y.known || (x.base >= 0 && y.base >= 0) || x.m + y.m > kMaxOffset) return unknown();
  Sym r = constant(x.c + y.c, x.m + y.m);
  r.base = x.base >= 0 ? x.base : y.base;
  return r;
}

u32 rot_mask(u32 mb, u32 me) {
  const u32 a = 0xFFFFFFFFu >> mb;
  const u32 b = me == 31 ? 0xFFFFFFFFu : ~(0xFFFFFFFFu >> (me + 1));
  return mb <= me ? (a & b) : (a | b);
}

struct Access {
  Sym ea;
  u32 bytes;
};

// Plain loads and stores the loop function's fast path covers; bytes, or 0.
u32 access_bytes(Op op, bool* store, bool* update, bool* indexed) {
  *store = *update = *indexed = false;
  switch (op) {
    case Op::lbzu: case Op::lhzu: case Op::lhau: case Op::lwzu: *update = true; [[fallthrough]];
    case Op::lbz: case Op::lhz: case Op::lha: case Op::lwz: break;
    case Op::lbzux: case Op::lhzux: case Op::lhaux: case Op::lwzux: *update = true; [[fallthrough]];
    case Op::lbzx: case Op::lhzx: case Op::lhax: case Op::lwzx: *indexed = true; break;
    case Op::stbu: case Op::sthu: case Op::stwu: *update = true; [[fallthrough]];
    case Op::stb: case Op::sth: case Op::stw: *store = true; break;
    case Op::stbux: case Op::sthux: case Op::stwux: *update = true; [[fallthrough]];
    case Op::stbx: case Op::sthx: case Op::stwx: *store = *indexed = true; break;
    default: return 0;
  }
  switch (op) {
    case Op::lbz: case Op::lbzu: case Op::lbzx: case Op::lbzux:
    case Op::stb: case Op::stbu: case Op::stbx: case Op::stbux:
      return 1;
    case Op::lhz: case Op::lhzu: case Op::lhzx: case Op::lhzux: case Op::lha: case Op::lhau: case Op::lhax:
    case Op::lhaux: case Op::sth: case Op::sthu: case Op::sthx: case Op::sthux:
      return 2;
    default:
      return 4;
  }
}

// Integer instructions whose only register result is rD / rA.
bool writes_rd_only(Op op) {
  switch (op) {
    case Op::mulli: case Op::mullw: case Op::mulhw: case Op::mulhwu: case Op::divw: case Op::divwu:
    case Op::neg: case Op::addc: case Op::adde: case Op::addze: case Op::addme: case Op::subfc:
    case Op::subfe: case Op::subfze: case Op::subfme: case Op::addic: case Op::addic_rc: case Op::subfic:
      return true;
    default:
      return false;
  }
}
bool writes_ra_only(Op op) {
  switch (op) {
    case Op::and_: case Op::andc: case Op::nand: case Op::orc: case Op::xor_: case Op::eqv: case Op::nor:
    case Op::slw: case Op::srw: case Op::sraw: case Op::rlwnm: case Op::extsb: case Op::extsh: case Op::cntlzw:
    case Op::srawi: case Op::rlwimi: case Op::ori: case Op::oris: case Op::xori: case Op::xoris:
      return true;
    default:
      return false;
  }
}

std::string hex(u32 v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08Xu", v);
  return buf;
}

}  // namespace

CountedPasses plan_counted_passes(const Program& p, const LoopInfo& l) {
  CountedPasses out;
  const Insn& be = p.insns[slot_of(l.back_edge)];
  // bdnz alone: decrement CTR, branch while it is not zero, CR ignored.
  const u8 bo = be.bo();
  if (be.op != Op::bc || be.lk || (bo & 4) || !(bo & 16) || (bo & 2) || l.charge == 0) return out;
  Sym v[32];
  for (int r = 0; r < 32; ++r) v[r] = Sym{true, r, 0, 0};
  std::vector<Access> accesses;
  for (u32 a = l.head; a < l.back_edge; a += 4) {
    const Insn& in = p.insns[slot_of(a)];
    const Sym a0 = in.ra == 0 ? constant(0, 0) : v[in.ra];
    bool store = false, update = false, indexed = false;
    if (const u32 bytes = access_bytes(in.op, &store, &update, &indexed)) {
      if (update && in.ra == 0) return out;
      const Sym base = update ? v[in.ra] : a0;
      const Sym ea = indexed ? add(base, v[in.rb]) : add(base, constant(in.simm, 0));
      accesses.push_back({ea, bytes});
      if (!store) {
        if (bytes == 1) v[in.rd] = constant(0, 0xFF);
        else if (bytes == 2 && (in.op == Op::lhz || in.op == Op::lhzu || in.op == Op::lhzx || in.op == Op::lhzux))
          v[in.rd] = constant(0, 0xFFFF);
        else v[in.rd] = unknown();
      }
      if (update) v[in.ra] = ea;
      out.stores = out.stores || store;
      continue;
    }
    switch (in.op) {
      case Op::addi: v[in.rd] = add(a0, constant(in.simm, 0)); break;
      case Op::addis: v[in.rd] = add(a0, constant(static_cast<s32>(static_cast<u32>(in.simm) << 16), 0)); break;
      case Op::add: v[in.rd] = add(v[in.ra], v[in.rb]); break;
      case Op::subf:  // rD = rB - rA: known for a constant rA
        if (v[in.ra].known && v[in.ra].base < 0 && v[in.ra].m == 0)
          v[in.rd] = add(v[in.rb], constant(-v[in.ra].c, 0));
        else
          v[in.rd] = unknown();
        break;
      case Op::or_: v[in.ra] = in.rd == in.rb ? v[in.rd] : unknown(); break;
      case Op::rlwinm: v[in.ra] = constant(0, rot_mask(in.mb(), in.me)); break;
      case Op::andi_rc: v[in.ra] = constant(0, in.uimm); break;
      case Op::andis_rc: v[in.ra] = constant(0, static_cast<u64>(in.uimm) << 16); break;
      case Op::cmp: case Op::cmpl: case Op::cmpi: case Op::cmpli: break;
      default:
        if (writes_rd_only(in.op)) v[in.rd] = unknown();
        else if (writes_ra_only(in.op)) v[in.ra] = unknown();
        else return out;  // anything else keeps the loop function as it is
        break;
    }
  }
  // One test per base register (and one for absolute ranges): the hull of
  // its accesses, moving by the register's step per pass.
  struct Hull {
    s64 lo, hi;  // byte range [lo, hi) around the base value at the head
  };
  std::map<int, Hull> hulls;
  for (const Access& x : accesses) {
    if (!x.ea.known) return out;
    const s64 lo = x.ea.c, hi = x.ea.c + static_cast<s64>(x.ea.m) + x.bytes;
    auto it = hulls.find(x.ea.base);
    if (it == hulls.end()) hulls[x.ea.base] = {lo, hi};
    else it->second = {std::min(it->second.lo, lo), std::max(it->second.hi, hi)};
  }
  for (const auto& [base, h] : hulls) {
    s64 step = 0;
    if (base >= 0) {
      const Sym& f = v[base];
      if (!f.known || f.base != base || f.m != 0) return out;
      step = f.c;
    }
    char buf[160];
    const std::string first = base >= 0 ? "g" + std::to_string(base) + " + " + hex(static_cast<u32>(h.lo)) : hex(static_cast<u32>(h.lo));
    std::snprintf(buf, sizeof buf, "guest_ram_span_l(ram_size, %s, %lld, n, %lluu)", first.c_str(),
                  static_cast<long long>(step), static_cast<unsigned long long>(h.hi - h.lo));
    out.spans.push_back(buf);
  }
  out.ok = true;
  return out;
}

}  // namespace kt
