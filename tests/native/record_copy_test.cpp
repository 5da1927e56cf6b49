// The record-copy loops of the native guest program, run translated only and
// through the runtime's dispatch with the record-copy hook; built twice, with
// a translation that has the hook sites and with one that has none, so both
// must give the translated results.
#include <gtest/gtest.h>

#include <picojson.h>

#include <fstream>
#include <random>
#include <sstream>

#include "cpu/locked_cache.h"
#include "guest/guest_addresses.h"
#include "native/native_kernels.h"
#include "shared/bytes.h"
#include "tests/native/kernel_harness.h"
#include "tests/translate/manifest_options.h"
#include "tools/translate/hook_sites.h"

namespace {

constexpr u32 kReturn = 0x80003100u;  // the program's _start: translated code exists there
constexpr u32 kSrc = 0x80100000u;
constexpr u32 kDst = 0x80200000u;

struct RecordCopy : ::testing::Test {
  KernelHarness h;
  void SetUp() override {
    ASSERT_TRUE(h.init());
    kernel_test_reset();
  }
  void TearDown() override { h.release(); }

  void prepare(const hook_sites::CopyLoop& l, u32 src, u32 dst, u32 cnt, s64 budget, u32 seed) {
    std::mt19937 rng(seed);
    for (u32 i = 0; i < 4200; ++i) h.ref.ram[(src & 0x01FFFFFFu) + i] = static_cast<u8>(rng());
    h.ref.gpr[l.src] = src;
    h.ref.gpr[l.dst] = dst;
    h.ref.gpr[l.cnt] = cnt;
    h.ref.pc = l.head;
    h.ref.lr = kReturn;
    h.ref.budget = budget;
    h.ref.msr = MSR_FP;
  }

