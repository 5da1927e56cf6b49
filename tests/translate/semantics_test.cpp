// The semantics rows (tools/translate/isa/semantics) against the two other
// places that know an operation: the decoder (its class) and the templates
// (the registers each spells and sets, whether it reads or sets XER's carry,
// whether it may leave). One instruction word per operation is found by
// walking the opcode space with fixed register fields.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "tools/translate/backend/emitter.h"
#include "tools/translate/isa/semantics.h"

namespace {

constexpr u32 kAddr = 0x80003100u;
constexpr u32 kRd = 3, kRa = 4, kRb = 5;

// One word per operation: every primary opcode with every value of bits
// 1-10 (the extended opcodes and the A-forms' frC field), rD 3, rA 4, rB 5.
std::map<Op, u32> one_word_per_op() {
  std::map<Op, u32> out;
  for (u32 primary = 0; primary < 64; ++primary)
    for (u32 xo = 0; xo < 1024; ++xo)
      for (const u32 rc : {0u, 1u}) {
        const u32 w = primary << 26 | kRd << 21 | kRa << 16 | kRb << 11 | xo << 1 | rc;
        const Insn in = decode_insn(w, kAddr);
        if (in.valid() && !out.count(in.op)) out[in.op] = w;
      }
  // The time base has its own register numbers; mtspr/mfspr of an inline
  // register (LR) besides the fallback one found above.
  out[Op::mftb] = 0x7C6C42E6u;
  return out;
}

struct Printed {
  bool translated = false;
  bool leaves = false;
  std::string text;
  u32 uses = 0, writes = 0;
};

Printed print(const Insn& in, bool ca_from_prev, bool ca_to_next, const char* wb = "GUEST_WB") {
  Printed p;
  kt::SlotContext ctx;
  ctx.wb = wb;
  ctx.gpr_uses = &p.uses;
  ctx.ca_from_prev = ca_from_prev;
  ctx.ca_to_next = ca_to_next;
  kt::Emitter e(in, &p.text, &ctx, false, &p.writes, true, false);
  p.translated = kt::emit_template(e);
  p.leaves = e.leaves();
  return p;
}

TEST(Semantics, EveryOperationHasARowThatAgreesWithTheDecoder) {
  const std::map<Op, u32> words = one_word_per_op();
  for (u32 i = 1; i < static_cast<u32>(Op::count); ++i) {
    const Op op = static_cast<Op>(i);
    ASSERT_EQ(kt::op_row(op).op, op) << op_name(op);
    const auto it = words.find(op);
    ASSERT_NE(it, words.end()) << op_name(op) << ": no word decodes to it";
    EXPECT_EQ(decode_insn(it->second, kAddr).cls, kt::op_row(op).cls) << op_name(op);
  }
}

TEST(Semantics, RowsAgreeWithTheTemplates) {
  for (const auto& [op, word] : one_word_per_op()) {
    const Insn in = decode_insn(word, kAddr);
    if (in.cls == InsnClass::Branch) continue;  // branches are printed by the exits, not by templates
    const std::string what = insn_text(in);
    const Printed p = print(in, false, false);
    // The registers the template spells and sets are the locals the row
    // says its code reads and writes (what the entry loads of a body are
    // planned from: a register read that the analysis does not know of
    // would be loaded nowhere), among the row's reads and writes.
    if (p.translated) {
      EXPECT_EQ(p.uses, kt::insn_gpr_locals_read(in)) << what << ": spells other registers than its row says";
      EXPECT_EQ(p.writes, kt::insn_gpr_locals_written(in)) << what;
      EXPECT_EQ(kt::insn_gpr_locals_read(in) & ~kt::insn_gprs_read(in), 0u) << what;
      EXPECT_EQ(kt::insn_gpr_locals_written(in) & ~kt::insn_gprs_written(in), 0u) << what;
      // Every write-back names the slot's set, and an integer template has
      // none (a body whose entries load what they need gives such a slot no
      // set).
      const std::string named = print(in, false, false, "GUEST_WB_7").text;
      size_t wbs = 0;
      for (size_t at = named.find("GUEST_WB"); at != std::string::npos; at = named.find("GUEST_WB", at + 1)) {
        EXPECT_EQ(named.compare(at, 10, "GUEST_WB_7"), 0) << what << ": a write-back that is not the slot's";
        ++wbs;
      }
      if (in.cls == InsnClass::Integer) {
        EXPECT_EQ(wbs, 0u) << what << ": an integer template writes back";
      }
    }
    if (kt::insn_is_fallback(in)) {
      EXPECT_TRUE(p.translated && p.leaves) << what << ": a fallback goes to the runtime and leaves";
      EXPECT_EQ(kt::insn_units(in, true), 0u) << what;
      continue;
    }
    if (!p.translated) continue;  // no translation (refused by the translator): nothing to compare
    // The registers it sets are exactly the row's writes.
    EXPECT_EQ(p.writes, kt::insn_gprs_written(in)) << what;
    EXPECT_TRUE(!p.leaves || kt::insn_may_leave(in)) << what << ": leaves, the row says it never does";
    // CA: a template that reads it as an operand takes it from the local ca
    // where a carry link says so; one that sets it leaves the merge into xer
    // to its reader.
    EXPECT_EQ(print(in, true, false).text != p.text, kt::insn_reads_ca(in)) << what << ": CA read";
    EXPECT_EQ(print(in, false, true).text != p.text, kt::insn_writes_ca(in)) << what << ": CA set";
    // A single-precision result keeps a register known to hold a single.
    if (kt::insn_row(in).has(kt::kWrFd)) {
      EXPECT_EQ(kt::insn_singles_after(in, 1u << in.rd) != 0, kt::insn_row(in).has(kt::kSingleLoad) ||
                                                                  kt::insn_row(in).has(kt::kSingleResult))
          << what;
    }
  }
}

TEST(Semantics, SpecialRegistersDecideTheFallback) {
  struct Case {
    u32 word;
    bool fallback;
  };
  // mflr, mtctr, mtxer, mtspr GQR3, mtspr HID2, mfspr SPRG0, mtspr DEC.
  const Case cases[] = {{0x7C0802A6u, false}, {0x7C0903A6u, false}, {0x7C6103A6u, false}, {0x7C73E3A6u, false},
                        {0x7C78E3A6u, false}, {0x7C7042A6u, true},  {0x7C7603A6u, true}};
  for (const Case& c : cases) {
    const Insn in = decode_insn(c.word, kAddr);
    EXPECT_EQ(kt::insn_is_fallback(in), c.fallback) << insn_text(in);
    EXPECT_EQ(kt::inline_spr(in.spr).empty(), c.fallback) << insn_text(in);
  }
}

}  // namespace
