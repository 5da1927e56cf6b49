// The built-in program's end-to-end run under SDL's dummy video and audio
// drivers (software renderer, no frame pipeline), with RUNTIME_TRACE for the
// frame captures: ended by SIGTERM once the audio statistics have been
// printed (300 retraces), it exits with 0, its log shows every stage, its
// memory card holds the saved file, a captured frame shows the object and
// audio bytes were streamed.
#include <SDL2/SDL.h>

#include "tests/builtin_run/builtin_run.h"

namespace {

using namespace builtin_run;

// The capture the trace wrote, as R G B A rows.
bool load_capture(const std::string& path, Picture* p) {
  SDL_Surface* loaded = SDL_LoadBMP(path.c_str());
  if (!loaded) return false;
  SDL_Surface* s = SDL_ConvertSurfaceFormat(loaded, SDL_PIXELFORMAT_ABGR8888, 0);
  SDL_FreeSurface(loaded);
  if (!s) return false;
  p->width = static_cast<u32>(s->w);
  p->height = static_cast<u32>(s->h);
  p->rgba.resize(u64{p->width} * p->height * 4);
  for (u32 y = 0; y < p->height; ++y)
    std::memcpy(p->rgba.data() + u64{y} * p->width * 4, static_cast<const u8*>(s->pixels) + u64{y} * s->pitch,
                p->width * 4);
  SDL_FreeSurface(s);
  return true;
}

TEST(BuiltinRun, DiscCardVideoSoundAndPadsInOneRun) {
  setenv("SDL_VIDEODRIVER", "dummy", 1);
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  setenv("RUNTIME_TRACE", "1", 1);
  GameFolder game;
  const GameRun r = run_game_program({"--portable", "--disc", KORVANE_TEST_DISC}, game.dir.path(),
                                     "[Audio] dma=", 100, 90, nullptr, game.program.c_str());
  ASSERT_FALSE(r.timed_out) << r.out << r.err;
  EXPECT_EQ(r.exit_code, 0) << r.err;
  expect_stages(r.out);
  expect_audio(r.out);
  expect_card(game.dir.path());
  EXPECT_NE(r.out.find("[Capture] Frame 60 capturado"), std::string::npos) << r.out;
  Picture p;
  ASSERT_TRUE(load_capture(game.dir.file("frame_capture_60.bmp"), &p)) << SDL_GetError();
  expect_probes(p);
}

}  // namespace
