// The command parser over the ring, with the later GX stages replaced by
// recording doubles (gx_stage_doubles.cpp).
#include <cstring>

#include "gx/gx.h"
#include "gx/front/gx_stage_links.h"
#include "gx/vertex/gx_decode.h"
#include "gx/render/gx_gl_backend.h"
#include "gx/render/gx_render.h"
#include "gx/render/gx_efb.h"
#include "gx/copy/gx_copy.h"
#include "gx/copy/gx_copy_gl.h"
#include "gx/copy/xfb_slots.h"
#include "gx/pipeline/frame_pipeline.h"
#include "gx/pipeline/gx_capture.h"
#include "gx/front/tmem.h"
#include "tests/gx/gx_fixture.h"

namespace {

using GxParserTest = GxTest;

// Vertex layout used by the draws below: direct s16 position (3 components)
// and direct RGBA8888 colour 0: 10 bytes per vertex.
constexpr u32 kVcdLow = (1u << 9) | (1u << 13);
// Bit 0 selects three position components, the 3 at bit 1 selects s16 and the 5 at bit 14 selects
// RGBA8888. That gives 3 x 2 + 4 = 10 bytes, which must agree with kVertexSize or the builders
// below would send draws of the wrong length.
constexpr u32 kVatA = 1u | (3u << 1) | (5u << 14);
constexpr u32 kVertexSize = 10;

// Bytes count up from the seed, modulo 256, so draws built with different seeds can be told apart
// in the recorded decodes.
Bytes vertices(u32 n, u8 seed) {
  Bytes v;
  for (u32 i = 0; i < n * kVertexSize; ++i) v.push_back(static_cast<u8>(seed + i));
  return v;
}

// Fills the descriptors and VAT A of vertex format 0, so it serves opcodes whose low three bits
// are 0. It adds 3 x 6 = 18 bytes to the stream, a number that the raw draw test counts on.
void set_layout(Bytes& s) {
  cp_load(s, 0x50, kVcdLow);
  cp_load(s, 0x60, 0);
  cp_load(s, 0x70, kVatA);
}

// ---- Every command kind, fed whole and a byte at a time ----

struct Outcome {
  std::vector<u8> regs;  // the register files' bytes
  u32 batch_count;
  std::vector<GxBatch> batches;
  std::vector<StageCall> calls;
  u32 draws;
};

// kDirectWhole is the reference: one drain after all bytes. kDirectBytes drains after each byte,
// so a command can be cut at any point. kLinkedBytes goes through the guest FIFO.
enum class Feed { kDirectWhole, kDirectBytes, kLinkedBytes };

class GxStreamTest : public GxTest, public ::testing::WithParamInterface<Feed> {
 protected:
  static constexpr u32 kList = 0x10000;   // display list in guest RAM
  static constexpr u32 kArray = 0x20000;  // indexed-load array
  static constexpr u32 kFifo = 0x30000;   // guest FIFO

  // Also writes the display list and the array into guest RAM and sets list_size, so it has to run
  // before the bytes are fed. The stream is 179 bytes long.
  Bytes stream() {
    Bytes list;
    bp_load(list, 0x41, 0x00ABCD);
    draw(list, 0x98, 2, vertices(2, 0x40));
    // A trailing no-op makes the list 5 + 23 + 1 = 29 bytes, so it ends on a command that changes
    // no register.
    list.push_back(0x00);
    put_ram(kList, list);
    list_size = static_cast<u32>(list.size());
    // The words are 0x3F800000 + i, big-endian. They begin 8 bytes into the array because the load
    // below uses index 2 with a stride of 4.
    for (u32 i = 0; i < 4; ++i) put_ram(kArray + 8 + 4 * i, {0x3F, 0x80, 0x00, static_cast<u8>(i)});

    Bytes s;
    s.push_back(0x00);
    set_layout(s);
    xf_load(s, 0x1020, {1, 2, 3, 4, 5, 6, 7});
    // Registers 0xAC and 0xBC give the base and stride for k = 0; k = 1 reads 0xAD and 0xBD.
    cp_load(s, 0xAC, kArray);
    cp_load(s, 0xBC, 4);
    xf_indexed(s, 0, 2, 4, 0x0010);
    s.push_back(0x48);
    s.push_back(0x01);  // not a command: skipped
    // The mask limits the following 0x42 load to bits 8-15, so 0x123456 is stored as 0x003400. It
    // no longer applies to the 0xE2 load after that.
    bp_load(s, 0xFE, 0x00FF00);
    bp_load(s, 0x42, 0x123456);
    bp_load(s, 0xE2, 0x800123);
    // 86 bytes come before this command and the header takes 3, so the vertices start at byte 89.
    // With the ring starting 100 bytes before its end, 11 vertex bytes fit and the split falls
    // inside the second vertex.
    draw(s, 0x90, 3, vertices(3, 0x10));  // wraps the ring's end
    call_list(s, GC_RAM_BASE + kList, list_size);
    // An empty draw still opens a batch, which makes three batches for the flush that follows.
    draw(s, 0xB8, 0, {});
    bp_load(s, 0x45, 0x000002);  // draw done: flush
    draw(s, 0x80, 4, vertices(4, 0x80));
    return s;
  }

