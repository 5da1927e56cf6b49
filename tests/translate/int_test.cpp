// Integer and condition-register templates, run through translated stubs of
// guest/int.S: each row sets r3, r4, r5, XER and CR, runs one instruction and
// checks r5, XER and CR.
#include "tests/translate/translate_test_util.h"
#include "tools/translate/isa/decode.h"
#include "tools/translate/ir/program.h"

namespace {

// Both tests turn a stub number into an address in steps of 8 bytes from this base, fill the guest
// registers in cpu and run the stub with call_block. The first test walks a table and compares
// registers only after the stub has ended. The second also looks at them halfway, through an MMIO
// read hook that shares g_seen with the test. The DOL is loaded in each test only to check that a
// stub number still leads to the expected instruction.
constexpr u32 kStubs = 0x80004000u;
// XER bits. OV follows the last overflow-recording instruction while SO stays set: addo. of 1 and
// 2 with both set on entry gives 3, clears OV and keeps SO, so CR0 becomes GT (4) plus SO (1),
// 0x5.
constexpr u32 CA = 0x20000000u, SO = 0x80000000u, OV = 0x40000000u;

struct Row {
  // Counts 8-byte steps, not stubs: 53 is at 0x800041A8. A stub longer than two instructions takes
  // up several numbers, so the numbers in use have gaps.
  int stub;
  // Names the first instruction only. The stub may hold more: row 53 with 0xFFFFFFFF and 1 wants 5
  // and no CA, where addc alone would give 0 and CA.
  const char* mnemonic;
  // r5 is the destination but is seeded too: rlwimi keeps part of it (0xAB into 0x12345678 gives
  // 0x1234AB78), and elsewhere a non-zero seed shows that a result of 0 was really written.
  u32 r3, r4, r5, xer, cr;
  // Whole registers, so bits the instruction must leave alone count as well: cmp of 9 and 9 with
  // SO set turns CR 0x0F0F0F0F into 0x3F0F0F0F, changing the first field only.
  u32 want_r5, want_xer, want_cr;
};

// Where the architecture leaves a quotient undefined, the rows fix one: divw gives 0 or all ones
// after the dividend's sign, divwu by zero gives 0. Right algebraic shifts set CA only when a
// negative value loses one bits: -5 shifted by 2 is -2 with CA, -8 is -2 without, and 7 is 1
// without. Register shifts use six bits of the amount, so 32 to 63 shift everything out and 64
// shifts by nothing. In subtractions CA means no borrow: 7 - 5 sets it, 5 - 7 clears it.
const Row kRows[] = {
    // divides: the undefined cases
    {0, "divw", 0x80000000u, 0xFFFFFFFFu, 0, 0, 0, 0xFFFFFFFFu, 0, 0},
    {0, "divw", 7, 0, 0, 0, 0, 0, 0, 0},
    {0, "divw", 0xFFFFFFF9u, 0, 0, 0, 0, 0xFFFFFFFFu, 0, 0},
    {0, "divw", 0xFFFFFFF9u, 2, 0, 0, 0, 0xFFFFFFFDu, 0, 0},
    {0, "divw", 100, 7, 0, CA, 0, 14, CA, 0},
    {1, "divwu", 5, 0, 9, 0, 0, 0, 0, 0},
    {1, "divwu", 0xFFFFFFFFu, 2, 0, 0, 0, 0x7FFFFFFFu, 0, 0},
    {2, "mulhw", 0x80000000u, 2, 0, 0, 0, 0xFFFFFFFFu, 0, 0},
    {3, "mulhwu", 0x80000000u, 2, 0, 0, 0, 1, 0, 0},
    {47, "mullw", 0x10000u, 0x10001u, 0, 0, 0, 0x10000u, 0, 0},
    {35, "mulli", 5, 0, 0, 0, 0, 0xFFFFFFF1u, 0, 0},
    // shifts
    {4, "srawi", 0xFFFFFFFBu, 0, 0, 0, 0, 0xFFFFFFFEu, CA, 0},
    {4, "srawi", 0xFFFFFFF8u, 0, 0, CA, 0, 0xFFFFFFFEu, 0, 0},
    {4, "srawi", 7, 0, 0, CA, 0, 1, 0, 0},
    {39, "srawi", 0x80000000u, 0, 0, CA, 0, 0x80000000u, 0, 0},
    {5, "sraw", 0x80000000u, 40, 0, 0, 0, 0xFFFFFFFFu, CA, 0},
    {5, "sraw", 0x80000000u, 64, 0, CA, 0, 0x80000000u, 0, 0},
    {5, "sraw", 0x80000001u, 1, 0, 0, 0, 0xC0000000u, CA, 0},
    {5, "sraw", 0x40000000u, 32, 0, CA, 0, 0, 0, 0},
    {6, "slw", 0xFFFFFFFFu, 32, 1, 0, 0, 0, 0, 0},
    {6, "slw", 0xFFFFFFFFu, 33, 1, 0, 0, 0, 0, 0},
    {6, "slw", 0xFFFFFFFFu, 64, 1, 0, 0, 0xFFFFFFFFu, 0, 0},
    {6, "slw", 1, 31, 0, 0, 0, 0x80000000u, 0, 0},
    {7, "srw", 0xFFFFFFFFu, 32, 1, 0, 0, 0, 0, 0},
    {7, "srw", 0xFFFFFFFFu, 33, 1, 0, 0, 0, 0, 0},
    {7, "srw", 0xFFFFFFFFu, 64, 1, 0, 0, 0xFFFFFFFFu, 0, 0},
    {7, "srw", 0x80000000u, 31, 0, 0, 0, 1, 0, 0},
    // carries
    {8, "addic", 0, 0, 0, CA, 0, 0xFFFFFFFFu, 0, 0},
    {8, "addic", 1, 0, 0, 0, 0, 0, CA, 0},
    {41, "addic", 24, 0, 0, 0, 0, 0, CA, 0},
    {41, "addic", 23, 0, 0, CA, 0, 0xFFFFFFFFu, 0, 0},
    {9, "subfic", 0, 0, 0, 0, 0, 0, CA, 0},
    {9, "subfic", 1, 0, 0, CA, 0, 0xFFFFFFFFu, 0, 0},
    {10, "adde", 0xFFFFFFFFu, 0, 0, CA, 0, 0, CA, 0},
    {10, "adde", 1, 2, 0, 0, 0, 3, 0, 0},
    {19, "subfc", 5, 7, 0, 0, 0, 2, CA, 0},
    {19, "subfc", 7, 5, 0, CA, 0, 0xFFFFFFFEu, 0, 0},
    {19, "subfc", 5, 5, 0, 0, 0, 0, CA, 0},
    {36, "subfe", 5, 7, 0, CA, 0, 2, CA, 0},
    {36, "subfe", 5, 7, 0, 0, 0, 1, CA, 0},
    {36, "subfe", 7, 5, 0, 0, 0, 0xFFFFFFFDu, 0, 0},
    {20, "addme", 0, 0, 0, 0, 0, 0xFFFFFFFFu, 0, 0},
    {20, "addme", 0, 0, 0, CA, 0, 0, CA, 0},
    {20, "addme", 5, 0, 0, 0, 0, 4, CA, 0},
    {21, "subfme", 0xFFFFFFFFu, 0, 0, 0, 0, 0xFFFFFFFFu, 0, 0},
    {21, "subfme", 0, 0, 0, CA, 0, 0xFFFFFFFFu, CA, 0},
    {22, "subfze", 0, 0, 0, CA, 0, 0, CA, 0},
    {22, "subfze", 0, 0, 0, 0, 0, 0xFFFFFFFFu, 0, 0},
    {22, "subfze", 1, 0, 0, CA, 0, 0xFFFFFFFFu, 0, 0},
    {23, "addze", 0xFFFFFFFFu, 0, 0, CA, 0, 0, CA, 0},
    {23, "addze", 5, 0, 0, CA, 0, 6, 0, 0},
    {24, "neg", 0x80000000u, 0, 0, CA, 0, 0x80000000u, CA, 0},
    {24, "neg", 1, 0, 0, 0, 0, 0xFFFFFFFFu, 0, 0},
    {53, "addc", 0xFFFFFFFFu, 0xFFFFFFFFu, 0, SO, 0, 0xFFFFFFFEu, SO | CA, 0},
    {53, "addc", 0xFFFFFFFFu, 1, 0, CA, 0, 5, 0, 0},
    {56, "addc", 0xFFFFFFFFu, 0x40000000u, 0, 0, 0, 0x80000000u, SO | OV, 0x90000000u},
    {56, "addc", 0xFFFFFFFFu, 0xC0000000u, 0, 0, 0, 0x80000000u, CA, 0x80000000u},
    // record forms and compares, with SO copied from XER
    {12, "addic.", 0x7FFFFFFFu, 0, 0, 0, 0, 0x80000000u, 0, 0x80000000u},
    {12, "addic.", 0x7FFFFFFFu, 0, 0, SO, 0, 0x80000000u, SO, 0x90000000u},
    {12, "addic.", 0xFFFFFFFFu, 0, 0, 0, 0x0000000Fu, 0, CA, 0x2000000Fu},
    {40, "add.", 1, 0xFFFFFFFFu, 0, SO, 0, 0, SO, 0x30000000u},
    {48, "subf.", 7, 5, 0, 0, 0, 0xFFFFFFFEu, 0, 0x80000000u},
    {34, "addo.", 0x7FFFFFFFu, 1, 0, 0, 0, 0x80000000u, OV | SO, 0x90000000u},
    {34, "addo.", 1, 2, 0, SO | OV, 0, 3, SO, 0x50000000u},
    {13, "cmpli", 0x80000000u, 0, 0, 0, 0, 0, 0, 0x00000004u},
    {14, "cmpi", 0x80000000u, 0, 0, 0, 0, 0, 0, 0x00000008u},
    {15, "cmp", 9, 9, 0, SO, 0x0F0F0F0Fu, 0, SO, 0x3F0F0F0Fu},
    {15, "cmp", 0xFFFFFFFFu, 1, 0, 0, 0xFFFFFFFFu, 0, 0, 0x8FFFFFFFu},
    {25, "andi.", 0xFFFFFFFFu, 0, 0, 0, 0, 0x8001u, 0, 0x40000000u},
    {25, "andi.", 0x7FFEu, 0, 0, SO, 0, 0, SO, 0x30000000u},
    {50, "andis.", 0xFFFFFFFFu, 0, 0, 0, 0, 0x80000000u, 0, 0x80000000u},
    {27, "extsh.", 0x8000u, 0, 0, 0, 0, 0xFFFF8000u, 0, 0x80000000u},
    {27, "extsh.", 0x12340000u, 0, 0, 0, 0, 0, 0, 0x20000000u},
    // logic, rotates
    {26, "extsb", 0x80u, 0, 0, 0, 0, 0xFFFFFF80u, 0, 0},
    {26, "extsb", 0x17Fu, 0, 0, 0, 0, 0x7Fu, 0, 0},
    {11, "cntlzw", 0, 0, 0, 0, 0, 32, 0, 0},
    {11, "cntlzw", 1, 0, 0, 0, 0, 31, 0, 0},
    {11, "cntlzw", 0x80000000u, 0, 0, 0, 0, 0, 0, 0},
    {11, "cntlzw", 0xFFFFFFFFu, 0, 0, 0, 0, 0, 0, 0},
    {11, "cntlzw", 0x00010000u, 0, 7, 0, 0, 15, 0, 0},
    {52, "cntlzw.", 0, 0, 0, 0, 0, 32, 0, 0x40000000u},  // never negative: GT or EQ
    {52, "cntlzw.", 0x80000000u, 0, 0, SO, 0x0000000Fu, 0, SO, 0x3000000Fu},
    {52, "cntlzw.", 0x00000001u, 0, 0, 0, 0x80000000u, 31, 0, 0x40000000u},
    {38, "nand", 0xF0F0F0F0u, 0xFF00FF00u, 0, 0, 0, 0x0FFF0FFFu, 0, 0},
    {42, "orc", 0, 0xFFFF0000u, 0, 0, 0, 0x0000FFFFu, 0, 0},
    {43, "eqv", 0xF0F0F0F0u, 0xFF00FF00u, 0, 0, 0, 0xF00FF00Fu, 0, 0},
    {49, "xoris", 0x12345678u, 0, 0, 0, 0, 0x92345678u, 0, 0},
    {16, "rlwimi", 0xABu, 0, 0x12345678u, 0, 0, 0x1234AB78u, 0, 0},
    {51, "rlwimi.", 0x80000000u, 0, 0x12345678u, 0, 0, 0x80000000u, 0, 0x80000000u},
    {17, "rlwinm", 0xFFFFFFFFu, 0, 0, 0, 0, 0xF000000Fu, 0, 0},  // mask wraps
    {17, "rlwinm", 0x12345678u, 0, 0, 0, 0, 0x10000008u, 0, 0},
    {18, "rlwinm", 0x12345678u, 0, 0, 0, 0, 0x091A2B3Cu, 0, 0},
    {18, "rlwinm", 0xFFFFFFFFu, 0, 0, 0, 0, 0x7FFFFFFCu, 0, 0},
    {37, "rlwnm", 0x12345678u, 36, 0, 0, 0, 0x23456781u, 0, 0},
    {45, "addis", 0, 0, 0, 0, 0, 0xFFFF0000u, 0, 0},  // rA = 0 means 0, not r0
    {46, "addi", 0, 0, 0, 0, 0, 5, 0, 0},
    // condition register
    {28, "mtcrf", 0x12345678u, 0, 0, 0, 0xFFFFFFFFu, 0, 0, 0x1FFFFFF8u},
    {29, "mcrf", 0, 0, 0, 0, 0x0000000Au, 0, 0, 0x00A0000Au},
    {30, "crxor", 0, 0, 0, 0, 0xFFFFFFFFu, 0, 0, 0xFDFFFFFFu},
    {31, "creqv", 0, 0, 0, 0, 0, 0, 0, 0x00400000u},
    {32, "cror", 0, 0, 0, 0, 0x20000000u, 0, 0, 0x30000000u},
    {32, "cror", 0, 0, 0, 0, 0x80000000u, 0, 0, 0x80000000u},
    {33, "crnor", 0, 0, 0, 0, 0x08000000u, 0, 0, 0x08000000u},
    {33, "crnor", 0, 0, 0, 0, 0, 0, 0, 0x80000000u},
    {44, "mfcr", 0, 0, 0, 0, 0x12345678u, 0x12345678u, 0, 0x12345678u},
};

class IntTemplates : public GuestFixture {};

TEST_F(IntTemplates, EdgeCases) {
  const std::vector<u8> dol = read_file(KORVANE_INT_DOL);
  kt::Program prog;
  std::string err;
  ASSERT_TRUE(kt::program_load_dol(dol.data(), dol.size(), &prog, &err)) << err;
  for (const Row& r : kRows) {
    const u32 addr = kStubs + 8 * static_cast<u32>(r.stub);
    // The stub holds the instruction the row names.
    EXPECT_EQ(insn_mnemonic(prog.insns[kt::slot_of(addr)]), r.mnemonic) << "stub " << r.stub;
    // Must not be 0: the addi and addis rows have rA = 0, and a template that read r0 would give
    // 0x1239 instead of 5.
    cpu.gpr[0] = 0x1234u;
    cpu.gpr[3] = r.r3;
    cpu.gpr[4] = r.r4;
    cpu.gpr[5] = r.r5;
    cpu.xer = r.xer;
    cpu.cr = r.cr;
    cpu.lr = 0x80001000u;
    cpu.budget = 1000;
    EXPECT_EQ(call_block(addr), 1u);
    // The operands print in decimal. Rows that differ only in XER, such as the two subfe rows with
    // 5 and 7, get the same text, so tell them apart by the wanted values.
    const std::string what = std::string(r.mnemonic) + " r3=" + std::to_string(r.r3) + " r4=" + std::to_string(r.r4);
    EXPECT_EQ(cpu.gpr[5], r.want_r5) << what;
    EXPECT_EQ(cpu.xer, r.want_xer) << what;
    EXPECT_EQ(cpu.cr, r.want_cr) << what;
    // The sources must come through unchanged, which catches a template that uses r3 or r4 as
    // scratch.
    EXPECT_EQ(cpu.gpr[3], r.r3) << what;
    EXPECT_EQ(cpu.gpr[4], r.r4) << what;
  }
}

// The record as the slow path of a load finds it, and what the routine
// then writes into XER and CR (the MMIO read hook stands for any routine
// that takes the record).
struct SlowPathSeen {
  u32 xer = 0, cr = 0;
  // Cleared by the test before each run, since g_seen outlives a run and old values could
  // otherwise pass for new ones.
  bool called = false;
  // Written to the record by the hook only when set is true.
  u32 set_xer = 0, set_cr = 0;
  bool set = false;
};
// The hook's parameters have no room for test data, so the test and the hook exchange it through
// this global.
SlowPathSeen g_seen;
u64 record_and_change(CpuState* cpu, u32, u8) {
  g_seen.called = true;
  // Taken before the writes below, or the hook would record its own values.
  g_seen.xer = cpu->xer;
  g_seen.cr = cpu->cr;
  if (g_seen.set) {
    cpu->xer = g_seen.set_xer;
    cpu->cr = g_seen.set_cr;
  }
  return 0;
}

// CR and XER kept in locals across a slow-path access: the write-back
// before the routine gives the record the carry of addc (whose reader comes
// after the access) and the compare's field; a body that writes neither
// leaves what the routine wrote in the record, and mfxer after it reads
// that.
TEST_F(IntTemplates, CrAndXerAroundASlowPath) {
  const std::vector<u8> dol = read_file(KORVANE_INT_DOL);
  kt::Program prog;
  std::string err;
  ASSERT_TRUE(kt::program_load_dol(dol.data(), dol.size(), &prog, &err)) << err;
  cpu.mmio_read_fn = record_and_change;
  auto run = [&](int stub, u32 r3, u32 r4, u32 xer, u32 cr) {
    const u32 addr = kStubs + 8 * static_cast<u32>(stub);
    cpu.gpr[3] = r3;
    cpu.gpr[4] = r4;
    cpu.gpr[7] = 0xCC000000u;  // no RAM there
    cpu.xer = xer;
    cpu.cr = cr;
    cpu.lr = 0x80001000u;
    cpu.budget = 1000;
    g_seen.called = false;
    EXPECT_EQ(call_block(addr), 1u);
    EXPECT_TRUE(g_seen.called);
  };
  EXPECT_EQ(insn_mnemonic(prog.insns[kt::slot_of(kStubs + 8 * 58)]), "addc");
  // This stub begins with the access, so nothing in it has written CR or XER when the hook runs.
  EXPECT_EQ(insn_mnemonic(prog.insns[kt::slot_of(kStubs + 8 * 61)]), "lwz");
  g_seen.set = false;
  // addc carries (SO kept), cmpw cr7 finds r3 < r4 (signed, SO copied); adde adds r4
  // and the carry.
  run(58, 0xFFFFFFFFu, 1, SO | 0x12u, 0x11111111u);
  // 0xFFFFFFFF + 1 carries, and the low bits 0x12 pass through untouched.
  EXPECT_EQ(g_seen.xer, SO | CA | 0x12u);
  // Field 7 goes from 1 to 9: LT (8), as -1 < 1, plus the copied SO (1).
  EXPECT_EQ(g_seen.cr, 0x11111119u);
  // The sum 0, plus r4 = 1, plus the carry 1.
  EXPECT_EQ(cpu.gpr[5], 2u);
  // adde has no carry out, so the CA that the hook saw is gone again.
  EXPECT_EQ(cpu.xer, SO | 0x12u);
  EXPECT_EQ(cpu.cr, 0x11111119u);
  // No carry this time: the record's CA (set on entry) is cleared.
  run(58, 1, 2, CA, 0);
  EXPECT_EQ(g_seen.xer, 0u);
  EXPECT_EQ(g_seen.cr, 0x00000008u);
  // 3 + 2 with no carry; the stale CA from entry would make it 6.
  EXPECT_EQ(cpu.gpr[5], 5u);
  EXPECT_EQ(cpu.xer, 0u);
  g_seen = SlowPathSeen{};
  g_seen.set = true;
  g_seen.set_xer = OV | CA | 0x7u;
  g_seen.set_cr = 0x87654321u;
  run(61, 0, 0, SO, 0x12345678u);
  // The hook finds the entry values, as the stub has changed neither register.
  EXPECT_EQ(g_seen.xer, SO);
  EXPECT_EQ(g_seen.cr, 0x12345678u);
  // mfxer has to read the record again after the access; a copy from before it would give SO.
  EXPECT_EQ(cpu.gpr[5], OV | CA | 0x7u);
  // The end of the stub must not write older copies back, which would restore SO here and
  // 0x12345678 in CR.
  EXPECT_EQ(cpu.xer, OV | CA | 0x7u);
  EXPECT_EQ(cpu.cr, 0x87654321u);
}

}  // namespace
