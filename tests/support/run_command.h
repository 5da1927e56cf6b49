// Runs a command line (a test's helper program) and returns what it wrote to
// standard output; a non-zero exit status fails the calling test.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

inline std::string run_command(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) {
    ADD_FAILURE() << "cannot run " << cmd;
    return out;
  }
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  EXPECT_EQ(pclose(p), 0) << cmd;
  return out;
}
