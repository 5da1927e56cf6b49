// The capture recorder over SDL's software renderer (GX_RECORD set in this
// process), and "--gx-replay" run as a korvane_test subprocess on captures
// made here: a frame drawn through the write-gather pipe is recorded and its
// replay must give the live EFB exactly.
#include <gtest/gtest.h>

#include <SDL2/SDL.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "cpu/mem.h"
#include "gx/gx.h"
#include "gx/texture/gpu_only.h"
#include "gx/pipeline/gx_capture.h"
#include "gx/render/gx_efb.h"
#include "gx/render/gx_gl_backend.h"
#include "gx/render/gx_render.h"
#include "gx/front/gx_stage_links.h"
#include "gx/vertex/gx_decode.h"
#include "gx/render/gx_render.h"
#include "gx/render/gx_efb.h"
#include "gx/copy/gx_copy.h"
#include "gx/copy/gx_copy_gl.h"
#include "gx/copy/xfb_slots.h"
#include "gx/pipeline/frame_pipeline.h"
#include "gx/pipeline/gx_capture.h"
#include "gx/texture/texture_cache.h"
#include "shared/file_utf8.h"
#include "tests/gx/gx_fixture.h"
#include "tests/render/fifo_test_helpers.h"
#include "tests/shared/test_util.h"
#include "tests/shell/game_process.h"

namespace {

constexpr u64 kRamBytes = 0x1800000;
// File offset of the first record: the header, the full RAM image and the EFB pixels come before
// it.
constexpr u64 kRecordsAt = kGxcHeaderBytes + kRamBytes + kGxcEfbBytes;

using Pixels = std::vector<u8>;

// Gives the tests a hidden 640 x 528 window, a software renderer with an EFB target, and a scratch
// working folder whose build_test/ receives the recorder's files. Tests move the recorder along by
// setting the scene word and issuing display copies, then look at the files, at the EFB, or at a
// replay in a child process.
class GxCaptureTest : public GxTest {
 protected:
  static void SetUpTestSuite() {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    setenv("GX_RECORD", "1", 1);
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
  }
  static void TearDownTestSuite() { SDL_Quit(); }

  // The module resets come first because their state outlives a single test. The EFB target needs
  // the renderer, and the renderer needs the window, so they are created in that order.
  void SetUp() override {
    GxTest::SetUp();
    gx_efb_test_reset();
    gx_render_test_reset();
    gx_texture_cache_test_reset();
    gx_gpu_only_test_reset();
    gx_capture_test_reset();
    runtime_switches.xfb_in_vram.store(0);
    window = SDL_CreateWindow("capture", 0, 0, 640, 528, SDL_WINDOW_HIDDEN);
    ASSERT_NE(window, nullptr) << SDL_GetError();
    renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE | SDL_RENDERER_TARGETTEXTURE);
    ASSERT_NE(renderer, nullptr) << SDL_GetError();
    ASSERT_TRUE(gx_efb_target_create(renderer));
    // The recorder does not create build_test/, so it has to exist before a test reaches a
    // recording copy.
    std::filesystem::create_directories(dir.file("build_test"));
    cwd = std::make_unique<WorkingFolder>(dir.path());
    ASSERT_TRUE(cwd->ok());
  }
  // Takes things down in dependency order: the recorder's state first, then the EFB texture while
  // its renderer still exists, then the renderer and its window. The working folder is let go
  // last.
  void TearDown() override {
    gx_capture_test_reset();
    gx_efb_target_destroy();
    GxTest::TearDown();
    gx_gpu_only_test_reset();
    SDL_DestroyRenderer(renderer);
    SDL_DestroyWindow(window);
    cwd.reset();
  }

