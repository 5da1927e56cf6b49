// System instruction templates (special registers, cache control, sc, rfi, mftb, barriers).
// No templates yet: every instruction of this class is handed to
// ppc_unhandled_instruction by the emitter until they are written here.
#include "tools/translate/emit.h"

namespace kt {

bool emit_system(Emitter& e) {
  (void)e;
  return false;
}

}  // namespace kt
