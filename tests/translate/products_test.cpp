// Shapes whose products the translator must not follow: calls under returns
// (guest/products_calls.S), table switches (guest/products_switch.S) and
// calls of a leaf routine run in place, repeated over whole chunks. The
// return sets stop at their bound, a body's in-place cases and inlined
// leaves at theirs, the manifest names a long list it already wrote
// instead of repeating it, and the whole output stays within a small factor
// of the same chunks of nops. The build compiles their translations too
// (translate_products_*_code; guest/products_inline.S calls the largest
// leaf a call runs in place), so their compile is bounded as well.
#include <gtest/gtest.h>

#include <picojson.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "shared/bytes.h"
#include "shared/dol_format.h"
#include "tests/translate/translate_test_util.h"
#include "tools/translate/ir/program.h"
#include "tools/translate/output/translate.h"

namespace {

constexpr u32 kChunk0 = 0x800034C0u, kChunkBytes = 0x4000u;
constexpr u32 kNop = 0x60000000u, kBctrl = 0x4E800421u, kBlr = 0x4E800020u;

// A DOL of a start-up word and the given words from chunk 0 on.
std::vector<u8> dol_of(const std::vector<u32>& words) {
  DolHeader h{};
  h.sections[0] = {kDolHeaderSize, 0x80003100u, 4, true};
  h.sections[1] = {kDolHeaderSize + 4, kChunk0, static_cast<u32>(words.size() * 4), true};
  h.entry = 0x80003100u;
  std::vector<u8> out(kDolHeaderSize + 4 + words.size() * 4);
  dol_write_header(h, out.data());
  store_be32(out.data() + kDolHeaderSize, 0x48000000u);  // b .
  for (size_t i = 0; i < words.size(); ++i) store_be32(out.data() + kDolHeaderSize + 4 + 4 * i, words[i]);
  return out;
}

struct Translation {
  kt::Program p;
  kt::TranslateResult r;
  picojson::object manifest;
  size_t bytes = 0;  // every file together
};

void translate(const std::vector<u8>& dol, Translation* t) {
  std::string err;
  ASSERT_TRUE(kt::program_load_dol(dol.data(), dol.size(), &t->p, &err)) << err;
  kt::program_analyse(&t->p, kt::template_traits, kt::LoopPolicy::Default);
  kt::translate_program(t->p, &t->r);
  ASSERT_TRUE(t->r.failure.empty()) << t->r.failure;
  ASSERT_TRUE(t->r.untranslated.empty());
  for (const kt::GeneratedFile& f : t->r.files) t->bytes += f.text.size();
  picojson::value v;
  ASSERT_EQ(picojson::parse(v, t->r.files.back().text), "");
  t->manifest = v.get<picojson::object>();
}

u32 address(const picojson::value& v) { return static_cast<u32>(std::stoul(v.get<std::string>(), nullptr, 16)); }

// The in-place cases of every return and table switch of the chunk files,
// the most that one body holds.
size_t most_cases_in_a_body(const kt::TranslateResult& r) {
  size_t most = 0;
  for (const kt::GeneratedFile& f : r.files) {
    if (f.name.rfind("chunk_", 0) != 0) continue;
    size_t body = 0;
    for (size_t at = 0; at < f.text.size();) {
      size_t end = f.text.find('\n', at);
      if (end == std::string::npos) end = f.text.size();
      const std::string line = f.text.substr(at, end - at);
      at = end + 1;
      if (line.find("void guest_region_") != std::string::npos || line.find("void guest_body_") != std::string::npos)
        body = 0;
      if (line.find("switch (t) {") == std::string::npos && line.find("switch (k) {") == std::string::npos) continue;
      // A case that jumps (a switch's labels before its link test do not).
      for (size_t c = line.find(" case "); c != std::string::npos; c = line.find(" case ", c + 1)) {
        const size_t to = line.find(": ", c);
        body += to != std::string::npos && (line.compare(to + 2, 4, "goto") == 0 || line[to + 2] == '{');
      }
      most = std::max(most, body);
    }
  }
  return most;
}

TEST(Products, ReturnSetsStopAtTheirBound) {
  // n calls through CTR, then a return: every call may come back to it.
  for (const u32 n : {256u, 257u}) {
    std::vector<u32> words(n, kBctrl);
    words.push_back(kBlr);
    Translation t;
    ASSERT_NO_FATAL_FAILURE(translate(dol_of(words), &t));
    const int i = t.p.return_set_at[kt::slot_of(kChunk0 + 4 * n)];
    ASSERT_GE(i, 0);
    const kt::ReturnSet& rs = t.p.return_sets[static_cast<size_t>(i)];
    EXPECT_EQ(rs.capped, n > kt::kMaxReturnSetMembers) << n;
    EXPECT_EQ(rs.targets.size(), rs.capped ? 0u : n) << n;
    const picojson::value& listed = t.manifest.at("return_sets").get<picojson::array>().back();
    EXPECT_EQ(listed.contains("capped"), rs.capped) << n;
    EXPECT_EQ(listed.get("targets").get<picojson::array>().size(), rs.targets.size()) << n;
  }
}

TEST(Products, CallsUnderReturnsStayLinear) {
  Translation calls, nops;
  ASSERT_NO_FATAL_FAILURE(translate(read_file(KORVANE_PRODUCTS_CALLS_DOL), &calls));
  ASSERT_NO_FATAL_FAILURE(translate(dol_of(std::vector<u32>(3 * kChunkBytes / 4, kNop)), &nops));
  // Chunks 0 and 1: every set past its bound. Chunk 2: every set at its
  // bound, listed once and then named.
  size_t listed = 0, named = 0, capped = 0;
  for (const picojson::value& e : calls.manifest.at("return_sets").get<picojson::array>()) {
    const u32 ret = address(e.get("return"));
    if (ret < kChunk0 + 2 * kChunkBytes) {
      capped += e.contains("capped");
      EXPECT_TRUE(e.get("targets").get<picojson::array>().empty()) << std::hex << ret;
    } else if (e.contains("same_as")) {
      ++named;
    } else {
      EXPECT_EQ(e.get("targets").get<picojson::array>().size(), kt::kMaxReturnSetMembers);
      ++listed;
    }
  }
  EXPECT_EQ(capped, 2u * 2048u);
  EXPECT_EQ(listed, 1u);
  EXPECT_EQ(named, 256u + 3584u - 1u);
  size_t members = 0;
  for (const kt::ReturnSet& rs : calls.p.return_sets) members += rs.targets.size();
  EXPECT_LE(members, kt::kMaxReturnSetMembers * calls.p.return_sets.size());
  EXPECT_LE(most_cases_in_a_body(calls.r), kt::kMaxInPlaceCases);
  EXPECT_LT(calls.bytes, 3 * nops.bytes) << calls.bytes << " bytes against " << nops.bytes << " for nops";
}

TEST(Products, TableSwitchesStayLinear) {
  Translation sw, nops;
  ASSERT_NO_FATAL_FAILURE(translate(read_file(KORVANE_PRODUCTS_SWITCH_DOL), &sw));
  ASSERT_NO_FATAL_FAILURE(translate(dol_of(std::vector<u32>(kChunkBytes / 4, kNop)), &nops));
  // Four tables, each listed once; every other switch names the first that
  // went through its table.
  const picojson::array& tables = sw.manifest.at("jump_tables").get<picojson::array>();
  EXPECT_EQ(tables.size(), 4u * 113u);
  std::set<u32> first;
  for (const picojson::value& e : tables) {
    if (e.contains("same_as")) {
      EXPECT_TRUE(first.count(address(e.get("same_as")))) << e.serialize();
      continue;
    }
    EXPECT_EQ(e.get("targets").get<picojson::array>().size(), 1024u);
    first.insert(address(e.get("bctr")));
  }
  EXPECT_EQ(first.size(), 4u);
  // Most switches of each body leave every target to the dispatcher.
  ASSERT_TRUE(sw.manifest.count("cases_capped"));
  EXPECT_GT(sw.manifest.at("cases_capped").get<picojson::array>().size(), tables.size() / 2);
  EXPECT_GT(most_cases_in_a_body(sw.r), 0u);
  EXPECT_LE(most_cases_in_a_body(sw.r), kt::kMaxInPlaceCases);
  EXPECT_LT(sw.bytes, 3 * nops.bytes) << sw.bytes << " bytes against " << nops.bytes << " for nops";
}

// Chunk 0 full of direct calls of one leaf routine of n instructions in
// chunk 1: each large body runs only as many of the calls in place as its
// share of inlined instructions holds, and the output stays within a small
// factor of the same chunks of nops.
TEST(Products, InlinedLeavesStayWithinEachBodysShare) {
  Translation nops;
  ASSERT_NO_FATAL_FAILURE(translate(dol_of(std::vector<u32>(2 * kChunkBytes / 4, kNop)), &nops));
  constexpr u32 kAddi = 0x38630001u;  // addi r3,r3,1
  for (const u32 n : {kt::kMaxInlineInsns, 8u}) {
    SCOPED_TRACE(n);
    std::vector<u32> words;
    const u32 leaf = kChunk0 + kChunkBytes;
    for (u32 a = kChunk0; a < leaf; a += 4) words.push_back(0x48000001u | ((leaf - a) & 0x03FFFFFCu));  // bl leaf
    words.insert(words.end(), n - 1, kAddi);
    words.push_back(kBlr);
    words.resize(2 * kChunkBytes / 4, kNop);
    Translation t;
    ASSERT_NO_FATAL_FAILURE(translate(dol_of(words), &t));
    std::vector<u32> sites;
    for (const picojson::value& v : t.manifest.at("inlined_calls").get<picojson::array>()) sites.push_back(address(v));
    size_t bodies = 0;
    for (const picojson::value& b : t.manifest.at("large_bodies").get<picojson::array>()) {
      const u32 lo = address(b.get("start")), hi = address(b.get("end"));
      if (lo < kChunk0 || hi > leaf) continue;  // the start-up word's body, the leaf's chunk
      ++bodies;
      const size_t in = static_cast<size_t>(std::count_if(sites.begin(), sites.end(), [&](u32 a) { return a >= lo && a < hi; }));
      EXPECT_EQ(in, kt::kMaxInlinedPerBody / n) << std::hex << lo;
    }
    EXPECT_GT(bodies, 1u);
    EXPECT_EQ(sites.size(), bodies * (kt::kMaxInlinedPerBody / n));
    EXPECT_LT(t.bytes, 3 * nops.bytes) << t.bytes << " bytes against " << nops.bytes << " for nops";
  }
}

}  // namespace