 public:
  // The scene word is a guest address, so 0x80000000 is subtracted to get its offset in RAM. It is
  // stored big-endian, as guest memory is.
  void scene(u32 id) { store_be32(cpu.ram + (kGxcSceneWord - 0x80000000u), id); }
  // Each call into the recorder stands for one display copy. Nothing is drawn or copied here; only
  // the recorder's count moves.
  void display_copies(u32 n) {
    for (u32 i = 0; i < n; ++i) gx_capture_frame(&cpu);
  }
  std::vector<std::string> captures() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir.file("build_test")))
      names.push_back(e.path().filename().string());
    // Directory order is unspecified, so the names are sorted to make comparisons stable. The
    // order is by character, which puts copy180 before copy60.
    std::sort(names.begin(), names.end());
    return names;
  }

  // The whole EFB target, bytes R, G, B, A.
  Pixels efb() {
    Pixels p(kGxcEfbBytes);
    // SDL reads pixels from the current render target, so the EFB is selected for the read and the
    // earlier target is put back afterwards. ABGR8888 is a packed 32-bit format, which on a
    // little-endian host lies in memory as R, G, B, A.
    SDL_Texture* previous = SDL_GetRenderTarget(renderer);
    SDL_SetRenderTarget(renderer, gx_efb_target());
    EXPECT_EQ(SDL_RenderReadPixels(renderer, nullptr, SDL_PIXELFORMAT_ABGR8888, p.data(), 640 * 4), 0);
    SDL_SetRenderTarget(renderer, previous);
    return p;
  }

  ScratchDir dir;
  std::unique_ptr<WorkingFolder> cwd;  // the recorder writes to build_test/ here
  SDL_Window* window = nullptr;
  SDL_Renderer* renderer = nullptr;
};

// The 1 GiB limit leaves ample room: a capture without draws is about 26.5 million bytes. Unused
// when CAPTURE_GL is defined, hence the attribute.
[[maybe_unused]] std::vector<u8> file_bytes(const std::string& path) {
  std::vector<u8> b;
  read_file_bounded(path.c_str(), u64{1} << 30, &b);
  return b;
}

// The BMP's pixels as R, G, B, A; empty when it cannot be read.
Pixels bmp_pixels(const std::string& path) {
  SDL_Surface* s = SDL_LoadBMP(path.c_str());
  if (!s) return {};
  SDL_Surface* c = SDL_ConvertSurfaceFormat(s, SDL_PIXELFORMAT_ABGR8888, 0);
  SDL_FreeSurface(s);
  Pixels p;
  // A picture of another size is treated like an unreadable one and leaves the result empty. Rows
  // are copied one at a time because the surface's pitch may be larger than 640 * 4.
  if (c && c->w == 640 && c->h == 528) {
    p.resize(kGxcEfbBytes);
    for (int y = 0; y < 528; ++y) std::memcpy(&p[y * 640 * 4], static_cast<u8*>(c->pixels) + y * c->pitch, 640 * 4);
  }
  // The conversion may have failed and left a null pointer, which SDL_FreeSurface accepts.
  SDL_FreeSurface(c);
  return p;
}

// Replays a capture in a child process with the software renderer, the one the live frame was
// drawn with, so that the two pictures can be compared byte for byte.
[[maybe_unused]] GameRun replay(const ScratchDir& dir, const std::string& capture, const std::string& bmp) {
  return run_game_program({"--gx-replay", capture, bmp, "software"}, dir.path(), nullptr);
}

#ifndef CAPTURE_GL

