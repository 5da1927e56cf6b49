// What the game program says about its command line: the "--help" text, the
// "--version" line, and one sentence on standard error for each argument a
// normal run does not use as written (what was given, what is used instead).
#pragma once

#include <string>

#include "shell/game_args.h"
#include "shell/window_mode.h"

// The usage text: every option and developer mode, one per line.
std::string game_usage_text();

// "korvane_test <version>\n".
std::string game_version_text();

// The sentences that need nothing but the arguments: unknown options, stray
// arguments, option-like paths, missing values, "--disc" without
// "--portable". Empty when there is nothing to say.
std::string game_argument_warnings(const GameArgs& args);

// The sentences of rejected or out-of-range values of "--window-res",
// "--internal-scale" and "--aspect-ratio", each with the setting start-up
// uses instead (taken from the geometry it computed).
std::string game_value_warnings(const GameArgs& args, const WindowGeometry& used);
