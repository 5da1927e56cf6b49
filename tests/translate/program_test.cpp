// The translator's DOL checks, analysis rules and outputs on small in-memory
// programs (words written straight into a DOL image).
#include <gtest/gtest.h>

#include <picojson.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "shared/bytes.h"
#include "shared/dol_format.h"
#include "shared/guest_fixed_entries.h"
#include "tools/translate/ir/program.h"
#include "tools/translate/output/translate.h"

namespace {

struct Section {
  u32 address;
  std::vector<u32> words;
  bool text = true;
};

// A DOL with the given sections laid out one after the other.
std::vector<u8> make_dol(const std::vector<Section>& sections) {
  DolHeader h{};
  std::vector<u8> body;
  int t = 0, d = 0;
  for (const Section& s : sections) {
    DolSection& ds = h.sections[s.text ? t++ : kDolTextSections + d++];
    ds.file_offset = kDolHeaderSize + static_cast<u32>(body.size());
    ds.address = s.address;
    ds.size = static_cast<u32>(s.words.size() * 4);
    for (u32 w : s.words) {
      u8 b[4];
      store_be32(b, w);
      body.insert(body.end(), b, b + 4);
    }
  }
  h.entry = 0x80003100u;
  std::vector<u8> out(kDolHeaderSize);
  dol_write_header(h, out.data());
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

void set_field(std::vector<u8>& dol, u32 offset, u32 value) { store_be32(dol.data() + offset, value); }

constexpr u32 kNop = 0x60000000u, kBlr = 0x4E800020u;

TEST(DolChecks, RejectsHeadersThatDoNotFit) {
  const std::vector<u8> good = make_dol({{0x80003100u, {kNop, kBlr}}, {0x80400000u, {1, 2}, false}});
  kt::Program p;
  std::string err;
  ASSERT_TRUE(kt::program_load_dol(good.data(), good.size(), &p, &err)) << err;
  struct Case {
    const char* what;
    u32 field;  // header offset
    u32 value;
  };
  // Header offsets: text 0 file offset 0x00, address 0x48, size 0x90;
  // data 0 file offset 0x1C, address 0x64, size 0xAC.
  const Case cases[] = {
      {"size past the file end", 0x90, 0x100},
      {"offset past the file end", 0x00, 0xFFFFFFF0u},
      {"offset + size wraps in 32 bits", 0x00, 0xFFFFFFFCu},
      {"offset inside the header", 0x00, 0x10},
      {"address below RAM", 0x48, 0x7FFFFFF0u},
      {"address past the end of RAM", 0x64, 0x817FFFFCu},
      {"unaligned text address", 0x48, 0x80003102u},
      {"sections overlap", 0x64, 0x80003104u},
  };
  for (const Case& c : cases) {
    std::vector<u8> bad = good;
    set_field(bad, c.field, c.value);
    err.clear();
    EXPECT_FALSE(kt::program_load_dol(bad.data(), bad.size(), &p, &err)) << c.what;
    EXPECT_FALSE(err.empty()) << c.what;
  }
  EXPECT_FALSE(kt::program_load_dol(good.data(), 0x80, &p, &err));  // shorter than a header
}

TEST(DolChecks, OnlyValidTextWordsInTheCodeRangesAreCode) {
  const std::vector<u8> dol =
      make_dol({{0x80003100u, {kNop, 0x00000000u, kBlr}}, {0x80003500u, {kNop}, false}, {0x80400000u, {kNop}}});
  kt::Program p;
  std::string err;
  ASSERT_TRUE(kt::program_load_dol(dol.data(), dol.size(), &p, &err)) << err;
  EXPECT_TRUE(p.code[kt::slot_of(0x80003100u)]);
  EXPECT_FALSE(p.code[kt::slot_of(0x80003104u)]);  // invalid word
  EXPECT_TRUE(p.illegal[kt::slot_of(0x80003104u)]);
  EXPECT_FALSE(p.illegal[kt::slot_of(0x80003500u)]);  // data is neither
  EXPECT_TRUE(p.code[kt::slot_of(0x80003108u)]);
  EXPECT_FALSE(p.code[kt::slot_of(0x80003500u)]);  // data section
  EXPECT_EQ(p.text_words_outside, 1u);  // the text word at 0x80400000
}

TEST(Units, EveryEntryOfTheChargeTable) {
  struct Case {
    u32 word;
    const char* what;
    u32 units;
  };
  const Case cases[] = {
      {0x7C0803A6u, "mtlr", 2},     {0x7C6103A6u, "mtxer", 2},    {0x7C70E3A6u, "mtspr GQR0", 2},
      {0x7C78E3A6u, "mtspr HID2", 2}, {0x7C9043A6u, "mtspr SPRG0", 0}, {0x7C0802A6u, "mflr", 1},
      {0x44000002u, "sc", 2},       {0x4C000064u, "rfi", 2},      {0x7C001A2Cu, "dcbt", 2},
      {0x7C0019ECu, "dcbtst", 2},   {0x1C630003u, "mulli", 3},    {0x7C0004ACu, "sync", 3},
      {0x4C00012Cu, "isync", 1},    {0x7C6004A6u, "mfsr", 3},     {0xFDFE0D8Eu, "mtfsf", 3},
      {0xFC60008Cu, "mtfsb0", 3},   {0xFC60004Cu, "mtfsb1", 3},   {0xFF80310Cu, "mtfsfi", 1},
      {0x7C6429D6u, "mullw", 5},    {0x7C642896u, "mulhw", 5},    {0x7C642816u, "mulhwu", 5},
      {0x7C001FECu, "dcbz", 5},     {0xBB610008u, "lmw", 11},     {0xBC610008u, "stmw", 11},
      {0xEC221824u, "fdivs", 17},   {0xFC221824u, "fdiv", 31},    {0x7C642BD6u, "divw", 40},
      {0x7C642B97u, "divwu.", 40},  {0x7C642E15u, "addo.", 1},    {0x7C00186Cu, "dcbst", 0},
      {0x7C0018ACu, "dcbf", 0},     {0x7C001BACu, "dcbi", 0},     {0x7C001FACu, "icbi", 0},
      {0x80610000u, "lwz", 1},      {0x10221824u, "ps_div", 1},   {0xEC2220FAu, "fmadds", 1},
      {0x7C6C42E6u, "mftb", 1},     {0xFD040080u, "mcrfs", 1},    {0x7C602028u, "lwarx", 1},
      {0x7C60212Du, "stwcx.", 1},   {0x7CA44CAAu, "lswi", 1},     {0x7CA5352Au, "stswx", 1},
  };
  for (const Case& c : cases) {
    const Insn in = decode_insn(c.word, 0x80003100u);
    ASSERT_TRUE(in.valid()) << c.what;
    EXPECT_EQ(kt::insn_units(in, kt::template_traits(in).fallback), c.units) << c.what;
  }
}

TEST(Layout, WindowsAndTableIndices) {
  const std::vector<kt::Window> w = kt::layout_windows();
  ASSERT_EQ(w.size(), 23677u);
  u32 halves = 0;
  for (const kt::Window& x : w) halves += x.end - x.start == 64;
  EXPECT_EQ(halves, 369u);
  EXPECT_EQ(w[7].start, 0x80003480u);
  EXPECT_EQ(w[7].end, 0x800034C0u);
  EXPECT_EQ(w[8].start, 0x800034C0u);
  EXPECT_EQ(w[8].end, 0x80003500u);
  EXPECT_EQ(w[8].table_index, 8u);
  EXPECT_EQ(w.back().start, 0x802E1300u);
  EXPECT_EQ(w.back().table_index, 23859u);
  EXPECT_EQ(kt::table_index_of(0x800074C0u), 138u);
  EXPECT_EQ(kt::table_index_of(0x802DF4C0u), 23798u);
  EXPECT_EQ(kt::unit_end(184), 0x802E1340u);
}

TEST(Analysis, LeadersPassOverFillToTheNextCode) {
  // blr; fill; fill; nop at 0x8000310C: the word after the blr is fill, so
  // the nop that runs next is the leader.
  const std::vector<u8> dol = make_dol({{0x80003100u, {kBlr, 0, 0, kNop, kNop, kBlr}}});
  kt::Program p;
  std::string err;
  ASSERT_TRUE(kt::program_load_dol(dol.data(), dol.size(), &p, &err)) << err;
  kt::program_analyse(&p, kt::template_traits, kt::LoopPolicy::Default);
  EXPECT_TRUE(p.leader[kt::slot_of(0x8000310Cu)]);
  EXPECT_EQ(p.charge[kt::slot_of(0x8000310Cu)], 3u);
  EXPECT_FALSE(p.leader[kt::slot_of(0x80003110u)]);
}

// bl from a to t.
u32 bl(u32 a, u32 t) { return 0x48000001u | ((t - a) & 0x03FFFFFCu); }

TEST(Analysis, CallsMadeAsNestedHostCalls) {
  constexpr u32 kBctrl = 0x4E800421u;
  const u32 c0 = 0x800034C0u;
  // Chunk 0: a call to chunk 1, one inside chunk 0, one into the replaced
  // disc read's block, a call through CTR (never nested), and a call in its last slot
  // (its return address lies in chunk 1). A call to chunk 0 whose return
  // address lies in that replaced block.
  const std::vector<u8> dol = make_dol({{c0, {bl(c0, 0x80007500u), bl(c0 + 4, c0), bl(c0 + 8, 0x802B92B0u), kBctrl}},
                                        {0x800074BCu, {bl(0x800074BCu, 0x80007500u), kBlr}},
                                        {0x80007500u, {kBlr}},
                                        {0x802B92A8u, {bl(0x802B92A8u, c0), kBlr}}});
  kt::Program p;
  std::string err;
  ASSERT_TRUE(kt::program_load_dol(dol.data(), dol.size(), &p, &err)) << err;
  kt::program_analyse(&p, kt::template_traits, kt::LoopPolicy::Default);
  const std::pair<u32, u8> cases[] = {{c0, kt::kNestedAcross}, {c0 + 4, kt::kNestedInChunk}, {c0 + 8, 0},
                                      {c0 + 12, 0},             {0x800074BCu, 0},              {0x802B92A8u, 0}};
  for (const auto& [a, kind] : cases) EXPECT_EQ(p.nested_call[kt::slot_of(a)], kind) << std::hex << a;
  // The manifest lists the calls to other chunks, and the calls made as a
  // direct host call of the callee's body: the one into chunk 1, whose
  // target (a blr) is a small routine with a body of its own (the call
  // inside chunk 0 stays in its body).
  kt::TranslateResult r;
  kt::translate_program(p, &r);
  picojson::value v;
  ASSERT_TRUE(picojson::parse(v, r.files.back().text).empty());
  const picojson::object& m = v.get<picojson::object>();
  const picojson::array& calls = m.at("nested_calls").get<picojson::array>();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].get<std::string>(), "0x800034C0");
  const picojson::array& direct = m.at("direct_calls").get<picojson::array>();
  ASSERT_EQ(direct.size(), 1u);
  EXPECT_EQ(direct[0].get<picojson::object>().at("call").get<std::string>(), "0x800034C0");
  EXPECT_EQ(direct[0].get<picojson::object>().at("body").get<std::string>(), "0x80007500");
  EXPECT_TRUE(direct[0].get<picojson::object>().at("routine").get<bool>());
}

