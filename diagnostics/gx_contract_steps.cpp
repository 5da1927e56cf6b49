// The GX contract routines at their two places in the self-test: the
// routines 745-751 right after the GX pipe starts, and group 13 (1406), the
// OpenGL draw contract, last. The OpenGL-only ones run with "TEST_OPENGL".
#include "diagnostics/gx_contracts.h"
#include "diagnostics/self_test.h"

int self_test_gx_contracts(SelfTest* st) {
  CpuState* cpu = &st->cpu;
  SELF_TEST_CHECK(745, gx_pipe_transform_contracts() == 0, "gx_pipe_transform_contracts()==0");
  SELF_TEST_CHECK(746, gx_pipe_attribute_contracts(cpu) == 0, "gx_pipe_attribute_contracts(&cpu)==0");
  SELF_TEST_CHECK(747, gx_pipe_worker_contracts(cpu) == 0, "gx_pipe_worker_contracts(&cpu)==0");
  SELF_TEST_CHECK(748, gx_pipe_texture_contracts(cpu, st->renderer) == 0,
                  "gx_pipe_texture_contracts(&cpu,renderer)==0");
  SELF_TEST_CHECK(749, gx_pipe_xfb_contracts(cpu, st->renderer) == 0, "gx_pipe_xfb_contracts(&cpu,renderer)==0");
  if (!st->test_opengl) return 0;
  SELF_TEST_CHECK(750, gx_pipe_gpu_xf_contracts(cpu, st->renderer) == 0,
                  "gx_pipe_gpu_xf_contracts(&cpu,renderer)==0");
  SELF_TEST_CHECK(751, gx_pipe_frame_contracts(cpu, st->window) == 0, "gx_pipe_frame_contracts(&cpu,window)==0");
  return 0;
}

int self_test_group_native_gl(SelfTest* st) {
  SELF_TEST_CHECK(1406, native_gl_contracts(st->renderer) == 0, "native_gl_contracts(renderer)==0");
  return 0;
}
