// The reader's format checks, and "--gx-validate-decode" run on files the
// writer made from a scalar run: accepted in cached and scalar mode with
// one checksum, refused for every field out of range, and a changed
// expected byte reported.
#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/gxvd/gxvd_files.h"
#include "tests/shell/game_process.h"

namespace {

// The format and control-word checks are called directly; the other tests run the game program on
// files made by write_sample and judge it by exit code, stdout and stderr. This function supplies
// an accepted layout, a 12-byte vertex with one three-float position, which the bounds table then
// edits. The program tests write a good file, in some cases patch bytes at known offsets, run the
// program, and look for the line validate_line predicts or for its absence.
GxVertexFormat plain_format() {
  GxVertexFormat f{};
  f.vertex_size = 12;
  f.normal_index_count = 1;
  f.modes[kAttrPosition] = 1;
  f.formats[kAttrPosition] = 4;
  f.counts[kAttrPosition] = 3;
  return f;
}

// Each case applies a single edit to a fresh plain_format, so a wrong verdict points to one rule.
// A normal may have 1 or 3 indices but not 2.
TEST(GxvdFormat, BoundsOfTheDecoder) {
  struct Case {
    const char* name;
    void (*edit)(GxVertexFormat&);
    bool ok;
  };
  const Case cases[] = {
      {"position 3 x f32", [](GxVertexFormat&) {}, true},
      {"normal 9 x f32 (NBT)", [](GxVertexFormat& f) { f.modes[kAttrNormal] = 1, f.formats[kAttrNormal] = 4, f.counts[kAttrNormal] = 9; }, true},
      {"three normal indices", [](GxVertexFormat& f) { f.normal_index_count = 3; }, true},
      {"two normal indices", [](GxVertexFormat& f) { f.normal_index_count = 2; }, false},
      {"texture coordinate of 4", [](GxVertexFormat& f) { f.counts[kAttrTex0 + 2] = 4; }, false},
      {"normal of 10", [](GxVertexFormat& f) { f.counts[kAttrNormal] = 10; }, false},
      {"vertex size 0", [](GxVertexFormat& f) { f.vertex_size = 0; }, false},
      {"vertex size 65", [](GxVertexFormat& f) { f.vertex_size = 65; }, false},
      {"10 matrix-index bytes", [](GxVertexFormat& f) { f.matrix_index_bytes = 10; }, false},
      {"mode 4", [](GxVertexFormat& f) { f.modes[kAttrColor1] = 4; }, false},
      {"fraction 32", [](GxVertexFormat& f) { f.fractions[kAttrTex0] = 32; }, false},
      {"colour format 6", [](GxVertexFormat& f) { f.formats[kAttrColor0] = 6; }, false},
      {"position format 5", [](GxVertexFormat& f) { f.formats[kAttrPosition] = 5; }, false},
  };
  for (const Case& c : cases) {
    GxVertexFormat f = plain_format();
    c.edit(f);
    EXPECT_EQ(gxvd_format_ok(f), c.ok) << c.name;
  }
}

// The three checks settle all 32 bits: the exception masks 0x1F80 must be set, the rounding and
// flush bits 0xE040 must equal the input, and everything outside 0xFFC0 must be 0. For 0x7F00 the
// kept part is 0x6000, so the result is 0x7F80.
TEST(GxvdFormat, MxcsrKeepsOnlyRoundingAndFlushBitsWithEveryExceptionMasked) {
  for (u32 m : {0u, 0xFFFFFFFFu, 0x1F80u, 0x0000FFFFu, 0x7F00u}) {
    const u32 safe = gxvd_safe_mxcsr(m);
    EXPECT_EQ(safe & 0x1F80u, 0x1F80u) << m;
    EXPECT_EQ(safe & ~0xFFC0u, 0u) << m;
    EXPECT_EQ(safe & 0xE040u, m & 0xE040u) << m;
  }
}

std::string validate_line(u32 count, u32 scalar) {
  return "[GX decode] " + std::to_string(count) + " captured vertices byte-identical; scalar=" + std::to_string(scalar);
}

// Takes the 8 characters after the 9-character key. A caller must rule out the empty string
// returned when the key is absent, because two outputs without a checksum would compare equal.
std::string checksum_of(const std::string& out) {
  const size_t at = out.find("checksum=");
  return at == std::string::npos ? std::string() : out.substr(at + 9, 8);
}

TEST(GxValidateDecode, ScalarRunFileValidatesInCachedAndScalarModeWithOneChecksum) {
  ScratchDir dir;
  const std::string file = write_sample(dir, "draw.gxvd", 96);
  ASSERT_FALSE(file.empty());
  // Without GX_VALIDATE_GPU_XF the frame check has no effect and no window
  // is made (this test has no display).
  setenv("GX_VALIDATE_FRAME", "1", 1);
  const GameRun cached = run_game_program({"--gx-validate-decode", file, "cached", "3"}, dir.path(), nullptr);
  unsetenv("GX_VALIDATE_FRAME");
  ASSERT_EQ(cached.exit_code, 0) << cached.out << cached.err;
  EXPECT_NE(cached.out.find(validate_line(96, 0)), std::string::npos) << cached.out;
  EXPECT_NE(cached.out.find("[GX decode benchmark] vertices=96 repeats=3 time_ms="), std::string::npos);
  // The program caps the repeat count: 50000 is reported as 10000. The trailing space in the
  // search text below keeps a longer number such as 100000 from matching.
  const GameRun scalar = run_game_program({"--gx-validate-decode", file, "scalar", "50000"}, dir.path(), nullptr);
  ASSERT_EQ(scalar.exit_code, 0) << scalar.out << scalar.err;
  EXPECT_NE(scalar.out.find(validate_line(96, 1)), std::string::npos) << scalar.out;
  EXPECT_NE(scalar.out.find("repeats=10000 "), std::string::npos) << scalar.out;
  EXPECT_FALSE(checksum_of(cached.out).empty());
  EXPECT_EQ(checksum_of(cached.out), checksum_of(scalar.out));
}

TEST(GxValidateDecode, HostileRoundingStateIsLoadedSafely) {
  // Every exception unmasked, or every bit set (reserved ones included):
  // the run must neither trap nor fault, and in the file's rounding (toward
  // zero here, flush-to-zero on) the two transform paths still agree.
  ScratchDir dir;
  for (u32 mxcsr : {0u, 0xFFFFFFFFu}) {
    const std::string file = write_sample(dir, "hostile.gxvd", 32, mxcsr, kGxvdRoundTowardZero);
    ASSERT_FALSE(file.empty());
    const GameRun r = run_game_program({"--gx-validate-decode", file}, dir.path(), nullptr);
    EXPECT_EQ(r.exit_code, 0) << std::hex << mxcsr << r.out << r.err;
    EXPECT_NE(r.out.find(validate_line(32, 0)), std::string::npos) << r.out;
  }
}

TEST(GxValidateDecode, RefusesEveryFieldOutOfRangeBeforeDecoding) {
  ScratchDir dir;
  const std::string file = write_sample(dir, "draw.gxvd", 8);
  ASSERT_FALSE(file.empty());
  const std::vector<u8> good = read_all(file);
  ASSERT_GT(good.size(), kGxvdVerticesOffset);
  struct Case {
    const char* name;
    // Zero can mean no patch because offset 0 belongs to the magic, which is checked separately at
    // the end of the test.
    u32 offset;  // of a header u32 to patch; 0 = none
    u32 value;
    u32 byte_offset;  // of a format byte to patch; 0 = none
    u8 byte;
  };
  // The format block starts at byte 48, with formats at +20, counts at +32 and normal_index_count
  // at +56, which makes that field file byte 104.
  const Case cases[] = {
      {"record size 136", 8, 136, 0, 0},
      {"count 0", 12, 0, 0, 0},
      {"count 16385", 12, 16385, 0, 0},
      {"ring offset 0x100000", 16, 0x100000, 0, 0},
      {"texture coordinate index 8", 20, 8, 0, 0},
      {"rounding code 4", 24, 4, 0, 0},
      {"RAM size 0x1800001", 32, 0x1800001, 0, 0},
      {"ring size 0x80000", 36, 0x80000, 0, 0},
      {"normal_index_count 2", 0, 0, 48 + 56, 2},
      {"texture coordinate of 4 components", 0, 0, 48 + 32 + kAttrTex0, 4},
      {"colour format 6", 0, 0, 48 + 20 + kAttrColor0, 6},
  };
  for (const Case& c : cases) {
    std::vector<u8> bytes = good;
    if (c.offset) store_le32(&bytes[c.offset], c.value);
    if (c.byte_offset) bytes[c.byte_offset] = c.byte;
    const std::string path = dir.file("bad.gxvd");
    ASSERT_TRUE(test_write_file(path, bytes.data(), bytes.size()));
    const GameRun r = run_game_program({"--gx-validate-decode", path}, dir.path(), nullptr);
    EXPECT_EQ(r.exit_code, 1) << c.name;
    // Exit code 1 also follows a failed comparison, so the absent decode line and the empty stderr
    // are what show that the file was refused before any vertex was compared.
    EXPECT_EQ(r.out.find("[GX decode]"), std::string::npos) << c.name << r.out;
    EXPECT_EQ(r.err, "") << c.name;
  }
  // A file cut inside the expected records, and one with a wrong magic.
  for (const size_t size : {good.size() - 1, size_t{kGxvdHeaderBytes - 1}}) {
    const std::string path = dir.file("short.gxvd");
    ASSERT_TRUE(test_write_file(path, good.data(), size));
    EXPECT_EQ(run_game_program({"--gx-validate-decode", path}, dir.path(), nullptr).exit_code, 1) << size;
  }
  std::vector<u8> magic = good;
  magic[7] = '2';
  const std::string path = dir.file("magic.gxvd");
  ASSERT_TRUE(test_write_file(path, magic.data(), magic.size()));
  EXPECT_EQ(run_game_program({"--gx-validate-decode", path}, dir.path(), nullptr).exit_code, 1);
}

TEST(GxValidateDecode, FirstDifferingByteIsReported) {
  ScratchDir dir;
  const std::string file = write_sample(dir, "draw.gxvd", 8);
  ASSERT_FALSE(file.empty());
  std::vector<u8> bytes = read_all(file);
  // Points at the second byte of depth in the fourth record. The three records before it stay
  // intact, so the report must name vertex 3 and a byte offset counted from the start of that
  // record.
  const size_t at = kGxvdVerticesOffset + 3 * sizeof(GxVertex) + offsetof(GxVertex, depth) + 1;
  // Flipping one bit guarantees a difference whatever the sample holds. The patched value goes
  // into the file and so is the expected side; the original is what the decoder still produces.
  const u8 expected = bytes[at] ^ 0x40;
  const u8 actual = bytes[at];
  bytes[at] = expected;
  ASSERT_TRUE(test_write_file(file, bytes.data(), bytes.size()));
  const GameRun r = run_game_program({"--gx-validate-decode", file}, dir.path(), nullptr);
  EXPECT_EQ(r.exit_code, 1);
  char line[96];
  std::snprintf(line, sizeof line, "[GX decode] vertex=3 byte=%zu expected=%02X actual=%02X\n",
                offsetof(GxVertex, depth) + 1, expected, actual);
  EXPECT_NE(r.err.find(line), std::string::npos) << r.err;
}

}  // namespace