// Loads, analyses and translates a DOL; *manifest is its manifest.json.
void translate_dol(const std::vector<u8>& dol, kt::Program* p, picojson::value* manifest) {
  std::string err;
  ASSERT_TRUE(kt::program_load_dol(dol.data(), dol.size(), p, &err)) << err;
  kt::program_analyse(p, kt::template_traits, kt::LoopPolicy::Default);
  kt::TranslateResult r;
  kt::translate_program(*p, &r);
  ASSERT_TRUE(picojson::parse(*manifest, r.files.back().text).empty());
}

// What a callee may write before it comes back, per call (the manifest's
// call_writes, which the bodies reload after the call): the registers its
// code writes over every path to its returns, a tail branch and a loop
// followed; anything that may run code the flow does not show (a write of
// LR, a call among them, a branch through CTR, sc, a fallback instruction,
// an illegal word) makes it every register, and the call is left out; so
// does a return that may go on at the return address inside the call.
TEST(Analysis, WhatEachCalleeMayWrite) {
  const u32 c0 = 0x800034C0u, l = 0x80007500u;
  auto b = [](u32 a, u32 t) { return 0x48000000u | ((t - a) & 0x03FFFFFCu); };
  struct Callee {
    const char* what;
    std::vector<u32> code;  // from l + 0x40 * its index
    u32 gprs;               // 0: every register (not listed)
  };
  const Callee callees[] = {
      {"leaf", {0x38630001u /* addi r3,r3,1 */, kBlr}, 0x8u},
      {"two paths", {0x2C030000u, 0x4182000Cu /* beq +12 */, 0x38800000u /* li r4 */, kBlr, 0x38A00001u /* li r5 */, kBlr}, 0x30u},
      {"tail branch to the leaf", {0x38C00000u /* li r6 */, b(l + 0x80 + 4, l)}, 0x48u},
      {"a conditional return", {0x4D820020u /* beqlr */, 0x38E00000u /* li r7 */, kBlr}, 0x80u},
      {"a loop", {0x3463FFFFu /* addic. r3,r3,-1 */, 0x4082FFFCu /* bne -4 */, kBlr}, 0x8u},
      {"lmw", {0xBBA10000u /* lmw r29,0(r1) */, kBlr}, 0xE0000000u},
      {"calls the leaf", {0x7C0802A6u /* mflr r0 */, bl(l + 0x180 + 4, l), 0x7C0803A6u /* mtlr r0 */, kBlr}, 0},
      {"mtlr", {0x7C6803A6u /* mtlr r3 */, kBlr}, 0},
      {"bctr", {0x7C6903A6u /* mtctr r3 */, 0x4E800420u}, 0},
      {"sc", {0x44000002u, kBlr}, 0},
      {"fallback", {0x7C70FAA6u /* mfspr r3,HID0 */, kBlr}, 0},
      {"illegal word", {0x38600000u, 0u, kBlr}, 0},
      // r1 moved by constant steps and back where it was at the return:
      // not written; popped through the back chain, by less than pushed, or
      // by paths that meet at different depths: written.
      {"a frame of constant size", {0x9421FFF0u /* stwu r1,-16(r1) */, 0x38600000u, 0x38210010u /* addi r1,r1,16 */, kBlr}, 0x8u},
      {"a frame popped from the back chain", {0x9421FFF0u, 0x80210000u /* lwz r1,0(r1) */, kBlr}, 0x2u},
      {"a frame popped by less than pushed", {0x9421FFF0u, 0x38210008u /* addi r1,r1,8 */, kBlr}, 0x2u},
      {"paths at different depths", {0x2C030000u, 0x9421FFF0u, 0x41820008u /* beq +8 */, 0x38210010u, kBlr}, 0x2u},
      // Its return goes to the caller's chunk, where the return address is
      // a member of the link set: the caller's code runs on in the call.
      {"tail branch into the caller's chunk", {b(l + 16 * 0x40, c0 + 0x840)}, 0},
  };
  const size_t n = std::size(callees);
  std::vector<u32> calls, lib(n * 16, kNop);
  for (size_t i = 0; i < n; ++i) {
    calls.push_back(bl(c0 + static_cast<u32>(i) * 4, l + static_cast<u32>(i) * 0x40));
    std::copy(callees[i].code.begin(), callees[i].code.end(), lib.begin() + static_cast<std::ptrdiff_t>(i * 16));
  }
  calls.push_back(kBlr);
  calls.resize(0x840 / 4, kNop);
  calls.insert(calls.end(), {0x38630001u, kBlr});  // c0 + 0x840: a leaf in another body
  kt::Program p;
  picojson::value v;
  ASSERT_NO_FATAL_FAILURE(translate_dol(make_dol({{c0, calls}, {l, lib}}), &p, &v));
  std::map<u32, u32> listed;
  for (const picojson::value& e : v.get<picojson::object>().at("call_writes").get<picojson::array>())
    listed[static_cast<u32>(std::stoul(e.get("call").get<std::string>(), nullptr, 16))] =
        static_cast<u32>(std::stoul(e.get("gprs").get<std::string>(), nullptr, 16));
  for (size_t i = 0; i < n; ++i) {
    const u32 call = c0 + static_cast<u32>(i) * 4;
    ASSERT_EQ(p.nested_call[kt::slot_of(call)], kt::kNestedAcross) << callees[i].what;
    const auto it = listed.find(call);
    EXPECT_EQ(it == listed.end() ? 0u : it->second, callees[i].gprs) << callees[i].what;
  }
}

