// The pure parts of the OpenGL backend, without GL: the blitting-processor
// state mappings, the TEV uniform values, the streaming-buffer and static
// vertex-buffer cache policy and the change-only transform upload. The GL
// calls those make go to a table of fakes that records them.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "cpu/runtime_switches.h"
#include "gx/vertex/gx_decode.h"
#include "gx/render/gx_gl.h"
#include "shared/bytes.h"

namespace {

// The fakes share this state, and `SetUp` replaces it for each fixture test. Buffer ids start at
// 1, because the cache functions return 0 for "no static buffer" and a real id must not look like
// that.
struct FakeGl {
  GLuint next_buffer = 1;
  std::vector<GLuint> deleted;
  std::map<GLuint, GLsizeiptr> buffer_sizes;
  GLuint bound = 0;
  std::vector<GLint> uniform_locations;  // one per uniform call
};
FakeGl fake;

// Ids are handed out in rising order and never given out again, even after a delete. A test can
// therefore compare ids to tell which buffer was evicted.
void APIENTRY fake_gen_buffers(GLsizei n, GLuint* out) {
  for (GLsizei i = 0; i < n; ++i) out[i] = fake.next_buffer++;
}
void APIENTRY fake_delete_buffers(GLsizei n, const GLuint* ids) {
  for (GLsizei i = 0; i < n; ++i) fake.deleted.push_back(ids[i]);
}
// The target is ignored, so there is one binding point for everything. `fake_buffer_data` relies
// on this bind having come first to know which buffer it sizes.
void APIENTRY fake_bind_buffer(GLenum, GLuint id) { fake.bound = id; }
// Keeps the size under the buffer bound last and drops the data and the usage hint. A second call
// for the same buffer overwrites its size.
void APIENTRY fake_buffer_data(GLenum, GLsizeiptr size, const void*, GLenum) { fake.buffer_sizes[fake.bound] = size; }
// The three uniform fakes record the location alone. The upload tests therefore check which
// uniforms are sent and in what order, not the values in them.
void APIENTRY fake_uniform4fv(GLint l, GLsizei, const GLfloat*) { fake.uniform_locations.push_back(l); }
void APIENTRY fake_uniform4iv(GLint l, GLsizei, const GLint*) { fake.uniform_locations.push_back(l); }
void APIENTRY fake_uniform1i(GLint l, GLint) { fake.uniform_locations.push_back(l); }

class GlTables : public ::testing::Test {
 protected:
  // The order matters: the backend is reset first, then the record is emptied, so nothing the
  // reset does can show up in a test's record. The function pointers go in after the reset, so
  // they are what the test runs with.
  void SetUp() override {
    gx_gl_test_reset();
    fake = FakeGl{};
    gx_glf.GenBuffers = fake_gen_buffers;
    gx_glf.DeleteBuffers = fake_delete_buffers;
    gx_glf.BindBuffer = fake_bind_buffer;
    gx_glf.BufferData = fake_buffer_data;
    gx_glf.Uniform4fv = fake_uniform4fv;
    gx_glf.Uniform4iv = fake_uniform4iv;
    gx_glf.Uniform1i = fake_uniform1i;
    // Location i + 100 for XF uniform i, so a call names its uniform.
    GxGlLocations table{};
    for (u32 i = 0; i < kXfLocationCount; ++i) table.xf[i] = static_cast<GLint>(100 + i);
    gx_gl_use_locations(&table);
  }
  void TearDown() override { gx_gl_test_reset(); }
};

// Clearing the whole struct also clears the `*_written` flags. A test thus starts from registers
// that count as never written and has to set the flag along with the values it wants used.
GxDrawState zero_state() {
  GxDrawState s;
  std::memset(&s, 0, sizeof s);
  return s;
}

// ---- Blitting-processor state ----

TEST(GlStateTables, BlendBits) {
  // `source`, `destination` and `equation` matter only where `blend` is true; in the other rows
  // they are fillers that the loop does not compare.
  struct Case {
    u32 mode;
    bool blend;
    GLenum source, destination, equation;
    bool logic;
    GLenum logic_op;
  };
  // Bit 0 turns blending on, bit 1 the logic operation, bits 5-7 hold the destination factor, bits
  // 8-10 the source factor, bit 11 selects subtraction and bits 12-15 the logic operation. For
  // 0x4A1 that gives destination 5 and source 4. In 0x241 both factors are 2, which means the
  // other side's colour: destination colour as source factor, source colour as destination factor.
  const Case cases[] = {
      {0x000, false, GL_ZERO, GL_ZERO, GL_FUNC_ADD, false, GL_CLEAR},
      {0x4A1, true, GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_FUNC_ADD, false, GL_CLEAR},  // src 4, dst 5
      {0x121, true, GL_ONE, GL_ONE, GL_FUNC_ADD, false, GL_CLEAR},
      {0x7E1, true, GL_ONE_MINUS_DST_ALPHA, GL_ONE_MINUS_DST_ALPHA, GL_FUNC_ADD, false, GL_CLEAR},
      {0x241, true, GL_DST_COLOR, GL_SRC_COLOR, GL_FUNC_ADD, false, GL_CLEAR},
      // Subtract: one/one reverse subtraction whatever bits 5-10 hold.
      {0xFE1, true, GL_ONE, GL_ONE, GL_FUNC_REVERSE_SUBTRACT, false, GL_CLEAR},
      {0x801, true, GL_ONE, GL_ONE, GL_FUNC_REVERSE_SUBTRACT, false, GL_CLEAR},
      // Logic operations follow the same order in both.
      {0x3002, false, GL_ZERO, GL_ZERO, GL_FUNC_ADD, true, GL_COPY},
      {0x6002, false, GL_ZERO, GL_ZERO, GL_FUNC_ADD, true, GL_XOR},
      {0xF002, false, GL_ZERO, GL_ZERO, GL_FUNC_ADD, true, GL_SET},
      {0xC000, false, GL_ZERO, GL_ZERO, GL_FUNC_ADD, false, GL_COPY_INVERTED},
  };
  for (const Case& c : cases) {
    const GxGlBlendState b = gx_gl_blend_state(c.mode);
    EXPECT_EQ(b.blend, c.blend) << std::hex << c.mode;
    EXPECT_EQ(b.logic, c.logic) << std::hex << c.mode;
    // With blending off the factors have no effect on the picture, so the test leaves them open.
    if (c.blend) {
      EXPECT_EQ(b.source, c.source) << std::hex << c.mode;
      EXPECT_EQ(b.destination, c.destination) << std::hex << c.mode;
      EXPECT_EQ(b.equation, c.equation) << std::hex << c.mode;
    }
    // The second condition brings in the 0xC000 row: operation 12 must be decoded although bit 1
    // is clear and the operation is not enabled.
    if (c.logic || c.mode >= 0x1000) {
      EXPECT_EQ(b.logic_op, c.logic_op) << std::hex << c.mode;
    }
  }
}

TEST(GlStateTables, LogicOperationAndDepthOrdersAgree) {
  // The position in the array is the register's four-bit code, for example 3 for a plain copy and
  // 12 for an inverted copy. Writing out the 16 names checks the mapping without relying on the
  // numeric order of the GL constants.
  const GLenum logic[16] = {GL_CLEAR, GL_AND, GL_AND_REVERSE, GL_COPY, GL_AND_INVERTED, GL_NOOP,
                            GL_XOR,   GL_OR,  GL_NOR,         GL_EQUIV, GL_INVERT, GL_OR_REVERSE,
                            GL_COPY_INVERTED, GL_OR_INVERTED, GL_NAND, GL_SET};
  for (u32 op = 0; op < 16; ++op) EXPECT_EQ(gx_gl_blend_state(2 | (op << 12)).logic_op, logic[op]) << op;
  const GLenum depth[8] = {GL_NEVER, GL_LESS, GL_EQUAL, GL_LEQUAL, GL_GREATER, GL_NOTEQUAL, GL_GEQUAL, GL_ALWAYS};
  for (u32 f = 0; f < 8; ++f) {
    // Bit 0 is the test enable, bits 1-3 the comparison and bit 4 the write enable. With f = 3 the
    // value is 0x17, which must give `GL_LEQUAL`.
    const GxGlDepthState z = gx_gl_depth_state(1 | (f << 1) | 0x10);
    EXPECT_TRUE(z.test);
    EXPECT_TRUE(z.write);
    EXPECT_EQ(z.function, depth[f]) << f;
  }
  // 0x13 without bit 0 is 0x12: comparison and write bit are still set, yet the test must be off.
  // The next line is the reverse case, with the test on and the write bit clear.
  EXPECT_FALSE(gx_gl_depth_state(0x13 & ~1u).test);
  EXPECT_FALSE(gx_gl_depth_state(0x03).write);
}

// The cull mode sits in bits 14-15: 1 culls back faces, 2 front faces and 3 both.
TEST(GlStateTables, CullModes) {
  EXPECT_FALSE(gx_gl_cull_state(0).enabled);
  EXPECT_EQ(gx_gl_cull_state(0x4000).face, static_cast<GLenum>(GL_BACK));
  EXPECT_EQ(gx_gl_cull_state(0x8000).face, static_cast<GLenum>(GL_FRONT));
  EXPECT_EQ(gx_gl_cull_state(0xC000).face, static_cast<GLenum>(GL_FRONT_AND_BACK));
  // 0x3C00 fills bits 10-13, which hold the stage count in the same register. They must not
  // disturb the cull mode next to them.
  EXPECT_TRUE(gx_gl_cull_state(0xC000 | 0x3C00).enabled);
}

TEST(GlStateTables, Scissor) {
  GxDrawState s = zero_state();
  // Each corner register holds x from bit 12 and y from bit 0, both including an offset of 342.
  // Register 0x59 stores half that offset for each axis. The left edge is 362 - 342 = 20 and the
  // top is 372 - 342 = 30.
  s.bp[0x20] = (362u << 12) | 372u;  // x 362, y 372
  // The bottom-right corner is inclusive: 381 - 362 + 1 and 391 - 372 + 1 both give 20.
  s.bp[0x21] = (381u << 12) | 391u;
  s.bp[0x59] = 171u | (171u << 10);  // 342 / 2 each
  EXPECT_FALSE(gx_gl_scissor_state(s, 1.0f).enabled) << "corners never both written";
  s.scissor_written = 1;
  GxGlScissorState r = gx_gl_scissor_state(s, 1.0f);
  EXPECT_TRUE(r.enabled);
  EXPECT_EQ(r.x, 20);
  EXPECT_EQ(r.y, 30);
  EXPECT_EQ(r.width, 20);
  EXPECT_EQ(r.height, 20);
  // The scale applies to position and size alike: 20 and 30 become 50 and 75, and the size 20
  // becomes 50.
  r = gx_gl_scissor_state(s, 2.5f);
  EXPECT_EQ(r.x, 50);
  EXPECT_EQ(r.y, 75);
  EXPECT_EQ(r.width, 50);
  EXPECT_EQ(r.height, 50);
  // The width would be 300 - 362 + 1 = -61. It has to come out as 0, since GL rejects a scissor
  // box with a negative size.
  s.bp[0x21] = (300u << 12) | 300u;  // bottom-right above and left of the top-left
  r = gx_gl_scissor_state(s, 1.0f);
  EXPECT_EQ(r.width, 0);
  EXPECT_EQ(r.height, 0);
}

TEST(GlStateTables, SamplerModes) {
  const GxGlSamplerState a = gx_gl_sampler_state(0x00);
  EXPECT_EQ(a.wrap_s, GL_CLAMP_TO_EDGE);
  EXPECT_EQ(a.mag, GL_NEAREST);
  // Bits 0-1 are the wrap mode for s, bits 2-3 the one for t and bit 4 the magnification filter.
  // The value is 0x19: s repeats, t mirrors and magnification is linear.
  const GxGlSamplerState b = gx_gl_sampler_state(0x1 | (0x2 << 2) | 0x10);
  EXPECT_EQ(b.wrap_s, GL_REPEAT);
  EXPECT_EQ(b.wrap_t, GL_MIRRORED_REPEAT);
  EXPECT_EQ(b.mag, GL_LINEAR);
  // Wrap code 3 has no mode of its own and falls back to clamping.
  EXPECT_EQ(gx_gl_sampler_state(0x3).wrap_s, GL_CLAMP_TO_EDGE);
  // The minification field is bits 5-7: value 4 is linear, 1 and 2 nearest.
  EXPECT_EQ(gx_gl_sampler_state(4u << 5).min, GL_LINEAR);
  EXPECT_EQ(gx_gl_sampler_state(1u << 5).min, GL_NEAREST);
  EXPECT_EQ(gx_gl_sampler_state(2u << 5).min, GL_NEAREST);
}

// ---- TEV uniform values ----

TEST(GlTevValues, RegisterUnpacking) {
  GxDrawState s = zero_state();
  // The stage count is stored minus one, so 2 means three stages.
  s.bp[0x00] = 2u << 10;  // three stages
  // Register fields are 11-bit two's complement: 0x7FF is -1, 0x400 is the lowest value -1024 and
  // 0x3FF the highest, 1023. The first word of a pair holds red and alpha, the second blue and
  // green, with the latter of each at bit 12.
  s.tev_color[2] = 0x7FF | (0x400u << 12);  // register 1: red -1, alpha -1024
  s.tev_color[3] = 0x3FF | (0x123u << 12);  // blue 1023, green 0x123
  s.tev_konst[0] = 0x12 | (0x34u << 12);
  s.tev_konst[1] = 0x56 | (0x78u << 12);
  // One order register serves two stages, 12 bits each: map in bits 0-2, coordinate in bits 3-5,
  // texture enable in bit 6 and raster channel from bit 7. Stage 0 must unpack to map 3,
  // coordinate 2, enabled, channel 4.
  s.bp[0x28] = 0x40 | 3 | (2 << 3) | (4u << 7) | ((0x40u | 5) << 12);  // stage 0 map 3 coord 2 channel 4; stage 1 map 5
  s.bp[0x29] = 0x40 | 7;  // stage 2 map 7; stage 3 (beyond the count) would read map 0
  s.bp[0x2A] = 0;
  // Combiner registers come in colour and alpha pairs from 0xC0 on, so 0xC2 and 0xC3 belong to
  // stage 1. The inputs a to d are four bits each, highest first, and get four different values so
  // that a swapped pair would show.
  s.bp[0xC2] = (3u << 22) | (0xA << 12) | (0xB << 8) | (0xC << 4) | 0xD | (1u << 18) | (2u << 20) | (1u << 19) | (2u << 16);
  // Alpha inputs are three bits each, from bit 13 down to bit 4. The low four bits hold the two
  // swap table choices, 2 and 3, which come out at the end of `selectors[1]`.
  s.bp[0xC3] = (1u << 22) | (5u << 13) | (4u << 10) | (3u << 7) | (2u << 4) | 2 | (3u << 2);
  // The constant selectors of stage 0 start at bits 4 and 9, those of stage 1 at bits 14 and 19.
  s.bp[0xF6] = (5u << 14) | (17u << 19) | (3u << 4) | (9u << 9);
  s.bp[0xF3] = 0x12 | (0x34u << 8) | (4u << 16) | (6u << 19) | (2u << 22);
  s.tev_written = 1;
  GxTevUniforms u;
  gx_gl_tev_values(s, &u);
  EXPECT_EQ(u.stages, 3);
  EXPECT_EQ(u.initial[1][0], -1.0f);
  EXPECT_EQ(u.initial[1][1], 0x123);
  EXPECT_EQ(u.initial[1][2], 1023.0f);
  EXPECT_EQ(u.initial[1][3], -1024.0f);
  EXPECT_EQ(u.konst[0][0], 0x12);
  EXPECT_EQ(u.konst[0][3], 0x34);
  EXPECT_EQ(u.konst[0][2], 0x56);
  EXPECT_EQ(u.konst[0][1], 0x78);
  EXPECT_EQ((std::vector<s32>{u.order[0], u.order[0] + 4}), (std::vector<s32>{3, 2, 1, 4}));
  EXPECT_EQ(u.order[1][0], 5);
  EXPECT_EQ((std::vector<s32>{u.color_input[1], u.color_input[1] + 4}), (std::vector<s32>{0xA, 0xB, 0xC, 0xD}));
  EXPECT_EQ((std::vector<s32>{u.color_op[1], u.color_op[1] + 4}), (std::vector<s32>{2, 1, 2, 1}));
  EXPECT_EQ((std::vector<s32>{u.alpha_input[1], u.alpha_input[1] + 4}), (std::vector<s32>{5, 4, 3, 2}));
  EXPECT_EQ(u.order[1][2], 3 * 2 + 1);
  EXPECT_EQ(u.order[1][3], 1 * 8 + 0);
  EXPECT_EQ((std::vector<s32>{u.selectors[0], u.selectors[0] + 2}), (std::vector<s32>{3, 9}));
  EXPECT_EQ((std::vector<s32>{u.selectors[1], u.selectors[1] + 4}), (std::vector<s32>{5, 17, 2, 3}));
  EXPECT_EQ((std::vector<s32>{u.alpha_test, u.alpha_test + 4}), (std::vector<s32>{4, 6, 2, 0}));
  EXPECT_EQ(u.alpha_ref[0], 0x12);
  EXPECT_EQ(u.alpha_ref[1], 0x34);
  // Only the maps read by the three active stages are set: 3 from stage 0, 5 from stage 1 and 7
  // from stage 2.
  EXPECT_EQ(u.maps_used, (1u << 3) | (1u << 5) | (1u << 7));
  EXPECT_EQ(u.bypass, 0);
}

TEST(GlTevValues, SwapTablesAreTheIdentityWhenNoneIsWritten) {
  GxDrawState s = zero_state();
  // Bits 4-21 are filled and the low four bits, where the swap tables live, stay zero. Non-zero
  // selectors alone must not count as a written table.
  for (u32 k = 0; k < 8; ++k) s.bp[0xF6 + k] = 0x3FFFF0;  // selectors only
  GxTevUniforms u;
  gx_gl_tev_values(s, &u);
  for (u32 n = 0; n < 4; ++n)
    for (u32 c = 0; c < 4; ++c) EXPECT_EQ(u.swap_table[n][c], static_cast<f32>(c));
  // `tev_written` is still 0 here, so the combiner is bypassed; the test above sets the flag and
  // gets 0.
  EXPECT_EQ(u.bypass, 1);
  // A table takes two registers, red and green selectors in the first, blue and alpha in the
  // second. Table n starts at 0xF6 + 2n, so table 2 is in 0xFA and 0xFB.
  s.bp[0xFA] = 2 | (1 << 2);  // table 2: (b, g, a, a)
  s.bp[0xFB] = 3 | (3 << 2);
  gx_gl_tev_values(s, &u);
  EXPECT_EQ(u.swap_table[2][0], 2.0f);
  EXPECT_EQ(u.swap_table[2][1], 1.0f);
  EXPECT_EQ(u.swap_table[2][2], 3.0f);
  EXPECT_EQ(u.swap_table[0][0], 0.0f) << "unwritten tables read as zeros once any is written";
}

// ---- Vertex buffers ----

TEST(GlStreamPolicy, Capacity) {
  // The arguments are the present capacity, the write offset and the bytes needed. The result is
  // the size of new storage to allocate, or 0 when the draw fits in what is there.
  EXPECT_EQ(gx_gl_stream_capacity(0, 0, 160), kGlStreamMinimum);
  EXPECT_EQ(gx_gl_stream_capacity(kGlStreamMinimum, 0, 160), 0u) << "fits: no new storage";
  // The last 160 bytes may be used to the end. Starting one byte later, as in the next check, the
  // draw would run past it and new storage is needed.
  EXPECT_EQ(gx_gl_stream_capacity(kGlStreamMinimum, kGlStreamMinimum - 160, 160), 0u);
  EXPECT_EQ(gx_gl_stream_capacity(kGlStreamMinimum, kGlStreamMinimum - 159, 160), kGlStreamMinimum)
      << "full: orphaned at the same size";
  // 104,857 vertices of 160 bytes are 16,777,120 bytes and still get the minimum. One vertex more
  // makes 16,777,280, which is above it, so the storage is sized to the draw.
  EXPECT_EQ(gx_gl_stream_capacity(0, 0, 104857u * 160), kGlStreamMinimum);
  EXPECT_EQ(gx_gl_stream_capacity(0, 0, 104858u * 160), 104858u * 160) << "exactly the draw from 104,858 up";
  EXPECT_EQ(gx_gl_stream_capacity(104858u * 160, 160, 104858u * 160), 104858u * 160);
}

// Each byte is set to the seed, so equal seeds give identical vertices and different seeds give
// vertices that differ in their bytes. The floats this produces have no meaning and are not used
// as geometry.
std::vector<GxRawVertex> raw_vertices(u32 n, u8 seed) {
  std::vector<GxRawVertex> v(n);
  std::memset(v.data(), seed, n * sizeof(GxRawVertex));
  return v;
}

TEST_F(GlTables, StaticCacheCachesTheSecondSightingAndHitsTheThird) {
  const auto raw = raw_vertices(6, 1);
  std::vector<GlVertex> converted(6);
  EXPECT_EQ(gx_gl_static_lookup(0x1234, raw.data(), 6), 0u);
  // The return value is the static buffer to draw from, and 0 tells the caller that the draw has
  // to be streamed.
  EXPECT_EQ(gx_gl_static_insert(0x1234, raw.data(), converted.data(), 6), 0u) << "first sighting streams";
  EXPECT_EQ(gx_gl_static_lookup(0x1234, raw.data(), 6), 0u);
  const GLuint b = gx_gl_static_insert(0x1234, raw.data(), converted.data(), 6);
  EXPECT_NE(b, 0u);
  EXPECT_EQ(fake.buffer_sizes[b], 6 * 160);
  EXPECT_EQ(gx_gl_counters.geometry_uploads, 1u);
  // The cache counts 296 bytes a vertex although only 160 go to the GL buffer: 1,776 bytes here
  // against an upload of 960.
  EXPECT_EQ(gx_gl_static_bytes(), 6u * 296);
  EXPECT_EQ(gx_gl_static_lookup(0x1234, raw.data(), 6), b);
  EXPECT_EQ(gx_gl_counters.geometry_hits, 1u);
  // Same key and count, other bytes: a collision, not a hit.
  const auto other = raw_vertices(6, 2);
  EXPECT_EQ(gx_gl_static_lookup(0x1234, other.data(), 6), 0u);
  // The vertex count must match as well as the key, even where the shorter draw is a prefix of the
  // cached one.
  EXPECT_EQ(gx_gl_static_lookup(0x1234, raw.data(), 5), 0u);
}

TEST_F(GlTables, AlternatingKeysOfOneSlotNeverBecomeStatic) {
  const auto raw = raw_vertices(3, 1);
  std::vector<GlVertex> converted(3);
  // The keys 0x142 and 0x242 share the low byte 0x42 and so the same slot for sightings. Each
  // insert replaces the other key's sighting, so neither is ever found waiting for its second one.
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(gx_gl_static_insert(0x100 | 0x42, raw.data(), converted.data(), 3), 0u);
    EXPECT_EQ(gx_gl_static_insert(0x200 | 0x42, raw.data(), converted.data(), 3), 0u);
  }
  EXPECT_EQ(gx_gl_static_entries(), 0u);
}

