// The four port lists and the keyboard port list: which items they offer
// (nothing, the keyboard, any free controller, each connected controller,
// saved controllers that are not connected) and the rules that keep the
// keyboard and each controller on at most one port.
#pragma once

#include "launcher/launcher_core.h"

// Port identifiers with a meaning of their own; item k of every port list
// stands for st->choices[k], and the first three are always these.
constexpr const char kPortNone[] = "none";
constexpr const char kPortKeyboard[] = "keyboard";
constexpr const char kPortAuto[] = "auto";
constexpr int kPortItemNone = 0;
constexpr int kPortItemKeyboard = 1;
constexpr int kPortItemAuto = 2;

// Rebuilds the choice identifiers and the four port lists from a fresh
// controller listing, selecting each port's identifier (item 0 when absent).
// Unless controls_copied, the controls are read into the settings first so
// that the current selections are kept.
void refresh_port_lists(LauncherState* st, LauncherView* view, LauncherHost* host, bool controls_copied);

// Port list `port` (0..3) changed its selection.
void launcher_port_selected(LauncherState* st, LauncherView* view, int port);

// The keyboard port list changed its selection.
void launcher_keyboard_port_selected(LauncherState* st, LauncherView* view);