// Routines in chunk 1 called from chunk 0: which are small routines (and
// where each returns), and which of those get a body of their own.
TEST(Analysis, SmallRoutinesAtCallTargets) {
  const u32 c0 = 0x800034C0u, l = 0x80007500u;
  constexpr u32 kAddi1 = 0x38630001u, kLi0 = 0x38600000u, kLi1 = 0x38600001u;
  const std::vector<u32> base = {
      kAddi1, kBlr,                                         // +0x00: returns at +0x04
      0x28030005u, 0x4081000Cu, kLi0, kBlr, kLi1, kBlr,     // +0x08: cmplwi; ble past the first blr: returns at +0x1C
      0x7C0802A6u, bl(l + 0x24, l), 0x7C0803A6u, kBlr,      // +0x20: calls +0x00, returns at +0x2C
      0x2C030000u, 0x418200C8u, kBlr,                       // +0x30: a branch far beyond: none
      0xC0230000u, kBlr,                                    // +0x3C: lfs: none
      0x4D820020u, 0x38630002u, kBlr,                       // +0x44: beqlr, then the return at +0x4C
  };
  // Longer than a routine that calls may be: +0x50, 30 adds and the return
  // at +0xC8 (no call: a routine); +0xCC, 25 adds, a call and the return
  // (none).
  std::vector<u32> code = base;
  code.insert(code.end(), 30, kAddi1);
  code.push_back(kBlr);
  code.insert(code.end(), 25, kAddi1);
  code.push_back(bl(l + 0x130, l));
  code.push_back(kBlr);
  const std::vector<u8> dol = make_dol({{c0, {bl(c0, l), bl(c0 + 4, l + 0x08), bl(c0 + 8, l + 0x20), bl(c0 + 12, l + 0x30),
                                              bl(c0 + 16, l + 0x3C), bl(c0 + 20, l + 0x44), bl(c0 + 24, l + 0x50),
                                              bl(c0 + 28, l + 0xCC), kBlr}},
                                        {l, code}});
  kt::Program p;
  std::string err;
  ASSERT_TRUE(kt::program_load_dol(dol.data(), dol.size(), &p, &err)) << err;
  kt::program_analyse(&p, kt::template_traits, kt::LoopPolicy::Default);
  const std::map<u32, u32> routines = {{l, l + 0x04},        {l + 0x08, l + 0x1C}, {l + 0x20, l + 0x2C},
                                       {l + 0x44, l + 0x4C}, {l + 0x50, l + 0xC8}};
  EXPECT_EQ(p.routines, routines);
  kt::TranslateResult r;
  kt::translate_program(p, &r);
  picojson::value v;
  ASSERT_TRUE(picojson::parse(v, r.files.back().text).empty());
  std::map<u32, u32> bodies;
  for (const picojson::value& e : v.get<picojson::object>().at("routine_bodies").get<picojson::array>()) {
    const picojson::object& o = e.get<picojson::object>();
    bodies[static_cast<u32>(std::stoul(o.at("entry").get<std::string>(), nullptr, 16))] =
        static_cast<u32>(std::stoul(o.at("return").get<std::string>(), nullptr, 16));
  }
  EXPECT_EQ(bodies, routines);
  // The first routine's own body loads r3 alone at its one entry.
  bool found = false;
  for (const picojson::value& e : v.get<picojson::object>().at("entry_loads").get<picojson::array>()) {
    const picojson::object& o = e.get<picojson::object>();
    if (o.at("body").get<std::string>() != "0x80007500" || !o.at("routine").get<bool>()) continue;
    found = true;
    const picojson::array& entries = o.at("entries").get<picojson::array>();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].get<picojson::array>()[0].get<std::string>(), "0x80007500");
    EXPECT_EQ(entries[0].get<picojson::array>()[1].get<std::string>(), "0x00000008");
    EXPECT_EQ(o.count("others"), 0u);
  }
  EXPECT_TRUE(found);
}

// The members each return may go back to in place: after a direct call, the
// returns its callee's flow reaches inside the chunk (a tail call by b
// included, a bctr without a table ends the flow, a call inside the callee
// goes on at its return address, a loop is followed round); after a call
// through CTR, every return; after a call to another chunk, none.
TEST(Analysis, ReturnSetsFollowTheCalleesFlow) {
  const u32 c0 = 0x800034C0u;
  auto b = [](u32 a, u32 t) { return 0x48000000u | ((t - a) & 0x03FFFFFCu); };
  const u32 helper = c0 + 28, tail_ctr = c0 + 36, tail_b = c0 + 40, loopfn = c0 + 44;
  const std::vector<u32> code{
      bl(c0, helper), 0x4E800421u /* bctrl */, bl(c0 + 8, tail_ctr), bl(c0 + 12, tail_b),
      bl(c0 + 16, 0x80007500u), bl(c0 + 20, loopfn), kBlr,
      0x38630001u /* helper: addi r3,r3,1 */, kBlr,
      0x4E800420u /* tail_ctr: bctr */,
      b(tail_b, helper),
      0x3463FFFFu /* loopfn: addic. r3,r3,-1 */, bl(c0 + 48, helper), 0x4082FFF8u /* bne loopfn */, kBlr};
  const std::vector<u8> dol = make_dol({{c0, code}, {0x80007500u, {kBlr}}});
  kt::Program p;
  std::string err;
  ASSERT_TRUE(kt::program_load_dol(dol.data(), dol.size(), &p, &err)) << err;
  kt::program_analyse(&p, kt::template_traits, kt::LoopPolicy::Default);
  const std::map<u32, std::vector<u32>> expected{
      {c0 + 24, {c0 + 8}},                               // nothing calls the outer routine
      {c0 + 32, {c0 + 4, c0 + 8, c0 + 16, c0 + 52}},     // not through tail_ctr, nor from the far call
      {c0 + 56, {c0 + 8, c0 + 24}},
      {0x80007500u, {}},                                 // chunk 1 has no link set
  };
  std::map<u32, std::vector<u32>> got;
  for (const kt::ReturnSet& rs : p.return_sets) got[rs.ret] = rs.targets;
  EXPECT_EQ(got, expected);
  for (const auto& [ret, targets] : expected) EXPECT_GE(p.return_set_at[kt::slot_of(ret)], 0) << std::hex << ret;
  // The manifest records the same sets.
  kt::TranslateResult r;
  kt::translate_program(p, &r);
  picojson::value v;
  ASSERT_TRUE(picojson::parse(v, r.files.back().text).empty());
  std::map<u32, std::vector<u32>> listed;
  for (const picojson::value& e : v.get<picojson::object>().at("return_sets").get<picojson::array>()) {
    std::vector<u32>& t = listed[static_cast<u32>(std::stoul(e.get("return").get<std::string>(), nullptr, 16))];
    for (const picojson::value& m : e.get("targets").get<picojson::array>())
      t.push_back(static_cast<u32>(std::stoul(m.get<std::string>(), nullptr, 16)));
  }
  EXPECT_EQ(listed, expected);
}

