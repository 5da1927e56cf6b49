#include "tools/translate/image/dol_input.h"

#include <sys/stat.h>

#include <cstdio>

#include "shared/disc_image.h"
#include "shared/file_utf8.h"

DolInput dol_input_read(const char* path, std::vector<u8>* data, char* reason, size_t reason_size) {
  data->clear();
  FILE* f = fopen_utf8(path, "rb");
  if (!f) return DolInput::kUnreadable;
  u8 head[kDolHeaderSize];
  const size_t got = std::fread(head, 1, sizeof head, f);
  const bool read_error = std::ferror(f) != 0;
  struct stat st;
  const bool sized = fstat(fileno(f), &st) == 0 && S_ISREG(st.st_mode);
  std::fclose(f);
  if (read_error) return DolInput::kUnreadable;
  // A disc image or a file shorter than a header is refused on its first
  // bytes alone (the check says which).
  if (got < sizeof head || disc_image_kind_of(head, got)) {
    dol_check_translatable(head, got, kTranslatedDolLimits, reason, reason_size);
    return DolInput::kRefused;
  }
  // Larger than any DOL: refused on its size, before the rest is read.
  if (sized && static_cast<u64>(st.st_size) > kDolInputMaxBytes) {
    std::snprintf(reason, reason_size,
                  "the file is %llu bytes, larger than any DOL (%llu MiB at most), so it is not a DOL: %s.",
                  static_cast<unsigned long long>(st.st_size),
                  static_cast<unsigned long long>(kDolInputMaxBytes >> 20), kDolGiveInstead);
    return DolInput::kRefused;
  }
  if (!read_file_bounded(path, kDolInputMaxBytes, data)) return DolInput::kUnreadable;
  if (!dol_check_translatable(data->data(), data->size(), kTranslatedDolLimits, reason, reason_size)) {
    data->clear();
    return DolInput::kRefused;
  }
  return DolInput::kOk;
}
