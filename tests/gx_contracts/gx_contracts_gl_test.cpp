// The GX contract routines that need SDL's "opengl" renderer (label gl).
#include "tests/gx_contracts/platform_fixture.h"

namespace {

using GlContracts = GxContractPlatform<true>;

TEST_F(GlContracts, NativeGlDraw) { EXPECT_EQ(native_gl_contracts(renderer_), 0); }

// The contract draws into a target of its own and puts the renderer's
// current target back afterwards.
TEST_F(GlContracts, NativeGlDrawLeavesTheRenderTargetAsItFoundIt) {
  ASSERT_EQ(SDL_SetRenderTarget(renderer_, gx_efb_target()), 0) << SDL_GetError();
  ASSERT_EQ(SDL_GetRenderTarget(renderer_), gx_efb_target());
  EXPECT_EQ(native_gl_contracts(renderer_), 0);
  EXPECT_EQ(SDL_GetRenderTarget(renderer_), gx_efb_target());
}

}  // namespace
