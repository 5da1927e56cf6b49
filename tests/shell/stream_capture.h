// Captures what a printer writes to a stream, for the statistics and trace
// tests.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

class StreamCapture {
 public:
  StreamCapture() : f_(open_memstream(&buf_, &len_)) {}
  ~StreamCapture() {
    if (f_) std::fclose(f_);
    std::free(buf_);
  }
  StreamCapture(const StreamCapture&) = delete;
  StreamCapture& operator=(const StreamCapture&) = delete;
  FILE* file() { return f_; }
  std::string text() {
    std::fflush(f_);
    return std::string(buf_, len_);
  }

 private:
  char* buf_ = nullptr;
  size_t len_ = 0;
  FILE* f_;
};
