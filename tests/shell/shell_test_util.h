// Working-folder helpers of the shell tests.
#pragma once

#include <unistd.h>

#include <climits>
#include <cstdio>
#include <string>

// Switches the process's working folder for the life of the object.
class WorkingFolder {
 public:
  // old_ stays empty when getcwd fails, and the destructor then leaves the process in the new
  // folder. A failed chdir prints nothing here; ok() returning false is the only sign of it.
  explicit WorkingFolder(const std::string& path) {
    char old[PATH_MAX];
    if (getcwd(old, sizeof old)) old_ = old;
    ok_ = chdir(path.c_str()) == 0;
  }
  ~WorkingFolder() {
    if (!old_.empty() && chdir(old_.c_str()) != 0) std::perror("chdir back");
  }
  WorkingFolder(const WorkingFolder&) = delete;
  WorkingFolder& operator=(const WorkingFolder&) = delete;
  bool ok() const { return ok_; }

 private:
  std::string old_;
  bool ok_ = false;
};

// A file that cannot be opened gives the same empty string as an empty file.
inline std::string read_text(const std::string& path) {
  std::string out;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    std::fclose(f);
  }
  return out;
}
