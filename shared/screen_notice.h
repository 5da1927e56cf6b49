// Failures a player has to see although the game runs on (a memory card that
// cannot be used, a disc image cut short): the code that meets one writes its
// line to standard error as always and hands the same sentence to
// screen_notice; the game program's main loop shows each distinct notice
// once on screen, in a box that leaves the game running. Any thread may
// post. Bounded: notices beyond the first kScreenNoticeMax of a run, and
// texts beyond kScreenNoticeTextMax bytes, are cut.
#pragma once

#include <cstddef>

constexpr int kScreenNoticeMax = 16;
constexpr size_t kScreenNoticeTitleMax = 64;
constexpr size_t kScreenNoticeTextMax = 1024;

// Posts a notice: title is the box's title ("Memory card", "Game image"),
// text the sentence without its log tag. A notice equal to one posted
// before in this run is dropped.
void screen_notice(const char* title, const char* text);

// Takes the oldest notice not taken yet into the two buffers (each cut to its
// size). False when there is none; cheap then (one relaxed atomic read).
bool screen_notice_take(char* title, size_t title_size, char* text, size_t text_size);

// Tests only: forgets every notice.
void screen_notice_reset_for_test();
