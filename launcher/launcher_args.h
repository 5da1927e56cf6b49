// The launcher's own command line: it takes no options but "--help" and
// "--version"; anything else is said once on standard error and ignored.
#pragma once

#include <string>

enum class LauncherArgsAction {
  kRun,      // open the window
  kHelp,     // print the usage text and exit 0
  kVersion,  // print the program name and version and exit 0
};

struct LauncherArgs {
  LauncherArgsAction action = LauncherArgsAction::kRun;
  std::string warnings;  // one "[Launcher] ..." line per ignored argument
};

// The first "--help" or "--version" answers; otherwise every argument is
// ignored with a warning.
LauncherArgs launcher_parse_args(int argc, const char* const* argv);

std::string launcher_usage_text();
std::string launcher_version_text();  // "korvane_launcher <version>\n"
