// Generator of random guest programs for differential testing against a
// reference PowerPC CPU.
//
//   korvane_difftest_gen --out DIR --seed S --count N [--classes LIST]
//
// Writes DIR/pNNNN.S (one program, its own text section), DIR/pNNNN.ld (its
// linker script), DIR/pNNNN.lst (the instruction sequence with addresses),
// DIR/end.S (the shared end routine) and DIR/manifest.txt. Program i is
// generated from seed S + i alone, so any program can be regenerated on its
// own; programs are packed one after another from the start of the text
// range, each at its own address, so that a single translation serves them
// all.
//
// Instruction classes (comma separated, "all" for every one):
//   int     integer arithmetic and logic       cmp    compares
//   rot     rotates and shifts                 cr     condition-register logic, mfcr, mtcrf
//   branch  forward b/bc, counted loops, bl/blr, conditional calls
//   spr     mtxer/mfxer, mtctr/mfctr, mtlr/mflr, bctr, bctrl, blrl, bdnz loops
//   mem     loads and stores of every width and form on the scratch area,
//           lwarx/stwcx. and the string loads and stores
//   fp      scalar floating point (needs the FP loads of the mem templates)
//   fprec   record forms (Rc = 1) of the floating-point instructions, mffs.,
//           mtfsb0., mtfsb1. and mtfsf. (of bits other than the summaries,
//           the enables, NI and RN)
//   fpscr   mtfsfi, mcrfs, mtfsb0/1, mtfsf (RN, NI and the enables kept)
//   sys     tw and twi whose condition is false, eieio
//
// Programs with floating point start with a random rounding mode (RN) and NI
// clear; the manifest gives that initial FPSCR, which the harness applies to
// the host before the run, as a frame start does.
//
// A record form copies FPSCR FX and OX into CR1, and those two bits differ
// from the reference (the harness masks them in the FPSCR): the generator
// keeps them out of every CR read (branch conditions, CR logic, mcrf; mfcr
// clears CR1 in its result) until a write defines them again, and names them
// in the manifest. A taken trap would end the reference run with a signal,
// so traps are generated with operands the generator sets itself and only
// with conditions that do not hold.
//
// Values the architecture leaves undefined never flow into later
// instructions: the generator keeps registers holding them out of every
// source operand and names them in the manifest so the harness can mask them.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "shared/bytes.h"
#include "tools/difftest/difftest_layout.h"

using namespace difftest;

namespace {

enum Cls { kInt, kCmp, kRot, kCr, kBranch, kSpr, kMem, kFp, kFpRec, kFpscr, kSys, kClassCount };
const char* const kClassNames[kClassCount] = {"int", "cmp", "rot",   "cr",    "branch", "spr",
                                              "mem", "fp",  "fprec", "fpscr", "sys"};

// CR1's FX and OX bits (CR bits 4 and 7) as a record form leaves them, its
// VX bit (CR bit 6), and the whole of CR1 (which mfcr clears in its result).
constexpr u32 kCr1FxOx = 0x08000000u | 0x01000000u;
constexpr u32 kCr1Vx = 0x02000000u;
constexpr u32 kCr1 = 0x0F000000u;

struct Rng {
  u64 s;
  // The state starts at a mix of the seed, not at the seed itself: splitmix
  // streams of neighbouring start values are the same stream shifted by one
  // step, which would make the programs of consecutive seeds near copies.
  explicit Rng(u64 seed) : s(mix(seed ^ 0x6A09E667F3BCC909ull)) {}
  static u64 mix(u64 z) {
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  u64 next() { return mix(s += 0x9E3779B97F4A7C15ull); }  // splitmix64
  u32 below(u32 n) { return n ? static_cast<u32>(next() % n) : 0; }
  bool chance(u32 pct) { return below(100) < pct; }
  template <class T, size_t N>
  T pick(const T (&a)[N]) { return a[below(N)]; }
};

struct Line {
  std::string text;
  bool label;
};

// Per-path register knowledge: which registers hold values that may not be
// read (architecturally undefined or known to differ from the reference) and
// which FPRs hold exact single-precision values.
struct Knowledge {
  u32 gpr_undef = 0;   // undefined divide results
  u32 fpr_est = 0;     // reciprocal estimates
  u32 fpr_ctiw = 0;    // fctiw/fctiwz results: only stfiwx may read them
  u32 fpr_single = 0;  // FPRs holding exact singles
  u32 fprf_undef = 0;  // FPSCR FPRF bits left undefined (by fctiw/fctiwz)
  u32 fpr_late_sign = 0;   // fnmadd/fnmsub results under a directed rounding mode
  bool fprf_single = false;  // the last FPRF writer may be a single-precision result
  u32 cr_undef = 0;        // CR bits (mask, bit 0 = CR bit 31) that differ from the reference
  void join(const Knowledge& o) {
    gpr_undef |= o.gpr_undef;
    cr_undef |= o.cr_undef;
    fprf_undef |= o.fprf_undef;
    fpr_late_sign |= o.fpr_late_sign;
    fprf_single |= o.fprf_single;
    fpr_est |= o.fpr_est;
    fpr_ctiw |= o.fpr_ctiw;
    fpr_single &= o.fpr_single;
  }
};

struct Ctx {
  int loop_depth = 0;   // nesting of loops around the current item
  bool in_sub = false;  // inside a leaf subroutine
  bool ctr_busy = false;  // a CTR-counted loop is active
  int skip_depth = 0;
};

class Generator {
 public:
  // The rounding mode comes from its own stream, so a seed gives the same
  // instructions whatever mode it starts in.
  Generator(u64 seed, u32 id, u32 addr, const bool* classes)
      : r_(seed), id_(id), addr_(addr), cls_(classes), rn_(Rng(seed ^ 0x524E524E524E524Eull).below(4)) {}

  void generate();
  std::string assembly() const;
  std::string listing() const;
  std::string linker_script() const;
  u32 size_bytes() const { return words_ * 4; }
  u32 undef_gpr() const { return final_.gpr_undef; }
  u32 est_fpr() const { return final_.fpr_est; }
  u32 ctiw_fpr() const { return final_.fpr_ctiw; }
  bool has_estimate() const { return has_estimate_; }
  bool has_divide() const { return has_divide_; }
  bool has_multiply_add() const { return has_multiply_add_; }
  u32 fprf_undef() const { return final_.fprf_undef; }
  u32 late_sign_fpr() const { return final_.fpr_late_sign; }
  u32 undef_cr() const { return final_.cr_undef; }
  bool single_fprf() const { return final_.fprf_single; }
  u32 initial_fpscr() const { return rn_; }

 private:
  Rng r_;
  u32 id_, addr_;
  const bool* cls_;
  std::vector<Line> lines_;
  u32 words_ = 0;
  u32 label_count_ = 0;
  u32 sub_count_ = 0;
  Knowledge k_, final_;
  bool has_estimate_ = false;
  bool has_divide_ = false;  // fdiv or fdivs appears
  bool has_multiply_add_ = false;  // a multiply-add (any of the eight forms) appears
  u32 rn_;  // rounding mode the program starts with (floating-point programs)
  u32 ever_undef_ = 0;  // subroutines may run at any point: they avoid all of these
  u32 ever_cr_undef_ = 0;
  u64 pool_[32] = {};
  u8 scratch_[kScratchSize] = {};