// A file opened at copy 60 is finished by copy 61, and one opened at copy 180 by copy 181, so 200
// copies leave both complete.
TEST_F(GxCaptureTest, TwoHundredCopiesInSceneFourRecordAtSixtyAndOneHundredEighty) {
  scene(4);
  display_copies(200);
  EXPECT_EQ(captures(), (std::vector<std::string>{"gx_scene4_copy180.gxc", "gx_scene4_copy60.gxc"}));
  for (const char* name : {"gx_scene4_copy60.gxc", "gx_scene4_copy180.gxc"}) {
    // Each ends at the next display copy: header, RAM, EFB, end record.
    const std::vector<u8> b = file_bytes(dir.file(std::string("build_test/") + name));
    ASSERT_EQ(b.size(), kRecordsAt + 8) << name;
    EXPECT_EQ(load_le32(&b[0]), kGxcMagic);
    EXPECT_EQ(load_le32(&b[4]), 168u);
    EXPECT_EQ(load_le32(&b[8]), 3224u);
    EXPECT_EQ(load_le32(&b[12]), kRamBytes);
    // The header words are little-endian, but the RAM image keeps the guest's byte order, so the
    // scene number is read big-endian.
    EXPECT_EQ(load_be32(&b[kGxcHeaderBytes + (kGxcSceneWord - 0x80000000u)]), 4u);
    // The end record is two zero words; OR-ing them checks both at once.
    EXPECT_EQ(load_le32(&b[kRecordsAt]) | load_le32(&b[kRecordsAt + 4]), 0u);
  }
}

// The count must be of consecutive copies in one scene. Scene 4 gets 59 copies, scene 3 one, then
// scene 4 another 59: 118 in scene 4, yet no file. The next copy is the 60th since the change and
// opens the file, and the one after it closes it.
TEST_F(GxCaptureTest, SceneChangeRestartsTheCountAndOtherScenesNeverRecord) {
  scene(4);
  display_copies(59);
  scene(3);
  display_copies(1);
  scene(4);
  display_copies(59);
  EXPECT_TRUE(captures().empty());
  display_copies(1);
  display_copies(1);
  EXPECT_EQ(captures(), (std::vector<std::string>{"gx_scene4_copy60.gxc"}));
  // The finished file is removed so that an empty folder after scene 5 proves that nothing new was
  // written.
  std::filesystem::remove(dir.file("build_test/gx_scene4_copy60.gxc"));
  scene(5);
  display_copies(200);
  EXPECT_TRUE(captures().empty());
}

TEST_F(GxCaptureTest, DisplayCopiesThePipelineExecutesAreNotRecordedAndSaySoOnce) {
  scene(4);
  // Makes this thread look like the pipeline's executor to the recorder. The flag is cleared
  // before the checks so that it does not carry over into later tests.
  host_thread_state()->inside_executor = 1;
  testing::internal::CaptureStderr();
  display_copies(200);
  const std::string err = testing::internal::GetCapturedStderr();
  host_thread_state()->inside_executor = 0;
  EXPECT_TRUE(captures().empty());
  const std::string line = "[GX capture] GX_RECORD is set but the frame pipeline is running: nothing is recorded\n";
  // Comparing the whole of stderr, not searching in it, is what proves that 200 refused copies
  // gave the message a single time.
  EXPECT_EQ(err, line);
}

#endif

// The textured quad of the first picture: vertex format 0 with position,
// colour and texture coordinate, a 4 x 4 RGBA8 texture at 0x10000.
void draw_quad(CpuState* cpu, f32 x0, f32 y0, f32 x1, f32 y1) {
  fifo_test_cp(cpu, 0x50, (1u << 9) | (1u << 13));
  fifo_test_cp(cpu, 0x60, 1u);
  fifo_test_cp(cpu, 0x70, (4u << 1) | (5u << 14) | (1u << 21) | (4u << 22));
  // The size is stored as width and height minus one, so 3 and 3 mean 4 x 4, and 6 is RGBA8. The
  // address that follows is in 32-byte units: 0x10000 >> 5 is 0x800.
  fifo_test_bp(cpu, 0x88, 3u | (3u << 10) | (6u << 20));
  fifo_test_bp(cpu, 0x94, 0x10000 >> 5);
  fifo_test_bp(cpu, 0x28, 0x040);
  fifo_test_bp(cpu, 0xC0, 0x08F8AF);
  fifo_test_bp(cpu, 0xC1, 0x08F2F0);
  // The draw command is one byte, 0x80 for quads, followed by a two-byte vertex count. Exactly
  // four vertices must follow in the declared format, or the bytes after them would be parsed
  // wrongly.
  fifo_test_write(cpu, 0x80, 1);
  fifo_test_write(cpu, 4, 2);
  // Corners go round the quad: x, y and then the texture coordinates s, t.
  const f32 corners[4][4] = {{x0, y0, 0, 0}, {x1, y0, 1, 0}, {x1, y1, 1, 1}, {x0, y1, 0, 1}};
  for (const auto& c : corners) {
    fifo_test_vertex(cpu, c[0], c[1]);
    u32 s, t;
    // The pipe takes the float's bit pattern, not a converted integer: 1.0 goes out as 0x3F800000.
    std::memcpy(&s, &c[2], 4);
    std::memcpy(&t, &c[3], 4);
    fifo_test_write(cpu, s, 4);
    fifo_test_write(cpu, t, 4);
  }
  fifo_test_bp(cpu, 0x45, 0x000002);  // draw done: flush
  gx_pipe_drain(cpu);
}

