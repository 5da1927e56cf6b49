// The GX contract routines that run without OpenGL (label sdl: the SDL dummy
// video driver and the software renderer).
#include "tests/gx_contracts/platform_fixture.h"

namespace {

using HeadlessContracts = GxContractPlatform<false>;

}  // namespace