  std::string new_label() { return "L" + std::to_string(label_count_++); }
  void ins(const std::string& s) {
    lines_.push_back({s, false});
    ++words_;
  }
  void label(const std::string& s) { lines_.push_back({s, true}); }
  template <class... A>
  void insf(const char* fmt, A... a) {
    char buf[160];
    std::snprintf(buf, sizeof buf, fmt, a...);
    ins(buf);
  }

  bool on(Cls c) const { return cls_[c]; }

  // Operand choice.
  u32 src_gpr() {
    for (;;) {
      const u32 g = r_.below(32);
      if (!(k_.gpr_undef & (1u << g))) return g;
    }
  }
  // r1 is the scratch base, r29/r30 the loop counters: never destinations.
  u32 dst_gpr() {
    for (;;) {
      const u32 g = r_.below(32);
      if (g != 1 && g != 29 && g != 30) return g;
    }
  }
  // A register usable as rA of addi and of the update forms (r0 reads as 0 there).
  u32 dst_gpr_base() {
    for (;;) {
      const u32 g = dst_gpr();
      if (g != 0) return g;
    }
  }
  void wrote_gpr(u32 g) { k_.gpr_undef &= ~(1u << g); }
  u32 src_fpr(bool need_single) {
    for (int tries = 0; tries < 200; ++tries) {
      const u32 f = r_.below(32);
      const u32 m = 1u << f;
      if ((k_.fpr_est | k_.fpr_ctiw | k_.fpr_late_sign) & m) continue;
      if (need_single && !(k_.fpr_single & m)) continue;
      return f;
    }
    return 32;  // none suitable
  }
  u32 any_fpr() { return r_.below(32); }
  // A CR bit that may be read (a branch condition, a CR logic source).
  u32 src_crbit() {
    for (;;) {
      const u32 b = r_.below(32);
      if (!(k_.cr_undef & (0x80000000u >> b))) return b;
    }
  }
  void wrote_crbit(u32 b) { k_.cr_undef &= ~(0x80000000u >> b); }
  void wrote_crfield(u32 f) { k_.cr_undef &= ~(0xF0000000u >> (4 * f)); }
  // After a multiply-add VX may differ as well (an infinity times zero
  // with a quiet NaN addend: qemu records VXIMZ, the runtime does not).
  void wrote_cr1_from_fpscr() {
    const u32 m = kCr1FxOx | (has_multiply_add_ ? kCr1Vx : 0u);
    k_.cr_undef |= m;
    ever_cr_undef_ |= m;
  }
  // An FPSCR write of field 3 (C among its bits) or 4 (FPCC) defines those
  // FPRF bits again. FPCC written while C is kept: after a single-precision
  // result below 2^-126 C differs (we class the single as a denormal, qemu
  // the double as normal), which the harness masks only while the whole
  // class reads as a denormal one, so C counts as undefined from here on.
  void wrote_fprf_fields(bool c_field, bool fpcc_field) {
    if (c_field) k_.fprf_undef &= ~0x10000u;
    if (fpcc_field) k_.fprf_undef &= ~0xF000u;
    if (fpcc_field && !c_field && k_.fprf_single) k_.fprf_undef |= 0x10000u;
  }
  void wrote_fpr(u32 f, bool single) {
    const u32 m = 1u << f;
    k_.fpr_est &= ~m;
    k_.fpr_ctiw &= ~m;
    k_.fpr_late_sign &= ~m;
    if (single) k_.fpr_single |= m;
    else k_.fpr_single &= ~m;
  }

  s32 simm() {
    static const s32 special[] = {0, 1, -1, 2, -2, 0x7FFF, -0x8000, 31, 32, 24, -24, 0x100, 0x4000};
    if (r_.chance(40)) return r_.pick(special);
    return static_cast<s32>(r_.below(0x10000)) - 0x8000;
  }
  u32 uimm() {
    static const u32 special[] = {0, 1, 0xFFFF, 0x8000, 0x7FFF, 0xFF, 0xFF00, 31};
    if (r_.chance(40)) return r_.pick(special);
    return r_.below(0x10000);
  }
  u32 value32() {
    static const u32 special[] = {0,  1,  0xFFFFFFFFu, 0x80000000u, 0x7FFFFFFFu, 0xFFFFu, 0x8000u, 0xFFFF8000u,
                                  31, 32, 33,          40,          63,          64,      2,       0xFFFFFFF9u};
    if (r_.chance(35)) return r_.pick(special);
    if (r_.chance(30)) return r_.below(256);
    return static_cast<u32>(r_.next());
  }
  void load_const(u32 g, u32 v) {
    const s32 sv = static_cast<s32>(v);
    if (sv >= -0x8000 && sv <= 0x7FFF) {
      insf("li %u,%d", g, sv);
    } else {
      insf("lis %u,0x%X", g, v >> 16);
      if (v & 0xFFFF) insf("ori %u,%u,0x%X", g, g, v & 0xFFFF);
    }
    wrote_gpr(g);
  }
  const char* dot() { return r_.chance(30) ? "." : ""; }

  // Instruction classes.
  void gen_int(const Ctx& c);
  void gen_cmp();
  void gen_rot();
  void gen_cr(const Ctx& c);
  void gen_spr(const Ctx& c);
  void gen_mem(const Ctx& c);
  void gen_fp();
  void gen_fp_mem();
  void gen_mcrfs();
  void gen_reserve();
  void gen_string();
  void gen_sys();