TEST_F(GlTables, LargeDrawsAreNeverCached) {
  // At 296 bytes a vertex this draw would need 33,554,560 bytes, 128 more than 32 MiB. One vertex
  // fewer needs 33,554,264 and fits.
  const u32 n = kGlStaticVertexLimit;  // 113,360
  const auto raw = raw_vertices(n, 3);
  std::vector<GlVertex> converted(n);
  EXPECT_EQ(gx_gl_static_insert(7, raw.data(), converted.data(), n), 0u);
  EXPECT_EQ(gx_gl_static_insert(7, raw.data(), converted.data(), n), 0u);
  EXPECT_EQ(gx_gl_static_entries(), 0u);
  // One vertex fewer is cached on its second sighting.
  EXPECT_EQ(gx_gl_static_insert(8, raw.data(), converted.data(), n - 1), 0u);
  EXPECT_NE(gx_gl_static_insert(8, raw.data(), converted.data(), n - 1), 0u);
}

TEST_F(GlTables, FullCacheEvictsTheLeastRecentlyUsed) {
  std::vector<GlVertex> converted(4);
  std::vector<std::vector<GxRawVertex>> draws;
  for (u32 i = 0; i < kGlStaticEntries + 1; ++i) draws.push_back(raw_vertices(4, u8(i)));
  std::vector<GLuint> buffers;
  for (u32 i = 0; i < kGlStaticEntries; ++i) {
    // The first insert records the sighting and the second one caches, so this loop leaves the
    // cache exactly full.
    gx_gl_static_insert(1000 + i, draws[i].data(), converted.data(), 4);
    buffers.push_back(gx_gl_static_insert(1000 + i, draws[i].data(), converted.data(), 4));
    ASSERT_NE(buffers.back(), 0u);
  }
  // A lookup that hits also refreshes the entry's age, which is why entry 1 and not entry 0 has to
  // go below.
  EXPECT_EQ(gx_gl_static_lookup(1000, draws[0].data(), 4), buffers[0]);  // entry 0 used again: entry 1 is oldest
  const u32 k = kGlStaticEntries;
  gx_gl_static_insert(1000 + k, draws[k].data(), converted.data(), 4);
  EXPECT_NE(gx_gl_static_insert(1000 + k, draws[k].data(), converted.data(), 4), 0u);
  // One new entry must cost one old one, and its GL buffer has to be deleted with it.
  ASSERT_EQ(fake.deleted.size(), 1u);
  EXPECT_EQ(fake.deleted[0], buffers[1]);
  EXPECT_EQ(gx_gl_static_lookup(1001, draws[1].data(), 4), 0u);
  EXPECT_EQ(gx_gl_static_lookup(1000, draws[0].data(), 4), buffers[0]);
  EXPECT_EQ(gx_gl_static_entries(), kGlStaticEntries);
  EXPECT_EQ(gx_gl_static_bytes(), u64{kGlStaticEntries} * 4 * 296);
}

