#include "shell/data_files.h"

#include <SDL2/SDL_filesystem.h>
#include <SDL2/SDL_stdinc.h>

#include <cstdio>

#include "platform/platform_fs.h"

namespace {

// Builds prefix + folder + name into out and tries to open it. A path that
// does not fit is not tried: a cut path names another file.
bool try_candidate(const char* folder, const char* up, const char* name, char* out) {
  const int n = std::snprintf(out, kDataPathSize, "%s%s%s", folder, up, name);
  if (n < 0 || static_cast<size_t>(n) >= kDataPathSize) return false;
  FILE* f = platform_fs_fopen(out, "rb");
  if (!f) return false;
  std::fclose(f);
  return true;
}

}  // namespace

bool find_data_file_from(const char* name, const char* exe_folder, char* out) {
  struct Candidate {
    bool in_exe_folder;
    const char* up;
  };
  static constexpr Candidate kCandidates[] = {
      {false, ""}, {false, "../../"}, {false, "../"}, {true, ""}, {true, "../../"},
  };
  if (!out) return false;
  if (name) {
    for (const Candidate& c : kCandidates) {
      if (c.in_exe_folder && !exe_folder) continue;
      if (try_candidate(c.in_exe_folder ? exe_folder : "", c.up, name, out)) return true;
    }
  }
  out[0] = '\0';
  return false;
}

bool find_data_file(const char* name, char* out) {
  char* folder = SDL_GetBasePath();
  const bool found = find_data_file_from(name, folder, out);
  SDL_free(folder);
  return found;
}
