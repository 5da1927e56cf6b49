// What the game program says about its command line: one sentence per
// argument it ignores or corrects, naming what was given and what start-up
// uses instead.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "shell/game_usage.h"

namespace {

// Puts a program name in front because game_parse_args is handed an array laid out as for main, so
// args_of({"--fast"}) passes two entries.
GameArgs args_of(std::vector<const char*> a) {
  a.insert(a.begin(), "korvane_test");
  return game_parse_args(static_cast<int>(a.size()), a.data());
}

// A portable run's arguments (no positional paths to mistake for options).
GameArgs portable_args(std::vector<const char*> a) {
  // Goes in before args_of adds the program name, so {"--window-res", "9"} becomes korvane_test
  // --portable --window-res 9.
  a.insert(a.begin(), "--portable");
  return args_of(a);
}

LauncherConfig config(int window_res, int internal, int aspect) {
  LauncherConfig c;
  // Must come before the three assignments; it gives the fields that no test sets a known zero.
  std::memset(&c, 0, sizeof c);
  c.window_resolution = window_res;
  c.internal_resolution = internal;
  c.aspect_ratio = aspect;
  return c;
}

TEST(CommandLineWarnings, RejectedValuesNameTheSettingInUse) {
  // Configured: 1600x900, scale 2 (index 2), 16:9.
  const LauncherConfig c = config(3, 2, 1);
  // Text that is not a number leaves the configured setting in use. An out-of-range number depends
  // on the option: window size 9 keeps the configured 1600x900, scale 9 is held at 4, giving 4 x
  // 640 by 4 x 528 = 2560x2112, and aspect 7 gives 4:3 although 16:9 is configured.
  struct Row {
    std::vector<const char*> args;
    // The sentence without its prefix and line end; null means that the row expects no warning.
    const char* said;
  } rows[] = {
      {{"--window-res", "9"}, "--window-res \"9\" is out of range (0 to 6); the window is 1600x900"},
      {{"--window-res", "big"}, "--window-res \"big\" is not a number; the window is 1600x900"},
      {{"--internal-scale", "-1"}, "--internal-scale \"-1\" is out of range (1 to 4); the EFB is rendered at 1.00x (640x528)"},
      {{"--internal-scale", "9"}, "--internal-scale \"9\" is out of range (1 to 4); the EFB is rendered at 4.00x (2560x2112)"},
      {{"--internal-scale", "nan"}, "--internal-scale \"nan\" is not a number; the EFB is rendered at 2.00x (1280x1056)"},
      {{"--aspect-ratio", "7"}, "--aspect-ratio \"7\" is neither 0 nor 1; the aspect ratio is 4:3 Standard"},
      {{"--aspect-ratio", "wide"}, "--aspect-ratio \"wide\" is not a number; the aspect ratio is 16:9 Widescreen"},
      {{"--window-res", "0", "--internal-scale", "1.5", "--aspect-ratio", "0"}, nullptr},
  };
  for (const Row& r : rows) {
    const GameArgs a = portable_args(r.args);
    const std::string said = game_value_warnings(a, window_geometry_compute(c, a));
    EXPECT_EQ(said, r.said ? std::string("[Command line] ") + r.said + "\n" : std::string()) << r.args[0];
    EXPECT_EQ(game_argument_warnings(a), "") << r.args[0];  // said once, by one of the two
  }
}

TEST(CommandLineWarnings, IgnoredArgumentsAreSaidInOrder) {
  // "a.iso" is taken as the value of --disc and so draws no sentence, while the closing
  // --aspect-ratio has nothing after it to take.
  const GameArgs a = args_of({"--portable", "--disc", "a.iso", "--fast", "extra", "--aspect-ratio"});
  EXPECT_EQ(game_argument_warnings(a),
            "[Command line] unknown option \"--fast\" ignored (see --help)\n"
            "[Command line] argument \"extra\" ignored: no option takes it (see --help)\n"
            "[Command line] --aspect-ratio needs a value; ignored\n");
  EXPECT_EQ(game_value_warnings(a, window_geometry_compute(config(1, 0, 0), a)), "");
  EXPECT_EQ(game_argument_warnings(args_of({"--fast"})),
            "[Command line] \"--fast\" is used as the DOL path: without --portable the first two arguments are the "
            "DOL and the disc image (see --help)\n");
  // Two positional paths come first here, so --disc is recognised as an option and then refused.
  EXPECT_EQ(game_argument_warnings(args_of({"a.dol", "b.iso", "--disc", "c.iso"})),
            "[Command line] --disc \"c.iso\" ignored: the disc is taken from --disc only with --portable\n");
}

}  // namespace
