// Runs the game program as a child process with its standard output and
// error in files, optionally sending SIGTERM (or another signal) once a line
// has appeared.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform_process.h"
#include "tests/shared/test_util.h"
#include "tests/shell/shell_test_util.h"

struct GameRun {
  int exit_code = -1;
  bool timed_out = false;
  bool saw_line = false;
  std::string out, err;
};

// wait_for: a text whose appearance in standard output makes the run send
// SIGTERM (after settle_ms); null lets the program end on its own.
// wait_for_err: the same, looked for in standard error instead.
// program: the executable to start (null: the game program of the build);
// on_seen: called once the line has appeared and settle_ms has passed, just
// before SIGTERM, while the program still runs; signal_number: the signal
// sent instead of SIGTERM.
inline GameRun run_game_program(const std::vector<std::string>& args, const std::string& cwd, const char* wait_for,
                                int settle_ms = 500, int timeout_s = 90, const char* wait_for_err = nullptr,
                                const char* program = nullptr, const std::function<void()>& on_seen = {},
                                int signal_number = SIGTERM) {
  const char* exe = program ? program : KORVANE_TEST_GAME;
  GameRun r;
  ScratchDir logs;
  const std::string out_path = logs.file("out.txt"), err_path = logs.file("err.txt");
  const int out_fd = platform_process_open_output(out_path.c_str());
  const int err_fd = platform_process_open_output(err_path.c_str());
  const int in_fd = platform_process_open_null_input();
  std::vector<const char*> argv;
  argv.push_back(exe);
  for (const std::string& a : args) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  PlatformProcess proc;
  int error = 0;
  const bool started = platform_process_start(exe, argv.data(), cwd.c_str(), in_fd, out_fd, err_fd,
                                              &proc, &error);
  platform_process_close(out_fd);
  platform_process_close(err_fd);
  platform_process_close(in_fd);
  if (!started) return r;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_s);
  bool termed = false;
  for (;;) {
    int code = 0;
    if (platform_process_poll(&proc, &code) == kProcessEnded) {
      r.exit_code = code;
      break;
    }
    const bool seen = (wait_for && read_text(out_path).find(wait_for) != std::string::npos) ||
                      (wait_for_err && read_text(err_path).find(wait_for_err) != std::string::npos);
    if (!termed && seen) {
      r.saw_line = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(settle_ms));
      if (on_seen) on_seen();
      kill(proc.pid, signal_number);
      termed = true;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      r.timed_out = true;
      kill(proc.pid, SIGKILL);
      while (platform_process_poll(&proc, &code) != kProcessEnded) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  r.out = read_text(out_path);
  r.err = read_text(err_path);
  return r;
}

// A copy of the game program in a scratch folder: a portable run keeps its
// saves/ beside the executable.
struct ProgramCopy {
  ScratchDir dir;
  std::string program = dir.file("korvane_test");
  ProgramCopy() {
    std::error_code ec;
    std::filesystem::copy_file(KORVANE_TEST_GAME, program, ec);
    EXPECT_FALSE(ec) << ec.message();
  }
};

// How often a text appears in another.
inline size_t count_of(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// True when every text appears in s, in this order.
inline bool appear_in_order(const std::string& s, const std::vector<std::string>& texts, std::string* missing) {
  size_t at = 0;
  for (const std::string& t : texts) {
    const size_t p = s.find(t, at);
    if (p == std::string::npos) {
      *missing = t;
      return false;
    }
    at = p + t.size();
  }
  return true;
}

// The start-up lines of a good portable run, in order.
inline std::vector<std::string> startup_lines() {
  return {"[Engine] unlock_all=0 (config=0; command-line overrides applied)\n",
          "[Engine] Unlock All: OFF; CARD storage: persistent\n",
          "[Frame timing] QPC exclusive wall ms;",
          "[Video Configuration] Window: 1280x720, Internal EFB scale: 1.00x (640x528), Aspect Ratio: 4:3 Standard\n",
          "[Renderer] ",
          "[Pacer] requested_vsync=0 ",
          "[DVD VFS] ISO montada! FST Offset: 0x",
          "[DOL Loader] Entry point: 0x80003100\n",
          "[DVD VFS] FST carregada na RAM em 0x80400000 (0x80400000 - 0x8040",
          "[DOL Loader] _ctors table at 0x803591E0:\n",
          "  [0x80359200] = 0x",
          "[Exit] SDL_QUIT received\n"};
}
