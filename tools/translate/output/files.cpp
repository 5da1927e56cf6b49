// Writing the output folder: a file only when its content changed.
#include <cerrno>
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
      if (ss && ss.str() == text) return true;
    }
  }
  // The text goes to a temporary name and is renamed over the file only
  // when every byte reached it, so the file holds the old or the new text.
  const std::string tmp = path + ".tmp";
  auto fail = [&tmp]() {
    const int e = errno ? errno : EIO;
    std::remove(tmp.c_str());
    errno = e;
    return false;
  };
  errno = 0;
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) return fail();
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.close();
    if (!out) return fail();
  }
  if (std::rename(tmp.c_str(), path.c_str()) != 0) return fail();
  *written = true;
  return true;
}

}  // namespace kt
