/*
 * Checks that error_set and error_clear keep to the given size: formatted text, a cut, a clear,
 * and calls that have nowhere to write.
 */
#include "shared/error_text.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(ErrorSet, FormatsCutsAndSkips) {
  char err[16];
  error_set(err, sizeof err, "bad %s at %u", "chunk", 7u);
  EXPECT_STREQ(err, "bad chunk at 7");
  error_set(err, 6, "%s", "Cannot open disc image.");  // cut, still terminated
  EXPECT_STREQ(err, "Canno");
  error_clear(err, sizeof err);
  EXPECT_STREQ(err, "");
  std::strcpy(err, "kept");
  error_set(err, 0, "%s", "ignored");
  error_set(nullptr, 10, "%s", "ignored");
  EXPECT_STREQ(err, "kept");
  // Unlike the skipped calls above, a null format still empties the buffer.
  error_set(err, sizeof err, nullptr);
  EXPECT_STREQ(err, "");
}

}  // namespace