  // Structure.
  void gen_items(Ctx c, int count);
  void gen_item(Ctx c);
  void gen_skip(Ctx c);
  void gen_loop(Ctx c);
  void gen_call(const Ctx& c);
  void gen_sub(u32 index);
  void prologue();
  void init_fp_pool();
};

// ----------------------------------------------------------------------------

void Generator::gen_int(const Ctx& c) {
  const bool top = c.loop_depth == 0 && !c.in_sub;
  static const char* const xo3[] = {"add", "addc", "adde", "subf", "subfc", "subfe", "mullw", "mulhw", "mulhwu",
                                    "and", "andc", "nand", "or",   "orc",   "xor",   "eqv",   "nor"};
  static const char* const xo2[] = {"addze", "addme", "subfze", "subfme", "neg", "extsb", "extsh", "cntlzw"};
  const u32 choice = r_.below(100);
  if (choice < 40) {
    const u32 a = src_gpr(), b = src_gpr(), d = dst_gpr();
    insf("%s%s %u,%u,%u", r_.pick(xo3), dot(), d, a, b);
    wrote_gpr(d);
  } else if (choice < 55) {
    const char* op = r_.pick(xo2);
    const u32 a = src_gpr(), d = dst_gpr();
    insf("%s%s %u,%u", op, dot(), d, a);
    wrote_gpr(d);
  } else if (choice < 80) {
    static const char* const dimm[] = {"addi", "addis", "addic", "addic.", "subfic", "mulli"};
    const char* op = r_.pick(dimm);
    const u32 a = src_gpr(), d = dst_gpr();
    insf("%s %u,%u,%d", op, d, a, simm());
    wrote_gpr(d);
  } else if (choice < 90) {
    static const char* const limm[] = {"ori", "oris", "xori", "xoris", "andi.", "andis."};
    const u32 s = src_gpr(), a = dst_gpr();
    insf("%s %u,%u,0x%X", r_.pick(limm), a, s, uimm());
    wrote_gpr(a);
  } else {
    // Divides. In straight-line code the operands may be set up so that the
    // result is undefined (divisor 0, or 0x80000000 / -1); such a result is
    // never read again and is masked in the comparison.
    const bool unsign = r_.chance(40);
    const u32 d = dst_gpr();
    u32 a = src_gpr(), b = src_gpr();
    bool undefined_possible = true;
    if (top && r_.chance(50)) {
      // Set both operands explicitly so the generator knows the case.
      a = dst_gpr();
      do b = dst_gpr(); while (b == a);
      static const u32 divisors[] = {0, 0xFFFFFFFFu, 1, 2, 3, 7, 0xFFFFFFFDu, 0x10000u, 0x80000000u};
      static const u32 dividends[] = {0x80000000u, 7, 0xFFFFFFF9u, 0, 0x7FFFFFFFu, 100, 0xFFFFFFFFu};
      const u32 dv = r_.chance(50) ? r_.pick(dividends) : value32();
      const u32 dz = r_.pick(divisors);
      load_const(a, dv);
      load_const(b, dz);
      undefined_possible = dz == 0 || (!unsign && dz == 0xFFFFFFFFu && dv == 0x80000000u);
      if (undefined_possible) {
        insf("%s %u,%u,%u", unsign ? "divwu" : "divw", d, a, b);
        wrote_gpr(d);
        k_.gpr_undef |= 1u << d;
        ever_undef_ |= 1u << d;
        return;
      }
    } else {
      // Operands unknown: force a defined divisor (odd, so never 0, and with
      // bit 1 set, so never -1).
      const u32 t = dst_gpr();
      insf("ori %u,%u,3", t, src_gpr());
      wrote_gpr(t);
      insf("rlwinm %u,%u,0,1,31", t, t);  // positive and odd: never 0 or -1
      b = t;
      a = src_gpr();
    }
    insf("%s%s %u,%u,%u", unsign ? "divwu" : "divw", dot(), d, a, b);
    wrote_gpr(d);
  }
}

void Generator::gen_cmp() {
  const u32 f = r_.below(8), a = src_gpr();
  wrote_crfield(f);
  switch (r_.below(4)) {
    case 0: insf("cmpw %u,%u,%u", f, a, src_gpr()); break;
    case 1: insf("cmplw %u,%u,%u", f, a, src_gpr()); break;
    case 2: insf("cmpwi %u,%u,%d", f, a, simm()); break;
    default: insf("cmplwi %u,%u,%u", f, a, uimm()); break;
  }
}

void Generator::gen_rot() {
  const u32 s = src_gpr();
  const u32 form = r_.below(7);
  u32 a = dst_gpr();
  // rlwimi reads its destination as well.
  while (form == 1 && (k_.gpr_undef & (1u << a))) a = dst_gpr();
  switch (form) {
    case 0: insf("rlwinm%s %u,%u,%u,%u,%u", dot(), a, s, r_.below(32), r_.below(32), r_.below(32)); break;
    case 1: insf("rlwimi%s %u,%u,%u,%u,%u", dot(), a, s, r_.below(32), r_.below(32), r_.below(32)); break;
    case 2: insf("rlwnm%s %u,%u,%u,%u,%u", dot(), a, s, src_gpr(), r_.below(32), r_.below(32)); break;
    case 3: insf("slw%s %u,%u,%u", dot(), a, s, src_gpr()); break;
    case 4: insf("srw%s %u,%u,%u", dot(), a, s, src_gpr()); break;
    case 5: insf("sraw%s %u,%u,%u", dot(), a, s, src_gpr()); break;
    default: insf("srawi%s %u,%u,%u", dot(), a, s, r_.below(32)); break;
  }
  wrote_gpr(a);
}

void Generator::gen_cr(const Ctx& c) {
  static const char* const ops[] = {"crand", "crandc", "creqv", "crnand", "crnor", "cror", "crorc", "crxor"};
  u32 choice = r_.below(5);
  // An mfcr while mcrfs copies that differ are in CR gives an undefined
  // register, which only straight-line code of the main body may leave: a
  // subroutine runs at points the main body knows nothing of, and a loop's
  // next pass reads registers its body writes later. mtcrf instead.
  if (choice == 3 && (k_.cr_undef & ~kCr1) && !(c.loop_depth == 0 && !c.in_sub)) choice = 4;
  switch (choice) {
    case 0:
    case 1: {
      const char* op = r_.pick(ops);
      const u32 d = r_.below(32), a = src_crbit(), b = src_crbit();
      insf("%s %u,%u,%u", op, d, a, b);
      wrote_crbit(d);
      break;
    }
    case 2: {
      const u32 d = r_.below(8);
      u32 f;
      do f = r_.below(8); while (k_.cr_undef & (0xF0000000u >> (4 * f)));
      insf("mcrf %u,%u", d, f);
      wrote_crfield(d);
      break;
    }
    case 3: {
      const u32 d = dst_gpr();
      insf("mfcr %u", d);
      if (k_.cr_undef) insf("rlwinm %u,%u,0,8,3", d, d);  // CR1 cleared
      wrote_gpr(d);
      if (k_.cr_undef & ~kCr1) {
        // Undefined bits of an mcrfs copy elsewhere: the result is masked
        // and never read, as an undefined divide result.
        k_.gpr_undef |= 1u << d;
        ever_undef_ |= 1u << d;
      }
      break;
    }
    default: {
      const u32 mask = r_.chance(20) ? 0xFFu : r_.below(256);
      insf("mtcrf 0x%X,%u", mask, src_gpr());
      for (u32 f = 0; f < 8; ++f)
        if (mask & (0x80u >> f)) wrote_crfield(f);
      break;
    }
  }
}

void Generator::gen_spr(const Ctx& c) {
  const u32 choice = r_.below(6);
  if (choice == 0) {
    // Only the implemented XER bits (SO, OV, CA and the byte count).
    const u32 t = dst_gpr();
    load_const(t, (static_cast<u32>(r_.next()) & 0xE000007Fu));
    insf("mtxer %u", t);
  } else if (choice == 1) {
    const u32 d = dst_gpr();
    static const char* const mf[] = {"mfxer", "mfctr", "mflr"};
    insf("%s %u", r_.pick(mf), d);
    wrote_gpr(d);
  } else if (choice <= 3 && !c.ctr_busy) {
    insf("mtctr %u", src_gpr());
  } else if (!c.in_sub) {
    insf("mtlr %u", src_gpr());
  } else {
    const u32 d = dst_gpr();
    insf("mfxer %u", d);
    wrote_gpr(d);
  }
}

// Scratch offsets relative to r1, naturally aligned for the width.
static s32 scratch_off(Rng& r, u32 width, u32 span = 0) {
  const u32 room = kScratchSize - span;
  return static_cast<s32>(r.below(room / width) * width) - static_cast<s32>(kBaseRegValue - kDataBase);
}

void Generator::gen_mem(const Ctx& c) {
  const bool top = c.loop_depth == 0 && !c.in_sub;
  struct Op {
    const char* name;
    u32 width;
    bool store;
  };
  static const Op ops[] = {{"lbz", 1, false}, {"lhz", 2, false}, {"lha", 2, false}, {"lwz", 4, false},
                           {"stb", 1, true},  {"sth", 2, true},  {"stw", 4, true}};
  if (r_.chance(8)) return gen_reserve();
  if (top && r_.chance(6)) return gen_string();
  const u32 form = r_.below(top ? 11 : 10);
  if (form == 10) {
    // lmw / stmw (only in straight-line code: lmw may load the loop counters).
    const u32 first = 2 + r_.below(30);
    const u32 span = (32 - first) * 4;
    const s32 off = scratch_off(r_, 4, span);
    if (r_.chance(50)) {
      insf("lmw %u,%d(1)", first, off);
      for (u32 g = first; g < 32; ++g) wrote_gpr(g);
    } else {
      for (u32 g = first; g < 32; ++g)
        if (k_.gpr_undef & (1u << g)) return gen_mem(c);
      insf("stmw %u,%d(1)", first, off);
    }
    return;
  }
  if (form == 9) {
    // Byte-reversed, indexed only.
    static const Op br[] = {{"lhbrx", 2, false}, {"lwbrx", 4, false}, {"sthbrx", 2, true}, {"stwbrx", 4, true}};
    const Op op = r_.pick(br);
    const u32 x = dst_gpr();
    load_const(x, static_cast<u32>(scratch_off(r_, op.width)));
    const u32 v = op.store ? src_gpr() : dst_gpr();
    insf("%s %u,1,%u", op.name, v, x);
    if (!op.store) wrote_gpr(v);
    return;
  }
  const Op op = r_.pick(ops);
  const s32 off = scratch_off(r_, op.width);
  u32 v = op.store ? src_gpr() : dst_gpr();
  const u32 kind = form % 4;  // 0 d-form, 1 update, 2 indexed, 3 indexed update
  if (kind == 0) {
    insf("%s %u,%d(1)", op.name, v, off);
  } else if (kind == 1) {
    u32 b;
    do b = dst_gpr(); while (b == 0 || (!op.store && b == v));
    const s32 d = static_cast<s32>(r_.below(9) * op.width) - static_cast<s32>(4 * op.width);
    insf("addi %u,1,%d", b, off - d);
    wrote_gpr(b);
    if (op.store) v = src_gpr();
    insf("%su %u,%d(%u)", op.name, v, d, b);
  } else if (kind == 2) {
    const u32 x = dst_gpr();
    if (r_.chance(30) && x != 0) {
      // rA = 0 form: the index register holds the whole address.
      load_const(x, kBaseRegValue + static_cast<u32>(off));
      if (op.store) v = src_gpr();
      insf("%sx %u,0,%u", op.name, v, x);
    } else {
      load_const(x, static_cast<u32>(off));
      if (op.store) v = src_gpr();
      if (r_.chance(50)) insf("%sx %u,1,%u", op.name, v, x);
      else insf("%sx %u,%u,1", op.name, v, x);
    }
  } else {
    u32 b, x;
    do b = dst_gpr(); while (b == 0 || (!op.store && b == v));
    do x = dst_gpr(); while (x == b);
    const s32 d = static_cast<s32>(r_.below(9) * op.width) - static_cast<s32>(4 * op.width);
    insf("addi %u,1,%d", b, off - d);
    wrote_gpr(b);
    load_const(x, static_cast<u32>(d));
    if (op.store) v = src_gpr();
    insf("%sux %u,%u,%u", op.name, v, b, x);
  }
  if (!op.store) wrote_gpr(v);
}

// lwarx / stwcx. on a scratch word: the pair on one word with at most an
// addi between (the store succeeds on both sides), or stwcx. alone, which
// fails on both (every pair ends with its stwcx., so no reservation is held
// between items). No store stands inside a pair: qemu's stwcx. compares the
// reserved word's value, the runtime breaks the reservation on any store to
// its granule (tests/translate checks that).
void Generator::gen_reserve() {
  u32 x;
  do x = dst_gpr(); while (x == 0);
  load_const(x, static_cast<u32>(scratch_off(r_, 4)));
  if (r_.chance(70)) {
    u32 d;
    do d = dst_gpr(); while (d == x);
    insf("lwarx %u,1,%u", d, x);
    wrote_gpr(d);
    if (r_.chance(50)) insf("addi %u,%u,%d", d, d, simm());
    u32 v = d;
    if (r_.chance(30)) {
      v = src_gpr();
    }
    insf("stwcx. %u,1,%u", v, x);
  } else {
    insf("stwcx. %u,1,%u", src_gpr(), x);
  }
  wrote_crfield(0);
}

// lswi, lswx, stswi, stswx on the scratch area (straight-line code only:
// loads may write the loop counters). The registers stop before r1 (a wrap
// from r31 goes on to r0 only) and never include the base or index register
// (qemu refuses those invalid forms); lswx and stswx take the count from
// XER[25:31], set with mfxer/rlwinm/ori/mtxer.
void Generator::gen_string() {
  const bool load = r_.chance(50), indexed = r_.chance(50);
  const u32 first = 2 + r_.below(30);
  const u32 room = (32 - first + 1) * 4;  // up to r31, then r0
  u32 n = 1 + r_.below(indexed ? room : (room < 32 ? room : 32));
  const u32 regs = (n + 3) / 4;
  u32 range = 0;
  for (u32 k = 0; k < regs; ++k) range |= 1u << ((first + k) & 31u);
  if (!load && (range & k_.gpr_undef)) return;
  const s32 off = static_cast<s32>(r_.below(kScratchSize - n)) - static_cast<s32>(kBaseRegValue - kDataBase);
  u32 base;
  int tries = 0;
  do base = dst_gpr_base(); while ((range & (1u << base)) && ++tries < 100);
  if (range & (1u << base)) return;
  const char* const op = load ? (indexed ? "lswx" : "lswi") : (indexed ? "stswx" : "stswi");
  if (indexed) {
    const u32 t = dst_gpr();
    insf("mfxer %u", t);
    insf("rlwinm %u,%u,0,0,24", t, t);
    insf("ori %u,%u,%u", t, t, n);
    insf("mtxer %u", t);
    wrote_gpr(t);
    load_const(base, static_cast<u32>(off));
    insf("%s %u,1,%u", op, first, base);
  } else {
    insf("addi %u,1,%d", base, off);
    wrote_gpr(base);
    insf("%s %u,%u,%u", op, first, base, n);
  }
  if (load)
    for (u32 g = 0; g < 32; ++g)
      if (range & (1u << g)) wrote_gpr(g);
}

void Generator::gen_fp_mem() {
  struct Op {
    const char* name;
    u32 width;
    bool store;
  };
  static const Op ops[] = {{"lfs", 4, false}, {"lfd", 8, false}, {"stfs", 4, true}, {"stfd", 8, true}};
  if (r_.chance(12)) {
    // stfiwx stores the low word; the only reader of fctiw results.
    // A register that holds an estimate on some path into here (after a
    // join it can be in both sets) is never stored.
    const u32 ctiw = k_.fpr_ctiw & ~k_.fpr_est;
    u32 f = 32;
    if (ctiw && r_.chance(70)) {
      for (u32 i = 0; i < 32 && f == 32; ++i) {
        const u32 j = (i + r_.below(32)) % 32;
        if (ctiw & (1u << j)) f = j;
      }
    }
    if (f == 32) f = src_fpr(false);
    if (f == 32) return;
    const u32 x = dst_gpr();
    load_const(x, static_cast<u32>(scratch_off(r_, 4)));
    insf("stfiwx %u,1,%u", f, x);
    return;
  }
  const Op op = r_.pick(ops);
  u32 f;
  if (op.store) {
    // stfs of a value outside single range is not defined bit for bit.
    f = src_fpr(op.width == 4);
    if (f == 32) return;
  } else {
    f = any_fpr();
  }
  const s32 off = scratch_off(r_, op.width);
  switch (r_.below(4)) {
    case 0: insf("%s %u,%d(1)", op.name, f, off); break;
    case 1: {
      u32 b;
      do b = dst_gpr(); while (b == 0);
      const s32 d = static_cast<s32>(r_.below(9) * op.width) - static_cast<s32>(4 * op.width);
      insf("addi %u,1,%d", b, off - d);
      wrote_gpr(b);
      insf("%su %u,%d(%u)", op.name, f, d, b);
      break;
    }
    case 2: {
      const u32 x = dst_gpr();
      load_const(x, static_cast<u32>(off));
      insf("%sx %u,1,%u", op.name, f, x);
      break;
    }
    default: {
      u32 b, x;
      do b = dst_gpr(); while (b == 0);
      do x = dst_gpr(); while (x == b);
      const s32 d = static_cast<s32>(r_.below(9) * op.width) - static_cast<s32>(4 * op.width);
      insf("addi %u,1,%d", b, off - d);
      wrote_gpr(b);
      load_const(x, static_cast<u32>(d));
      insf("%sux %u,%u,%u", op.name, f, b, x);
      break;
    }
  }
  if (!op.store) wrote_fpr(f, op.width == 4);
}

void Generator::gen_fp() {
  if (on(kMem) && r_.chance(20)) return gen_fp_mem();
  const u32 choice = r_.below(100);
  // After an estimate the two sides differ in FX (see the harness masks);
  // record forms would copy that into CR1.
  const char* rc = (on(kFpRec) && !has_estimate_ && r_.chance(15)) ? "." : "";
  if (*rc) wrote_cr1_from_fpscr();
  if (choice < 35) {
    // Arithmetic: single forms need exact-single operands.
    static const char* const ab[] = {"fadd", "fsub", "fdiv"};
    const bool single = r_.chance(50);
    const u32 kind = r_.below(3);
    const u32 a = src_fpr(single), b = src_fpr(single), cc = src_fpr(single);
    if (a == 32 || b == 32 || cc == 32) return;
    const u32 d = any_fpr();
    const char* s = single ? "s" : "";
    k_.fprf_undef = 0;  // arithmetic sets FPRF
    k_.fprf_single = single;
    bool late_sign = false;
    if (kind == 0) {
      const char* op = r_.pick(ab);
      insf("%s%s%s %u,%u,%u", op, s, rc, d, a, b);
      if (op[1] == 'd') has_divide_ = true;
    } else if (kind == 1) {
      insf("fmul%s%s %u,%u,%u", s, rc, d, a, cc);
    } else {
      static const char* const fma[] = {"fmadd", "fmsub", "fnmadd", "fnmsub"};
      const char* op = r_.pick(fma);
      insf("%s%s%s %u,%u,%u,%u", op, s, rc, d, a, cc, b);
      has_multiply_add_ = true;
      if (*rc) wrote_cr1_from_fpscr();  // its own VX copy may differ already
      // Rounded upward or downward, the reference negates before it rounds:
      // such a result and its class are not compared, and never read again.
      late_sign = op[1] == 'n' && rn_ >= 2;
    }
    wrote_fpr(d, single);
    if (late_sign) {
      k_.fpr_late_sign |= 1u << d;
      k_.fprf_undef = 0x1F000u;
    }
  } else if (choice < 50) {
    static const char* const mv[] = {"fmr", "fneg", "fabs", "fnabs"};
    const u32 b = src_fpr(false);
    if (b == 32) return;
    const bool single = (k_.fpr_single >> b) & 1;
    const u32 d = any_fpr();
    insf("%s%s %u,%u", r_.pick(mv), rc, d, b);
    wrote_fpr(d, single);
  } else if (choice < 58) {
    const u32 b = src_fpr(false);
    if (b == 32) return;
    const u32 d = any_fpr();
    insf("frsp%s %u,%u", rc, d, b);
    k_.fprf_undef = 0;
    k_.fprf_single = true;
    wrote_fpr(d, true);
  } else if (choice < 66) {
    const u32 b = src_fpr(false);
    if (b == 32) return;
    const u32 d = any_fpr();
    insf("%s%s %u,%u", r_.chance(50) ? "fctiwz" : "fctiw", rc, d, b);
    k_.fprf_undef = 0x1F000u;  // the architecture leaves FPRF undefined here
    k_.fprf_single = false;
    wrote_fpr(d, false);
    k_.fpr_ctiw |= 1u << d;
  } else if (choice < 76) {
    const u32 a = src_fpr(false), b = src_fpr(false);
    if (a == 32 || b == 32) return;
    const u32 f = r_.below(8);
    insf("%s %u,%u,%u", r_.chance(50) ? "fcmpu" : "fcmpo", f, a, b);
    wrote_crfield(f);
    // Sets FPCC and keeps C; qemu sets C as well when the compare is
    // unordered, so C counts as undefined until the next arithmetic.
    k_.fprf_undef = (k_.fprf_undef & ~0xF000u) | 0x10000u;
  } else if (choice < 83) {
    const u32 a = src_fpr(false), b = src_fpr(false), cc = src_fpr(false);
    if (a == 32 || b == 32 || cc == 32) return;
    const bool single = ((k_.fpr_single >> b) & 1) && ((k_.fpr_single >> cc) & 1);
    const u32 d = any_fpr();
    insf("fsel%s %u,%u,%u,%u", rc, d, a, cc, b);
    wrote_fpr(d, single);
  } else if (choice < 88) {
    // Estimates: the reference does not reproduce the table-driven results.
    const bool res = r_.chance(50);
    const u32 b = src_fpr(res);
    if (b == 32) return;
    const u32 d = any_fpr();
    // No record form: CR1 would copy FX, which the two sides set differently.
    insf("%s %u,%u", res ? "fres" : "frsqrte", d, b);
    k_.fprf_undef = 0;
    k_.fprf_single = false;  // FPRF of an estimate is masked on its own
    wrote_fpr(d, res);
    k_.fpr_est |= 1u << d;
    has_estimate_ = true;
  } else if (on(kFpRec) && !on(kFpscr)) {
    // The FPSCR moves that leave the enables, NI and RN alone, in record
    // form. mffs copies FX, OX and the other bits the harness masks in the
    // FPSCR, so its result is masked as an estimate's is, and never read.
    wrote_cr1_from_fpscr();
    const u32 form = r_.below(10);
    if (form < 3) {
      const u32 d = any_fpr();
      insf("mffs. %u", d);
      wrote_fpr(d, false);
      k_.fpr_est |= 1u << d;
    } else if (form < 5) {
      // Fields 1-4 only: field 0 holds FX and the summaries, 6 and 7 the
      // enables, NI and RN, and field 5 the reserved bit 20, which the
      // runtime keeps as written and qemu clears.
      const u32 b = src_fpr(false);
      if (b == 32) return;
      const u32 fm = (1u + r_.below(15)) << 3;
      insf("mtfsf. 0x%X,%u", fm, b);
      // The FPRF bits it writes are defined again: C in field 3, FPCC in 4.
      wrote_fprf_fields(fm & 0x10u, fm & 0x08u);
    } else {
      static const u32 bits[] = {0, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 21, 22, 23};
      insf("%s. %u", r_.chance(50) ? "mtfsb0" : "mtfsb1", r_.pick(bits));
    }
  } else if (on(kFpscr)) {
    // FPSCR moves. FEX and VX are summaries and cannot be set directly; the
    // enable bits, NI and RN are left to the prologue's rounding mode (an RN
    // change made mid-program reaches the host only at the next frame
    // start, qemu applies it at once): mtfsfi writes field 7 with the
    // program's own RN, field 6 and mtfsf fields 5-7 not at all (field 5
    // holds the reserved bit 20, which the runtime keeps as written and qemu
    // clears; mtfsfi of field 5 leaves it clear).
    switch (r_.below(5)) {
      case 0:
      case 1: {
        static const u32 bits[] = {0, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 21, 22, 23};
        insf("%s%s %u", r_.chance(50) ? "mtfsb0" : "mtfsb1", rc, r_.pick(bits));
        break;
      }
      case 2: {
        static const u32 fields[] = {0, 1, 2, 3, 4, 5, 7};
        const u32 field = r_.pick(fields);
        u32 imm = r_.below(16);
        if (field == 5) imm &= 7u;
        if (field == 7) imm = rn_;
        insf("mtfsfi%s %u,%u", rc, field, imm);
        wrote_fprf_fields(field == 3, field == 4);
        break;
      }
      case 3: gen_mcrfs(); break;
      default: {
        const u32 b = src_fpr(false);
        if (b == 32) return;
        const u32 fm = r_.below(32) << 3;
        insf("mtfsf%s 0x%X,%u", rc, fm, b);
        wrote_fprf_fields(fm & 0x10u, fm & 0x08u);
        break;
      }
    }
  }
}

// mcrfs of any field into any CR field. The copied bits that differ from
// the reference (those the harness masks in the FPSCR, see
// tests/diff/diff_test.cpp) are kept out of later reads as CR1's FX and OX
// are.
void Generator::gen_mcrfs() {
  const u32 d = r_.below(8), s = r_.below(8);
  insf("mcrfs %u,%u", d, s);
  wrote_crfield(d);
  u32 undef = 0;  // within the copied field: 8 is its first bit
  switch (s) {
    case 0: undef = 0x9u | (has_multiply_add_ ? 0x2u : 0u); break;  // FX, OX; VX after a multiply-add
    case 1: undef = 0xAu | (has_divide_ ? 0x4u : 0u); break;        // UX, XX; ZX after a divide
    case 2: undef = has_multiply_add_ ? 0x1u : 0u; break;            // VXIMZ after a multiply-add
    case 3:                                                   // FR, FI; C when undefined
      undef = 0x6u | (((k_.fprf_undef & 0x10000u) || has_estimate_ || k_.fprf_single) ? 0x1u : 0u);
      break;
    case 4: undef = ((k_.fprf_undef & 0xF000u) || has_estimate_) ? 0xFu : 0u; break;  // FPCC
    default: break;
  }
  const u32 m = undef << (28 - 4 * d);
  k_.cr_undef |= m;
  ever_cr_undef_ |= m;
}

// Whether tw/twi with TO bit `bit` traps for the operands a and b.
bool trap_holds(u32 bit, u32 a, u32 b) {
  switch (bit) {
    case 16: return static_cast<s32>(a) < static_cast<s32>(b);
    case 8: return static_cast<s32>(a) > static_cast<s32>(b);
    case 4: return a == b;
    case 2: return a < b;
    default: return a > b;
  }
}

// A random TO with every condition that holds for a and b removed.
u32 false_trap_conditions(u32 to, u32 a, u32 b) {
  for (u32 bit = 1; bit <= 16; bit <<= 1)
    if (trap_holds(bit, a, b)) to &= ~bit;
  return to;
}

void Generator::gen_sys() {
  const u32 choice = r_.below(3);
  if (choice == 0) {
    ins("eieio");
    return;
  }
  const u32 a = dst_gpr();
  const u32 va = value32();
  load_const(a, va);
  if (choice == 1) {
    const s32 imm = simm();
    insf("twi %u,%u,%d", false_trap_conditions(r_.below(32), va, static_cast<u32>(imm)), a, imm);
    return;
  }
  u32 b = a, vb = va;  // now and then one register on both sides
  if (r_.chance(80)) {
    do b = dst_gpr(); while (b == a);
    vb = r_.chance(30) ? va : value32();
    load_const(b, vb);
  }
  insf("tw %u,%u,%u", false_trap_conditions(r_.below(32), va, vb), a, b);
}

// ----------------------------------------------------------------------------

void Generator::gen_item(Ctx c) {
  const bool top = c.loop_depth == 0 && !c.in_sub;
  struct W {
    Cls cls;
    u32 weight;
  };
  const W weights[] = {{kInt, 30}, {kCmp, 8}, {kRot, 14}, {kCr, 6},  {kBranch, 10},
                       {kSpr, 5},  {kMem, 16}, {kFp, 28}, {kSys, 3}};
  u32 total = 0;
  for (const W& w : weights)
    if (on(w.cls) && !(w.cls == kFp && !top)) total += w.weight;
  if (total == 0) return;
  u32 x = r_.below(total);
  Cls pick = kInt;
  for (const W& w : weights) {
    if (!on(w.cls) || (w.cls == kFp && !top)) continue;
    if (x < w.weight) {
      pick = w.cls;
      break;
    }
    x -= w.weight;
  }
  switch (pick) {
    case kInt: gen_int(c); break;
    case kCmp: gen_cmp(); break;
    case kRot: gen_rot(); break;
    case kCr: gen_cr(c); break;
    case kSpr: gen_spr(c); break;
    case kMem: gen_mem(c); break;
    case kFp: gen_fp(); break;
    case kSys: gen_sys(); break;
    case kBranch: {
      const u32 b = r_.below(100);
      if (b < 45 && c.skip_depth < 3) gen_skip(c);
      else if (b < 75 && c.loop_depth < 2 && !c.in_sub) gen_loop(c);
      else if (!c.in_sub && sub_count_ > 0) gen_call(c);
      else gen_cmp();
      break;
    }
    default: break;
  }
}

void Generator::gen_items(Ctx c, int count) {
  for (int i = 0; i < count; ++i) gen_item(c);
}

// A forward branch over a few items: b, bc with any condition (CTR-counting
// forms when the count register is free), bcctr through a computed address,
// or in a subroutine a conditional return.
void Generator::gen_skip(Ctx c) {
  const std::string over = new_label();
  const u32 bi = src_crbit();
  u32 bo;
  const u32 form = r_.below(100);
  if (c.in_sub && form < 20) {
    static const u32 ret_bo[] = {4, 12, 5, 13};
    insf("bclr %u,%u", r_.pick(ret_bo), bi);
  } else if (on(kSpr) && !c.ctr_busy && form < 35) {
    const u32 t = dst_gpr_base();
    insf("lis %u,%s@ha", t, over.c_str());
    insf("addi %u,%u,%s@l", t, t, over.c_str());
    wrote_gpr(t);
    insf("mtctr %u", t);
    static const u32 ctr_bo[] = {20, 12, 4};
    insf("bcctr %u,%u", r_.pick(ctr_bo), bi);
  } else if (form < 50) {
    insf("b %s", over.c_str());
  } else {
    static const u32 plain[] = {4, 12, 20, 5, 13};
    static const u32 counting[] = {0, 2, 8, 10, 16, 18, 17, 19};
    bo = (!c.ctr_busy && r_.chance(30)) ? r_.pick(counting) : r_.pick(plain);
    insf("bc %u,%u,%s", bo, bi, over.c_str());
  }
  const Knowledge before = k_;
  ++c.skip_depth;
  gen_items(c, 1 + static_cast<int>(r_.below(5)));
  k_.join(before);
  label(over);
}

void Generator::gen_loop(Ctx c) {
  const std::string head = new_label();
  const bool use_ctr = on(kSpr) && !c.ctr_busy && r_.chance(40);
  const u32 passes = r_.chance(20) ? 100 + r_.below(200) : 1 + r_.below(c.loop_depth ? 8 : 40);
  const u32 body = c.loop_depth ? 1 + r_.below(5) : 2 + r_.below(passes > 100 ? 6 : 12);
  const u32 counter = c.loop_depth == 0 ? 29 : 30;
  if (use_ctr) {
    const u32 t = dst_gpr();
    load_const(t, passes);
    insf("mtctr %u", t);
    c.ctr_busy = true;
  } else {
    insf("li %u,%u", counter, passes);
  }
  label(head);
  ++c.loop_depth;
  gen_items(c, static_cast<int>(body));
  if (use_ctr) {
    if (r_.chance(25)) insf("bc %u,%u,%s", r_.chance(50) ? 8u : 0u, src_crbit(), head.c_str());
    else insf("bdnz %s", head.c_str());
  } else if (r_.chance(50)) {
    insf("addic. %u,%u,-1", counter, counter);
    insf("bne 0,%s", head.c_str());
  } else {
    const u32 f = r_.below(8);
    insf("addi %u,%u,-1", counter, counter);
    insf("cmplwi %u,%u,0", f, counter);
    insf("bc 12,%u,%s", 4 * f + 1, head.c_str());
  }
}

void Generator::gen_call(const Ctx& c) {
  const u32 s = r_.below(sub_count_);
  char target[32];
  std::snprintf(target, sizeof target, "S%u", s);
  const u32 form = r_.below(100);
  if (on(kSpr) && form < 20 && !c.ctr_busy) {
    const u32 t = dst_gpr_base();
    insf("lis %u,%s@ha", t, target);
    insf("addi %u,%u,%s@l", t, t, target);
    wrote_gpr(t);
    insf("mtctr %u", t);
    insf("bctrl");
  } else if (on(kSpr) && form < 40) {
    const u32 t = dst_gpr_base();
    insf("lis %u,%s@ha", t, target);
    insf("addi %u,%u,%s@l", t, t, target);
    wrote_gpr(t);
    insf("mtlr %u", t);
    insf("blrl");
  } else if (form < 60) {
    // Conditional call; bcl sets LR whether or not it branches.
    static const u32 bo[] = {4, 12};
    insf("bcl %u,%u,%s", r_.pick(bo), src_crbit(), target);
  } else {
    insf("bl %s", target);
  }
  // A subroutine writes registers on some paths only; what it may leave
  // undefined is nothing (subroutines produce no undefined values).
}

void Generator::gen_sub(u32 index) {
  char name[32];
  std::snprintf(name, sizeof name, "S%u", index);
  label(name);
  Ctx c;
  c.in_sub = true;
  c.ctr_busy = true;  // may be called from a CTR-counted loop
  c.loop_depth = 1;   // no straight-line-only instructions
  gen_items(c, 2 + static_cast<int>(r_.below(8)));
  insf("blr");
}

void Generator::init_fp_pool() {
  for (u32 i = 0; i < 32; ++i) {
    u64 bits;
    bool single;
    if (r_.chance(60)) {
      static const u32 special[] = {0x00000000u, 0x80000000u, 0x3F800000u, 0xBF800000u, 0x3F000000u,
                                    0x7F800000u, 0xFF800000u, 0x7FC00000u, 0x00800000u, 0x7F7FFFFFu,
                                    0x40490FDBu, 0x3DCCCCCDu, 0x00000001u, 0x4B000000u, 0xCB7FFFFFu};
      u32 fb;
      if (r_.chance(30)) fb = r_.pick(special);
      else fb = (static_cast<u32>(r_.next()) & 0x807FFFFFu) | ((100 + r_.below(56)) << 23);
      bits = f64_bits(static_cast<f64>(bits_f32(fb)));
      single = true;
    } else {
      static const u64 special[] = {0x3FF0000000000000ull, 0x8000000000000000ull, 0x7FF0000000000000ull,
                                    0x7FF8000000000000ull, 0x0010000000000000ull, 0x7FEFFFFFFFFFFFFFull,
                                    0x3FB999999999999Aull, 0xC1E0000000000000ull, 0x41DFFFFFFFC00000ull,
                                    0x000FFFFFFFFFFFFFull, 0x4330000000000000ull, 0x3FF8000000000000ull};
      if (r_.chance(30)) bits = r_.pick(special);
      else bits = (r_.next() & 0x800FFFFFFFFFFFFFull) | (static_cast<u64>(900 + r_.below(250)) << 52);
      const f64 v = bits_f64(bits);
      single = (v == v) ? static_cast<f64>(static_cast<f32>(v)) == v && f64_bits(v) == bits
                        : (bits & 0x1FFFFFFFull) == 0;
    }
    pool_[i] = bits;
    if (single) k_.fpr_single |= 1u << i;
  }
}

void Generator::prologue() {
  insf("lis 1,0x%X", kBaseRegValue >> 16);
  insf("ori 1,1,0x%X", kBaseRegValue & 0xFFFF);
  if (on(kFp)) {
    // Rounding mode (RN, the initial FPSCR of the manifest) and the
    // thirty-two registers from the pool. The reference starts with FPSCR 0.
    if (rn_ & 2) insf("mtfsb1 30");
    if (rn_ & 1) insf("mtfsb1 31");
    for (u32 f = 0; f < 32; ++f) insf("lfd %u,%u(1)", f, kPoolOffset - (kBaseRegValue - kDataBase) + 8 * f);
  }
  if (on(kCr)) {
    load_const(3, static_cast<u32>(r_.next()));
    insf("mtcrf 0xFF,3");
  }
  if (on(kSpr)) {
    load_const(3, static_cast<u32>(r_.next()) & 0xE000007Fu);
    insf("mtxer 3");
    load_const(3, value32());
    insf("mtctr 3");
    load_const(3, static_cast<u32>(r_.next()));
    insf("mtlr 3");
  } else if (on(kInt) && r_.chance(50)) {
    // Carry set without mtxer: -1 + 1 carries out.
    insf("li 3,-1");
    insf("addic 3,3,1");
  }
  for (u32 g = 0; g < 32; ++g)
    if (g != 1) load_const(g, value32());
}

void Generator::generate() {
  for (u8& b : scratch_) b = static_cast<u8>(r_.next());
  if (on(kFp))
    init_fp_pool();
  else
    rn_ = 0;
  label("_start");
  prologue();
  sub_count_ = on(kBranch) ? r_.below(4) : 0;
  Ctx c;
  gen_items(c, 30 + static_cast<int>(r_.below(70)));
  ins("b korvane_diff_end");
  final_ = k_;
  for (u32 s = 0; s < sub_count_; ++s) {
    // A subroutine may be called from any point of the main body, so it
    // reads none of the registers that ever held an undefined value there.
    k_.gpr_undef = ever_undef_;
    k_.cr_undef = ever_cr_undef_;
    gen_sub(s);
  }
}

std::string Generator::assembly() const {
  std::string out;
  char buf[200];
  std::snprintf(buf, sizeof buf, "# program %u at 0x%08X\n  .section .text.prog,\"ax\",@progbits\n  .globl _start\n", id_,
                addr_);
  out += buf;
  for (const Line& l : lines_) out += l.label ? l.text + ":\n" : "  " + l.text + "\n";
  out += "  .section .data,\"aw\",@progbits\n";
  for (u32 i = 0; i < kScratchSize; ++i) {
    std::snprintf(buf, sizeof buf, "%s0x%02X", (i % 16 == 0) ? "\n  .byte " : ",", scratch_[i]);
    out += buf;
  }
  std::snprintf(buf, sizeof buf, "\n  .space %u\n", kPoolOffset - kScratchSize);
  out += buf;
  for (u32 i = 0; i < 32; ++i) {
    std::snprintf(buf, sizeof buf, "  .long 0x%08X,0x%08X\n", static_cast<u32>(pool_[i] >> 32),
                  static_cast<u32>(pool_[i]));
    out += buf;
  }
  return out;
}

std::string Generator::listing() const {
  std::string out;
  char buf[220];
  u32 a = addr_;
  for (const Line& l : lines_) {
    if (l.label) {
      out += l.text + ":\n";
    } else {
      std::snprintf(buf, sizeof buf, "  %08X  %s\n", a, l.text.c_str());
      out += buf;
      a += 4;
    }
  }
  return out;
}

std::string Generator::linker_script() const {
  char buf[600];
  std::snprintf(buf, sizeof buf,
                "ENTRY(_start)\n"
                "PHDRS { text PT_LOAD; end PT_LOAD; data PT_LOAD; }\n"
                "SECTIONS {\n"
                "  .text.prog 0x%08X : { *(.text.prog) } :text\n"
                "  .text.end 0x%08X : { *(.text.end) } :end\n"
                "  .data 0x%08X : { *(.data) } :data\n"
                "  /DISCARD/ : { *(.comment) *(.note*) *(.gnu.attributes) *(.bss) }\n"
                "}\n",
                addr_, kEndAddress, kDataBase);
  return buf;
}

std::string end_routine() {
  std::string s = "# Shared end: dump every register behind the scratch area, write scratch and dump, exit.\n";
  s += "  .section .text.end,\"ax\",@progbits\n  .globl korvane_diff_end\nkorvane_diff_end:\n";
  char buf[512];
  const u32 dump = kDumpOffset - (kBaseRegValue - kDataBase);  // relative to r1
  std::snprintf(buf, sizeof buf, "  stw 0,%u(1)\n  stw 1,%u(1)\n  stmw 2,%u(1)\n", dump + DumpLayout::gpr,
                dump + DumpLayout::gpr + 4, dump + DumpLayout::gpr + 8);
  s += buf;
  for (u32 f = 0; f < 32; ++f) {
    std::snprintf(buf, sizeof buf, "  stfd %u,%u(1)\n", f, dump + DumpLayout::fpr + 8 * f);
    s += buf;
  }
  std::snprintf(buf, sizeof buf,
                "  mfcr 3\n  stw 3,%u(1)\n  mfxer 3\n  stw 3,%u(1)\n  mfctr 3\n  stw 3,%u(1)\n  mflr 3\n  stw 3,%u(1)\n"
                "  mffs 0\n  stfd 0,%u(1)\n",
                dump + DumpLayout::cr, dump + DumpLayout::xer, dump + DumpLayout::ctr, dump + DumpLayout::lr,
                dump + DumpLayout::fpscr_dw);
  s += buf;
  std::snprintf(buf, sizeof buf, "  li 0,4\n  li 3,1\n  addi 4,1,-%u\n  li 5,%u\n  sc\n  li 0,1\n  li 3,0\n  sc\n",
                kBaseRegValue - kDataBase, kOutputSize);
  s += buf;
  return s;
}

bool write_file(const std::string& path, const std::string& text) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) {
    std::fprintf(stderr, "difftest_gen: cannot write %s\n", path.c_str());
    return false;
  }
  const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
  std::string out_dir;
  u64 seed = 1;
  u32 count = 100;
  bool classes[kClassCount];
  for (bool& c : classes) c = true;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string k = argv[i], v = argv[i + 1];
    if (k == "--out") out_dir = v;
    else if (k == "--seed") seed = std::strtoull(v.c_str(), nullptr, 0);
    else if (k == "--count") count = static_cast<u32>(std::strtoul(v.c_str(), nullptr, 0));
    else if (k == "--classes") {
      if (v != "all") {
        for (bool& c : classes) c = false;
        size_t p = 0;
        while (p <= v.size()) {
          const size_t q = v.find(',', p);
          const std::string name = v.substr(p, q == std::string::npos ? std::string::npos : q - p);
          bool found = false;
          for (int c = 0; c < kClassCount; ++c)
            if (name == kClassNames[c]) classes[c] = found = true;
          if (!found && !name.empty()) {
            std::fprintf(stderr, "difftest_gen: unknown class '%s'\n", name.c_str());
            return 2;
          }
          if (q == std::string::npos) break;
          p = q + 1;
        }
      }
    } else {
      std::fprintf(stderr, "difftest_gen: unknown option %s\n", k.c_str());
      return 2;
    }
  }
  if (out_dir.empty() || count == 0) {
    std::fprintf(stderr, "usage: korvane_difftest_gen --out DIR --seed S --count N [--classes LIST]\n");
    return 2;
  }
  if (!write_file(out_dir + "/end.S", end_routine())) return 1;
  std::string manifest =
      "# index address seed undefined_gprs estimate_fprs fctiw_fprs has_estimate undefined_fpscr initial_fpscr "
      "late_sign_fprs single_fprf has_divide undefined_cr has_multiply_add\n";
  u32 addr = kProgramBase;
  for (u32 i = 0; i < count; ++i) {
    Generator g(seed + i, i, addr, classes);
    g.generate();
    if (static_cast<u64>(addr) + g.size_bytes() > kProgramLimit) {
      std::fprintf(stderr, "difftest_gen: %u programs do not fit the text range; use fewer per batch\n", count);
      return 1;
    }
    char name[32];
    std::snprintf(name, sizeof name, "/p%04u", i);
    if (!write_file(out_dir + name + ".S", g.assembly()) || !write_file(out_dir + name + ".lst", g.listing()) ||
        !write_file(out_dir + name + ".ld", g.linker_script()))
      return 1;
    char line[200];
    std::snprintf(line, sizeof line,
                  "%u 0x%08X %" PRIu64 " 0x%08X 0x%08X 0x%08X %d 0x%08X 0x%08X 0x%08X %d %d 0x%08X %d\n", i, addr,
                  seed + i, g.undef_gpr(), g.est_fpr(), g.ctiw_fpr(), g.has_estimate() ? 1 : 0, g.fprf_undef(),
                  g.initial_fpscr(), g.late_sign_fpr(), g.single_fprf() ? 1 : 0, g.has_divide() ? 1 : 0,
                  g.undef_cr(), g.has_multiply_add() ? 1 : 0);
    manifest += line;
    addr += g.size_bytes();
  }
  return write_file(out_dir + "/manifest.txt", manifest) ? 0 : 1;
}