  // Resets the GX state first, so that two runs within one test start alike and their register
  // bytes can be compared directly.
  Outcome run_feed(Feed feed) {
    gx_test_reset();
    gx_doubles_reset();
    EXPECT_TRUE(gx_pipe_init(&cpu));
    const Bytes s = stream();
    // Start close to the ring's end so that the stream wraps.
    gx_pipe_state.ring_read = gx_pipe_state.ring_write = kGxRingSize - 100;
    switch (feed) {
      case Feed::kDirectWhole:
        store_bytes(s);
        gx_pipe_drain(&cpu);
        break;
      case Feed::kDirectBytes:
        for (u8 b : s) {
          store(b, 1);
          gx_pipe_drain(&cpu);
        }
        break;
      case Feed::kLinkedBytes: {
        // Four lines hold 128 bytes, less than the stream, so the guest FIFO wraps as well as the
        // ring.
        link_fifo(kFifo, 4, kCpReadEnable | kCpLinkEnable);
        Bytes padded = s;
        // Linked data moves in whole 32-byte lines, so 179 bytes are padded to 192. The zero bytes
        // are no-ops and leave the outcome equal to the unpadded run. There is no drain call here:
        // the stores alone must get the stream parsed.
        padded.resize((s.size() + 31) / 32 * 32, 0x00);
        store_bytes(padded);
        break;
      }
    }
    EXPECT_EQ(gx_ring_pending(), 0u);
    // One needed byte means that the parser waits for a new opcode and holds no half-read command.
    EXPECT_EQ(gx_pipe_state.bytes_needed, 1u);
    const u8* regs = reinterpret_cast<const u8*>(&gx_regs);
    Outcome o{std::vector<u8>(regs, regs + sizeof gx_regs), gx_pending.batch_count, {}, stage_double.calls,
              gx_pipe_get_draw_calls()};
    // The batches are copied out because the next run_feed resets gx_pending.
    o.batches.assign(gx_pending.batches, gx_pending.batches + gx_pending.batch_count);
    return o;
  }

