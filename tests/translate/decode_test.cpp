// The decoder against an independent one: assemble many instruction words
// with GNU as (-mgekko), disassemble them with objdump (-M gekko,raw) and
// compare every mnemonic and operand with what decode_insn makes of the word.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tools/translate/isa/decode.h"

namespace {

// Operand kinds of the assembly forms below:
//  r gpr, a gpr 1..31, f fpr, c cr field, b cr bit, s simm16, u uimm16,
//  h 0..31, d disp(gpr), D disp(gpr 1..31), q psq disp(gpr), w 0/1, i 0..7,
//  o branch BO, t relative branch target, T absolute target, p spr,
//  U rD,d(rA) of an update load, X rD,rA,rB of an indexed update load,
//  M lmw operands, W lswi operands, Y lswx operands,
//  m 0..255 mask, n 0..15, S segment register, B 24-bit branch displacement
struct Form {
  // Must be the raw spelling, including a trailing dot for record forms, because the disassembly
  // is requested raw and compared as text.
  const char* mnemonic;
  // One letter per operand, except that U, X, Y, M and W each print several. Two letters are
  // missing from the key above: O is a BO value from kBoCtr, and Q is a psq displacement with a
  // base register of 1..31.
  const char* ops;
};

// Each row is assembled kPerForm times, and the final count in the test is derived from the size
// of this table, so a new row needs no other change unless it uses a new operand letter.
const Form kForms[] = {
    {"add", "rrr"}, {"add.", "rrr"}, {"addo", "rrr"}, {"addo.", "rrr"}, {"addc", "rrr"}, {"addc.", "rrr"},
    {"addco", "rrr"}, {"adde", "rrr"}, {"adde.", "rrr"}, {"addeo", "rrr"}, {"addi", "rrs"}, {"addic", "rrs"},
    {"addic.", "rrs"}, {"addis", "rrs"}, {"addme", "rr"}, {"addme.", "rr"}, {"addmeo", "rr"}, {"addze", "rr"},
    {"addze.", "rr"}, {"addzeo.", "rr"}, {"and", "rrr"}, {"and.", "rrr"}, {"andc", "rrr"}, {"andc.", "rrr"},
    {"andi.", "rru"}, {"andis.", "rru"}, {"cmp", "cwrr"}, {"cmpi", "cwrs"}, {"cmpl", "cwrr"}, {"cmpli", "cwru"},
    {"cntlzw", "rr"}, {"cntlzw.", "rr"}, {"crand", "bbb"}, {"crandc", "bbb"}, {"creqv", "bbb"}, {"crnand", "bbb"},
    {"crnor", "bbb"}, {"cror", "bbb"}, {"crorc", "bbb"}, {"crxor", "bbb"}, {"divw", "rrr"}, {"divw.", "rrr"},
    {"divwo", "rrr"}, {"divwu", "rrr"}, {"divwu.", "rrr"}, {"divwuo.", "rrr"}, {"eqv", "rrr"}, {"eqv.", "rrr"},
    {"extsb", "rr"}, {"extsb.", "rr"}, {"extsh", "rr"}, {"extsh.", "rr"}, {"mcrf", "cc"}, {"mcrxr", "c"},
    {"mfcr", "r"}, {"mtcrf", "mr"}, {"mulhw", "rrr"}, {"mulhw.", "rrr"}, {"mulhwu", "rrr"}, {"mulhwu.", "rrr"},
    {"mulli", "rrs"}, {"mullw", "rrr"}, {"mullw.", "rrr"}, {"mullwo", "rrr"}, {"nand", "rrr"}, {"nand.", "rrr"},
    {"neg", "rr"}, {"neg.", "rr"}, {"nego", "rr"}, {"nor", "rrr"}, {"nor.", "rrr"}, {"or", "rrr"}, {"or.", "rrr"},
    {"orc", "rrr"}, {"orc.", "rrr"}, {"ori", "rru"}, {"oris", "rru"}, {"rlwimi", "rrhhh"}, {"rlwimi.", "rrhhh"},
    {"rlwinm", "rrhhh"}, {"rlwinm.", "rrhhh"}, {"rlwnm", "rrrhh"}, {"rlwnm.", "rrrhh"}, {"slw", "rrr"},
    {"slw.", "rrr"}, {"sraw", "rrr"}, {"sraw.", "rrr"}, {"srawi", "rrh"}, {"srawi.", "rrh"}, {"srw", "rrr"},
    {"srw.", "rrr"}, {"subf", "rrr"}, {"subf.", "rrr"}, {"subfo", "rrr"}, {"subfc", "rrr"}, {"subfc.", "rrr"},
    {"subfe", "rrr"}, {"subfe.", "rrr"}, {"subfeo", "rrr"}, {"subfic", "rrs"}, {"subfme", "rr"}, {"subfme.", "rr"},
    {"subfze", "rr"}, {"subfze.", "rr"}, {"xor", "rrr"}, {"xor.", "rrr"}, {"xori", "rru"}, {"xoris", "rru"},
    // branches
    {"b", "t"}, {"bl", "t"}, {"ba", "T"}, {"bla", "T"}, {"bc", "obt"}, {"bcl", "obt"}, {"bca", "obT"},
    {"bcla", "obT"}, {"bclr", "ob"}, {"bclrl", "ob"}, {"bcctr", "Ob"}, {"bcctrl", "Ob"},
    // loads and stores
    {"lbz", "rd"}, {"lbzu", "U"}, {"lbzx", "rrr"}, {"lbzux", "X"}, {"lha", "rd"}, {"lhau", "U"},
    {"lhax", "rrr"}, {"lhaux", "X"}, {"lhz", "rd"}, {"lhzu", "U"}, {"lhzx", "rrr"}, {"lhzux", "X"},
    {"lwz", "rd"}, {"lwzu", "U"}, {"lwzx", "rrr"}, {"lwzux", "X"}, {"lhbrx", "rrr"}, {"lwbrx", "rrr"},
    {"lwarx", "rrr"}, {"lmw", "M"}, {"stb", "rd"}, {"stbu", "rD"}, {"stbx", "rrr"}, {"stbux", "rar"},
    {"sth", "rd"}, {"sthu", "rD"}, {"sthx", "rrr"}, {"sthux", "rar"}, {"stw", "rd"}, {"stwu", "rD"},
    {"stwx", "rrr"}, {"stwux", "rar"}, {"sthbrx", "rrr"}, {"stwbrx", "rrr"}, {"stwcx.", "rrr"}, {"stmw", "rd"},
    {"lswi", "W"}, {"lswx", "Y"}, {"stswi", "rrn"}, {"stswx", "rrr"}, {"eciwx", "rrr"}, {"ecowx", "rrr"},
    {"lfs", "fd"}, {"lfsu", "fD"}, {"lfsx", "frr"}, {"lfsux", "far"}, {"lfd", "fd"}, {"lfdu", "fD"},
    {"lfdx", "frr"}, {"lfdux", "far"}, {"stfs", "fd"}, {"stfsu", "fD"}, {"stfsx", "frr"}, {"stfsux", "far"},
    {"stfd", "fd"}, {"stfdu", "fD"}, {"stfdx", "frr"}, {"stfdux", "far"}, {"stfiwx", "frr"},
    // floating point
    {"fadd", "fff"}, {"fadd.", "fff"}, {"fadds", "fff"}, {"fsub", "fff"}, {"fsubs.", "fff"}, {"fmul", "fff"},
    {"fmuls", "fff"}, {"fdiv", "fff"}, {"fdivs", "fff"}, {"fmadd", "ffff"}, {"fmadds", "ffff"},
    {"fmsub", "ffff"}, {"fmsubs", "ffff"}, {"fnmadd", "ffff"}, {"fnmadds", "ffff"}, {"fnmsub", "ffff"},
    {"fnmsub.", "ffff"}, {"fnmsubs", "ffff"}, {"fsel", "ffff"}, {"fres", "ff"}, {"frsqrte", "ff"},
    {"frsp", "ff"}, {"fctiw", "ff"}, {"fctiwz", "ff"}, {"fctiwz.", "ff"}, {"fneg", "ff"}, {"fmr", "ff"},
    {"fmr.", "ff"}, {"fnabs", "ff"}, {"fabs", "ff"}, {"fcmpu", "cff"}, {"fcmpo", "cff"}, {"mffs", "f"},
    {"mffs.", "f"}, {"mtfsf", "mf"}, {"mtfsfi", "cn"}, {"mtfsb0", "b"}, {"mtfsb1", "b"}, {"mcrfs", "cc"},
    // paired singles
    {"psq_l", "fqwi"}, {"psq_lu", "fQwi"}, {"psq_st", "fqwi"}, {"psq_stu", "fQwi"}, {"psq_lx", "frrwi"},
    {"psq_stx", "frrwi"}, {"psq_lux", "farwi"}, {"psq_stux", "farwi"}, {"ps_cmpu0", "cff"},
    {"ps_cmpo0", "cff"}, {"ps_cmpu1", "cff"}, {"ps_cmpo1", "cff"}, {"ps_neg", "ff"}, {"ps_mr", "ff"},
    {"ps_nabs", "ff"}, {"ps_abs", "ff"}, {"ps_merge00", "fff"}, {"ps_merge01", "fff"}, {"ps_merge10", "fff"},
    {"ps_merge11", "fff"}, {"ps_div", "fff"}, {"ps_sub", "fff"}, {"ps_add", "fff"}, {"ps_add.", "fff"},
    {"ps_sel", "ffff"}, {"ps_res", "ff"}, {"ps_mul", "fff"}, {"ps_rsqrte", "ff"}, {"ps_msub", "ffff"},
    {"ps_madd", "ffff"}, {"ps_nmsub", "ffff"}, {"ps_nmadd", "ffff"}, {"ps_sum0", "ffff"}, {"ps_sum1", "ffff"},
    {"ps_muls0", "fff"}, {"ps_muls1", "fff"}, {"ps_madds0", "ffff"}, {"ps_madds1", "ffff"},
    {"dcbz_l", "rr"},
    // system
    {"sc", ""}, {"rfi", ""}, {"isync", ""}, {"sync", ""}, {"eieio", ""}, {"tlbsync", ""}, {"mfmsr", "r"},
    {"mtmsr", "r"}, {"mfspr", "rp"}, {"mtspr", "pr"}, {"mfsr", "rS"}, {"mtsr", "Sr"}, {"mfsrin", "rr"},
    {"mtsrin", "rr"}, {"tlbie", "r"}, {"dcbt", "rr"}, {"dcbtst", "rr"}, {"dcbz", "rr"}, {"dcbst", "rr"},
    {"dcbf", "rr"}, {"dcbi", "rr"}, {"icbi", "rr"}, {"tw", "nrr"}, {"twi", "nrs"},
};

// SPR numbers in decimal, drawn for both mfspr and mtspr. 268 and 269 are not listed; the mftb
// words in the test cover those two.
const int kSprs[] = {1, 8, 9, 26, 27, 18, 19, 22, 25, 272, 273, 274, 275, 284, 285, 287, 528, 543, 912, 915,
                     919, 920, 921, 922, 923, 952, 953, 1008, 1009, 1010, 1013, 1017, 1019, 1022};
// BO values for conditional branches. Those without the bit of value 4 (0, 2, 8, 10, 16, 18)
// decrement CTR.
const int kBo[] = {0, 2, 4, 8, 10, 12, 13, 16, 18, 20};
// Branches to CTR may not decrement it as well, so all of these have the bit of value 4 set.
const int kBoCtr[] = {4, 12, 13, 20};

// Writes random but valid operands for a form. The seed is fixed, so a failure repeats on the next
// run with the same standard library. All forms draw from one generator, so inserting a row in
// kForms changes the operands of the rows after it.
struct Gen {
  std::mt19937 rng{12345};
  // Both ends are inclusive.
  int range(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }

