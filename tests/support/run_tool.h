// Runs a program with an argument list (no shell) to its end, its standard
// output and error caught in files, for tests of the command-line tools.
#pragma once

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform_process.h"
#include "tests/shared/test_util.h"

// Starts a child process with its output going to two scratch files, polls until it ends, then
// reads the files back. When started is false, exit_code stays -1 and both strings stay empty.
struct ToolRun {
  bool started = false;
  int exit_code = -1;
  std::string out, err;
};

inline ToolRun run_tool(const std::string& program, const std::vector<std::string>& args, const std::string& cwd = ".") {
  ToolRun r;
  ScratchDir logs;
  const std::string out_path = logs.file("out.txt"), err_path = logs.file("err.txt");
  const int out_fd = platform_process_open_output(out_path.c_str());
  const int err_fd = platform_process_open_output(err_path.c_str());
  const int in_fd = platform_process_open_null_input();
  std::vector<const char*> argv{program.c_str()};
  for (const std::string& a : args) argv.push_back(a.c_str());
  // argv borrows pointers from program and args, which outlive the call; the null ends the list.
  argv.push_back(nullptr);
  PlatformProcess proc;
  int error = 0;
  r.started = platform_process_start(program.c_str(), argv.data(), cwd.c_str(), in_fd, out_fd, err_fd, &proc, &error);
  // The parent's descriptors are closed before the result is checked, so the early return needs no
  // cleanup of its own.
  platform_process_close(out_fd);
  platform_process_close(err_fd);
  platform_process_close(in_fd);
  if (!r.started) return r;
  while (platform_process_poll(&proc, &r.exit_code) != kProcessEnded)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::vector<u8> bytes;
  // An output file that cannot be read leaves its string empty.
  if (test_read_file(out_path, &bytes)) r.out.assign(bytes.begin(), bytes.end());
  if (test_read_file(err_path, &bytes)) r.err.assign(bytes.begin(), bytes.end());
  return r;
}