  u32 list_size = 0;
};

// Cutting the stream at any byte, or sending it through the guest FIFO, must not change registers,
// batches, decoded bytes or the draw count. The counts are asserted first because the loops index
// both outcomes.
TEST_P(GxStreamTest, GivesTheSameStateAndBatchesAsTheWholeStream) {
  const Outcome whole = run_feed(Feed::kDirectWhole);
  const Outcome fed = run_feed(GetParam());
  EXPECT_TRUE(whole.regs == fed.regs);
  ASSERT_EQ(whole.batch_count, fed.batch_count);
  for (u32 i = 0; i < whole.batch_count; ++i)
    EXPECT_EQ(std::memcmp(&whole.batches[i], &fed.batches[i], sizeof(GxBatch)), 0) << i;
  ASSERT_EQ(whole.calls.size(), fed.calls.size());
  for (size_t i = 0; i < whole.calls.size(); ++i) {
    EXPECT_EQ(whole.calls[i].routine, fed.calls[i].routine);
    EXPECT_EQ(whole.calls[i].bytes, fed.calls[i].bytes);
  }
  EXPECT_EQ(whole.draws, fed.draws);
}

// kDirectWhole is left out because the test already runs it as the reference.
INSTANTIATE_TEST_SUITE_P(Feeds, GxStreamTest, ::testing::Values(Feed::kDirectBytes, Feed::kLinkedBytes));

// This is a plain TEST_F on a parameterised fixture, so it must not call GetParam; it passes its
// feed explicitly.
TEST_F(GxStreamTest, EveryCommandKindTakesEffect) {
  const Outcome o = run_feed(Feed::kDirectWhole);
  const GxRegisterFiles& r = gx_regs;
  EXPECT_EQ(r.cp_regs[0x50], kVcdLow);
  EXPECT_EQ(r.xf_mem[0x1026], 7u);
  EXPECT_TRUE(r.xf_projection_written);
  // Indexed load: array base + index 2 x stride 4 = the word at +8 onward.
  for (u32 i = 0; i < 4; ++i) EXPECT_EQ(r.xf_mem[0x10 + i], 0x3F800000u + i);
  EXPECT_EQ(r.bp_regs[0x42], 0x003400u);  // masked by the 0xFE load
  // Bit 23 of the value is set, so the load lands in the konst file at index 0xE2 - 0xE0 = 2.
  EXPECT_EQ(r.tev_konst_regs[2], 0x800123u);
  EXPECT_EQ(r.bp_regs[0x41], 0x00ABCDu);  // from the display list
  EXPECT_EQ(o.draws, 4u);

  // Decodes in order: the wrapping triangle, the list's strip, the points,
  // then (after the flush) the quads.
  std::vector<std::string> routines;
  for (const StageCall& c : o.calls) routines.push_back(c.routine);
  EXPECT_EQ(routines, (std::vector<std::string>{"decode", "decode", "decode", "flush", "decode"}));
  EXPECT_EQ(o.calls[0].bytes, vertices(3, 0x10));  // read across the ring's end
  EXPECT_EQ(o.calls[1].bytes, vertices(2, 0x40));
  EXPECT_EQ(o.calls[3].value, 3u);  // three batches flushed
  ASSERT_EQ(o.batch_count, 1u);
  EXPECT_EQ(o.batches[0].primitive, 0x80u);
  EXPECT_EQ(o.batches[0].vertex_count, 4u);
  // The flush emptied the vertex pool, so the quads start again at vertex 0.
  EXPECT_EQ(o.batches[0].first_vertex, 0u);
  // Entry 255 carries the vertex format number taken from the opcode's low three bits; 0x80 gives
  // 0.
  EXPECT_EQ(o.batches[0].cp[255], 0u);
  EXPECT_EQ(o.batches[0].blend_mode, 0x00ABCDu);
  EXPECT_EQ(o.batches[0].projection[6], 7u);
  // Nothing in the stream loads a viewport, so this value comes from the reset and initialisation.
  EXPECT_EQ(o.batches[0].viewport[0], 320.0f);
}

// ---- BP loads ----

TEST_F(GxParserTest, BpMaskAppliesToTheNextLoadOnly) {
  // The mask merges new bits into the old value: 0x123456 keeps its outer bytes and takes CD from
  // 0xABCDEF, giving 0x12CD56. The steps run one at a time, so the mask must also survive from one
  // drain to the next.
  struct Step {
    u8 reg;
    u32 value;
    u32 expect_0x41;
  } steps[] = {
      {0x41, 0x123456, 0x123456},
      {0xFE, 0x00FF00, 0x123456},  // the mask load changes nothing else
      {0x41, 0xABCDEF, 0x12CD56},  // only bits 8-15 change
      {0x41, 0xABCDEF, 0xABCDEF},  // unmasked again
  };
  for (const Step& st : steps) {
    Bytes s;
    bp_load(s, st.reg, st.value);
    run(s);
    EXPECT_EQ(gx_regs.bp_regs[0x41], st.expect_0x41);
  }
  EXPECT_EQ(gx_regs.bp_mask, 0xFFFFFFu);
  // The mask register is consumed by the parser and is not marked as changed state.
  EXPECT_EQ(gx_regs.bp_dirty[0xFE], 0u);
}

// Bit 23 of the value picks the file: 0x0000FF goes to the colour registers and 0x8000AA to the
// konst registers. The raw value is kept in bp_regs too.
TEST_F(GxParserTest, TevRegistersSplitByTheTypeBit) {
  Bytes s;
  bp_load(s, 0xE0, 0x0000FF);
  bp_load(s, 0xE1, 0x8000AA);
  run(s);
  EXPECT_EQ(gx_regs.tev_color_regs[0], 0x0000FFu);
  EXPECT_EQ(gx_regs.tev_konst_regs[0], 0u);
  EXPECT_EQ(gx_regs.tev_konst_regs[1], 0x8000AAu);
  EXPECT_EQ(gx_regs.bp_regs[0xE1], 0x8000AAu);
}

TEST_F(GxParserTest, TextureImageRegistersFillTheStageOfTheirMap) {
  Bytes s;
  // Sizes are stored minus one, so 127 and 63 mean 128 x 64. Addresses count 32-byte units: 0x1000
  // x 32 = 0x20000, while 0xC0000 x 32 = 0x1800000 is the first byte past RAM, so map 6 keeps its
  // old address of 0.
  bp_load(s, 0x89, (5u << 20) | (63u << 10) | 127u);  // map 1: 128 x 64, format 5
  bp_load(s, 0x95, 0x1000);                           // map 1 address
  bp_load(s, 0xAA, (1u << 20) | 7u);                  // map 6 size
  bp_load(s, 0xB6, 0xC0000);                          // map 6 address beyond RAM: kept
  run(s);
  EXPECT_EQ(gx_texture_regs.tex_stage[1].width, 128u);
  EXPECT_EQ(gx_texture_regs.tex_stage[1].height, 64u);
  EXPECT_EQ(gx_texture_regs.tex_stage[1].format, 5u);
  EXPECT_EQ(gx_texture_regs.tex_stage[1].address, 0x80020000u);
  EXPECT_EQ(gx_texture_regs.tex_stage[6].width, 8u);
  EXPECT_EQ(gx_texture_regs.tex_stage[6].address, 0u);
  // The later size load for map 6 must not replace map 1's width here.
  EXPECT_EQ(gx_texture_regs.last_texture_width, 128u);
}

TEST_F(GxParserTest, TlutLoadCopiesOnlyWhatFitsInTmem) {
  // The OR makes each source byte odd and so non-zero, which lets one TMEM byte show whether a
  // copy happened. 0x400 bytes cover the largest case, 32 lines of 32 bytes.
  for (u32 i = 0; i < 0x400; ++i) cpu.ram[0x40000 + i] = static_cast<u8>(i | 1);
  struct Case {
    u32 lines, tmem_block;
    bool copied;
  } cases[] = {
      {2, 0x3FF, true},    // 64 bytes at 0x7FE00
      {32, 0x3FF, false},  // 1 KiB at 0x7FE00 would pass 512 KiB
      {1, 0x010, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines);
    // The first two cases share a TMEM block, so the bytes copied by the first would hide a
    // refused second one.
    std::memset(tmem, 0, sizeof tmem);
    // The generation is compared as a difference because it runs on from case to case. A refused
    // load must not advance it, since TMEM did not change.
    const u32 generation = texture_generation;
    Bytes s;
    bp_load(s, 0x64, 0x40000 / 32);
    bp_load(s, 0x65, (c.lines << 10) | c.tmem_block);
    run(s);
    EXPECT_EQ(gx_texture_regs.tlut_load_address, 0x80040000u);
    EXPECT_EQ(tmem[c.tmem_block * 512] != 0, c.copied);
    EXPECT_EQ(texture_generation - generation, c.copied ? 1u : 0u);
  }
}

TEST_F(GxParserTest, CopyRegisterChoosesDisplayTextureOrPipelineCopy) {
  Bytes s;
  // Bit 14 separates the two direct copies: 0x004003 is a display copy and 0x000003 a texture
  // copy. With the pipeline enabled, the copy is handed over as async_copy instead.
  bp_load(s, 0x52, 0x004003);
  bp_load(s, 0x52, 0x000003);
  run(s);
  render_pipeline_enabled = 1;
  Bytes p;
  bp_load(p, 0x52, 0x000001);
  run(p);
  // The switch is a global, so it is put back before the ASSERT, which could leave the test early.
  render_pipeline_enabled = 0;
  ASSERT_EQ(stage_double.calls.size(), 3u);
  EXPECT_EQ(stage_double.calls[0].routine, "copy_display");
  EXPECT_EQ(stage_double.calls[0].value, 0x004003u);
  EXPECT_EQ(stage_double.calls[1].routine, "copy_texture");
  EXPECT_EQ(stage_double.calls[2].routine, "async_copy");
  // A depth of zero shows that each phase entered during a copy was restored.
  EXPECT_EQ(phase_double.depth, 0);
}

// ---- Pixel-engine events ----

TEST_F(GxParserTest, PeTokenAndFinishAreRaisedOnlyWhenTheFlushSucceeds) {
  // Without the pipeline the flush result decides whether the event is raised. With it, the ring
  // submission decides: the last two rows differ only in ring_ok. Raising after a failure would
  // tell the guest that unfinished drawing is done.
  struct Case {
    const char* name;
    u8 reg;
    u32 value;
    bool pipeline, flush_ok, ring_ok;
    u32 tokens, finishes;
  } cases[] = {
      {"token, flush ok", 0x48, 0x01BEEF, false, true, true, 1, 0},
      {"token, flush fails", 0x48, 0x01BEEF, false, false, true, 0, 0},
      {"finish, flush ok", 0x45, 0x000002, false, true, true, 0, 1},
      {"draw done without bit 1", 0x45, 0x000001, false, true, true, 0, 0},
      {"token, pipeline, ring ok", 0x48, 0x01BEEF, true, true, true, 1, 0},
      {"token, pipeline, ring fails", 0x48, 0x01BEEF, true, true, false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    gx_doubles_reset();
    // gx_doubles_reset does not touch the pipe's own state, so the token is cleared here;
    // otherwise a value from an earlier case could satisfy the check below.
    gx_pipe_state.pe_token = 0;
    // Both enables are set because a raised but disabled token would leave pi_cause unchanged.
    pe_double.enables = 3;
    stage_double.flush_result = c.flush_ok;
    stage_double.ring_submit_result = c.ring_ok;
    render_pipeline_enabled = c.pipeline;
    Bytes s;
    bp_load(s, c.reg, c.value);
    run(s);
    render_pipeline_enabled = 0;
    EXPECT_EQ(pe_double.token_raises, c.tokens);
    EXPECT_EQ(pe_double.finish_raises, c.finishes);
    EXPECT_EQ((pi_cause & 0x200) != 0, c.tokens != 0);
    if (c.reg == 0x48) {
      EXPECT_EQ(gx_pipe_read_pe(&cpu, 0x0E), 0xBEEFu);  // set before the flush
    }
  }
  Bytes s;
  bp_load(s, 0x47, 0x001234);  // token register without the interrupt
  run(s);
  EXPECT_EQ(gx_pipe_read_pe(&cpu, 0x0E), 0x1234u);
}

// ---- XF loads ----

TEST_F(GxParserTest, XfLoadsStoreWordsAndSetTheirFlags) {
  // The flags depend on the range a load covers, not on its first address: six words from 0x1005
  // reach 0x100A and set the lighting flag. Of sixteen words from 0x1050, eight fit up to 0x1057,
  // but the other eight must still be consumed.
  struct Case {
    u16 first;
    u32 n;
    bool lighting, projection;
    u32 stored;
  } cases[] = {
      {0x1020, 7, false, true, 7},
      {0x1012, 1, false, false, 1},
      {0x100A, 1, true, false, 1},
      {0x1005, 6, true, false, 6},   // ends at 0x100A
      {0x1050, 16, false, false, 8}, // words beyond 0x1057 are dropped
      {0x1026, 1, false, true, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first);
    // The flags stay set once written, so they are cleared for each case.
    gx_regs.xf_lighting_written = gx_regs.xf_projection_written = 0;
    std::vector<u32> words(c.n);
    // Each word contains its own address, for example 0xF0001020 at 0x1020, so a store at the
    // wrong place would show.
    for (u32 i = 0; i < c.n; ++i) words[i] = 0xF0000000u + c.first + i;
    Bytes s;
    xf_load(s, c.first, words);
    cp_load(s, 0x01, c.first);  // the stream stays in step after the load
    run(s);
    EXPECT_EQ(gx_regs.xf_lighting_written, c.lighting);
    EXPECT_EQ(gx_regs.xf_projection_written, c.projection);
    for (u32 i = 0; i < c.stored; ++i) EXPECT_EQ(gx_regs.xf_mem[c.first + i], words[i]);
    EXPECT_EQ(gx_regs.cp_regs[0x01], c.first);
  }
}

TEST_F(GxParserTest, MatrixStoresInvalidateTheHostMatrixCache) {
  // The addresses sit on both sides of two range ends: 0x0107 and 0x0465 invalidate, 0x0108 and
  // 0x0466 do not.
  struct Case {
    u16 address;
    bool invalidates;
  } cases[] = {{0x0000, true}, {0x0107, true}, {0x0108, false}, {0x0465, true}, {0x0466, false}, {0x0500, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    // All 64 valid bits start set, and a matrix store must clear the whole mask, not just one
    // entry.
    matrix_cache_valid = ~u64{0};
    Bytes s;
    xf_load(s, c.address, {0x3F800000});
    run(s);
    EXPECT_EQ(matrix_cache_valid == 0, c.invalidates);
  }
}

TEST_F(GxParserTest, IndexedLoadOutsideRamLoadsNothing) {
  Bytes s;
  // With index 0 and stride 0 the source is the base itself. Twelve bytes from 0x17FFFF8 pass the
  // end of RAM at 0x1800000 and eight end exactly there. The load is all or nothing, so even the
  // words that lie inside RAM are not stored.
  cp_load(s, 0xAD, 0x17FFFF8);
  cp_load(s, 0xBD, 0);
  xf_indexed(s, 1, 0, 3, 0x20);  // 12 bytes from 8 bytes before the end
  xf_indexed(s, 1, 0, 2, 0x30);  // 8 bytes: fits exactly
  put_ram(0x17FFFF8, {0, 0, 0, 9, 0, 0, 0, 10});
  run(s);
  EXPECT_EQ(gx_regs.xf_mem[0x20], 0u);
  EXPECT_EQ(gx_regs.xf_mem[0x30], 9u);
  EXPECT_EQ(gx_regs.xf_mem[0x31], 10u);
}

// ---- Display lists ----

TEST_F(GxParserTest, SelfCallingDisplayListStopsAfterEightLevels) {
  // The call comes before the draw, so the draws happen as the levels return. At the eighth level
  // the call is refused, but its list goes on and still draws.
  Bytes list;
  call_list(list, GC_RAM_BASE + 0x8000, 12);
  draw(list, 0xB8, 0, {});
  ASSERT_EQ(list.size(), 12u);
  put_ram(0x8000, list);
  const u64 calls_before = gx_pipe_state.parser_calls;
  Bytes s;
  call_list(s, 0x8000, 12);  // physical form is accepted too
  run(s);
  EXPECT_EQ(gx_pipe_get_draw_calls(), 8u);  // one draw per level that ran
  // Eight list runs plus the parse of the ring make nine.
  EXPECT_EQ(gx_pipe_state.parser_calls - calls_before, 9u);
  EXPECT_EQ(gx_parser.display_list_depth, 0u);
  EXPECT_EQ(phase_double.depth, 0);
  EXPECT_EQ(gx_pipe_state.ring_read, gx_pipe_state.ring_write);
}

// A list holding one empty draw and k calls to itself. Depth alone would let
// k = 10 run 111,111,111 lists; the per-call byte budget stops it at
// floor(16 MiB / list size) runs, each with its draw.
TEST_F(GxParserTest, SelfCallingFanOutIsBoundedByTheByteBudget) {
  struct Case {
    u32 fan_out;
    u64 runs;  // lists run for one top-level call
  };
  const Case cases[] = {
      {1, 8},                       // one run per level
      {2, 255},                     // 2^8 - 1: below the budget
      {10, kGxDisplayListBudget / 93},  // 3 + 9 x 10 bytes per run
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fan_out);
    // Clearing the log's count lets the one-time message appear again for this case.
    gx_parser.call_budget_log.seen = 0;
    const u32 base = gx_pipe_get_draw_calls();
    const u64 runs = gx_parser.display_list_runs;
    Bytes list;
    // The draw comes first, so a run draws before its nested calls can use up the budget. It needs
    // no vertex layout because its count is zero.
    draw(list, 0xB8, 0, {});
    // Each call embeds the list's size, so the size must be known before the list is built: 3 + 9
    // x 2 = 21 bytes for a fan-out of 2.
    const u32 size = 3 + 9 * c.fan_out;
    for (u32 i = 0; i < c.fan_out; ++i) call_list(list, GC_RAM_BASE + 0x8000, size);
    ASSERT_EQ(list.size(), size);
    put_ram(0x8000, list);
    Bytes s;
    call_list(s, GC_RAM_BASE + 0x8000, size);
    cp_load(s, 0x02, c.fan_out);  // the stream goes on after the call
    testing::internal::CaptureStdout();
    run(s);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(gx_parser.display_list_runs - runs, c.runs);
    EXPECT_EQ(gx_pipe_get_draw_calls() - base, c.runs);  // every list that ran drew
    EXPECT_EQ(gx_regs.cp_regs[0x02], c.fan_out);
    EXPECT_EQ(gx_parser.display_list_depth, 0u);
    EXPECT_EQ(gx_ring_pending(), 0u);
    // The budget is exhausted when one more run would not fit. For a fan-out of 10, 180,400 runs
    // of 93 bytes leave 16 bytes; for 2, 256 x 21 = 5,376 bytes is far below the limit.
    const bool exhausted = c.runs * size + size > kGxDisplayListBudget;
    EXPECT_EQ(out.find("[GX Call DL] work budget") != std::string::npos, exhausted) << out;
  }
  // Each top-level call starts with a full budget; the exhaustion is
  // reported once per run of the program.
  Bytes s;
  // RAM still holds the 93-byte list of the last case, and the log is not cleared this time, so no
  // second message is expected.
  call_list(s, GC_RAM_BASE + 0x8000, 93);
  call_list(s, GC_RAM_BASE + 0x8000, 93);
  const u64 runs = gx_parser.display_list_runs;
  testing::internal::CaptureStdout();
  run(s);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(gx_parser.display_list_runs - runs, 2 * (kGxDisplayListBudget / 93));
  EXPECT_EQ(out.find("[GX Call DL] work budget"), std::string::npos);
}

TEST_F(GxParserTest, DisplayListCallsOutsideRamOrEmptyAreIgnored) {
  Bytes s;
  call_list(s, GC_RAM_BASE + 0x17FFFF0, 0x20);  // ends past RAM
  call_list(s, GC_RAM_BASE, 0);
  // This range lies inside RAM, so it is refused for its size of 1 MiB alone.
  call_list(s, GC_RAM_BASE, 0x100000);
  call_list(s, 0xFFFFFFF0, 0xFFFFFFFF);  // hostile: would overflow 32 bits
  cp_load(s, 0x02, 0x77);
  run(s);
  // The count of one is the ring's own parse; no list was entered.
  EXPECT_EQ(gx_pipe_state.parser_calls, 1u);
  EXPECT_EQ(gx_regs.cp_regs[0x02], 0x77u);
  EXPECT_EQ(gx_parser.display_lists[0], nullptr);
}

// ---- Draws ----

TEST_F(GxParserTest, DrawWithCountZeroMakesAnEmptyBatch) {
  Bytes s;
  set_layout(s);
  // The opcode splits into primitive 0xA0 and vertex format 3. An empty draw must consume its
  // three header bytes and no more, or the register load after it would be misread.
  draw(s, 0xA3, 0, {});
  cp_load(s, 0x05, 5);
  run(s);
  ASSERT_EQ(gx_pending.batch_count, 1u);
  EXPECT_EQ(gx_pending.batches[0].primitive, 0xA0u);
  EXPECT_EQ(gx_pending.batches[0].vertex_count, 0u);
  EXPECT_EQ(gx_pending.batches[0].cp[255], 3u);
  EXPECT_EQ(gx_regs.cp_regs[0x05], 5u);
}

TEST_F(GxParserTest, BatchLimitFlushesBeforeThe2049thDraw) {
  Bytes s;
  set_layout(s);
  // Empty draws reach the batch limit without using vertex space, so this flush cannot come from
  // the vertex limit.
  for (u32 i = 0; i < 2049; ++i) draw(s, 0x90, 0, {});
  run(s);
  ASSERT_EQ(stage_double.calls.size(), 2050u);  // 2,049 decodes, one flush
  u32 flushes = 0;
  for (const StageCall& c : stage_double.calls)
    if (c.routine == "flush") {
      ++flushes;
      EXPECT_EQ(c.value, 2048u);
    }
  EXPECT_EQ(flushes, 1u);
  EXPECT_EQ(gx_pending.batch_count, 1u);
  EXPECT_EQ(gx_pipe_get_draw_calls(), 2049u);
}

TEST_F(GxParserTest, VertexLimitFlushesAndAFailedFlushDropsTheDraw) {
  Bytes s;
  cp_load(s, 0x50, 1);  // one matrix-index byte per vertex
  // 40,000 vertices fit the pool alone, but 70,000 do not, so the second draw needs a flush first.
  // When that flush fails, the pending vertices are kept and the new draw is given up.
  draw(s, 0xB8, 40000, Bytes(40000, 0));
  draw(s, 0xB8, 30000, Bytes(30000, 0));
  stage_double.flush_result = false;
  run(s);
  EXPECT_EQ(gx_pending.batch_count, 1u);  // the second draw is consumed, counted, dropped
  EXPECT_EQ(gx_pending.vertex_count, 40000u);
  EXPECT_EQ(gx_pipe_get_draw_calls(), 2u);
  EXPECT_EQ(gx_ring_pending(), 0u);

  stage_double.flush_result = true;
  // The first run left 40,000 vertices pending, so this time the first draw needs a flush as well.
  run(s);
  EXPECT_EQ(gx_pending.vertex_count, 30000u);  // flushed before each 40000 + 30000
}

TEST_F(GxParserTest, InvalidDrawBlocksTheStreamAndIsReportedOnABudget) {
  Bytes s;
  // A vertex size of 0 with a non-zero count gives the parser no length to skip, so it stays at
  // the opcode and the three header bytes remain in the ring.
  draw(s, 0x90, 3, {});  // no attributes: vertex size 0
  testing::internal::CaptureStderr();
  run(s);
  // With the run above, the same draw is parsed eleven times but reported four times.
  for (u32 i = 0; i < 10; ++i) gx_pipe_drain(&cpu);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.find("[GX] invalid VCD/VAT at FIFO offset 0\nopcode=90 count=3 lo=00000000 hi=00000000 VAT=00000000 bytes: 90 00 03"),
            0u);
  size_t reports = 0;
  for (size_t p = err.find("invalid VCD"); p != std::string::npos; p = err.find("invalid VCD", p + 1)) ++reports;
  EXPECT_EQ(reports, 4u);  // the first few, not every parse
  EXPECT_EQ(gx_ring_pending(), 3u);
  EXPECT_EQ(gx_pipe_get_draw_calls(), 0u);
}

TEST_F(GxParserTest, DrawLongerThanTheRingIsInvalid) {
  Bytes s;
  cp_load(s, 0x50, 1u << 9);
  cp_load(s, 0x70, 1u | (4u << 1));  // f32 x 3: 12 bytes per vertex
  // Just the header is fed, so the parser must wait for 3 + 65,535 x 12 bytes, which is below the
  // 1 MiB ring size, and must not complain.
  draw(s, 0x90, 0xFFFF, {});         // 786,423 bytes: fits
  testing::internal::CaptureStderr();
  run(s);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(gx_pipe_state.bytes_needed, 3u + 0xFFFFu * 12u);

  // The parser is still waiting for the first draw's vertices and would take the next stream as
  // vertex data, so the state is reset.
  gx_test_reset();
  gx_doubles_reset();
  ASSERT_TRUE(gx_pipe_init(&cpu));
  Bytes t;
  cp_load(t, 0x50, (1u << 9) | (1u << 13) | (1u << 15));
  cp_load(t, 0x70, 1u | (4u << 1) | (5u << 14) | (5u << 18));  // 20 bytes per vertex: over 1 MiB
  // 65,535 x 20 = 1,310,700 bytes could never be in the ring at once, so waiting would hang the
  // stream; the draw is reported instead.
  draw(t, 0x90, 0xFFFF, {});
  testing::internal::CaptureStderr();
  run(t);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("invalid VCD/VAT"), std::string::npos);
}

