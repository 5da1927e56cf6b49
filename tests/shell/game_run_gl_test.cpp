// A good run of the built-in program's disc image on a real X display (run
// under xvfb-run): the "opengl" renderer and the frame pipeline, ended by
// SIGTERM or SIGINT with exit code 0 and the "[Exit]" line.
#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/shell/game_process.h"

namespace {

TEST(GameRunGl, BuiltinDiscRunsInAWindowUntilSigtermOrSigint) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display (run under xvfb-run -a)";
  unsetenv("SDL_VIDEODRIVER");
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  for (const int sig : {SIGTERM, SIGINT}) {
    ScratchDir dir;
    // Settled after the main scene has started the frame worker, so the
    // signal usually arrives while the worker runs a frame.
    const GameRun r = run_game_program({"--portable", "--disc", KORVANE_TEST_DISC}, dir.path(),
                                       "[CPU frame worker] thread=", 1500, 90, nullptr, nullptr, {}, sig);
    ASSERT_FALSE(r.timed_out) << r.out << r.err;
    EXPECT_TRUE(r.saw_line) << r.out;
    EXPECT_EQ(r.exit_code, 0) << sig << r.err;
    std::string missing;
    EXPECT_TRUE(appear_in_order(r.out, startup_lines(), &missing)) << sig << " missing: " << missing << "\n" << r.out;
    EXPECT_EQ(count_of(r.out, "[Exit] "), 1u) << sig << r.out;
    EXPECT_NE(r.out.find("[Renderer] opengl\n"), std::string::npos) << r.out;
  }
}

}  // namespace
