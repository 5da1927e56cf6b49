// "--gx-validate-decode" with GX_VALIDATE_GPU_XF under a display: the CPU
// pass, then the GPU transform's comparison in its hidden window.
#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/gxvd/gxvd_files.h"
#include "tests/shell/game_process.h"

namespace {

TEST(GxValidateDecodeGpu, GpuTransformAgreesWithTheCapturedVertices) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the gl tests need a display";
  ScratchDir dir;
  const std::string file = write_sample(dir, "draw.gxvd", 64);
  ASSERT_FALSE(file.empty());
  setenv("GX_VALIDATE_GPU_XF", "1", 1);
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  const GameRun r = run_game_program({"--gx-validate-decode", file}, dir.path(), nullptr);
  unsetenv("GX_VALIDATE_GPU_XF");
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("[GX decode] 64 captured vertices byte-identical; scalar=0"), std::string::npos) << r.out;
}

}  // namespace