TEST_F(GxParserTest, WithThePipelineOnADrawBecomesARawDrawPacket) {
  Bytes s;
  set_layout(s);
  xf_load(s, 0x1020, {0, 0, 0, 0, 0, 0, 1});  // projection written: GPU transform allowed
  draw(s, 0x90, 3, vertices(3, 0x20));
  // The switch matters when the bytes are parsed, so it is enough to set it around run().
  render_pipeline_enabled = 1;
  run(s);
  render_pipeline_enabled = 0;
  std::vector<std::string> routines;
  for (const StageCall& c : stage_double.calls) routines.push_back(c.routine);
  // No decode is recorded: the packet refers to the vertex bytes in the ring instead.
  EXPECT_EQ(routines, (std::vector<std::string>{"submit_batches", "raw_draw"}));
  EXPECT_EQ(stage_double.gl_questions, 0u);  // never asked on the frame worker
  EXPECT_EQ(stage_double.calls[1].value, 3u);
  // The terms are the three layout loads, the XF load of 5 + 7 x 4 bytes and the draw header.
  EXPECT_EQ(stage_double.calls[1].extra, 18u + 33u + 3u);  // ring offset of the first vertex byte
  EXPECT_EQ(gx_pending.batch_count, 0u);  // the slot went back
  EXPECT_EQ(gx_pending.vertex_count, 0u);
  // Giving the batch slot back does not erase the XF snapshot taken for the draw.
  EXPECT_EQ(gx_pending.xf_snapshots[0].words[0x1026], 1u);
  EXPECT_EQ(gx_pending.xf_snapshots[0].has_projection, 1u);
  EXPECT_EQ(gx_pipe_get_draw_calls(), 1u);
}

