// The game program's command line: developer modes by exact text and count,
// the options of a normal run, and the strict numbers of the value options.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "shell/game_args.h"

namespace {

// Puts a program name in front, as in a real argv, so the first argument given here has index 1.
// args is a copy, so the caller's row stays as written. No null follows the last entry, so the
// parser has to go by the count alone.
GameArgs parse(std::vector<const char*> args) {
  args.insert(args.begin(), "korvane_test");
  return game_parse_args(static_cast<int>(args.size()), args.data());
}

// A developer flag counts only with a fitting number of arguments; otherwise the command line
// falls through to a normal run. For example, --gx-validate-decode is accepted with one or three
// values but not with none or four, and --guest-call with five values but not four. Case matters
// too: --Self-Test is no mode.
TEST(GameArgs, DeveloperModesNeedTheirExactArgumentCount) {
  struct Row {
    std::vector<const char*> args;
    GameMode mode;
  } rows[] = {
      {{"--self-test"}, GameMode::kSelfTest},
      {{"--self-test", "x"}, GameMode::kRun},
      {{"--gx-validate-decode", "f"}, GameMode::kGxValidateDecode},
      {{"--gx-validate-decode", "f", "scalar", "12"}, GameMode::kGxValidateDecode},
      {{"--gx-validate-decode"}, GameMode::kRun},
      {{"--gx-validate-decode", "f", "scalar", "1", "2"}, GameMode::kRun},
      {{"--gx-replay", "a"}, GameMode::kRun},
      {{"--gx-replay", "a", "b"}, GameMode::kGxReplay},
      {{"--gx-replay", "a", "b", "software"}, GameMode::kGxReplay},
      {{"--lua-probe", "dump"}, GameMode::kLuaProbe},
      {{"--lua-probe"}, GameMode::kRun},
      {{"--guest-call", "d", "0x80003100", "1", "2", "3"}, GameMode::kGuestCall},
      {{"--guest-call", "d", "1", "2", "3"}, GameMode::kRun},
      {{"--Self-Test"}, GameMode::kRun},
  };
  // The message reads args[0], so a row needs at least one argument.
  for (const Row& r : rows) EXPECT_EQ(parse(r.args).mode, r.mode) << r.args[0] << " with " << r.args.size() << " args";
}

TEST(GameArgs, DeveloperModeValues) {
  const GameArgs v = parse({"--gx-validate-decode", "file.gxvd", "scalar", "12"});
  EXPECT_EQ(v.dev_path, "file.gxvd");
  EXPECT_TRUE(v.scalar);
  EXPECT_EQ(v.count, 12u);
  // Another word in the place of "scalar" is not an error; it leaves the flag false.
  EXPECT_FALSE(parse({"--gx-validate-decode", "f", "vector"}).scalar);
  EXPECT_TRUE(parse({"--gx-replay", "a", "b", "software"}).software);
  EXPECT_FALSE(parse({"--gx-replay", "a", "b", "hardware"}).software);
  const GameArgs g = parse({"--guest-call", "d", "0x80003100", "010", "17", "0"});
  // The prefix picks the base of each number: 0x80003100 is hexadecimal, 010 is 1 * 8 + 0 = 8, and
  // 17 without a prefix is decimal.
  EXPECT_EQ(g.call[0], 0x80003100u);
  EXPECT_EQ(g.call[1], 8u);  // leading 0: octal
  EXPECT_EQ(g.call[2], 17u);
}

// The extra argument breaks the exact count of --self-test, so both texts are taken by position:
// the first as the DOL path, although it looks like an option, and the second as the disc path.
TEST(GameArgs, SelfTestWithAnArgumentIsARunOfThatDol) {
  const GameArgs a = parse({"--self-test", "x"});
  EXPECT_EQ(a.mode, GameMode::kRun);
  EXPECT_FALSE(a.portable);
  EXPECT_TRUE(a.has_dol_arg);
  EXPECT_EQ(a.dol_arg, "--self-test");
  EXPECT_EQ(a.disc_arg, "x");
}

// unlock_set tells "not given" apart from "given as off"; unlock_all alone would be false in both
// cases.
TEST(GameArgs, UnlockOverridesLastOneWins) {
  EXPECT_FALSE(parse({}).unlock_set);
  const GameArgs on = parse({"--no-unlock-all", "--unlock-all"});
  EXPECT_TRUE(on.unlock_set);
  EXPECT_TRUE(on.unlock_all);
  const GameArgs off = parse({"--unlock-all", "--no-unlock-all"});
  EXPECT_TRUE(off.unlock_set);
  EXPECT_FALSE(off.unlock_all);
}

TEST(GameArgs, PortableDiscLastOneWinsAndTrailingDiscIsIgnored) {
  const GameArgs two = parse({"--portable", "--disc", "a.iso", "--disc", "b.iso"});
  EXPECT_TRUE(two.portable);
  EXPECT_EQ(two.disc_path, "b.iso");
  EXPECT_FALSE(two.has_dol_arg);  // no positional paths in portable mode
  const GameArgs last = parse({"--portable", "--disc"});
  EXPECT_TRUE(last.portable);
  // The option in last position has no value to take, so the path stays empty while --portable
  // still holds.
  EXPECT_EQ(last.disc_path, "");
  // --portable is found wherever it stands, even behind another option and its value.
  EXPECT_TRUE(parse({"--disc", "x", "--portable"}).portable);
}

// The whole text has to be a number: blanks, trailing letters, a decimal comma, nan, inf and
// overflowing values leave the option unset. Range is treated per option: 9 leaves --window-res
// unset, while a scale of 0.5 and an aspect ratio of 7 still count as set.
TEST(GameArgs, NumericOptionsAreStrict) {
  struct Row {
    const char* option;
    const char* value;
    bool set;
  } rows[] = {
      {"--window-res", "3", true},      {"--window-res", "9", false},    {"--window-res", "-1", false},
      {"--window-res", "3x", false},    {"--window-res", "", false},     {"--window-res", " 3", false},
      {"--window-res", "99999999999999999999", false},
      {"--internal-scale", "2.5", true}, {"--internal-scale", "0.5", true}, {"--internal-scale", "nan", false},
      {"--internal-scale", "inf", false}, {"--internal-scale", "2,5", false}, {"--internal-scale", "1e999", false},
      {"--internal-scale", "", false},
      {"--aspect-ratio", "1", true},    {"--aspect-ratio", "7", true},   {"--aspect-ratio", "nan", false},
      {"--aspect-ratio", "1.0", false}, {"--aspect-ratio", "", false},
  };
  for (const Row& r : rows) {
    // There is no --portable here; value options are read without it.
    const GameArgs a = parse({r.option, r.value});
    const std::string o = r.option;
    // Whatever is not one of the first two names is checked against aspect_set, so a row for a new
    // option needs its own branch here.
    const bool set = o == "--window-res" ? a.window_res_set : o == "--internal-scale" ? a.internal_scale_set : a.aspect_set;
    EXPECT_EQ(set, r.set) << r.option << " '" << r.value << "'";
  }
  EXPECT_EQ(parse({"--window-res", "3"}).window_res, 3);
  EXPECT_FLOAT_EQ(parse({"--internal-scale", "2.5"}).internal_scale, 2.5f);
  EXPECT_EQ(parse({"--aspect-ratio", "7"}).aspect_ratio, 0);
  EXPECT_EQ(parse({"--aspect-ratio", "1"}).aspect_ratio, 1);
  // A value option in last position consumes nothing.
  EXPECT_FALSE(parse({"--window-res"}).window_res_set);
}

// Arguments are read from left to right and a value option swallows the next one, so --help behind
// --disc is a path and the run goes on. Developer modes are matched before that, which is why
// --lua-probe keeps --help as its value.
TEST(GameArgs, HelpAndVersionAnswerUnlessTakenAsAValue) {
  struct Row {
    std::vector<const char*> args;
    GameMode mode;
  } rows[] = {
      {{"--help"}, GameMode::kHelp},
      {{"--version"}, GameMode::kVersion},
      {{"--portable", "--disc", "a.iso", "--help"}, GameMode::kHelp},
      {{"a.dol", "--version"}, GameMode::kVersion},  // ahead of the disc path it would be
      {{"--version", "--help"}, GameMode::kVersion},  // the first one answers
      {{"--disc", "--help"}, GameMode::kRun},         // a value, not an option
      {{"--portable", "--aspect-ratio", "--version"}, GameMode::kRun},
      {{"--lua-probe", "--help"}, GameMode::kLuaProbe},  // developer modes come first
      {{"--Help"}, GameMode::kRun},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(parse(r.args).mode, r.mode) << r.args[0] << " with " << r.args.size() << " args";
  }
  // --bogus would be noted in a normal run, but an answered --help leaves no notes.
  EXPECT_TRUE(parse({"--bogus", "--help"}).notes.empty());
}

TEST(GameArgs, ArgumentsNotUsedAsWrittenAreNoted) {
  using I = ArgIssue;
  struct Note {
    ArgIssue issue;
    // Position in argv, with the program name at 0. A bad value is noted at the value itself, a
    // missing one at its option: in "--portable --internal-scale --bogus --aspect-ratio" these are
    // 3 and 4.
    int index;
  };
  struct Row {
    std::vector<const char*> args;
    std::vector<Note> notes;
  } rows[] = {
      {{"--portable", "--disc", "a.iso", "--unlock-all", "--window-res", "2", "--internal-scale", "2.5",
        "--aspect-ratio", "0"},
       {}},
      {{"a.dol", "b.iso", "--no-unlock-all"}, {}},
      {{"--portable", "--disc", "a.iso", "--bogus", "extra", "-"},
       {{I::kUnknownOption, 4}, {I::kStrayArgument, 5}, {I::kStrayArgument, 6}}},
      {{"--portable", "--window-res", "9", "--internal-scale", "0.5", "--aspect-ratio", "7"},
       {{I::kOutOfRange, 3}, {I::kOutOfRange, 5}, {I::kOutOfRange, 7}}},
      {{"--portable", "--internal-scale", "4.5", "--window-res", "x", "--aspect-ratio", "1.0"},
       {{I::kOutOfRange, 3}, {I::kNotANumber, 5}, {I::kNotANumber, 7}}},
      // "--internal-scale" takes "--bogus" as its value; the option in last
      // position has none.
      {{"--portable", "--internal-scale", "--bogus", "--aspect-ratio"},
       {{I::kNotANumber, 3}, {I::kMissingValue, 4}}},
      // Without "--portable" the first two arguments are the paths.
      {{"--self-test", "x"}, {{I::kReadAsPath, 1}}},
      {{"a.dol", "--window-res", "3"}, {{I::kReadAsPath, 2}}},
      {{"a.dol", "b.iso", "--disc", "c.iso", "--disc"},
       {{I::kNeedsPortable, 4}, {I::kMissingValue, 5}}},
  };
  for (const Row& r : rows) {
    const GameArgs a = parse(r.args);
    // Many rows start with --portable, so a failure prints the whole command line to tell them
    // apart.
    std::string given;
    for (const char* t : r.args) given += std::string(t) + " ";
    // Has to stop the test on a mismatch, because the loop below indexes a.notes by the expected
    // size.
    ASSERT_EQ(a.notes.size(), r.notes.size()) << given;
    for (size_t k = 0; k < r.notes.size(); ++k) {
      EXPECT_EQ(a.notes[k].issue, r.notes[k].issue) << given << "note " << k;
      EXPECT_EQ(a.notes[k].index, r.notes[k].index) << given << "note " << k;
      // r.args lacks the program name, hence the minus one: index 4 of "--portable --disc a.iso
      // --bogus" is r.args[3], "--bogus".
      EXPECT_EQ(a.notes[k].text, r.args[a.notes[k].index - 1]) << given << "note " << k;
    }
  }
  // An out-of-range scale is still the scale asked for (it is clamped
  // later); an out-of-range aspect ratio is 0.
  const GameArgs a = parse({"--portable", "--internal-scale", "0.5", "--aspect-ratio", "7"});
  EXPECT_TRUE(a.internal_scale_set);
  EXPECT_FLOAT_EQ(a.internal_scale, 0.5f);
  EXPECT_TRUE(a.aspect_set);
  EXPECT_EQ(a.aspect_ratio, 0);
}

}  // namespace
