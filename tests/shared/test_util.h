// Scratch folders and small file helpers for the shared-reader tests.
#pragma once

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "shared/types.h"

// A fresh, empty folder under the system temporary folder, removed with all
// its contents when the object goes away.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

bool test_write_file(const std::string& path, const void* data, size_t size);
bool test_write_file(const std::string& path, const std::string& text);
bool test_read_file(const std::string& path, std::vector<u8>* out);
bool test_exists(const std::string& path);

// Repeats until the condition holds, at most `seconds`. Each wait ends as
// soon as its condition holds; the bound only matters on a loaded machine.
template <typename F>
bool wait_for(F condition, double seconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return condition();
}