TEST_F(GxParserTest, SnapshotsCarryTheRegistersAtDrawTime) {
  Bytes s;
  set_layout(s);
  // Stage 0 uses map 1, so the batch's texture fields must come from registers 0x89, 0x95 and
  // 0x99. They give width 255 + 1, address 0x100 x 32 = 0x2000 and palette block 3.
  bp_load(s, 0x28, 0x000041);  // stage 0: map 1, coordinate 0, enabled
  bp_load(s, 0xC0, 0x000008);  // colour input D = texture colour
  bp_load(s, 0x89, 0x0000FF);
  bp_load(s, 0x95, 0x000100);
  bp_load(s, 0x99, (2u << 10) | 3u);
  draw(s, 0x90, 1, vertices(1, 0));
  bp_load(s, 0x41, 0x000777);  // after the draw: not in its snapshot
  run(s);
  ASSERT_EQ(gx_pending.batch_count, 1u);
  const GxBatch& b = gx_pending.batches[0];
  EXPECT_EQ(b.texture_address, 0x80002000u);
  EXPECT_EQ(b.texture_width, 256u);
  EXPECT_EQ(b.per_pixel_tev, 1u);
  EXPECT_EQ(b.tlut_offset, 3u * 512u);
  EXPECT_EQ(b.tlut_format, 2u);
  EXPECT_EQ(b.tev_written, 1u);
  EXPECT_EQ(b.scissor_written, 1u);  // set by gx_pipe_init
  EXPECT_EQ(b.bp[0x41], 0u);
  EXPECT_EQ(b.cp[0x50], kVcdLow);
  EXPECT_EQ(gx_pending.raw_flags[0], 0u);  // no GL: software path
  EXPECT_GT(stage_double.gl_questions, 0u);
}

}  // namespace