  // One instance of a form at byte offset `at` of the section.
  std::string instance(const Form& f, u32 at) {
    std::ostringstream o;
    o << f.mnemonic;
    const std::string ops = f.ops;
    // Drawn for every instance, but used only by the U and X letters.
    const int rd = range(1, 31), ra = range(1, 31);
    for (size_t i = 0; i < ops.size(); ++i) {
      // Only separates the letters of ops; a letter that stands for several operands prints its
      // own inner commas.
      o << (i == 0 ? " " : ",");
      switch (ops[i]) {
        case 'r': o << range(0, 31); break;
        case 'a': o << range(1, 31); break;
        case 'f': o << range(0, 31); break;
        case 'c': o << range(0, 7); break;
        case 'b': o << range(0, 31); break;
        case 's': o << range(-32768, 32767); break;
        case 'u': o << range(0, 65535); break;
        case 'h': o << range(0, 31); break;
        case 'w': o << range(0, 1); break;
        case 'i': o << range(0, 7); break;
        case 'n': o << range(0, 15); break;
        case 'm': o << range(0, 255); break;
        case 'S': o << range(0, 15); break;
        // The upper bound is the last index of kBo and has to move with the size of that array;
        // the same holds for kBoCtr below.
        case 'o': o << kBo[range(0, 9)]; break;
        case 'O': o << kBoCtr[range(0, 3)]; break;
        case 'p': o << kSprs[range(0, static_cast<int>(sizeof kSprs / sizeof kSprs[0]) - 1)]; break;
        case 'd': o << range(-32768, 32767) << "(" << range(0, 31) << ")"; break;
        case 'D': o << range(-32768, 32767) << "(" << range(1, 31) << ")"; break;
        // The displacement of a psq form is a signed 12-bit field, hence the narrower range than
        // in the d(rA) forms.
        case 'q': o << range(-2048, 2047) << "(" << range(0, 31) << ")"; break;
        case 'Q': o << range(-2048, 2047) << "(" << range(1, 31) << ")"; break;
        case 'U': {  // update load: rD, d(rA) with rA != 0 and rA != rD
          // On a clash, takes the next register and wraps to 1, so 5 becomes 6 and 31 becomes 1.
          // The result is never 0 and never equal to rD, with no need to draw again.
          const int a = ra == rd ? (ra % 31) + 1 : ra;
          o << rd << "," << range(-32768, 32767) << "(" << a << ")";
          break;
        }
        case 'X': {  // indexed update load: rD, rA (!= 0, != rD), rB
          const int a = ra == rd ? (ra % 31) + 1 : ra;
          o << rd << "," << a << "," << range(0, 31);
          break;
        }
        case 'Y': {  // lswx rD,rA,rB with rA and rB other than rD
          // Splitting the registers at 10 keeps rD apart from rA and rB whatever is drawn.
          const int d = range(0, 9);
          o << d << "," << range(10, 31) << "," << range(10, 31);
          break;
        }
        case 'M': {  // lmw: rA below rD
          // lmw loads rD up to r31, so a base below rD is not overwritten. Starting at 1 leaves r0
          // as a choice even for the smallest rD.
          const int d = range(1, 31);
          o << d << "," << range(-32768, 32767) << "(" << range(0, d - 1) << ")";
          break;
        }
        case 'W': {  // lswi rD,rA,NB with rA outside the loaded registers
          // One to four bytes fill a single register, r15 at the highest, so a base from 24
          // upwards is never among the loaded ones.
          const int d = range(0, 15);
          o << d << "," << range(24, 31) << "," << range(1, 4);
          break;
        }
        case 't': {
          // True for exactly "b" and "bl", whose displacement field is wider than that of the
          // conditional forms.
          const bool wide = f.mnemonic[1] == 0 || (f.mnemonic[1] == 'l' && f.mnemonic[2] == 0);
          const int span = wide ? 0x100000 : 0x2000;
          // Drawn in words and multiplied by 4, since branch targets are word aligned.
          int off = range(-span, span) * 4;
          // A target before the start of the section is pulled back to offset 0: at byte 8, an
          // offset of -400 becomes -8.
          if (static_cast<s64>(at) + off < 0) off = -static_cast<int>(at);
          // A negative offset comes out as ".+-8", which the assembler evaluates as an expression.
          o << ".+" << off;
          break;
        }
        case 'T': {
          const std::string m = f.mnemonic;
          const bool wide = m == "ba" || m == "bla";
          // The limits are the largest positive aligned values of the two fields, 0x1FFFFFC and
          // 0x7FFC, so sign extension does not change the target.
          o << (wide ? range(0, 0x7FFFFF) * 4 : range(0, 0x1FFF) * 4);
          break;
        }
        // Records a failure but does not stop; the instance continues with the next letter.
        default: ADD_FAILURE() << "unknown operand kind " << ops[i];
      }
    }
    return o.str();
  }
};

// Objdump operand tokens to numbers: r3/f3/cr3 -> 3, lt/gt/eq/so/un -> CR bit,
// 4*crN+X -> 4N + X, numbers in decimal or hex; d(rA) becomes two operands.
bool parse_operands(const std::string& text, std::vector<u32>* out) {
  std::string t;
  // Turning parentheses into commas splits "8(r3),0,2" into 8, r3, an empty token, 0 and 2. The
  // empty token is skipped in the loop.
  for (char ch : text) t += (ch == '(' || ch == ')') ? ',' : ch;
  std::stringstream ss(t);
  std::string tok;
  while (std::getline(ss, tok, ',')) {
    if (tok.empty()) continue;
    // Gives the bit number inside a CR field, or -1 when the token is not a condition name.
    auto cond = [](const std::string& s) -> int {
      if (s == "lt") return 0;
      if (s == "gt") return 1;
      if (s == "eq") return 2;
      if (s == "so" || s == "un") return 3;
      return -1;
    };
    if (cond(tok) >= 0) {
      out->push_back(static_cast<u32>(cond(tok)));
    } else if (tok.rfind("4*cr", 0) == 0) {
      const int n = tok[4] - '0';
      // For "4*cr2+eq" the field digit is at position 4 and the name starts at position 6, giving
      // 4 * 2 + 2 = 10.
      out->push_back(static_cast<u32>(4 * n + cond(tok.substr(6))));
    } else if ((tok[0] == 'r' || tok[0] == 'f') && tok.size() > 1 && isdigit(static_cast<unsigned char>(tok[1]))) {
      out->push_back(static_cast<u32>(std::stoul(tok.substr(1))));
    } else if (tok.rfind("cr", 0) == 0) {
      out->push_back(static_cast<u32>(std::stoul(tok.substr(2))));
    } else {
      char* end = nullptr;
      const long long v = std::strtoll(tok.c_str(), &end, 0);
      // Leftover characters mean the token was not a plain number, so the whole operand list is
      // rejected.
      if (!end || *end) return false;
      // Negative values wrap, so -8 is stored as 0xFFFFFFF8. The test casts the decoder's operands
      // the same way, which makes the two lists comparable.
      out->push_back(static_cast<u32>(v));
    }
  }
  return true;
}

// Returns what the command wrote to stdout. A nonzero exit status puts a FAILED line in front,
// which is what callers search for. If no process could be started the result is empty, and the
// count at the end of the test then does not match.
std::string run(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  if (pclose(p) != 0) out = "FAILED\n" + out;
  return out;
}

// Writes all instances into one assembly source, assembles and disassembles it, then walks the
// listing line by line. Each listed word goes through decode_insn, and the mnemonic and operands
// must equal the printed ones.
TEST(DecoderAgainstObjdump, EveryFormWithRandomOperands) {
  // The process id keeps test runs that happen at the same time out of each other's files.
  const std::string dir = testing::TempDir() + "/decode_test_" + std::to_string(getpid());
  ASSERT_EQ(0, std::system(("mkdir -p " + dir).c_str()));
  Gen g;
  std::ostringstream src;
  src << "  .text\n";
  // Byte offset of the next instruction. It must grow by 4 for every word written, because the
  // relative branches use it to stay inside the section.
  u32 at = 0;
  constexpr int kPerForm = 24;
  for (const Form& f : kForms)
    for (int i = 0; i < kPerForm; ++i, at += 4) src << "  " << g.instance(f, at) << "\n";
  // as -mgekko refuses mftb; its encoding (XO 371, TBR 268/269) as words.
  const u32 mftb_words[] = {0x7C6C42E6u, 0x7C8D42E6u, 0x7FEC42E6u};
  for (u32 w : mftb_words) {
    src << "  .long 0x" << std::hex << w << std::dec << "\n";
    at += 4;
  }
  {
    // The enclosing braces close the stream, and so flush the file, before the assembler reads it.
    std::ofstream s(dir + "/forms.s");
    s << src.str();
  }
  // Redirecting stderr puts the assembler's messages into the captured text, so the assertion
  // below can show them.
  const std::string as_out = run(std::string(KORVANE_PPC_AS) + " -mgekko -o " + dir + "/forms.o " + dir + "/forms.s 2>&1");
  ASSERT_EQ(as_out.find("FAILED"), std::string::npos) << as_out;
  const std::string dis = run(std::string(KORVANE_PPC_OBJDUMP) + " -d -M gekko,raw " + dir + "/forms.o");
  ASSERT_EQ(dis.find("FAILED"), std::string::npos) << dis;

  std::stringstream lines(dis);
  std::string line;
  int compared = 0, mftb_seen = 0;
  while (std::getline(lines, line)) {
    // "   1c:\te0 23 20 08 \tpsq_l   f1,8(r3),0,2"
    const size_t t1 = line.find('\t');
    // Skips headings and blank lines. An instruction line has its colon before the first tab; a
    // missing colon gives npos, which is larger than any position and is skipped as well.
    if (t1 == std::string::npos || line.find(':') > t1) continue;
    const size_t t2 = line.find('\t', t1 + 1);
    if (t2 == std::string::npos) continue;
    // The address is needed because relative branches are compared by their resolved target, not
    // by the displacement.
    const u32 addr = static_cast<u32>(std::stoul(line.substr(0, line.find(':')), nullptr, 16));
    unsigned b[4];
    if (std::sscanf(line.c_str() + t1 + 1, "%x %x %x %x", &b[0], &b[1], &b[2], &b[3]) != 4) continue;
    // The bytes are listed in memory order and the target is big-endian, so the first is the most
    // significant: e0 23 20 08 becomes 0xE0232008.
    const u32 word = (b[0] << 24) | (b[1] << 16) | (b[2] << 8) | b[3];
    std::string text = line.substr(t2 + 1);
    const size_t sp = text.find_first_of(" \t");
    const std::string mnem = text.substr(0, sp);
    // Instructions such as sc have nothing after the mnemonic, which leaves an empty operand list.
    std::string ops = sp == std::string::npos ? "" : text.substr(text.find_first_not_of(" \t", sp));
    const Insn in = decode_insn(word, addr);
    if (mnem == ".long") {
      // Only the time-base reads are words objdump leaves undecoded here.
      EXPECT_EQ(in.op, Op::mftb) << std::hex << word;
      EXPECT_TRUE(in.spr == 268 || in.spr == 269);
      ++mftb_seen;
      continue;
    }
    std::vector<u32> want;
    ASSERT_TRUE(parse_operands(ops, &want)) << line;
    // Raw-only extras objdump prints for a few forms.
    if (mnem == "mfcr" && want.size() == 2) want.pop_back();
    // kForms gives these two only two operands, so a third printed one does not come from the
    // generated source.
    if ((mnem == "fres" || mnem == "frsqrte") && want.size() == 3) want.pop_back();
    s64 got[8];
    // Operands are expected in assembly order, with d(rA) as the displacement followed by the
    // register, to match parse_operands.
    const int n = insn_operands(in, got);
    std::vector<u32> mine;
    for (int i = 0; i < n; ++i) mine.push_back(static_cast<u32>(got[i]));
    EXPECT_EQ(insn_mnemonic(in), mnem) << line;
    EXPECT_EQ(mine, want) << line << "  ours: " << insn_text(in);
    ++compared;
  }
  // The loop passes over lines it cannot read, so this count is what shows that every generated
  // instruction was really compared.
  EXPECT_EQ(compared, static_cast<int>(sizeof kForms / sizeof kForms[0]) * kPerForm);
  EXPECT_EQ(mftb_seen, 3);
}

TEST(Decoder, InvalidWordsAndClasses) {
  struct Case {
    u32 word;
    Op op;
    InsnClass cls;
  };
  // Two of the invalid words are one bit away from a valid one: 0x44000002 is sc and 0x7C64292D is
  // stwcx.
  const Case cases[] = {
      {0x00000000u, Op::invalid, InsnClass::Invalid},  // primary opcode 0
      {0x7C0002ACu, Op::invalid, InsnClass::Invalid},  // op 31, XO 342 (unused)
      {0x44000000u, Op::invalid, InsnClass::Invalid},  // sc without its fixed bit
      {0x7C64292Cu, Op::invalid, InsnClass::Invalid},  // stwcx without the record bit
      {0x7C0004ACu, Op::sync, InsnClass::System},
      {0x7C9043A6u, Op::mtspr, InsnClass::System},     // mtspr SPRG0,r4
      {0x7C6C42E6u, Op::mftb, InsnClass::System},
      {0x4E800020u, Op::bclr, InsnClass::Branch},      // blr
      {0x10032FECu, Op::dcbz_l, InsnClass::System},
  };
  for (const Case& c : cases) {
    const Insn in = decode_insn(c.word, 0x80003100u);
    EXPECT_EQ(in.op, c.op) << std::hex << c.word;
    EXPECT_EQ(in.cls, c.cls) << std::hex << c.word;
  }
  // The SPR field holds its two 5-bit halves swapped. Here they are 16 and then 8, so the number
  // is 8 * 32 + 16 = 272.
  EXPECT_EQ(decode_insn(0x7C9043A6u, 0).spr, 272);
  // Branch targets wrap in 32 bits and honour AA.
  EXPECT_EQ(decode_insn(0x4BFFFFFCu, 0x80003100u).target, 0x800030FCu);  // b .-4
  // The bit of value 2 is AA, so the target is the field itself and not 0x80003200.
  EXPECT_EQ(decode_insn(0x48000002u | 0x100u, 0x80003100u).target, 0x100u);  // ba 0x100
  // The low half 0xFFF8 is sign-extended to -8, and 0x80003108 - 8 = 0x80003100.
  EXPECT_EQ(decode_insn(0x4200FFF8u, 0x80003108u).target, 0x80003100u);  // bdnz .-8
}

}  // namespace