TEST_F(GlTables, ByteBudgetEvictsBeforeItIsPassed) {
  // Two draws of 60,000 vertices each exceed 32 MiB together (2 x 17.76 MB).
  const u32 n = 60000;
  const auto a = raw_vertices(n, 1), b = raw_vertices(n, 2);
  std::vector<GlVertex> converted(n);
  // Both inserts are needed before the draw counts against the budget; the first only records the
  // sighting.
  gx_gl_static_insert(1, a.data(), converted.data(), n);
  const GLuint first = gx_gl_static_insert(1, a.data(), converted.data(), n);
  ASSERT_NE(first, 0u);
  gx_gl_static_insert(2, b.data(), converted.data(), n);
  EXPECT_NE(gx_gl_static_insert(2, b.data(), converted.data(), n), 0u);
  // The entry limit is far away with two draws, so only the byte budget can have evicted the
  // first.
  EXPECT_EQ(gx_gl_static_entries(), 1u);
  EXPECT_EQ(gx_gl_static_bytes(), u64{n} * 296);
  EXPECT_LE(gx_gl_static_bytes(), kGlStaticBytesLimit);
}

TEST(GlConversion, CpuAndRawVertices) {
  f32 f[30] = {};
  // The float layout is x and y on the EFB already multiplied by w, then depth, w and clip-space
  // depth, then eight coordinates of three floats, and the colour bytes in float 29. Here x
  // becomes 160 / 320 - 2 = -1.5, y the same, and z becomes (2 x 0.75 - 1) x 2 = 1.
  f[0] = 160.0f, f[1] = 132.0f, f[2] = 0.75f, f[3] = 2.0f, f[4] = -0.25f;
  // The numbers 0 to 23 name their own place: coordinate 3 starts at 3 x 3 = 9.
  for (int k = 0; k < 24; ++k) f[5 + k] = static_cast<f32>(k);
  const u8 colour[4] = {1, 2, 3, 4};
  std::memcpy(&f[29], colour, 4);
  GlVertex g;
  gx_gl_convert_cpu_vertices(f, sizeof f, 1, &g);
  EXPECT_EQ(g.position[0], 160.0f / 320.0f - 2.0f);
  EXPECT_EQ(g.position[1], 132.0f / 264.0f - 2.0f);
  EXPECT_EQ(g.position[2], (2.0f * 0.75f - 1.0f) * 2.0f);
  EXPECT_EQ(g.position[3], 2.0f);
  EXPECT_EQ(std::memcmp(g.colour, colour, 4), 0);
  EXPECT_EQ(g.texcoords[0][3], -0.25f) << "coordinate 0 carries the clip-space depth";
  EXPECT_EQ(g.texcoords[3][0], 9.0f);
  EXPECT_EQ(g.texcoords[3][3], 1.0f);
  GxRawVertex r{};
  r.position[0] = 1, r.position[1] = 2, r.position[2] = 3;
  r.normal[2] = 1;
  r.position_matrix = 9;
  r.texture_matrix[5] = 30;
  // Raw coordinates are packed in threes, so index 15 is the first component of coordinate 5. Its
  // matrix index travels in the fourth component of the same coordinate.
  r.texcoords[15] = 0.5f;
  gx_gl_convert_raw_vertices(&r, 1, &g);
  EXPECT_EQ(g.position[3], 9.0f) << "the matrix index goes over as a value";
  EXPECT_EQ(g.texcoords[5][0], 0.5f);
  EXPECT_EQ(g.texcoords[5][3], 30.0f);
  EXPECT_EQ(g.normal[2], 1.0f);
}

