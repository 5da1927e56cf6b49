// GXVD files for the decode-validation tests: the writer's sample draw,
// written once per scratch folder, and copies with patched header words.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "shared/bytes.h"
#include "shared/file_utf8.h"
#include "tests/shared/test_util.h"
#include "tools/gxvd/gxvd_writer.h"

// Writes the sample draw (count vertices) to dir/name; empty on failure.
inline std::string write_sample(const ScratchDir& dir, const std::string& name, u32 count, u32 mxcsr = 0x1F80,
                                u32 rounding = kGxvdRoundNearest) {
  GxvdDraw draw;
  gxvd_sample_draw(&draw, count, 7);
  draw.header.mxcsr = mxcsr;
  draw.header.rounding = rounding;
  const std::string path = dir.file(name);
  return gxvd_write_scalar_run(path.c_str(), draw) ? path : std::string();
}

inline std::vector<u8> read_all(const std::string& path) {
  std::vector<u8> bytes;
  read_file_bounded(path.c_str(), u64{1} << 30, &bytes);
  return bytes;
}