// A switch over r3 & 7 with cases 0..2 as the compiler lays it out: the
// table's base in r8, the bound check, the scaled index, the load, the
// table-relative add, mtctr and bctr. Case 1 falls through into case 2, so
// case 2's start is a leader only because the table names it.
TEST(Analysis, SwitchTablesGiveTheTargetsOfTheirBctr) {
  const u32 c0 = 0x800034C0u, tab = 0x80400000u;
  const u32 kAdd = 0x7D4A4214u /* add r10,r10,r8 */, kCmp = 0x280A0002u /* cmplwi r10,2 */;
  const std::vector<u32> targets{c0 + 40, c0 + 56, c0 + 60};
  auto rel = [&](const std::vector<u32>& ts) {
    std::vector<u32> out;
    for (const u32 t : ts) out.push_back(t - tab);
    return out;
  };
  struct Case {
    const char* what;
    u32 add, cmp;
    std::vector<u32> table;
    bool found;
  };
  const Case cases[] = {
      {"offsets from the table", kAdd, kCmp, rel(targets), true},
      {"addresses", kNop, kCmp, targets, true},
      {"an entry in another chunk", kAdd, kCmp, rel({c0 + 40, 0x80007500u, c0 + 60}), false},
      {"an entry on data", kAdd, kCmp, rel({c0 + 40, c0 + 56, c0 + 68}), false},
      {"the table past its section", kAdd, kCmp, rel({c0 + 40, c0 + 56}), false},
      {"no bound check", kAdd, kNop, rel(targets), false},
  };
  for (const Case& c : cases) {
    const std::vector<u32> code{
        0x3D008040u /* lis r8,0x8040 */, 0x546A077Eu /* clrlwi r10,r3,29 */, 0x39080000u /* addi r8,r8,0 */, c.cmp,
        0x41810020u /* bgt c0+48 */, 0x554A103Au /* slwi r10,r10,2 */, 0x7D48502Eu /* lwzx r10,r8,r10 */, c.add,
        0x7D4903A6u /* mtctr r10 */, 0x4E800420u /* bctr */, 0x3860000Au /* li r3,10 */, kBlr,
        0x38600063u /* li r3,99 */, kBlr, 0x3860000Bu /* li r3,11 */, 0x38630001u /* addi r3,r3,1 */, kBlr, 0};
    const std::vector<u8> dol = make_dol({{c0, code}, {tab, c.table, false}});
    kt::Program p;
    std::string err;
    ASSERT_TRUE(kt::program_load_dol(dol.data(), dol.size(), &p, &err)) << err;
    kt::program_analyse(&p, kt::template_traits, kt::LoopPolicy::Default);
    const int i = p.jump_table_at[kt::slot_of(c0 + 36)];
    ASSERT_EQ(i >= 0, c.found) << c.what;
    EXPECT_EQ(p.jump_tables.size(), c.found ? 1u : 0u) << c.what;
    EXPECT_EQ(p.leader[kt::slot_of(c0 + 60)] != 0, c.found) << c.what;
    if (!c.found) continue;
    const kt::JumpTable& jt = p.jump_tables[static_cast<size_t>(i)];
    EXPECT_EQ(jt.bctr, c0 + 36) << c.what;
    EXPECT_EQ(jt.table, tab) << c.what;
    EXPECT_EQ(jt.targets, targets) << c.what;
    EXPECT_EQ(p.charge[kt::slot_of(c0 + 56)], 1u) << c.what;  // case 1 charges up to case 2
    // The manifest lists the table, and the body switches on the loaded target.
    kt::TranslateResult r;
    kt::translate_program(p, &r);
    picojson::value v;
    ASSERT_TRUE(picojson::parse(v, r.files.back().text).empty());
    const picojson::array& tables = v.get<picojson::object>().at("jump_tables").get<picojson::array>();
    ASSERT_EQ(tables.size(), 1u);
    const picojson::object& t = tables[0].get<picojson::object>();
    EXPECT_EQ(t.at("bctr").get<std::string>(), "0x800034E4");
    EXPECT_EQ(t.at("table").get<std::string>(), "0x80400000");
    const picojson::array& ts = t.at("targets").get<picojson::array>();
    ASSERT_EQ(ts.size(), 3u);
    EXPECT_EQ(ts[2].get<std::string>(), "0x800034FC");
    std::string body;
    for (const auto& f : r.files) body += f.text;
    // The cases go on in place only as a link the chain grants, over their
    // numbers in the body's table (none between them).
    EXPECT_NE(body.find("static const u8 kSwitchAt[6] = {\n      0, 255, 255, 255, 1, 2,\n  };"), std::string::npos)
        << c.what;
    EXPECT_NE(body.find("if (!alone && (t - 0x800034E8u) < 0x00000018u) switch (const u32 k = kSwitchAt[(t - "
                        "0x800034E8u) >> 2]; k) { case 0 ... 2: "),
              std::string::npos)
        << c.what;
    EXPECT_NE(body.find("if (guest_link_in_body(cpu)) switch (k) { case 0: goto L_800034E8; case 1: goto L_800034F8; "
                        "case 2: goto L_800034FC; default: __builtin_unreachable(); }"),
              std::string::npos)
        << c.what;
  }
}