  // One dispatch of each run from the prepared state: the reference through
  // translated code only, the other through the runtime's dispatch. A loop
  // runs until its exit (and returns to lr) or until its budget check stops
  // it at the head, so the budget the kernel leaves is visible even when
  // the loop does not end; then the whole record and RAM must agree.
  ::testing::AssertionResult compare_one_dispatch() {
    h.mirror();
    runtime_switches.blocks.store(0);
    const int ran_ref = dispatch_guest_pc_direct(&h.ref, h.ref.pc);
    runtime_switches.blocks.store(1);
    const int ran = dispatch_guest_pc(&h.run, h.run.pc);
    if (!ran_ref || !ran) return ::testing::AssertionFailure() << "no code ran";
    CpuState a, b;
    std::memcpy(&a, &h.ref, sizeof a);
    std::memcpy(&b, &h.run, sizeof b);
    b.ram = a.ram;
    if (std::memcmp(&a, &b, sizeof a) != 0)
      return ::testing::AssertionFailure() << "records differ (budget " << a.budget << " vs " << b.budget << ", pc "
                                           << std::hex << a.pc << " vs " << b.pc << ")";
    if (std::memcmp(h.ref.ram, h.run.ram, h.ref.ram_size) != 0) return ::testing::AssertionFailure() << "RAM differs";
    return ::testing::AssertionSuccess();
  }
};

// The locked cache as the device hooks present it to translated loads and
// stores, and as the translate hook presents it to the kernels.
u64 locked_read(CpuState*, u32 address, u8 size) {
  const u8* p = locked_cache_pointer(address, size);
  u64 v = 0;
  for (u8 i = 0; p && i < size; ++i) v = (v << 8) | p[i];
  return v;
}
void locked_write(CpuState*, u32 address, u64 value, u8 size) {
  u8* p = locked_cache_pointer(address, size);
  for (u8 i = 0; p && i < size; ++i) p[i] = static_cast<u8>(value >> (8 * (size - 1 - i)));
}

// Every loop, a table of counts and budgets: the records, registers, flags
// and budget at the return are the translated loop's.
TEST_F(RecordCopy, EveryLoopMatchesTranslatedCode) {
  struct Case {
    u32 cnt;
    s64 budget;
    u32 dst_offset;  // destination relative to the source, 0: far away
    u32 xer;
  };
  const Case cases[] = {
      {24, 0, 0, 0},          {240, 1000, 0, 0},  {4080, 4096, 0, 0}, {4080, 300, 0, XER_SO},
      {4104, 4096, 0, 0},     {48, -200, 0, 0},   {4080, 4097, 0, 0}, {480, 1000, 8, 0},
      {480, 1000, 0x10000, 0}};
  u32 seed = 1;
  u64 copied = 0;
  for (const hook_sites::CopyLoop& l : hook_sites::kCopyLoops) {
    for (const Case& c : cases) {
      const u32 dst = c.dst_offset ? kSrc + c.dst_offset : kDst;
      prepare(l, kSrc, dst, c.cnt, c.budget, seed++);
      h.ref.xer = c.xer;
      ASSERT_TRUE(h.compare(kReturn)) << std::hex << l.head << std::dec << " cnt " << c.cnt << " budget " << c.budget;
      ASSERT_EQ(h.run.gpr[l.cnt], 0u);
      copied += native_matrix_copy_bytes();
    }
  }
  // With hooks the kernel did (some of) the copying; without, never.
  if (KORVANE_NATIVE_HOOKS)
    EXPECT_GT(native_matrix_copy_bytes(), 0u);
  else
    EXPECT_EQ(native_matrix_copy_bytes(), 0u);
}

TEST_F(RecordCopy, BlocksOffLeavesCountersAtZero) {
  runtime_switches.blocks.store(0);
  const hook_sites::CopyLoop& l = hook_sites::kCopyLoops[0];
  prepare(l, kSrc, kDst, 2400, 1000, 5);
  ASSERT_TRUE(h.compare(kReturn));
  EXPECT_EQ(native_matrix_copy_bytes(), 0u);
  EXPECT_EQ(platform_native_block_entries(), 0u);
}

// The kernel at its hook point, from the states the translated loop has
// there (source advanced, destination not yet, count already reduced).
TEST_F(RecordCopy, KernelAtTheHookPoint) {
  runtime_switches.blocks.store(1);
  struct Case {
    u32 cnt;
    s64 budget;
    bool copies;
    s64 budget_after;
    u32 cr0;
  };
  const Case cases[] = {
      {24, 0, true, -16, 0x2},       {4080, 4096, true, 1376, 0x2}, {48, -255, true, -271, 0x4},
      {4104, 100, false, 100, 0},    {25, 100, false, 100, 0},      {0, 100, false, 100, 0},
      {24, 4097, false, 4097, 0},    {24, -256, false, -256, 0},
  };
  CpuState& cpu = h.ref;
  for (const Case& c : cases) {
    std::memset(cpu.gpr, 0, sizeof cpu.gpr);
    cpu.gpr[11] = kSrc + 24;
    cpu.gpr[9] = kDst;
    cpu.gpr[10] = c.cnt;
    cpu.budget = c.budget;
    cpu.cr = 0x12345678u;
    cpu.xer = XER_SO;
    store_be32(cpu.ram + (kSrc & 0x01FFFFFFu) + 24 + c.cnt - 4, 0xCAFEF00Du);
    CpuState before;
    std::memcpy(&before, &cpu, sizeof cpu);
    native_record_copy(&cpu, 11, 9, 10);
    if (!c.copies) {
      EXPECT_EQ(std::memcmp(&before, &cpu, sizeof cpu), 0) << c.cnt << " " << c.budget;
      continue;
    }
    EXPECT_EQ(cpu.budget, c.budget_after) << c.cnt;
    EXPECT_EQ(cpu.cr >> 28, c.cr0 | 1u) << c.cnt;  // SO copied from XER
    EXPECT_EQ(cpu.cr & 0x0FFFFFFFu, 0x02345678u);
    EXPECT_NE(cpu.xer & XER_CA, 0u);
    if (c.cnt == 4080) {
      EXPECT_EQ(cpu.gpr[0], 0xCAFEF00Du);  // the last word copied, read from the source
      EXPECT_EQ(cpu.gpr[10], 0u);
      EXPECT_EQ(cpu.gpr[9], kDst + 4080);
    }
  }
}

// Spans: RAM through the 0xC mirror overlapping the 0x8 view, an address
// past the end of RAM, and the write-gather pipe as the destination (the
// translate hook maps only the locked cache): each leaves everything
// unchanged.
TEST_F(RecordCopy, KernelDeclinesOnOverlapAndUnreachableSpans) {
  CpuState& cpu = h.ref;
  cpu.budget = 1000;
  cpu.gpr[10] = 240;
  cpu.translate_fn = locked_cache_translate;
  const u32 cases[][2] = {{kSrc + 24, (kSrc | 0x40000000u) + 16},
                          {0x817FFF80u, kDst},
                          {kSrc, 0x817FFFF0u},
                          {kSrc, 0xCC008000u - 24}};
  for (const auto& c : cases) {
    cpu.gpr[11] = c[0];
    cpu.gpr[9] = c[1];
    CpuState before;
    std::memcpy(&before, &cpu, sizeof cpu);
    native_record_copy(&cpu, 11, 9, 10);
    EXPECT_EQ(std::memcmp(&before, &cpu, sizeof cpu), 0) << std::hex << c[0] << " " << c[1];
  }
}

std::string read_all_generated() {
  std::string all;
  for (int k = -1; k < 184; ++k) {
    char name[32];
    if (k < 0)
      std::snprintf(name, sizeof name, "/chunk_init.inc");
    else
      std::snprintf(name, sizeof name, "/chunk_%03d.inc", k);  // none for a chunk without code
    std::ifstream in(std::string(KORVANE_NATIVE_GEN) + name);
    std::ostringstream ss;
    ss << in.rdbuf();
    all += ss.str();
  }
  return all;
}

// The translation was made with the build's unit count, and with code in
// about a hundred chunks every unit includes some.
TEST(RecordCopySites, EveryCompileUnitIncludesChunks) {
  const std::string manifest = std::string(KORVANE_NATIVE_GEN) + "/manifest.json";
  TranslationOptions o;
  ASSERT_TRUE(read_translation_options(manifest, &o)) << manifest;
  EXPECT_EQ(o.units, KORVANE_NATIVE_UNITS);
  std::ifstream in(manifest);
  std::ostringstream ss;
  ss << in.rdbuf();
  picojson::value v;
  ASSERT_TRUE(picojson::parse(v, ss.str()).empty());
  const picojson::array& units = v.get("compile_units").get<picojson::array>();
  ASSERT_EQ(units.size(), o.units);
  for (size_t i = 0; i < units.size(); ++i) EXPECT_FALSE(units[i].get<picojson::array>().empty()) << i;
}

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The large bodies of the translation (manifest.json: start, end).
std::vector<std::pair<u32, u32>> large_bodies() {
  std::ifstream in(std::string(KORVANE_NATIVE_GEN) + "/manifest.json");
  std::ostringstream ss;
  ss << in.rdbuf();
  picojson::value v;
  std::vector<std::pair<u32, u32>> out;
  if (!picojson::parse(v, ss.str()).empty() || !v.get("large_bodies").is<picojson::array>()) return out;
  for (const picojson::value& b : v.get("large_bodies").get<picojson::array>())
    out.push_back({static_cast<u32>(std::stoul(b.get("start").get<std::string>(), nullptr, 16)),
                   static_cast<u32>(std::stoul(b.get("end").get<std::string>(), nullptr, 16))});
  return out;
}

// Each record-copy site appears twice (loop function and block function of
// its window), and once more in the large body that holds it, right after
// the store at the site.
TEST(RecordCopySites, GoldenCallsInGeneratedCode) {
  const std::string all = read_all_generated();
  ASSERT_FALSE(all.empty());
  const std::vector<std::pair<u32, u32>> large = large_bodies();
  size_t sites = 0;
  for (const hook_sites::CopyLoop& l : hook_sites::kCopyLoops) {
    char call[160];
    // The store's slow path (the whole store in the block function); the
    // loop function writes its registers back (GUEST_WB) before the call.
    std::snprintf(call, sizeof call, "guest_st32_l(cpu, ram, ram_size, st_lim, ea, v, 0x%08Xu);", l.site);
    char hook[80];
    std::snprintf(hook, sizeof hook, "native_record_copy(cpu, %u, %u, %u);", l.src, l.dst, l.cnt);
    size_t expected = 2;
    for (const auto& [start, end] : large) expected += l.site - start < end - start;
    if (!KORVANE_NATIVE_HOOKS) expected = 0;
    sites += expected;
    size_t found = 0;
    for (size_t at = all.find(call); at != std::string::npos; at = all.find(call, at + 1)) {
      const size_t brace = all.find('\n', at) + 1;  // the line that closes the store's template
      size_t next = all.find_first_not_of(' ', all.find('\n', brace) + 1);
      if (all.compare(next, 9, "GUEST_WB;") == 0) next = all.find_first_not_of(' ', all.find('\n', next) + 1);
      if (all.compare(next, std::strlen(hook), hook) == 0) ++found;
    }
    EXPECT_EQ(found, expected) << std::hex << l.site;
  }
  EXPECT_EQ(count(all, "native_record_copy("), sites);
}

// The kernel's boundary cases, each set up at the loop head so that the
// first hook call sees the stated count and budget (one iteration of 16
// units and 24 bytes earlier), on every loop, one dispatch each: what the
// kernel copied (matrix_copy_bytes) and the record it leaves.
TEST_F(RecordCopy, BoundaryCasesThroughEveryLoop) {
  struct Case {
    const char* what;
    u32 cnt_at_hook;
    s64 budget_at_hook;
    u64 copied;  // by the kernel, in the translation with hooks
  };
  const Case cases[] = {
      {"cnt 24 at budget 0", 24, 0, 24},
      {"budget -255: one record, then the head", 48, -255, 24},
      {"budget 4096, cnt 4080", 4080, 4096, 4080},
      {"cnt 4104: the next iteration copies the rest", 4104, 4000, 4080},
      {"cnt 25 never ends: declined on every pass", 25, 100, 0},
      {"cnt 0", 0, 100, 0},
      {"budget 4097, then cnt 0", 24, 4097, 0},
  };
  u32 seed = 100;
  for (const hook_sites::CopyLoop& l : hook_sites::kCopyLoops)
    for (const Case& c : cases) {
      prepare(l, kSrc, kDst, c.cnt_at_hook + 24, c.budget_at_hook + 16, seed++);
      h.ref.xer = XER_SO;
      const u64 before = native_matrix_copy_bytes();
      ASSERT_TRUE(compare_one_dispatch()) << std::hex << l.head << std::dec << " " << c.what;
      EXPECT_EQ(native_matrix_copy_bytes() - before, KORVANE_NATIVE_HOOKS ? c.copied : 0u) << c.what;
      if (c.budget_at_hook == -255) {
        EXPECT_EQ(h.ref.budget, -271) << c.what;
        EXPECT_EQ(h.ref.pc, l.head) << c.what;
        EXPECT_EQ(h.ref.gpr[l.cnt], 24u) << c.what;
      }
    }
}

// Spans the kernel must not copy: the destination inside the source and the
// source inside the destination (also through the 0xC mirror); and a source
// or a destination in the locked cache, which it reaches through the
// translate hook (the translated stores there take the slow path, and the
// hook after them still runs).
TEST_F(RecordCopy, OverlapAndLockedCacheSource) {
  struct Case {
    const char* what;
    u32 src;
    u32 dst;
    u64 copied;
  };
  const Case cases[] = {
      {"destination inside the source", kSrc, kSrc + 8, 0},
      {"source inside the destination", kSrc, kSrc - 8, 0},
      {"overlap through the mirror", kSrc, (kSrc | 0x40000000u) + 8, 0},
      {"source in the locked cache", kLockedCacheBase + 0x40, kDst, 480 - 24},
      {"destination in the locked cache (slow-path stores)", kSrc, kLockedCacheBase + 0x1000, 480 - 24},
  };
  locked_cache_reset();
  std::mt19937 rng(7);
  for (u32 i = 0; i < kLockedCacheSize; ++i) locked_cache_bytes()[i] = static_cast<u8>(rng());
  for (const hook_sites::CopyLoop& l : hook_sites::kCopyLoops)
    for (const Case& c : cases) {
      prepare(l, c.src < kLockedCacheBase ? c.src : kSrc, c.dst, 480, 1000, 9);
      h.ref.gpr[l.src] = c.src;
      h.ref.mmio_read_fn = locked_read;
      h.ref.mmio_write_fn = locked_write;
      h.ref.translate_fn = locked_cache_translate;
      const u64 before = native_matrix_copy_bytes();
      ASSERT_TRUE(h.compare(kReturn)) << std::hex << l.head << std::dec << " " << c.what;
      EXPECT_EQ(native_matrix_copy_bytes() - before, KORVANE_NATIVE_HOOKS ? c.copied : 0u) << c.what;
    }
}

// Random counts (multiples of 24 and not), budgets from -255 up past 4096,
// destinations far away or overlapping the source, XER.SO either way, over
// the ten loops, one dispatch each.
TEST_F(RecordCopy, RandomCasesOverTheTenLoops) {
  std::mt19937 rng(24);
  for (int i = 0; i < 150; ++i) {
    const hook_sites::CopyLoop& l = hook_sites::kCopyLoops[rng() % 10];
    const u32 cnt = rng() % 8 == 0 ? 24 + rng() % 4200 : 24 * (1 + rng() % 176);
    const s64 budget = -239 + static_cast<s64>(rng() % 4400);
    const u32 placement = rng() % 4;
    const u32 dst = placement == 0 ? kSrc + 24 * (rng() % 8) - 96 : kDst + 4 * (rng() % 64);
    prepare(l, kSrc, dst, cnt, budget, static_cast<u32>(rng()));
    h.ref.xer = (rng() & 1) ? XER_SO : 0;
    h.ref.cr = static_cast<u32>(rng());
    ASSERT_TRUE(compare_one_dispatch()) << std::hex << l.head << std::dec << " cnt " << cnt << " budget " << budget;
  }
  if (KORVANE_NATIVE_HOOKS) {
    EXPECT_GT(native_matrix_copy_bytes(), 0u);
  }
}

}  // namespace
