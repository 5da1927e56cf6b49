// The translator's floating-point and paired-single templates as text: every
// instruction of the fixture has a template, and each begins with the
// floating-point guard (after the optional store of its address).
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tools/translate/emit.h"
#include "tools/translate/program.h"
#include "tools/translate/translate.h"

namespace {

std::vector<u8> read_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<u8>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool emit_one(kt::Emitter& e) {
  switch (e.insn().cls) {
    case InsnClass::LoadStore: return kt::emit_loadstore(e);
    case InsnClass::Float: return kt::emit_fp(e);
    case InsnClass::Paired: return kt::emit_ps(e);
    default: return false;
  }
}

TEST(EmitFp, EveryFixtureInstructionHasAGuardedTemplate) {
  const std::vector<u8> dol = read_file(KORVANE_FP_DOL);
  ASSERT_FALSE(dol.empty());
  kt::Program prog;
  std::string error;
  ASSERT_TRUE(kt::program_load_dol(dol.data(), dol.size(), &prog, &error)) << error;
  int seen = 0;
  for (u32 k = 0; k < 128; ++k) {
    const u32 a = 0x80003500u + 8u * k;
    const u32 s = kt::slot_of(a);
    if (!prog.code[s]) continue;
    const Insn& in = prog.insns[s];
    ++seen;
    std::string text;
    kt::Emitter e(in, &text, false);
    ASSERT_TRUE(emit_one(e)) << insn_text(in);
    EXPECT_TRUE(e.leaves()) << insn_text(in);
    char guard[64];
    std::snprintf(guard, sizeof guard, "if (!ppc_fp_available_inline(cpu, 0x%08Xu)) {", a);
    char pc[48];
    std::snprintf(pc, sizeof pc, "cpu->pc = 0x%08Xu;", a);
    // The first statement is the guard, or the address store and then it.
    size_t pos = text.find_first_not_of(' ');
    if (text.compare(pos, std::strlen(pc), pc) == 0) pos = text.find_first_not_of(" \n", pos + std::strlen(pc));
    EXPECT_EQ(text.compare(pos, std::strlen(guard), guard), 0) << insn_text(in) << "\n" << text;
    EXPECT_EQ(text.find("ppc_unhandled_instruction"), std::string::npos) << insn_text(in);
  }
  EXPECT_EQ(seen, 84);

  kt::program_analyse(&prog, kt::template_traits, kt::LoopPolicy::Default);
  kt::TranslateResult result;
  kt::translate_program(prog, &result);
  EXPECT_TRUE(result.placeholders.empty());
  for (const auto& [name, count] : result.placeholders) ADD_FAILURE() << name << " x" << count;
}

}  // namespace