TEST(Outputs, ManifestIsJsonAndFilesAreRewrittenOnlyOnChange) {
  // A counted loop of six instructions (a loop function by default) and a
  // branch-and-link.
  const u32 addi = 0x38630001u;  // addi r3,r3,1
  const std::vector<u8> dol = make_dol(
      {{0x80003100u, {0x48000021u /* bl +0x20 */, addi, addi, addi, addi, addi, 0x4200FFECu /* bdnz -0x14 */, kBlr,
                      kBlr}}});
  kt::Program p;
  std::string err;
  ASSERT_TRUE(kt::program_load_dol(dol.data(), dol.size(), &p, &err)) << err;
  kt::program_analyse(&p, kt::template_traits, kt::LoopPolicy::Default);
  kt::TranslateResult r;
  kt::translate_program(p, &r);
  ASSERT_EQ(r.files.size(), 4u);  // chunk_init.inc, unit_000.cpp, tables.cpp, manifest.json
  const kt::GeneratedFile& m = r.files.back();
  ASSERT_EQ(m.name, "manifest.json");
  picojson::value v;
  ASSERT_TRUE(picojson::parse(v, m.text).empty());
  const picojson::object& o = v.get<picojson::object>();
  EXPECT_EQ(o.at("windows").get<double>(), 23677);
  EXPECT_EQ(o.at("code_windows").get<double>(), 1);
  EXPECT_EQ(o.at("code_free_windows").get<picojson::array>().size(), 23676u);
  const picojson::array& loops = o.at("loop_functions").get<picojson::array>();
  ASSERT_EQ(loops.size(), 1u);
  EXPECT_EQ(loops[0].get("head").get<std::string>(), "0x80003104");
  EXPECT_EQ(loops[0].get("charge").get<double>(), 6);
  const picojson::array& links = o.at("link_sets").get<picojson::array>();
  ASSERT_EQ(links.size(), 185u);
  EXPECT_EQ(links[0].get("returns").get<picojson::array>()[0].get<std::string>(), "0x80003104");
  const picojson::value& opts = o.at("options");
  EXPECT_EQ(opts.get("loops").get<std::string>(), "default");
  EXPECT_EQ(opts.get("regions").get<std::string>(), "on");
  EXPECT_EQ(opts.get("fp_locals").get<std::string>(), "on");
  EXPECT_EQ(opts.get("ctr_calls").get<std::string>(), "on");
  EXPECT_EQ(opts.get("lazy_cr").get<std::string>(), "on");
  EXPECT_EQ(opts.get("hooks").get<std::string>(), "on");

  // The other value of every option reaches the manifest too.
  kt::program_analyse(&p, kt::template_traits, kt::LoopPolicy::All);
  kt::TranslateOptions off;
  off.hooks = off.regions = off.fp_locals = off.ctr_calls = off.lazy_cr = false;
  kt::TranslateResult r_off;
  kt::translate_program(p, &r_off, off);
  picojson::value v_off;
  ASSERT_TRUE(picojson::parse(v_off, r_off.files.back().text).empty());
  const picojson::value& opts_off = v_off.get("options");
  EXPECT_EQ(opts_off.get("loops").get<std::string>(), "all");
  EXPECT_EQ(opts_off.get("regions").get<std::string>(), "off");
  EXPECT_EQ(opts_off.get("fp_locals").get<std::string>(), "off");
  EXPECT_EQ(opts_off.get("ctr_calls").get<std::string>(), "off");
  EXPECT_EQ(opts_off.get("lazy_cr").get<std::string>(), "off");
  EXPECT_EQ(opts_off.get("hooks").get<std::string>(), "none");

  // Only the init chunk holds code: no other chunk gets a file, the one
  // compile unit includes the init chunk's, and tables.cpp holds the
  // handlers and dispatchers of the chunks without code.
  ASSERT_EQ(r.files[0].name, "chunk_init.inc");
  EXPECT_NE(r.files[0].text.find("void init_chunk_dispatcher(CpuState* cpu) {"), std::string::npos);
  ASSERT_EQ(r.files[1].name, "unit_000.cpp");
  EXPECT_NE(r.files[1].text.find("#include \"chunk_init.inc\""), std::string::npos);
  const kt::GeneratedFile& tables = r.files[2];
  ASSERT_EQ(tables.name, "tables.cpp");
  for (const char* def : {"void guest_chunk_dispatch_000(CpuState* cpu) {", "void guest_chunk_dispatch_183(CpuState* cpu) {",
                          "void guest_empty_chunk_050(CpuState* cpu, u32 pc, u32* next) {"})
    EXPECT_NE(tables.text.find(def), std::string::npos) << def;

  const std::string path = testing::TempDir() + "/write_if_changed_" + std::to_string(getpid()) + ".txt";
  bool written = false;
  ASSERT_TRUE(kt::write_if_changed(path, "one", &written));
  EXPECT_TRUE(written);
  ASSERT_TRUE(kt::write_if_changed(path, "one", &written));
  EXPECT_FALSE(written);
  ASSERT_TRUE(kt::write_if_changed(path, "two", &written));
  EXPECT_TRUE(written);
  std::ifstream in(path);
  std::string back;
  std::getline(in, back);
  EXPECT_EQ(back, "two");
  std::remove(path.c_str());
}

// Start of chunk k.
constexpr u32 chunk_at(u32 k) { return 0x800034C0u + k * 0x4000u; }

// Code of `n` instructions (n - 1 adds and a blr) in the init chunk and in
// chunks 0, 5, 9, 10, 40 and 183 (seven text sections, as many as a DOL
// has); chunks 0 and 10 are far the largest.
std::vector<u8> spread_dol() {
  std::vector<Section> sections;
  for (const auto& [at, n] : {std::pair{0x80003100u, 4u}, {chunk_at(0), 1500u}, {chunk_at(5), 60u},
                             {chunk_at(9), 60u}, {chunk_at(10), 1500u}, {chunk_at(40), 60u}, {chunk_at(183), 60u}}) {
    std::vector<u32> words(n - 1, 0x38630001u /* addi r3,r3,1 */);
    words.push_back(kBlr);
    sections.push_back({at, words});
  }
  return make_dol(sections);
}
const std::vector<std::string> kSpreadChunks = {"init", "000", "005", "009", "010", "040", "183"};

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A DOL loaded and analysed with the default loop policy.
void load_and_analyse(const std::vector<u8>& dol, kt::Program* p) {
  std::string err;
  ASSERT_TRUE(kt::program_load_dol(dol.data(), dol.size(), p, &err)) << err;
  kt::program_analyse(p, kt::template_traits, kt::LoopPolicy::Default);
}

// The chunks with code get files; the compile units include them in address
// order, the init chunk first, each a contiguous run, none empty while there
// are chunks enough, and the two large chunks land in different units as soon
// as there are two.
TEST(Outputs, ChunksWithCodeAreSpreadOverTheCompileUnits) {
  kt::Program p;
  ASSERT_NO_FATAL_FAILURE(load_and_analyse(spread_dol(), &p));
  for (const u32 units : {1u, 2u, 3u, 5u, 6u, 7u, 184u}) {
    SCOPED_TRACE(units);
    kt::TranslateOptions options;
    options.units = units;
    kt::TranslateResult r;
    kt::translate_program(p, &r, options);
    std::map<std::string, std::string> files;
    for (const kt::GeneratedFile& f : r.files) files[f.name] = f.text;
    ASSERT_EQ(files.size(), kSpreadChunks.size() + units + 2);
    for (const std::string& c : kSpreadChunks) EXPECT_TRUE(files.count("chunk_" + c + ".inc")) << c;
    picojson::value v;
    ASSERT_TRUE(picojson::parse(v, r.files.back().text).empty());
    EXPECT_EQ(v.get("options").get("units").get<double>(), units);
    const picojson::array& plan = v.get("compile_units").get<picojson::array>();
    ASSERT_EQ(plan.size(), units);
    std::vector<std::string> order;
    std::map<std::string, u32> unit_of;
    for (u32 i = 0; i < units; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "unit_%03u.cpp", i);
      ASSERT_TRUE(files.count(name)) << name;
      std::string includes;
      for (const picojson::value& c : plan[i].get<picojson::array>()) {
        order.push_back(c.get<std::string>());
        unit_of[c.get<std::string>()] = i;
        includes += "#include \"chunk_" + c.get<std::string>() + ".inc\"\n";
      }
      // The unit includes exactly its chunks, in the manifest's order.
      std::string text = files[name], got;
      for (size_t at = text.find("#include"); at != std::string::npos; at = text.find("#include", at + 1))
        got += text.substr(at, text.find('"', text.find('"', at) + 1) + 1 - at) + "\n";
      EXPECT_EQ(got, includes) << name;
      EXPECT_EQ(plan[i].get<picojson::array>().empty(), i >= kSpreadChunks.size() - 1) << name;  // 6 chunks and init
    }
    EXPECT_EQ(order, kSpreadChunks);
    if (units >= 2) {
      EXPECT_NE(unit_of["000"], unit_of["010"]);
    }
  }
}

// An edit inside one chunk that keeps its instruction count changes that
// chunk's file and the one unit that includes it (whose text names the
// digest of each of its chunks), nothing else.
TEST(Outputs, AnEditInOneChunkChangesItsFileAndItsUnitOnly) {
  std::vector<u8> dol[2] = {spread_dol(), spread_dol()};
  const u32 at = kDolHeaderSize + 4 * (4 + 1500 + 60 + 60 + 1500 + 10);  // a word of chunk 40's section
  ASSERT_EQ(load_be32(dol[1].data() + at), 0x38630001u);
  set_field(dol[1], at, 0x38630002u);  // addi r3,r3,2
  std::map<std::string, std::string> files[2];
  for (int k = 0; k < 2; ++k) {
    kt::Program p;
    std::string err;
    ASSERT_TRUE(kt::program_load_dol(dol[k].data(), dol[k].size(), &p, &err)) << err;
    kt::program_analyse(&p, kt::template_traits, kt::LoopPolicy::Default);
    kt::TranslateOptions options;
    options.units = 3;
    kt::TranslateResult r;
    kt::translate_program(p, &r, options);
    for (const kt::GeneratedFile& f : r.files) files[k][f.name] = f.text;
  }
  ASSERT_EQ(files[0].size(), files[1].size());
  std::vector<std::string> changed;
  for (const auto& [name, text] : files[0])
    if (files[1][name] != text) changed.push_back(name);
  EXPECT_EQ(changed, (std::vector<std::string>{"chunk_040.inc", "unit_002.cpp"}));
}