void write_texture(CpuState& cpu) {
  // An RGBA8 tile holds 16 alpha and red pairs in its first 32 bytes, then 16 green and blue
  // pairs. Over the 16 texels red runs from 40 to 235, green from 200 down to 65 and blue from 0
  // to 255, so no value wraps and no two texels are alike.
  u8* t = cpu.ram + 0x10000;
  for (u32 k = 0; k < 16; ++k) {
    t[2 * k] = 255;
    t[2 * k + 1] = static_cast<u8>(40 + 13 * k);
    t[32 + 2 * k] = static_cast<u8>(200 - 9 * k);
    t[33 + 2 * k] = static_cast<u8>(17 * k);
  }
}

// Records a frame: a command stream of our own (the built-in guest program
// does not draw yet) through the same recorder: flushes and a clearing
// texture copy between two display copies. Returns the live EFB at its end.
Pixels record_frame(GxCaptureTest* t, CpuState* cpu) {
  write_texture(*cpu);
  t->scene(11);
  // The 60th copy opens the file, so the texture must already be in RAM and the drawing must come
  // after this line to be recorded.
  t->display_copies(60);
  EXPECT_NE(gx_capture_file, nullptr);
  draw_quad(cpu, 100, 100, 300, 300);
  // A 64 x 32 RGBA8 copy from (120, 120) to 0x300000 that clears its source.
  fifo_test_bp(cpu, 0x49, 120 | (120u << 10));
  // Sizes are stored minus one: 63 and 31 give 64 x 32.
  fifo_test_bp(cpu, 0x4A, 63 | (31u << 10));
  fifo_test_bp(cpu, 0x4B, 0x300000 >> 5);
  // The destination stride in 32-byte units: a row of 16 RGBA8 tiles is 16 * 64 = 1,024 bytes,
  // which is 32 units.
  fifo_test_bp(cpu, 0x4D, 32);
  // The clear colour is split over two registers: 0xFF10 holds alpha 0xFF and red 0x10, 0x2030
  // holds green 0x20 and blue 0x30.
  fifo_test_bp(cpu, 0x4F, 0xFF10);
  fifo_test_bp(cpu, 0x50, 0x2030);
  // This write starts the copy, with bit 11 asking for the clear, so the rectangle, address and
  // colour registers have to be set before it.
  fifo_test_bp(cpu, 0x52, 0x60 | (1u << 11));
  gx_pipe_drain(cpu);
  draw_quad(cpu, 250, 130, 420, 400);
  // The EFB is read before the 61st copy closes the file, so it shows the state that the recorded
  // frame ends with.
  const Pixels live = t->efb();
  t->display_copies(1);
  EXPECT_EQ(gx_capture_file, nullptr);
  return live;
}

size_t differing_bytes(const Pixels& a, const Pixels& b) {
  // Pictures of different size give the largest count, so an unreadable, empty picture can never
  // pass as equal to a real one.
  if (a.size() != b.size()) return ~size_t{0};
  size_t n = 0;
  for (size_t i = 0; i < a.size(); ++i) n += a[i] != b[i];
  return n;
}