namespace {

// ---- Vertex layout ----

TEST_F(GxParserTest, VertexFormatSizesFollowTheDescriptorAndVat) {
  // Descriptor fields hold 0 for absent, 1 for direct, 2 for an 8-bit index and 3 for a 16-bit
  // index. An s16 position x2 with an 8-bit normal index is 2 x 2 + 1 = 5 bytes. VAT A bit 31
  // triples the NBT index, so 16-bit indices take 6 bytes instead of 2.
  struct Case {
    const char* name;
    u32 vcd_lo, vcd_hi, vat_a, vat_b, vat_c;
    u32 size;
  } cases[] = {
      {"direct f32 position x3", 1u << 9, 0, 1u | (4u << 1), 0, 0, 12},
      {"all nine matrix indices", 0x1FF, 0, 0, 0, 0, 9},
      {"s16 position x2, 8-bit index normal", (1u << 9) | (2u << 11), 0, 3u << 1, 0, 0, 5},
      {"NBT normal, three 16-bit indices", 3u << 11, 0, (1u << 9) | (1u << 31), 0, 0, 6},
      {"NBT normal, one 16-bit index", 3u << 11, 0, 1u << 9, 0, 0, 2},
      {"direct NBT s8 normal", 1u << 11, 0, (1u << 9) | (1u << 10), 0, 0, 9},
      {"colour 0 RGB565, colour 1 RGBA6", (1u << 13) | (1u << 15), 0, (0u << 14) | (4u << 18), 0, 0, 5},
      {"texture 7 s16 x2", 0, 1u << 14, 0, 0, (1u << 23) | (3u << 24), 4},
      {"texture 4 f32 x2", 0, 1u << 8, 0, (1u << 27) | (4u << 28), 0, 8},
      {"texture 0 u8 x1, 16-bit index texture 1", 0, 1u | (3u << 2), 0, 0, 0, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The registers are set directly, without the parser. The descriptors are shared by all
    // formats, while the VAT registers are those of format 5, so reading another format's
    // registers would give wrong sizes.
    gx_regs.cp_regs[0x50] = c.vcd_lo;
    gx_regs.cp_regs[0x60] = c.vcd_hi;
    gx_regs.cp_regs[0x75] = c.vat_a;
    gx_regs.cp_regs[0x85] = c.vat_b;
    gx_regs.cp_regs[0x95] = c.vat_c;
    GxVertexFormat f;
    gx_vertex_format(&f, 5);
    EXPECT_EQ(f.vertex_size, c.size);
  }
  // Fractions: position from VAT A, texture 4 from VAT C bits 0-4.
  gx_regs.cp_regs[0x70] = 8u << 4;
  // The descriptors still come from the last case, where position and texture 4 are absent, so
  // fractions must be filled in even for absent attributes.
  gx_regs.cp_regs[0x90] = 31u;
  GxVertexFormat f;
  gx_vertex_format(&f, 0);
  EXPECT_EQ(f.fractions[kAttrPosition], 8u);
  EXPECT_EQ(f.fractions[kAttrTex0 + 4], 31u);
  // VAT A bit 31 is clear here, so a normal would take a single index.
  EXPECT_EQ(f.normal_index_count, 1u);
}

}  // namespace
