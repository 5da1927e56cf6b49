/*
 * Turns the command line into an action plus warning text, and supplies the strings for help and
 * version; printing and exiting are left to the caller.
 */
#include "launcher/launcher_args.h"

#include <cstring>

#include "shared/version.h"

LauncherArgs launcher_parse_args(int argc, const char* const* argv) {
  LauncherArgs a;
  // Skips the program name; the first --help or --version ends the scan.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0) {
      a.action = LauncherArgsAction::kHelp;
      break;
    }
    if (std::strcmp(argv[i], "--version") == 0) {
      a.action = LauncherArgsAction::kVersion;
      break;
    }
    // A lone "-" is reported as an argument, not an option.
    const bool option = argv[i][0] == '-' && argv[i][1] != '\0';
    a.warnings += std::string("[Launcher] ") + (option ? "unknown option \"" : "argument \"") + argv[i] +
                  "\" ignored: the launcher takes no options (see --help)\n";
  }
  // Warnings matter only when the launcher will run, so "foo --help" yields help and no complaint
  // about foo.
  if (a.action != LauncherArgsAction::kRun) a.warnings.clear();
  return a;
}

std::string launcher_usage_text() {
  return "Usage: korvane_launcher [--help | --version]\n"
         "Opens the Korvane Quintel Vireo 2 launcher: video, controls and language settings\n"
         "(config/launcher_config.json next to the program), the disc image choice and its\n"
         "check, and PLAY, which starts korvane_test from the same folder with its output\n"
         "in config/runtime.log.\n"
         "\n"
         "Options:\n"
         "  --help       print this text and exit\n"
         "  --version    print the program name and version and exit\n";
}

std::string launcher_version_text() { return std::string("korvane_launcher ") + korvane_version() + "\n"; }