// ---- Transform upload ----

XfSnapshot snapshot() {
  XfSnapshot s;
  std::memset(&s, 0, sizeof s);
  // Two words are set so that the snapshot is not all zero. `has_lighting` stays 0, which
  // `UploadGroups` uses to change the flags later.
  s.words[0x000] = f32_bits(1.0f);
  s.words[0x1020] = f32_bits(2.0f);
  s.has_projection = 1;
  return s;
}

TEST_F(GlTables, UnchangedSnapshotMakesNoUniformCalls) {
  const XfSnapshot s = snapshot();
  // The cache is empty after the fixture's reset, so the first upload sends the full set, one call
  // per uniform.
  gx_gl_upload_xf(&s, true);
  EXPECT_EQ(fake.uniform_locations.size(), static_cast<size_t>(kXfLocationCount));
  EXPECT_EQ(gx_gl_counters.xf_uniform_blocks, u64{kXfLocationCount});
  fake.uniform_locations.clear();
  gx_gl_upload_xf(&s, true);
  EXPECT_TRUE(fake.uniform_locations.empty());
  EXPECT_EQ(gx_gl_counters.xf_uniform_blocks, u64{kXfLocationCount});
}

TEST_F(GlTables, OneChangedLightResendsOnlyItsGroup) {
  XfSnapshot s = snapshot();
  gx_gl_upload_xf(&s, true);
  fake.uniform_locations.clear();
  // Lights start at 0x600 with 16 words each, so this is word 0x65B. Positions and colours of the
  // lights form one group, and a change to either sends both.
  s.words[0x600 + 16 * 5 + 11] = f32_bits(3.0f);  // light 5 position y
  gx_gl_upload_xf(&s, true);
  EXPECT_EQ(fake.uniform_locations, (std::vector<GLint>{100 + kLocLights, 100 + kLocLightColors}));
}