#ifndef CAPTURE_GL

TEST_F(GxCaptureTest, ReplayOfARecordedFrameGivesTheLiveEfb) {
  const Pixels live = record_frame(this, &cpu);
  // The cleared rectangle is visible in the live frame where no later quad covers it.
  EXPECT_EQ(live[(125 * 640 + 125) * 4 + 0], 0x10);
  // The sampled pixel (125, 125) lies in the cleared rectangle, x 120 to 183 and y 120 to 151, and
  // the second quad starts at x = 250.
  EXPECT_EQ(live[(125 * 640 + 125) * 4 + 2], 0x30);
  const std::string capture = dir.file("build_test/gx_scene11_copy60.gxc");
  const std::string bmp = dir.file("replay.bmp");
  const GameRun r = replay(dir, capture, bmp);
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  // The two batches are the two quads; the texture copy between them is not counted.
  EXPECT_NE(r.out.find("[GX replay] batches=2 result=0 output=" + bmp), std::string::npos) << r.out;
  EXPECT_EQ(differing_bytes(bmp_pixels(bmp), live), 0u);
  // The frame pipeline needs OpenGL: with the software renderer its start
  // fails, which ends the replay with 1 and no output.
  std::filesystem::remove(bmp);
  setenv("GX_FRAME_REPLAY", "1", 1);
  const GameRun pipelined = replay(dir, capture, bmp);
  unsetenv("GX_FRAME_REPLAY");
  EXPECT_EQ(pipelined.exit_code, 1);
  EXPECT_EQ(pipelined.out.find("[GX replay]"), std::string::npos) << pipelined.out;
  EXPECT_FALSE(std::filesystem::exists(bmp));
}

#else

// Under a display: the OpenGL replay, directly and through the frame
// pipeline (GX_FRAME_REPLAY, the clear then travels as a clear packet),
// gives one picture.
TEST_F(GxCaptureTest, FramePipelineReplayGivesTheDirectGlPicture) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the gl tests need a display";
  record_frame(this, &cpu);
  const std::string capture = dir.file("build_test/gx_scene11_copy60.gxc");
  // The child inherits this environment, so the dummy driver has to go for it to open a real
  // OpenGL window. The recording above was still made with the software renderer.
  unsetenv("SDL_VIDEODRIVER");
  Pixels pictures[2];
  for (int pipelined = 0; pipelined < 2; ++pipelined) {
    if (pipelined) setenv("GX_FRAME_REPLAY", "1", 1);
    const std::string bmp = dir.file(pipelined ? "pipelined.bmp" : "direct.bmp");
    const GameRun r = run_game_program({"--gx-replay", capture, bmp}, dir.path(), nullptr);
    unsetenv("GX_FRAME_REPLAY");
    ASSERT_EQ(r.exit_code, 0) << pipelined << r.out << r.err;
    EXPECT_NE(r.out.find("[GX replay] batches=2 result=0"), std::string::npos) << r.out;
    pictures[pipelined] = bmp_pixels(bmp);
    // Two empty pictures would compare as equal, so each must have been read before the comparison
    // means anything.
    ASSERT_FALSE(pictures[pipelined].empty());
  }
  setenv("SDL_VIDEODRIVER", "dummy", 1);
  EXPECT_EQ(differing_bytes(pictures[0], pictures[1]), 0u);
}

#endif

#ifndef CAPTURE_GL

// A capture with no records but the end record, the EFB a gradient.
std::vector<u8> end_only_capture(Pixels* efb_out) {
  // The zero fill already supplies the end record and an empty RAM image; only the header and the
  // EFB are written below.
  std::vector<u8> b(kRecordsAt + 8, 0);
  store_le32(&b[0], kGxcMagic);
  store_le32(&b[4], 168);
  store_le32(&b[8], 3224);
  store_le32(&b[12], static_cast<u32>(kRamBytes));
  Pixels efb(kGxcEfbBytes);
  for (u32 y = 0; y < 528; ++y)
    for (u32 x = 0; x < 640; ++x) {
      u8* p = &efb[(y * 640 + x) * 4];
      // The casts keep the low eight bits, so the gradient repeats every 256 pixels: at (300, 10)
      // red is 44, green 10 and blue 38.
      p[0] = static_cast<u8>(x);
      p[1] = static_cast<u8>(y);
      p[2] = static_cast<u8>(x ^ y);
      p[3] = 255;
    }
  std::memcpy(&b[kGxcHeaderBytes + kRamBytes], efb.data(), efb.size());
  *efb_out = efb;
  return b;
}

