// Wrappers of the runtime routines whose calls the tests count; the link
// sends every call from another object file (the generated code) here.
#include "tests/translate_fp/fp_fixture.h"

RuntimeCalls g_calls;

extern "C" {
f64 __real__Z20ppc_single_to_doublej(u32 bits);
u32 __real__Z20ppc_double_to_singled(f64 value);
bool __real__Z19ppc_psq_load_inlineP8CpuStatehjbjbj(CpuState*, u8, u32, bool, u32, bool, u32);
bool __real__Z20ppc_psq_store_inlineP8CpuStatehjbjbj(CpuState*, u8, u32, bool, u32, bool, u32);

f64 __wrap__Z20ppc_single_to_doublej(u32 bits) {
  ++g_calls.single_to_double;
  return __real__Z20ppc_single_to_doublej(bits);
}
u32 __wrap__Z20ppc_double_to_singled(f64 value) {
  ++g_calls.double_to_single;
  return __real__Z20ppc_double_to_singled(value);
}
bool __wrap__Z19ppc_psq_load_inlineP8CpuStatehjbjbj(CpuState* cpu, u8 d, u32 ea, bool w, u32 i, bool x, u32 pc) {
  ++g_calls.psq_load;
  return __real__Z19ppc_psq_load_inlineP8CpuStatehjbjbj(cpu, d, ea, w, i, x, pc);
}
bool __wrap__Z20ppc_psq_store_inlineP8CpuStatehjbjbj(CpuState* cpu, u8 s, u32 ea, bool w, u32 i, bool x, u32 pc) {
  ++g_calls.psq_store;
  return __real__Z20ppc_psq_store_inlineP8CpuStatehjbjbj(cpu, s, ea, w, i, x, pc);
}
}