TEST_F(GlTables, UploadGroups) {
  struct Case {
    u32 word;
    std::vector<GLint> sent;
  };
  // Turns a uniform into the location the fixture gave it, which is the number the fakes record.
  const auto L = [](GxXfLocation l) { return static_cast<GLint>(100 + l); };
  // A word may belong to two groups: 0x101A sends projection and viewport, while 0x101F sends the
  // viewport alone. Expected locations are listed in sending order, since whole vectors are
  // compared.
  const Case cases[] = {
      {0x010, {L(kLocPoints)}},
      {0x420, {L(kLocNormals)}},
      {0x5F0, {L(kLocPostMatrices)}},
      {0x100C, {L(kLocLightMasks), L(kLocAmbientColor), L(kLocMaterialColor), L(kLocChannelControl),
                L(kLocChannelAttenuation)}},
      {0x1012, {L(kLocTexInfo), L(kLocPostInfo)}},
      {0x1055, {L(kLocTexInfo), L(kLocPostInfo)}},
      {0x1027, {L(kLocProjectionData), L(kLocPerspective)}},
      {0x101A, {L(kLocProjectionData), L(kLocPerspective), L(kLocViewportScale), L(kLocViewportOffset)}},
      {0x101F, {L(kLocViewportScale), L(kLocViewportOffset)}},
  };
  for (const Case& c : cases) {
    // Without this a row would be compared against the altered snapshot left by the row before it.
    gx_gl_xf_cache_invalidate();
    XfSnapshot s = snapshot();
    gx_gl_upload_xf(&s, true);
    fake.uniform_locations.clear();
    // Flipping a bit changes the word whatever it holds, be it zero, a float or a packed integer.
    s.words[c.word] ^= 0x40000000;
    gx_gl_upload_xf(&s, true);
    EXPECT_EQ(fake.uniform_locations, c.sent) << std::hex << c.word;
  }
  XfSnapshot s = snapshot();
  gx_gl_upload_xf(&s, true);
  fake.uniform_locations.clear();
  // The two flags are sent together, so changing one resends both.
  s.has_lighting = 1;
  gx_gl_upload_xf(&s, true);
  EXPECT_EQ(fake.uniform_locations, (std::vector<GLint>{L(kLocHasProjection), L(kLocHasLighting)}));
}

