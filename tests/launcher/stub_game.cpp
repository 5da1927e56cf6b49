// Stand-in for the game program in the launcher's start test: prints its
// arguments, its working folder and what standard input holds, writes one
// line to standard error, waits KORVANE_STUB_WAIT_MS milliseconds when set,
// then exits with the code in KORVANE_STUB_EXIT or ends itself with the
// signal in KORVANE_STUB_SIGNAL.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  std::printf("argc=%d\n", argc);
  for (int i = 0; i < argc; ++i) std::printf("argv[%d]=%s\n", i, argv[i]);
  char cwd[4096];
  std::printf("cwd=%s\n", getcwd(cwd, sizeof cwd) ? cwd : "?");
  char c;
  const ssize_t n = read(0, &c, 1);
  std::printf("stdin=%s\n", n == 0 ? "eof" : "data");
  std::fflush(stdout);
  std::fprintf(stderr, "stderr line\n");
  std::fflush(stderr);
  if (const char* wait = std::getenv("KORVANE_STUB_WAIT_MS")) usleep(static_cast<useconds_t>(std::atoi(wait)) * 1000);
  if (const char* sig = std::getenv("KORVANE_STUB_SIGNAL")) {
    signal(std::atoi(sig), SIG_DFL);
    raise(std::atoi(sig));
  }
  const char* code = std::getenv("KORVANE_STUB_EXIT");
  return code ? std::atoi(code) : 0;
}
