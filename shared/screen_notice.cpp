/*
 * Passes notices from posting threads to the main loop through one fixed array guarded by a mutex.
 * Posting appends at count and taking advances taken, so the same array serves as queue and as
 * duplicate history. The atomic waiting follows count - taken, which lets a poll of an empty queue
 * return without the lock.
 */
#include "shared/screen_notice.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace {

struct Notice {
  char title[kScreenNoticeTitleMax];
  char text[kScreenNoticeTextMax];
};

// Every notice of the run in posting order; [taken, count) wait for the main
// loop. Kept after they are taken, so an equal one is recognised later.
struct ScreenNotices {
  std::mutex lock;
  Notice notices[kScreenNoticeMax];
  int count = 0;
  int taken = 0;
  std::atomic<int> waiting{0};
};
ScreenNotices g_notices;

void copy_cut(char* dst, size_t size, const char* src) {
  if (size == 0) return;
  std::snprintf(dst, size, "%s", src ? src : "");
}

}  // namespace

void screen_notice(const char* title, const char* text) {
  Notice n;
  // Cut before comparing, so two texts that differ only after their first 1023 bytes count as
  // equal.
  copy_cut(n.title, sizeof n.title, title);
  copy_cut(n.text, sizeof n.text, text);
  std::lock_guard<std::mutex> hold(g_notices.lock);
  for (int i = 0; i < g_notices.count; ++i) {
    const Notice& seen = g_notices.notices[i];
    if (std::strcmp(seen.title, n.title) == 0 && std::strcmp(seen.text, n.text) == 0) return;
  }
  if (g_notices.count == kScreenNoticeMax) return;
  g_notices.notices[g_notices.count++] = n;
  g_notices.waiting.fetch_add(1, std::memory_order_relaxed);
}

bool screen_notice_take(char* title, size_t title_size, char* text, size_t text_size) {
  if (g_notices.waiting.load(std::memory_order_relaxed) == 0) return false;
  std::lock_guard<std::mutex> hold(g_notices.lock);
  // Tested again under the lock, because the relaxed read above is only a hint and another taker
  // may have emptied the queue since.
  if (g_notices.taken == g_notices.count) return false;
  const Notice& n = g_notices.notices[g_notices.taken++];
  g_notices.waiting.fetch_sub(1, std::memory_order_relaxed);
  if (title) copy_cut(title, title_size, n.title);
  if (text) copy_cut(text, text_size, n.text);
  return true;
}

void screen_notice_reset_for_test() {
  std::lock_guard<std::mutex> hold(g_notices.lock);
  g_notices.count = 0;
  g_notices.taken = 0;
  g_notices.waiting.store(0, std::memory_order_relaxed);
}
