// A capture of the built-in guest program's own frame: the program runs
// headless under SDL's dummy drivers (software renderer) with GX_RECORD and
// RUNTIME_TRACE set, its main scene records the frames after its 60th and
// 180th display copy, and "--gx-replay" of each must show what the live
// window showed: the lit, textured square at the centre on the clear colour,
// in the colours of the trace's capture of the 60th frame of the same run.
// The replayed picture is the 640 x 528 EFB; the probes are those of the
// live 1280 x 720 window (tests/builtin_run), so the EFB is first shown the
// way the window shows it (4:3 picture, 960 x 720 from x = 160, letterboxed).
#include <SDL2/SDL.h>

#include "tests/builtin_run/builtin_run.h"

namespace {

using namespace builtin_run;

// The replayed EFB's 640 x 480 picture as the window shows it (nearest
// pixel); black outside the 4:3 picture.
Picture as_window(const Picture& efb) {
  Picture w;
  w.width = 1280;
  w.height = 720;
  w.rgba.assign(u64{w.width} * w.height * 4, 0);
  for (u32 y = 0; y < w.height; ++y)
    for (u32 x = 160; x < 1120; ++x) {
      const u8* s = efb.at((x - 160) * 2 / 3, y * 2 / 3);
      u8* o = w.rgba.data() + (u64{y} * w.width + x) * 4;
      std::memcpy(o, s, 3);
      o[3] = 255;
    }
  return w;
}

// The colour at (x, y) of both pictures within tol per channel (the live
// window went through the XFB's YUY2 round trip).
void expect_same_colour(const Picture& replayed, const Picture& live, u32 x, u32 y, int tol) {
  const u8* a = replayed.at(x, y);
  const u8* b = live.at(x, y);
  for (int c = 0; c < 3; ++c)
    EXPECT_LE(std::abs(a[c] - b[c]), tol) << "at " << x << "," << y << " channel " << c << ": replay " << int{a[c]}
                                          << ", live " << int{b[c]};
}

TEST(BuiltinCapture, ReplayOfTheBuiltinProgramsFrameMatchesTheLiveFrame) {
  setenv("SDL_VIDEODRIVER", "dummy", 1);
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  setenv("RUNTIME_TRACE", "1", 1);
  setenv("GX_RECORD", "1", 1);
  GameFolder game;
  // The recorder writes into build_test/ of the working folder and never creates it.
  ASSERT_TRUE(std::filesystem::create_directory(game.dir.file("build_test")));
  const GameRun r = run_game_program({"--portable", "--disc", KORVANE_TEST_DISC}, game.dir.path(), "[Audio] dma=",
                                     100, 90, nullptr, game.program.c_str());
  unsetenv("GX_RECORD");
  unsetenv("RUNTIME_TRACE");
  ASSERT_FALSE(r.timed_out) << r.out << r.err;
  EXPECT_EQ(r.exit_code, 0) << r.err;
  Picture live;
  ASSERT_TRUE(load_bmp(game.dir.file("frame_capture_60.bmp"), &live)) << SDL_GetError();
  expect_probes(live);

  for (const u32 copy : {60u, 180u}) {
    SCOPED_TRACE(copy);
    const std::string name = "build_test/gx_scene4_copy" + std::to_string(copy) + ".gxc";
    EXPECT_NE(r.out.find("[GX capture] recording next frame to " + name + "\n"), std::string::npos) << r.out;
    const std::string bmp = game.dir.file("replay" + std::to_string(copy) + ".bmp");
    const GameRun replay = run_game_program({"--gx-replay", game.dir.file(name), bmp, "software"}, game.dir.path(),
                                            nullptr);
    ASSERT_EQ(replay.exit_code, 0) << replay.out << replay.err;
    // One frame of the demo is one draw of the square.
    EXPECT_NE(replay.out.find("[GX replay] batches=1 result=0 output=" + bmp), std::string::npos) << replay.out;
    Picture efb;
    ASSERT_TRUE(load_bmp(bmp, &efb)) << SDL_GetError();
    ASSERT_EQ(efb.width, 640u);
    ASSERT_EQ(efb.height, 528u);
    const Picture window = as_window(efb);
    expect_probes(window);
    // The picture's corners have the live colours, and so has the square's
    // centre in the frame the trace captured too (the 60th). The square
    // turns and its lighting changes from frame to frame, so points off its
    // centre, and the centre of other frames, are only classified.
    for (const auto& xy : {std::pair<u32, u32>{200, 40}, {1080, 40}, {200, 680}, {1080, 680}})
      expect_same_colour(window, live, xy.first, xy.second, 12);
    if (copy == 60) expect_same_colour(window, live, 640, 360, 12);
  }
}

}  // namespace