int run_translator(const std::string& args, const std::string& log) {
  const std::string cmd = std::string("'") + KORVANE_TRANSLATE + "' " + args + " > '" + log + "' 2>&1";
  const int status = std::system(cmd.c_str());
  return status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void write_bytes(const std::string& path, const std::vector<u8>& bytes) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The unit count on the command line: a number from 1 to 184 or a refusal
// before anything is written. A second run over the same input rewrites
// nothing, and files of an earlier run that this one does not make (a chunk
// that no longer holds code, units past the count) go.
TEST(Outputs, TheTranslatorsFilesFollowTheUnitCount) {
  const std::string base = testing::TempDir() + "/units_" + std::to_string(getpid());
  const std::string dol_path = base + ".dol", out_dir = base + ".gen", log = base + ".log";
  write_bytes(dol_path, spread_dol());
  const std::string in_out = " '" + dol_path + "' '" + out_dir + "'";
  for (const char* bad : {"0", "185", "-1", "", "3x", "x3", "4294967297", " 3"}) {
    EXPECT_EQ(run_translator(std::string("'--units=") + bad + "'" + in_out, log), 2) << bad;
    EXPECT_NE(slurp(log).find("--units wants a number of compile units from 1 to 184"), std::string::npos) << slurp(log);
    EXPECT_FALSE(std::ifstream(out_dir + "/manifest.json").good()) << bad;
  }
  ASSERT_EQ(run_translator("--units=3" + in_out, log), 0) << slurp(log);
  EXPECT_NE(slurp(log).find(", 12 files rewritten, 0 removed"), std::string::npos) << slurp(log);
  for (const char* stale : {"chunk_002.inc", "unit_003.cpp", "unit_183.cpp"}) std::ofstream(out_dir + "/" + stale) << "stale";
  std::ofstream(out_dir + "/notes.txt") << "not the translator's";
  ASSERT_EQ(run_translator("--units=3" + in_out, log), 0) << slurp(log);
  EXPECT_NE(slurp(log).find(", 0 files rewritten, 3 removed"), std::string::npos) << slurp(log);
  for (const char* gone : {"chunk_002.inc", "unit_003.cpp", "unit_183.cpp"})
    EXPECT_FALSE(std::ifstream(out_dir + "/" + gone).good()) << gone;
  EXPECT_TRUE(std::ifstream(out_dir + "/notes.txt").good());
  // One unit less: unit_002.cpp goes, the other two take its chunks.
  ASSERT_EQ(run_translator("--units=2" + in_out, log), 0) << slurp(log);
  EXPECT_NE(slurp(log).find(", 3 files rewritten, 1 removed"), std::string::npos) << slurp(log);
  EXPECT_FALSE(std::ifstream(out_dir + "/unit_002.cpp").good());
  EXPECT_NE(slurp(out_dir + "/unit_000.cpp").find("#include \"chunk_init.inc\""), std::string::npos);
  std::system(("rm -rf '" + out_dir + "'").c_str());
  std::remove(dol_path.c_str());
  std::remove(log.c_str());
}

// A scan (one block, closed by a compare and bne, not bdnz) in a body
// without floating point runs as a loop copy when regions are on: no loop
// function, and the manifest leaves it out. With regions off it keeps it.
TEST(Outputs, ScanRunsAsLoopCopyWithRegionsOn) {
  const u32 addi = 0x38630001u;  // addi r3,r3,1
  const std::vector<u8> dol = make_dol({{0x80003100u, {0x84A40004u /* lwzu r5,4(r4) */, addi, addi, addi,
                                                       0x28050000u /* cmplwi r5,0 */, 0x4082FFECu /* bne -0x14 */,
                                                       kBlr}}});
  kt::Program p;
  std::string err;
  ASSERT_TRUE(kt::program_load_dol(dol.data(), dol.size(), &p, &err)) << err;
  kt::program_analyse(&p, kt::template_traits, kt::LoopPolicy::Default);
  ASSERT_EQ(p.loops.size(), 1u);
  for (const bool regions : {true, false}) {
    kt::TranslateOptions options;
    options.regions = regions;
    kt::TranslateResult r;
    kt::translate_program(p, &r, options);
    picojson::value v;
    ASSERT_TRUE(picojson::parse(v, r.files.back().text).empty());
    const picojson::array& loops = v.get<picojson::object>().at("loop_functions").get<picojson::array>();
    EXPECT_EQ(loops.size(), regions ? 0u : 1u) << "regions " << regions;
    EXPECT_EQ(r.loop_functions, regions ? 0u : 1u) << "regions " << regions;
    const picojson::array& copies = v.get<picojson::object>().at("loop_copies").get<picojson::array>();
    ASSERT_EQ(copies.size(), regions ? 1u : 0u) << "regions " << regions;
    if (regions) {
      EXPECT_EQ(copies[0].get<picojson::object>().at("head").get<std::string>(), "0x80003100");
      EXPECT_EQ(copies[0].get<picojson::object>().at("back_edge").get<std::string>(), "0x80003114");
    }
  }
  // The summary line counts the loop functions written, not the loops chosen.
  const std::string base = testing::TempDir() + "/scan_" + std::to_string(getpid());
  const std::string dol_path = base + ".dol", out_dir = base + ".gen", log = base + ".log";
  write_bytes(dol_path, dol);
  for (const bool regions : {true, false}) {
    ASSERT_EQ(run_translator(std::string("--regions=") + (regions ? "on" : "off") + " '" + dol_path + "' '" + out_dir + "'", log), 0)
        << slurp(log);
    EXPECT_NE(slurp(log).find(regions ? " 0 loop functions of 1 qualifying loops" : " 1 loop functions of 1 qualifying loops"),
              std::string::npos)
        << slurp(log);
  }
  std::system(("rm -rf '" + out_dir + "'").c_str());
  std::remove(dol_path.c_str());
  std::remove(log.c_str());
}

// The translation of p without hook sites, with large bodies or without.
kt::TranslateResult translate_without_hooks(const kt::Program& p, bool large) {
  kt::TranslateOptions options;
  options.hooks = false;
  options.large_bodies = large;
  kt::TranslateResult r;
  kt::translate_program(p, &r, options);
  return r;
}

// A large body is entered where control arrives from outside its own
// flow: its start, the target of a backward branch (a budget stop resumes
// there), a return address, a call target and the slot after a return; the
// slots that only the fall-through and forward branches inside reach are
// no entries. A window with floating point keeps its regions, and with
// large bodies off there are none.
TEST(Analysis, LargeBodiesAreEnteredWhereControlArrives) {
  const u32 a = 0x80003100u, f = 0x80003200u, fp = 0x80003300u;
  std::vector<u32> code = {0x38600000u /* li r3,0 */, bl(a + 4, f), 0x38630001u /* addi r3,r3,1 */,
                           0x2C03000Au /* cmpwi r3,10 */, 0x4180FFF4u /* blt a+4 */, kBlr, kNop};
  code.resize((f - a) / 4, kNop);
  code.insert(code.end(), {0x38840001u /* addi r4,r4,1 */, kBlr});
  code.resize((fp - a) / 4, kNop);
  code.insert(code.end(), {0xFC21102Au /* fadd f1,f1,f2 */, kBlr});
  const std::vector<u8> dol = make_dol({{a, code}});
  kt::Program p;
  load_and_analyse(dol, &p);
  for (const bool large : {true, false}) {
    const kt::TranslateResult r = translate_without_hooks(p, large);
    picojson::value v;
    ASSERT_TRUE(picojson::parse(v, r.files.back().text).empty());
    const picojson::array& bodies = v.get("large_bodies").get<picojson::array>();
    if (!large) {
      EXPECT_TRUE(bodies.empty());
      continue;
    }
    ASSERT_EQ(bodies.size(), 1u) << v.get("large_bodies").serialize();
    EXPECT_EQ(bodies[0].get("start").get<std::string>(), "0x80003100");
    EXPECT_EQ(bodies[0].get("end").get<std::string>(), "0x80003300");  // the window with fadd is not in it
    std::vector<std::string> entries;
    for (const picojson::value& e : bodies[0].get("entries").get<picojson::array>()) entries.push_back(e.get<std::string>());
    const std::vector<std::string> expected = {"0x80003100", "0x80003104", "0x80003108", "0x80003118", "0x80003200",
                                               "0x80003208"};
    EXPECT_EQ(entries, expected);
  }
}

// A branch in the last slot of the text range: the slot after it lies past
// the last chunk, so it is no entry of the large body that ends there (its
// entry bits hold the chunk's slots alone).
TEST(Analysis, NoLargeBodyEntryPastTheLastChunk) {
  const u32 a = kt::kCodeEnd - 8;
  const std::vector<u8> dol = make_dol({{a, {0x38630001u /* addi r3,r3,1 */, 0x4BFFFFFCu /* b a */}}});
  kt::Program p;
  load_and_analyse(dol, &p);
  const kt::TranslateResult r = translate_without_hooks(p, true);
  picojson::value v;
  ASSERT_TRUE(picojson::parse(v, r.files.back().text).empty());
  const picojson::array& bodies = v.get("large_bodies").get<picojson::array>();
  ASSERT_EQ(bodies.size(), 1u) << v.get("large_bodies").serialize();
  for (const picojson::value& e : bodies[0].get("entries").get<picojson::array>())
    EXPECT_LT(std::stoul(e.get<std::string>(), nullptr, 16), kt::kCodeEnd) << e.get<std::string>();
}

// A direct branch that leaves its chunk names the leave record of its
// target, which the target's chunk file defines with what the chunk loop
// would find there (here the large body entered at the target, or the
// window's own body with large bodies off), so that the link in place
// needs no lookup. An address the runtime claims (a replacement table
// entry) gets no record: the link there is refused by the lookup's test.
TEST(Outputs, ExitsToAnotherChunkNameTheTargetsLeaveRecord) {
  const u32 a = kTextStart, clear = kTextStart + kChunkSize + 0x100, claimed = kReplacementAddresses[2];
  const u32 beq = 0x41820000u | ((clear - a) & 0xFFFCu), b = 0x48000000u | ((claimed - (a + 4)) & 0x03FFFFFCu);
  kt::Program p;
  load_and_analyse(make_dol({{a, {beq, b}}, {clear, {kBlr}}, {claimed, {kBlr}}}), &p);
  for (const bool large : {true, false}) {
    SCOPED_TRACE(large ? "large bodies" : "regions");
    const kt::TranslateResult r = translate_without_hooks(p, large);
    std::string from, to, all;
    for (const kt::GeneratedFile& f : r.files) {
      if (f.name == "chunk_000.inc") from = f.text;
      if (f.name == "chunk_001.inc") to = f.text;
      all += f.text;
    }
    const std::string rec = kt::fmt("guest_leave_%08X", clear);
    EXPECT_NE(from.find(kt::fmt("cpu->pc = 0x%08Xu; chain_links.leave = &", clear) + rec + ";"), std::string::npos)
        << from;
    const std::string body = kt::fmt(large ? "guest_body_%08X_entry" : "guest_region_%08X_entry", clear & ~0x7Fu);
    EXPECT_NE(to.find("const GuestLeave " + rec + " = {" + kt::fmt("0x%08Xu, &guest_chunk_info_001, ", clear) + body +
                      kt::fmt(", 0x%08Xu, 0u};", (kTextStart + kChunkSize) >> 7)),
              std::string::npos)
        << to;
    EXPECT_NE(all.find(kt::fmt("cpu->pc = 0x%08Xu; return;", claimed)), std::string::npos);
    EXPECT_EQ(all.find(kt::fmt("guest_leave_%08X", claimed)), std::string::npos);
  }
}

// The init chunk's code of a program of words at 0x80003100, translated
// without hooks (with large bodies or not); empty if there is none.
std::string init_chunk_text(const std::vector<u32>& words, bool large) {
  kt::Program p;
  load_and_analyse(make_dol({{0x80003100u, words}}), &p);
  const kt::TranslateResult r = translate_without_hooks(p, large);
  for (const kt::GeneratedFile& f : r.files)
    if (f.name == "chunk_init.inc") return f.text;
  return std::string();
}

// A body whose entries load what they need defines each distinct
// write-back set once in front of it, and every write-back of a slot names
// the set of the registers written on the way there: the first store's slow
// path r3, the second's and the return's r3 and r5, the way out at the
// window's end (which no path from the code reaches) none; no path writes
// CR or XER, so no set stores them and no entry of its own loads them. With large
// bodies the large body does so (the window's own body, printed before it,
// stores everything it writes).
TEST(Outputs, EachDistinctWriteBackSetIsDefinedOncePerBody) {
  for (const bool large : {false, true}) {
    SCOPED_TRACE(large ? "large bodies" : "regions");
    std::string body = init_chunk_text({0x38630001u /* addi r3,r3,1 */, 0x90640000u /* stw r3,0(r4) */,
                                        0x38A50001u /* addi r5,r5,1 */, 0x90A40000u /* stw r5,0(r4) */, kBlr},
                                       large);
    ASSERT_FALSE(body.empty());
    if (large) body = body.substr(body.find("#define GUEST_WB_0"));  // the large body, after the plain one
    const std::string* text = &body;
    auto count = [&](const std::string& what) {
      size_t n = 0;
      for (size_t at = text->find(what); at != std::string::npos; at = text->find(what, at + 1)) ++n;
      return n;
    };
    const std::string tail = " cpu->budget = bud; } while (0)\n";
    EXPECT_EQ(count("#define GUEST_WB_0 do { cpu->gpr[3] = g3;" + tail), 1u) << *text;
    EXPECT_EQ(count("#define GUEST_WB_1 do { cpu->gpr[3] = g3; cpu->gpr[5] = g5;" + tail), 1u) << *text;
    EXPECT_EQ(count("#define GUEST_WB_2 do {" + tail), 1u) << *text;
    EXPECT_EQ(count("#define GUEST_WB"), 3u) << *text;  // no other set, and no GUEST_WB without copies
    for (const char* u : {"#undef GUEST_WB_0\n", "#undef GUEST_WB_1\n", "#undef GUEST_WB_2\n"}) EXPECT_EQ(count(u), 1u) << u;
    EXPECT_EQ(count("GUEST_WB;"), 0u) << *text;
    EXPECT_EQ(count("GUEST_WB_0;"), 1u) << *text;
    EXPECT_EQ(count("GUEST_WB_1;"), 2u) << *text;
    EXPECT_EQ(count("GUEST_WB_2; *next = 0x80003180u; return;"), 1u) << *text;
    EXPECT_EQ(count("cpu->cr = cr;") + count("cpu->xer ="), 0u) << *text;
    // GUEST_RL's alone; a large body also loads cr once in front of its
    // entries (the host compiler drops the load, nothing reads it).
    EXPECT_EQ(count(" cr = cpu->cr;"), large ? 2u : 1u) << *text;
  }
}

// CR and XER in the write-back sets: a set stores them only where some path
// to it writes them, and XER with ca merged only where a carry left apart
// from xer (replaced by the next carrying instruction, with a store between)
// may precede it; the last carrying instruction merges, so the return's set
// stores xer as it is.
TEST(Outputs, WriteBackSetsStoreCrAndXerWhereWritten) {
  struct Case {
    const char* what;
    std::vector<u32> words;                 // at 0x80003100, then blr
    std::vector<std::string> sets;          // set texts (from the first store on) that must be there
    std::vector<std::string> absent;        // texts no set holds
  };
  const Case cases[] = {
      {"a compare", {0x2F830000u /* cmpwi cr7,r3,0 */, 0x90640000u /* stw r3,0(r4) */},
       {" cpu->cr = cr; cpu->budget = bud; }"}, {"cpu->xer"}},
      {"a carry merged at once", {0x30A30001u /* addic r5,r3,1 */, 0x90640000u /* stw r3,0(r4) */},
       {" cpu->gpr[5] = g5; cpu->xer = xer; cpu->budget = bud; }"}, {"cpu->cr", "guest_xer_l"}},
      {"a carry left apart over a store",
       {0x7CA32014u /* addc r5,r3,r4 */, 0x90A60000u /* stw r5,0(r6) */, 0x7CE52014u /* addc r7,r5,r4 */},
       {" cpu->gpr[5] = g5; cpu->xer = guest_xer_l(xer, ca); cpu->budget = bud; }",
        " cpu->gpr[5] = g5; cpu->gpr[7] = g7; cpu->xer = xer; cpu->budget = bud; }"},
       {"cpu->cr"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<u32> words = c.words;
    words.push_back(kBlr);
    const std::string body = init_chunk_text(words, false);
    ASSERT_FALSE(body.empty());
    std::string sets;
    for (size_t at = body.find("#define GUEST_WB_"); at != std::string::npos; at = body.find("#define GUEST_WB_", at + 1))
      sets += body.substr(at, body.find('\n', at) - at) + "\n";
    for (const std::string& t : c.sets) EXPECT_NE(sets.find(t), std::string::npos) << t << "\n" << sets;
    for (const std::string& t : c.absent) EXPECT_EQ(sets.find(t), std::string::npos) << t << "\n" << sets;
  }
}

// An inner loop gets a loop copy unless a pass calls: the call leaves the
// copy for its callee, whether the callee lies in the same body or in
// another chunk. manifest.json lists the copies.
TEST(Outputs, LoopsThatCallGetNoLoopCopy) {
  struct Case {
    const char* what;
    u32 word;  // the loop's second instruction
    bool copy;
  };
  const Case cases[] = {
      {"no call", kNop, true},
      {"call in the same body", 0x480000FDu /* bl 0x80003200 */, false},
      {"call into another chunk", 0x48007FFDu /* bl 0x8000B100 */, false},
      {"call through CTR", 0x4E800421u /* bctrl */, false},
  };
  for (const Case& c : cases) {
    // The loop, code up to a blr at 0x80003200 (so the body reaches it),
    // and a blr in chunk 1.
    std::vector<u32> words = {0x38630001u /* addi r3,r3,1 */, c.word, 0x2803000Au /* cmplwi r3,10 */,
                              0x4082FFF4u /* bne -0xC */, kBlr};
    words.resize((0x80003200u - 0x80003100u) / 4, kNop);
    words.push_back(kBlr);
    const std::vector<u8> dol = make_dol({{0x80003100u, words}, {0x8000B100u, {kBlr}}});
    kt::Program p;
    std::string err;
    ASSERT_TRUE(kt::program_load_dol(dol.data(), dol.size(), &p, &err)) << err;
    kt::program_analyse(&p, kt::template_traits, kt::LoopPolicy::Default);
    kt::TranslateResult r;
    kt::translate_program(p, &r, kt::TranslateOptions{});
    picojson::value v;
    ASSERT_TRUE(picojson::parse(v, r.files.back().text).empty()) << c.what;
    const picojson::array& copies = v.get<picojson::object>().at("loop_copies").get<picojson::array>();
    ASSERT_EQ(copies.size(), c.copy ? 1u : 0u) << c.what;
    if (c.copy) {
      const picojson::object& o = copies[0].get<picojson::object>();
      EXPECT_EQ(o.at("head").get<std::string>(), "0x80003100") << c.what;
      EXPECT_EQ(o.at("back_edge").get<std::string>(), "0x8000310C") << c.what;
    }
  }
}

// Instructions without a translation: paired-single compares, ps_div and
// ps_sel. Each is listed with its address, and the translator refuses
// the DOL with a non-zero exit before writing anything. Fallback
// instructions by design (a special register CpuState does not hold, dcbf,
// mtsr), an illegal word between code, a record-form FP instruction, a trap,
// eieio, the lwarx/stwcx. loop of a compiler, mtfsfi and a string load are
// not refused.
constexpr u32 kRefused[] = {0x10011000u /* ps_cmpu0 */, 0x10221824u /* ps_div */, 0x1022192Eu /* ps_sel */};
constexpr u32 kRefusedAt = 0x8000312Cu;

std::vector<u8> refused_dol() {
  std::vector<u32> words = {0x7C70FAA6u /* mfspr r3,HID0 */, 0x7C0018ACu /* dcbf */, 0, 0xFC22182Bu /* fadd. */,
                            0x7FE00008u /* trap */, 0x7C0006ACu /* eieio */, 0x7C6101A4u /* mtsr */,
                            0x7C602028u /* lwarx */, 0x7C60212Du /* stwcx. */, 0xFF80110Cu /* mtfsfi */,
                            0x7CA44CAAu /* lswi */};
  for (u32 w : kRefused) words.push_back(w);
  words.push_back(kBlr);
  return make_dol({{0x80003100u, words}});
}

TEST(Outputs, InstructionsWithoutATranslationAreListed) {
  kt::Program p;
  ASSERT_NO_FATAL_FAILURE(load_and_analyse(refused_dol(), &p));
  kt::TranslateResult r;
  kt::translate_program(p, &r);
  ASSERT_EQ(r.untranslated.size(), std::size(kRefused));
  for (size_t i = 0; i < std::size(kRefused); ++i) {
    EXPECT_EQ(r.untranslated[i].address, kRefusedAt + 4 * i);
    EXPECT_EQ(r.untranslated[i].word, kRefused[i]);
    EXPECT_FALSE(r.untranslated[i].text.empty());
  }
  EXPECT_NE(r.untranslated[0].text.find("ps_cmpu0"), std::string::npos);
  EXPECT_NE(r.untranslated[1].text.find("ps_div"), std::string::npos);
}

TEST(Outputs, TheTranslatorRefusesADolWithUntranslatedInstructions) {
  const std::string base = testing::TempDir() + "/refused_" + std::to_string(getpid());
  const std::string dol_path = base + ".dol", out_dir = base + ".gen", log = base + ".log";
  write_bytes(dol_path, refused_dol());
  const std::string cmd = std::string("'") + KORVANE_TRANSLATE + "' '" + dol_path + "' '" + out_dir + "' 2> '" + log + "'";
  const int status = std::system(cmd.c_str());
  ASSERT_NE(status, -1);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 0) << status;
  std::ifstream in(log);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (size_t i = 0; i < std::size(kRefused); ++i) {
    char line[96];
    std::snprintf(line, sizeof line, "[Translate] error: 0x%08X: ", kRefusedAt + 4 * static_cast<u32>(i));
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
  }
  EXPECT_NE(text.find("refused, 3 instructions without a translation"), std::string::npos) << text;
  for (u32 a = 0x80003100u; a < kRefusedAt; a += 4) {  // fallbacks, the illegal word and the new templates
    char line[32];
    std::snprintf(line, sizeof line, "0x%08X: ", a);
    EXPECT_EQ(text.find(line), std::string::npos) << line << "\n" << text;
  }
  EXPECT_FALSE(std::ifstream(out_dir + "/manifest.json").good());
  std::remove(dol_path.c_str());
  std::remove(log.c_str());
}

}  // namespace
