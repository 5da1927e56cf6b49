// Test doubles for what the GX pipe calls outside gx/: the processor
// interface's pixel-engine interrupt state and the frame phase timer
// (gx_doubles.cpp), and, for tests built from the GX sources without the
// stand-ins, the later GX stages (gx_stage_doubles.cpp).
#pragma once

#include <string>
#include <vector>

#include "shared/types.h"

struct PeDouble {
  u32 enables = 0;
  bool token = false;
  bool finish = false;
  u32 token_raises = 0;
  u32 finish_raises = 0;
  u32 cause_updates = 0;
};
extern PeDouble pe_double;

struct PhaseDouble {
  int current = 7;
  int max_depth = 0;
  int depth = 0;
  u32 enters = 0;
};
extern PhaseDouble phase_double;

// One call into a later GX stage, in call order.
struct StageCall {
  std::string routine;
  u32 value;       // copy value, vertex count, ...
  u32 extra;       // batch count at the call, first vertex offset, ...
  std::vector<u8> bytes;  // vertex bytes a decode read through its source
};

struct StageDouble {
  bool flush_result = true;
  bool ring_submit_result = true;
  std::vector<StageCall> calls;
  u32 flushed_batches = 0;
  u32 gl_questions = 0;  // calls of gx_gl_available / gx_gl_xf_available
};
extern StageDouble stage_double;

void gx_doubles_reset();

// Texture generation advances the parser asked for (the texture cache double).
extern u32 texture_generation;
