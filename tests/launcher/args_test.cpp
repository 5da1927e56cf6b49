// The launcher's command line: "--help" and "--version" answer, anything
// else is said once and ignored.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "launcher/launcher_args.h"

namespace {

TEST(LauncherArgs, HelpVersionAndIgnoredArguments) {
  struct Row {
    std::vector<const char*> args;
    LauncherArgsAction action;
    const char* warnings;
  } rows[] = {
      {{}, LauncherArgsAction::kRun, ""},
      {{"--help"}, LauncherArgsAction::kHelp, ""},
      {{"--version", "--help"}, LauncherArgsAction::kVersion, ""},
      {{"--fullscreen", "--help"}, LauncherArgsAction::kHelp, ""},  // the answer is all that is printed
      {{"--fullscreen", "disc.iso"}, LauncherArgsAction::kRun,
       "[Launcher] unknown option \"--fullscreen\" ignored: the launcher takes no options (see --help)\n"
       "[Launcher] argument \"disc.iso\" ignored: the launcher takes no options (see --help)\n"},
  };
  for (const Row& r : rows) {
    std::vector<const char*> argv{"korvane_launcher"};
    argv.insert(argv.end(), r.args.begin(), r.args.end());
    const LauncherArgs a = launcher_parse_args(static_cast<int>(argv.size()), argv.data());
    EXPECT_EQ(a.action, r.action) << argv.size();
    EXPECT_EQ(a.warnings, r.warnings) << argv.size();
  }
}

}  // namespace
