// Integer and floating-point load and store templates.
// No templates yet: every instruction of this class is handed to
// ppc_unhandled_instruction by the emitter until they are written here.
#include "tools/translate/emit.h"

namespace kt {

bool emit_loadstore(Emitter& e) {
  (void)e;
  return false;
}

}  // namespace kt
