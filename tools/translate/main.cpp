// korvane_translate: translates a DOL's code ranges into C++ source files.
//
//   korvane_translate [--loops=none|default|all] [--hooks=none] [--regions=on|off] [--fp-locals=on|off]
//                     [--tables=on|off] [--ctr-calls=on|off] [--lazy-cr=on|off] [--cr-flow=on|off|records] [--large-bodies=on|off]
//                     [--inline-routines=on|off]
//                     [--units=N] <input.dol> <output folder>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "tools/translate/image/dol_input.h"
#include "tools/translate/output/translate.h"
#include "tools/translate/output/units.h"

namespace {

int usage() {
  std::fprintf(stderr, "usage: korvane_translate [--loops=none|default|all] [--hooks=none] [--regions=on|off] [--fp-locals=on|off] [--tables=on|off] [--ctr-calls=on|off] [--lazy-cr=on|off] [--cr-flow=on|off|records] [--large-bodies=on|off] [--inline-routines=on|off] [--units=N] <input.dol> <output folder>\n");
  return 2;
}

// The number of --units=N: a decimal number from 1 to kMaxCompileUnits.
bool parse_units(const std::string& text, u32* units) {
  u32 n = 0;
  const char* end = text.data() + text.size();
  const auto [at, ec] = std::from_chars(text.data(), end, n);
  if (text.empty() || ec != std::errc() || at != end || n < 1 || n > kt::kMaxCompileUnits) return false;
  *units = n;
  return true;
}

// Lines listed in full before the rest is only counted: enough to show what
// is wrong, without burying the sentence that says what to do.
constexpr size_t kListed = 5;

void print_more(size_t total) {
  if (total > kListed) std::fprintf(stderr, "[Translate] ... and %zu more\n", total - kListed);
}

// The switches given as --NAME=on or --NAME=off: the option each sets, or
// null when a is none of them.
bool* on_off_switch(const std::string& a, kt::TranslateOptions* options) {
  static constexpr struct {
    const char* name;
    bool kt::TranslateOptions::*field;
  } kSwitches[] = {
      {"--regions", &kt::TranslateOptions::regions},
      {"--fp-locals", &kt::TranslateOptions::fp_locals},
      {"--tables", &kt::TranslateOptions::tables},
      {"--ctr-calls", &kt::TranslateOptions::ctr_calls},
      {"--lazy-cr", &kt::TranslateOptions::lazy_cr},
      {"--cr-flow", &kt::TranslateOptions::cr_flow},
      {"--large-bodies", &kt::TranslateOptions::large_bodies},
      {"--inline-routines", &kt::TranslateOptions::inline_routines},
  };
  for (const auto& s : kSwitches)
    if (a == std::string(s.name) + "=on" || a == std::string(s.name) + "=off") return &(options->*s.field);
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  kt::LoopPolicy policy = kt::LoopPolicy::Default;
  kt::TranslateOptions options;
  std::vector<std::string> pos;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--loops=none")
      policy = kt::LoopPolicy::None;
    else if (a == "--loops=default")
      policy = kt::LoopPolicy::Default;
    else if (a == "--loops=all")
      policy = kt::LoopPolicy::All;
    else if (a == "--hooks=none")
      options.hooks = false;
    else if (a == "--cr-flow=records") {
      options.cr_flow = true;
      options.cr_flow_compares = false;
    } else if (bool* flag = on_off_switch(a, &options)) {
      *flag = a.back() == 'n';  // "=on"
      if (flag == &options.cr_flow) options.cr_flow_compares = a.back() == 'n';
    }
    else if (a.rfind("--units=", 0) == 0) {
      if (!parse_units(a.substr(8), &options.units)) {
        std::fprintf(stderr, "[Translate] --units wants a number of compile units from 1 to %u, not '%s'\n",
                     kt::kMaxCompileUnits, a.c_str() + 8);
        return 2;
      }
    } else if (a.rfind("--", 0) == 0)
      return usage();
    else
      pos.push_back(a);
  }
  if (pos.size() != 2) return usage();

