// A good run of the built-in program's disc image on a real X display (run
// under xvfb-run): the "opengl" renderer, ended by SIGTERM with exit code 0.
#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/shell/game_process.h"

namespace {

TEST(GameRunGl, BuiltinDiscRunsInAWindowUntilSigterm) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display (run under xvfb-run -a)";
  unsetenv("SDL_VIDEODRIVER");
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  ScratchDir dir;
  const GameRun r = run_game_program({"--portable", "--disc", KORVANE_TEST_DISC}, dir.path(), "[DVD VFS] FST carregada");
  ASSERT_FALSE(r.timed_out) << r.out << r.err;
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // The built-in program enters its main scene, which starts the frame
  // pipeline: a quit that arrives while the worker runs a frame ends the loop
  // without the "[Exit]" line.
  std::vector<std::string> lines = startup_lines();
  if (r.out.find("[CPU frame worker] thread=") != std::string::npos) lines.pop_back();
  std::string missing;
  EXPECT_TRUE(appear_in_order(r.out, lines, &missing)) << "missing: " << missing << "\n" << r.out;
  EXPECT_NE(r.out.find("[Renderer] opengl\n"), std::string::npos) << r.out;
}

}  // namespace
