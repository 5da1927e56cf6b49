// The notices a failure posts for the screen: each distinct one is taken
// once, in posting order, cut to the buffers; equal ones and those past the
// bound are dropped.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shared/screen_notice.h"

namespace {

std::vector<std::string> take_all() {
  std::vector<std::string> got;
  char title[kScreenNoticeTitleMax], text[kScreenNoticeTextMax];
  while (screen_notice_take(title, sizeof title, text, sizeof text)) got.push_back(std::string(title) + ": " + text);
  return got;
}

TEST(ScreenNotice, EachDistinctNoticeIsTakenOnceInOrder) {
  screen_notice_reset_for_test();
  EXPECT_TRUE(take_all().empty());
  screen_notice("Memory card", "Cannot write saves/MemoryCardA.card: Permission denied.");
  screen_notice("Game image", "the image is truncated.");
  screen_notice("Memory card", "Cannot write saves/MemoryCardA.card: Permission denied.");
  EXPECT_EQ(take_all(), (std::vector<std::string>{"Memory card: Cannot write saves/MemoryCardA.card: Permission denied.",
                                                   "Game image: the image is truncated."}));
  // Already taken: an equal notice later in the run is not shown again.
  screen_notice("Game image", "the image is truncated.");
  screen_notice("Memory card", "the image is truncated.");  // another title: another notice
  EXPECT_EQ(take_all(), std::vector<std::string>{"Memory card: the image is truncated."});
}

TEST(ScreenNotice, LongTextsAreCutAndTheRunKeepsABoundedNumber) {
  screen_notice_reset_for_test();
  screen_notice("Game image", std::string(3 * kScreenNoticeTextMax, 'x').c_str());
  char title[8], text[16];
  ASSERT_TRUE(screen_notice_take(title, sizeof title, text, sizeof text));
  EXPECT_EQ(std::string(title), "Game im");
  EXPECT_EQ(std::string(text), std::string(15, 'x'));

  screen_notice_reset_for_test();
  for (int i = 0; i < 2 * kScreenNoticeMax; ++i) screen_notice("T", std::to_string(i).c_str());
  const std::vector<std::string> got = take_all();
  ASSERT_EQ(got.size(), static_cast<size_t>(kScreenNoticeMax));
  EXPECT_EQ(got.back(), "T: " + std::to_string(kScreenNoticeMax - 1));
}

}  // namespace
