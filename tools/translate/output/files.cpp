// Writing the output folder: a file only when its content changed.
#include <cstdio>
#include <fstream>
#include <sstream>

#include "tools/translate/output/translate.h"

namespace kt {

bool write_if_changed(const std::string& path, const std::string& text, bool* written) {
  *written = false;
  {
    std::ifstream in(path, std::ios::binary);
    if (in) {
      std::ostringstream ss;
      ss << in.rdbuf();
      if (ss.str() == text) return true;
    }
  }
  const std::string tmp = path + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.flush();
    if (!out) return false;
  }
  if (std::rename(tmp.c_str(), path.c_str()) != 0) {
    std::remove(tmp.c_str());
    return false;
  }
  *written = true;
  return true;
}

}  // namespace kt
