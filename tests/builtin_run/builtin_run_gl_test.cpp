// The built-in program's end-to-end run on an X display with the "opengl"
// renderer and the frame pipeline (the main scene starts it; no
// RUNTIME_TRACE, which would keep it off). The test starts an X server of
// its own that keeps its screen in a file (Xvfb -fbdir), so the window's
// picture is read from there while the run goes on: the same stages, card
// file, audio statistics and probes as the run under SDL's dummy drivers.
// Then the keyboard (the default mapping of port 0, keys sent through the
// XTest extension) moves the square: the guest reports the pad's D-pad right
// and the next picture shows the square to the right of the centre.
#include "tests/builtin_run/builtin_run.h"
#include "tests/builtin_run/x_keyboard.h"
#include "tests/shared/x_server.h"

namespace {

using namespace builtin_run;

// The screen file (XWD: big-endian header, colour map, then the pixels).
bool read_screen(const std::string& path, Picture* p) {
  std::vector<u8> d;
  if (!test_read_file(path, &d) || d.size() < 100) return false;
  auto word = [&](u32 i) { return load_be32(d.data() + 4 * i); };
  const u32 header = word(0), width = word(4), height = word(5), byte_order = word(7), bpp = word(11);
  const u32 bytes_per_line = word(12), red = word(14), green = word(15), blue = word(16), colours = word(19);
  if (bpp != 32 || red != 0xFF0000u || green != 0xFF00u || blue != 0xFFu) return false;
  const u64 offset = u64{header} + u64{colours} * 12;
  if (u64{bytes_per_line} < u64{width} * 4 || offset > d.size() || u64{height} * bytes_per_line > d.size() - offset)
    return false;
  p->width = width;
  p->height = height;
  p->rgba.resize(u64{width} * height * 4);
  for (u32 y = 0; y < height; ++y) {
    for (u32 x = 0; x < width; ++x) {
      const u8* s = d.data() + offset + u64{y} * bytes_per_line + u64{x} * 4;
      const u32 v = byte_order == 0 ? load_le32(s) : load_be32(s);
      u8* o = p->rgba.data() + (u64{y} * width + x) * 4;
      o[0] = static_cast<u8>(v >> 16), o[1] = static_cast<u8>(v >> 8), o[2] = static_cast<u8>(v), o[3] = 255;
    }
  }
  return true;
}

TEST(BuiltinRunGl, TheFramePipelineRunGivesTheSameStagesAndProbes) {
  unsetenv("SDL_VIDEODRIVER");
  unsetenv("RUNTIME_TRACE");
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  GameFolder game;
  const std::string screen = game.dir.file("screen");
  ASSERT_TRUE(std::filesystem::create_directory(screen));
  // The screen (1280 x 720, 24 bits) is kept in <screen>/Xvfb_screen0.
  PrivateXServer server("1280x720x24", screen);
  ASSERT_GE(server.display(), 0) << "Xvfb did not start";
  setenv("DISPLAY", server.name().c_str(), 1);
  Picture picture, moved;
  bool read = false, pressed = false, read_moved = false;
  const std::string screen_file = screen + "/Xvfb_screen0";
  const GameRun r = run_game_program({"--portable", "--disc", KORVANE_TEST_DISC}, game.dir.path(), "[Audio] dma=",
                                     300, 90, nullptr, game.program.c_str(), [&] {
                                       read = read_screen(screen_file, &picture);
                                       // 25 frames of the D-pad reach the guest's limit of the offset;
                                       // two seconds leave room for a slow machine.
                                       pressed = x_hold_right_arrow(server.display(), 2000);
                                       std::this_thread::sleep_for(std::chrono::milliseconds(300));
                                       read_moved = read_screen(screen_file, &moved);
                                     });
  ASSERT_FALSE(r.timed_out) << r.out << r.err;
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("[Renderer] opengl\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("[CPU frame worker] thread="), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("[Render pipeline] packets="), std::string::npos) << r.out;
  expect_stages(r.out);
  expect_audio(r.out);
  expect_card(game.dir.path());
  ASSERT_TRUE(read);
  expect_probes(picture);

  // The square's offset (100 units, 2.0 in view space) puts its centre at
  // x = 160 + 1.5 x (320 + 320 x 2.0 x 1.299 / 5) = 889 in the window.
  ASSERT_TRUE(pressed);
  EXPECT_NE(r.out.find("korvane demo: pad buttons 00000002, object at 4,0\n"), std::string::npos) << r.out;
  ASSERT_TRUE(read_moved);
  expect_object_at(moved, 889, 360);
  expect_background_at(moved, 400, 360);
}

}  // namespace