  std::vector<u8> data;
  char reason[512];
  switch (dol_input_read(pos[0].c_str(), &data, reason, sizeof reason)) {
    case DolInput::kOk:
      break;
    case DolInput::kUnreadable:
      std::fprintf(stderr, "[Translate] cannot read %s (missing, unreadable or larger than 256 MiB)\n", pos[0].c_str());
      return 1;
    case DolInput::kRefused:
      std::fprintf(stderr, "[Translate] %s: %s\n", pos[0].c_str(), reason);
      return 1;
  }
  kt::Program prog;
  std::string error;
  if (!kt::program_load_dol(data.data(), data.size(), &prog, &error)) {
    std::fprintf(stderr, "[Translate] %s: %s\n", pos[0].c_str(), error.c_str());
    return 1;
  }
  if (prog.text_words_outside)
    std::fprintf(stderr, "[Translate] warning: %u text words lie outside 0x%08X-0x%08X and are not translated\n",
                 prog.text_words_outside, kt::kCodeBase, kt::kCodeEnd - 1);
  kt::program_analyse(&prog, kt::template_traits, policy);
  kt::TranslateResult result;
  kt::translate_program(prog, &result, options);
  if (!result.failure.empty()) {
    std::fprintf(stderr, "[Translate] %s: %s; nothing written\n", pos[0].c_str(), result.failure.c_str());
    return 1;
  }
  // Hook sites whose code is not what the kernels were written for: the DOL
  // is another program (or another revision of the game).
  if (!result.errors.empty()) {
    for (size_t i = 0; i < result.errors.size() && i < kListed; ++i)
      std::fprintf(stderr, "[Translate] %s\n", result.errors[i].c_str());
    print_more(result.errors.size());
    std::fprintf(stderr,
                 "[Translate] %s: refused, %zu native hook site%s do%s not hold the code the kernels expect, so this "
                 "is not the game's boot DOL: give the game's boot DOL (main.dol) with -DKORVANE_DOL, or its disc "
                 "image with -DKORVANE_DISC (another program translates without the hook sites: --hooks=none, "
                 "NO_HOOKS in korvane_add_translation); nothing written\n",
                 pos[0].c_str(), result.errors.size(), result.errors.size() == 1 ? "" : "s",
                 result.errors.size() == 1 ? "es" : "");
    return 1;
  }
  // An instruction without a translation would be a silent no-op under the
  // runtime's fallback hook: refuse the program instead, before any file is
  // written, so the build stops.
  if (!result.untranslated.empty()) {
    for (size_t i = 0; i < result.untranslated.size() && i < kListed; ++i) {
      const kt::UntranslatedInsn& u = result.untranslated[i];
      std::fprintf(stderr, "[Translate] error: 0x%08X: %s (0x%08X) has no translation\n", u.address, u.text.c_str(),
                   u.word);
    }
    print_more(result.untranslated.size());
    std::fprintf(stderr, "[Translate] %s: refused, %zu instruction%s without a translation; nothing written\n",
                 pos[0].c_str(), result.untranslated.size(), result.untranslated.size() == 1 ? "" : "s");
    return 1;
  }

  mkdir(pos[1].c_str(), 0777);
  u32 rewritten = 0;
  for (const kt::GeneratedFile& f : result.files) {
    bool written = false;
    const std::string path = pos[1] + "/" + f.name;
    if (!kt::write_if_changed(path, f.text, &written)) {
      std::fprintf(stderr, "[Translate] cannot write %s: %s\n", path.c_str(), std::strerror(errno));
      return 1;
    }
    rewritten += written;
  }
  // Files an earlier translation into this folder wrote and this one does
  // not (the code of a chunk that no longer holds any, compile units past
  // the count) go, so nothing stale is left to include or compile.
  std::set<std::string> names;
  for (const kt::GeneratedFile& f : result.files) names.insert(f.name);
  u32 removed = 0;
  for (const std::string& name : kt::translation_file_names()) {
    if (names.count(name)) continue;
    const std::string path = pos[1] + "/" + name;
    struct stat st;
    if (stat(path.c_str(), &st) != 0) continue;
    if (std::remove(path.c_str()) != 0) {
      std::fprintf(stderr, "[Translate] cannot remove %s: %s\n", path.c_str(), std::strerror(errno));
      return 1;
    }
    ++removed;
  }
  u32 leaders = 0;
  for (u32 s = 0; s < kt::kSlots; ++s) leaders += prog.leader[s] && prog.code[s];
  std::printf("[Translate] %zu windows (%u with code), %u leaders, %u loop functions of %zu qualifying loops, "
              "%u files rewritten, %u removed\n",
              prog.windows.size(), result.code_windows, leaders, result.loop_functions, prog.qualifying_loops.size(),
              rewritten, removed);
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::fprintf(stderr, "[Translate] cannot write the summary to standard output: %s\n", std::strerror(errno));
    return 1;
  }
  return 0;
}