TEST_F(GxCaptureTest, EndOnlyCaptureSavesTheStoredEfb) {
  Pixels stored;
  const std::vector<u8> b = end_only_capture(&stored);
  const std::string capture = dir.file("end.gxc");
  ASSERT_TRUE(test_write_file(capture, b.data(), b.size()));
  const GameRun r = replay(dir, capture, dir.file("end.bmp"));
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("[GX replay] batches=0 result=0 output="), std::string::npos) << r.out;
  EXPECT_EQ(bmp_pixels(dir.file("end.bmp")), stored);
}

TEST_F(GxCaptureTest, RefusedCapturesGiveExitOneAndNoPicture) {
  Pixels stored;
  const std::vector<u8> good = end_only_capture(&stored);
  struct Case {
    const char* name;
    std::vector<u8> bytes;
    bool silent;  // not even the final line
  };
  std::vector<Case> cases;
  {
    std::vector<u8> b = good;
    // Only the header's RAM size changes. The file keeps its full length, so the refusal comes
    // from the header and not from a short read.
    store_le32(&b[12], 0x1000000);
    cases.push_back({"RAM size 16 MiB", b, true});
  }
  {
    // One flush of a batch whose range passes its two vertices.
    std::vector<u8> b(good.begin(), good.begin() + kRecordsAt);
    // A flush starts with its batch and vertex counts, here 1 and 2. The 0x80000 zero bytes after
    // them fill the place of the texture memory image.
    const u32 words[2] = {1, 2};
    b.insert(b.end(), reinterpret_cast<const u8*>(words), reinterpret_cast<const u8*>(words) + 8);
    b.resize(b.size() + 0x80000, 0);
    GxBatch batch{};
    batch.primitive = 0x90;
    // The range is 1 + 3 = 4, past the two vertices stored.
    batch.first_vertex = 1;
    batch.vertex_count = 3;
    const u8* p = reinterpret_cast<const u8*>(&batch);
    b.insert(b.end(), p, p + sizeof batch);
    b.resize(b.size() + 2 * sizeof(GxVertex), 0);
    b.resize(b.size() + 8, 0);  // the end record
    cases.push_back({"batch range past the vertex count", b, true});
  }
  {
    std::vector<u8> b = good;
    // Half of the eight-byte end record is left, so the stream stops inside it.
    b.resize(kRecordsAt + 4);
    cases.push_back({"no end record", b, true});
  }
  for (const Case& c : cases) {
    const std::string capture = dir.file("bad.gxc");
    ASSERT_TRUE(test_write_file(capture, c.bytes.data(), c.bytes.size()));
    const std::string bmp = dir.file("bad.bmp");
    const GameRun r = replay(dir, capture, bmp);
    EXPECT_EQ(r.exit_code, 1) << c.name;
    EXPECT_FALSE(std::filesystem::exists(bmp)) << c.name;
    if (c.silent) {
      EXPECT_EQ(r.out.find("[GX replay]"), std::string::npos) << c.name << r.out;
    }
    // A capture that opens but is refused writes nothing to stderr, unlike the missing file below.
    EXPECT_EQ(r.err, "") << c.name;
  }
  const GameRun missing = replay(dir, dir.file("missing.gxc"), dir.file("x.bmp"));
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_NE(missing.err.find("Cannot open GX capture " + dir.file("missing.gxc")), std::string::npos);
}

#endif

}  // namespace
