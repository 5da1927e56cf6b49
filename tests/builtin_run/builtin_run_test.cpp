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
  ASSERT_TRUE(load_bmp(game.dir.file("frame_capture_60.bmp"), &p)) << SDL_GetError();
  expect_probes(p);
}

}  // namespace
