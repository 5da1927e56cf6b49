/*
 * Turns a parsed command line into text: two fixed answers and two sets of warning sentences built
 * from args.notes. The warning functions divide the notes by their issue, so a note handled by one
 * is passed over by the other; the first can run right after parsing, the second needs the
 * WindowGeometry in use. Sentences keep the order of the notes, and the functions return their
 * text without printing it.
 */
#include "shell/game_usage.h"

#include <cstdio>

#include "shared/version.h"

namespace {

// Starts each warning sentence; the text of --help and --version does not carry it.
constexpr const char* kTag = "[Command line] ";

// The ranges in this text are written by hand: 0 to 6 follows kWindowSizeCount and 1-4 follows
// kEfbScaleMin and kEfbScaleMax, so a change of those constants needs a change here and in
// game_value_warnings.
const char kUsage[] =
    "Usage: korvane_test --portable --disc IMAGE [OPTION]...\n"
    "       korvane_test [DOL [IMAGE]] [OPTION]...\n"
    "       korvane_test DEVELOPER-MODE\n"
    "Runs Korvane Quintel Vireo 2 (USA) from its disc image (ISO, CISO, NKit ISO or RVZ).\n"
    "\n"
    "With --portable the program works in its own folder (config/, saves/), reads the\n"
    "DOL from IMAGE after checking that it is the supported revision, and takes its\n"
    "settings from config/launcher_config.json. Without it, DOL and IMAGE are the first\n"
    "two arguments, whatever they are (defaults: extracted/sys/main.dol and\n"
    "\"Korvane Quintel Vireo 2 (USA).ciso\", searched in the data folders).\n"
    "\n"
    "Options:\n"
    "  --portable            run from the program's folder with the disc given by --disc\n"
    "  --disc IMAGE          the disc image (with --portable; the last one counts)\n"
    "  --unlock-all          unlock all content (memory-card saves then last this session only)\n"
    "  --no-unlock-all       do not unlock, saves are kept (the last of the two counts)\n"
    "  --window-res N        window size: 0 640x480, 1 1280x720, 2 1366x768, 3 1600x900,\n"
    "                        4 1920x1080, 5 2560x1440, 6 3840x2160\n"
    "  --internal-scale X    internal resolution, X times 640x528 (any number, held to 1-4)\n"
    "  --aspect-ratio N      0 4:3, 1 16:9 widescreen\n"
    "  --help                print this text and exit\n"
    "  --version             print the program name and version and exit\n"
    "\n"
    "Developer modes (each alone, with exactly these arguments):\n"
    "  --self-test                                run the built-in self-test\n"
    "  --gx-validate-decode FILE [scalar [COUNT]] validate GX decoding of a capture\n"
    "  --gx-replay CAPTURE OUT [software]         replay a GX capture into OUT\n"
    "  --lua-probe DUMP                           probe a guest RAM dump\n"
    "  --guest-call DUMP PC R3 R4 R5              call a guest function on a RAM dump\n"
    "\n"
    "Window mode, vsync, controls and language come from the settings file, which\n"
    "korvane_launcher writes. Alt+Enter toggles fullscreen; Escape quits.\n";

// The format may use up to three %s; b and c default to empty strings, and snprintf ignores
// arguments that the format does not name.
void add(std::string* out, const char* format, const char* a, const char* b = "", const char* c = "") {
  char line[1024];
  // A long argument is cut at 1023 characters here. The tag and the line break are added outside
  // the buffer, so even a cut sentence stays on a line of its own.
  std::snprintf(line, sizeof line, format, a, b, c);
  *out += kTag;
  *out += line;
  *out += '\n';
}

}  // namespace

std::string game_usage_text() { return kUsage; }

std::string game_version_text() { return std::string("korvane_test ") + korvane_version() + "\n"; }

std::string game_argument_warnings(const GameArgs& args) {
  std::string out;
  for (const ArgNote& n : args.notes) {
    const char* text = n.text.c_str();
    switch (n.issue) {
      case ArgIssue::kUnknownOption:
        add(&out, "unknown option \"%s\" ignored (see --help)", text);
        break;
      case ArgIssue::kStrayArgument:
        add(&out, "argument \"%s\" ignored: no option takes it (see --help)", text);
        break;
      // The index picks the word: "--foo" as argv[1] is reported as the DOL path, as argv[2] as
      // the disc image path.
      case ArgIssue::kReadAsPath:
        add(&out, "\"%s\" is used as the %s path: without --portable the first two arguments are the DOL and "
                  "the disc image (see --help)",
            text, n.index == 1 ? "DOL" : "disc image");
        break;
      case ArgIssue::kMissingValue:
        add(&out, "%s needs a value; ignored", n.option.c_str());
        break;
      case ArgIssue::kNeedsPortable:
        add(&out, "%s \"%s\" ignored: the disc is taken from --disc only with --portable", n.option.c_str(), text);
        break;
      case ArgIssue::kNotANumber:
      case ArgIssue::kOutOfRange:
        break;  // game_value_warnings, once the settings are known
    }
  }
  return out;
}

// Each sentence has two halves: problem says why the value was rejected, and what says which
// setting is in force, read from used so that it holds whether that setting came from a default, a
// file or a clamp.
std::string game_value_warnings(const GameArgs& args, const WindowGeometry& used) {
  std::string out;
  char what[128];
  for (const ArgNote& n : args.notes) {
    if (n.issue != ArgIssue::kNotANumber && n.issue != ArgIssue::kOutOfRange) continue;
    const bool range = n.issue == ArgIssue::kOutOfRange;
    // Stands for kNotANumber; the branches below replace it only for kOutOfRange, with the range
    // of their own option.
    const char* problem = "is not a number";
    if (n.option == "--window-res") {
      if (range) problem = "is out of range (0 to 6)";
      std::snprintf(what, sizeof what, "the window is %dx%d", used.width, used.height);
    } else if (n.option == "--internal-scale") {
      if (range) problem = "is out of range (1 to 4)";
      // Adding 0.5 before the cast rounds to the nearest pixel. A scale of 1.7 gives 1088x898: 528
      // x 1.7 is 897.6, which the cast alone would cut to 897.
      const float s = used.efb_scale;  // held to [1, 4]
      std::snprintf(what, sizeof what, "the EFB is rendered at %.2fx (%dx%d)", static_cast<double>(s),
                    static_cast<int>(s * static_cast<float>(kEfbWidth) + 0.5f),
                    static_cast<int>(s * static_cast<float>(kEfbHeight) + 0.5f));
    } else {
      // Reached for an option that is neither of the two above, which leaves "--aspect-ratio"
      // among the value options; a new value option needs its own branch before this one.
      if (range) problem = "is neither 0 nor 1";
      std::snprintf(what, sizeof what, "the aspect ratio is %s",
                    used.aspect_ratio == 1 ? "16:9 Widescreen" : "4:3 Standard");
    }
    char line[1024];
    std::snprintf(line, sizeof line, "%s%s \"%s\" %s; %s\n", kTag, n.option.c_str(), n.text.c_str(), problem, what);
    out += line;
  }
  return out;
}