TEST_F(GlTables, UploadWithoutReuseSendsEverythingAndKeepsTheCache) {
  const XfSnapshot s = snapshot();
  gx_gl_upload_xf(&s, true);
  XfSnapshot other = snapshot();
  other.words[0x1020] = f32_bits(5.0f);
  fake.uniform_locations.clear();
  // With reuse off the upload neither consults nor updates the cache. Had `other` been stored, the
  // upload of `s` below would find word 0x1020 changed and resend the projection.
  gx_gl_upload_xf(&other, false);
  EXPECT_EQ(fake.uniform_locations.size(), static_cast<size_t>(kXfLocationCount));
  fake.uniform_locations.clear();
  gx_gl_upload_xf(&s, true);
  EXPECT_TRUE(fake.uniform_locations.empty()) << "the cache still holds the first snapshot";
}

TEST_F(GlTables, WidescreenChangeResendsTheProjection) {
  const XfSnapshot s = snapshot();
  gx_gl_upload_xf(&s, true);
  fake.uniform_locations.clear();
  // The widescreen setting is not part of the snapshot, so comparing the words would miss it and
  // the cache has to track it separately.
  gx_xf_set_widescreen(true);
  gx_gl_upload_xf(&s, true);
  // The setting is global and would otherwise carry over into later tests, so it is switched back
  // before the check.
  gx_xf_set_widescreen(false);
  EXPECT_EQ(fake.uniform_locations, (std::vector<GLint>{100 + kLocProjectionData, 100 + kLocPerspective}));
}

}  // namespace
