// The game program as a process under SDL's dummy video and audio drivers:
// start-up failures with their box text on standard error and exit code 1,
// a good run of the built-in program's disc image ended by SIGTERM, and the
// answers about the command line itself, and the lines that name a cut disc
// image or an unusable saves folder (and raise them once as a box).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "shared/card_file.h"
#include "shared/dol_format.h"
#include "shared/file_utf8.h"
#include "shared/hash.h"
#include "shared/version.h"
#include "tests/shell/cut_disc.h"
#include "tests/shell/game_process.h"
#include "tools/discimage/discimage.h"

namespace {

class GameRunTest : public testing::Test {
 protected:
  void SetUp() override {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
  }
};

TEST_F(GameRunTest, BadSettingsEndWithTheBoxTextBeforeAnyWindow) {
  ScratchDir dir;
  ASSERT_TRUE(ensure_directory(dir.file("config").c_str()));
  ASSERT_TRUE(test_write_file(dir.file("config/launcher_config.json"), "{ \"vsync\": "));
  const GameRun r = run_game_program({}, dir.path(), nullptr);
  ASSERT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_code, 1);
  // The loader's sentence, then the file it refused.
  const std::string file = std::filesystem::canonical(dir.path()).string() + "/config/launcher_config.json";
  EXPECT_NE(r.err.find("[Message] Launcher configuration: Invalid launcher JSON.\nSettings file: " + file + "\n"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.out.find("[Video Configuration]"), std::string::npos) << r.out;
}

// The built-in disc cut inside its DOL: the reader's sentence, then the line
// that names the image and says that it is cut, as configure says it.
TEST_F(GameRunTest, ImageCutInsideItsDolIsNamed) {
  std::vector<u8> dol;
  ASSERT_TRUE(read_file_bounded(KORVANE_TEST_DOL, 64u << 20, &dol));
  std::vector<u8> iso;
  DiscImageLayout layout;
  std::string error;
  ASSERT_TRUE(discimage_build_iso(dol, {}, DiscImageOptions{}, &iso, &layout, &error)) << error;
  iso.resize(layout.dol_offset + dol.size() / 2);
  ScratchDir dir;
  ASSERT_TRUE(discimage_write_file(dir.file("cut.iso"), iso));
  const GameRun r = run_game_program({"--portable", "--disc", dir.file("cut.iso")}, dir.path(), nullptr);
  ASSERT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("[Message] Game image: Invalid GameCube image / DOL.\n" + dir.file("cut.iso") +
                       ": the boot DOL cannot be read (its offset or sections lie outside the image); the image is "
                       "truncated or damaged, so make a new copy of the disc.\n"),
            std::string::npos)
      << r.err;
}

TEST_F(GameRunTest, ImageWithAnotherDolIsRefusedAsGameImage) {
  std::vector<u8> dol;
  ASSERT_TRUE(read_file_bounded(KORVANE_TEST_DOL, 64u << 20, &dol));
  // The last byte of the section that ends last in the file (the file may
  // end in padding that no section and so no digest covers).
  DolHeader h;
  ASSERT_TRUE(dol_parse_header(dol.data(), dol.size(), &h));
  u64 last = 0;
  for (const DolSection& sec : h.sections)
    if (sec.size && u64{sec.file_offset} + sec.size > last) last = u64{sec.file_offset} + sec.size;
  ASSERT_TRUE(last > 0 && last <= dol.size());
  const auto hex_of = [&](const std::vector<u8>& bytes) {
    u8 d[kSha256Size];
    char hex[2 * kSha256Size + 1] = "";
    if (hash_sha256(bytes.data(), last, d)) hash_to_hex(d, kSha256Size, hex);
    return std::string(hex);
  };
  const std::string expected = hex_of(dol);
  dol[last - 1] ^= 0xFF;
  const std::string found = hex_of(dol);
  std::vector<u8> iso;
  DiscImageLayout layout;
  std::string error;
  ASSERT_TRUE(discimage_build_iso(dol, {}, DiscImageOptions{}, &iso, &layout, &error)) << error;
  ScratchDir dir;
  ASSERT_TRUE(discimage_write_file(dir.file("other.iso"), iso));
  const GameRun r = run_game_program({"--portable", "--disc", dir.file("other.iso")}, dir.path(), nullptr);
  ASSERT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("[Message] Game image: Unsupported game revision. This build requires the original USA DOL "
                       "(see README)."),
            std::string::npos)
      << r.err;
  // The log names both digests, so another revision can be told from a build made from another DOL.
  EXPECT_NE(r.out.find("[Boot DOL] SHA-256 of the image's DOL: " + found + "; this build expects: " + expected + "\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("[Video Configuration]"), std::string::npos);
}

TEST_F(GameRunTest, DiscAsTheLastArgumentLeavesNoImage) {
  ScratchDir dir;
  const GameRun r = run_game_program({"--portable", "--disc"}, dir.path(), nullptr);
  ASSERT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("[Message] Game image: "), std::string::npos) << r.err;
}

TEST_F(GameRunTest, MissingDolFailsTheStartAfterTheWindow) {
  ScratchDir dir;
  const GameRun r = run_game_program({dir.file("missing.dol")}, dir.path(), nullptr);
  ASSERT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("[Message] Korvane Zentro: Falha ao carregar DOL/disco. Verifique o dump original no Launcher."),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.out.find("[Renderer] "), std::string::npos) << r.out;
}

TEST_F(GameRunTest, DeveloperModeRunsInsteadOfTheGame) {
  // The probe itself answers: a dump it cannot read ends it with 1 and no
  // output, before any of the game's start-up.
  ScratchDir dir;
  const GameRun r = run_game_program({"--lua-probe", "dump.bin"}, dir.path(), nullptr);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
}

TEST_F(GameRunTest, BuiltinDiscRunsUntilSigterm) {
  ScratchDir dir;
  const GameRun r = run_game_program({"--portable", "--disc", KORVANE_TEST_DISC}, dir.path(), "[DVD VFS] FST carregada");
  ASSERT_FALSE(r.timed_out) << r.out << r.err;
  EXPECT_TRUE(r.saw_line);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  std::string missing;
  EXPECT_TRUE(appear_in_order(r.out, startup_lines(), &missing)) << "missing: " << missing << "\n" << r.out;
}

TEST_F(GameRunTest, WithoutArgumentsTheDataFileSearchFindsTheDolAndRunsWithoutADisc) {
  ScratchDir dir;
  std::vector<u8> dol;
  ASSERT_TRUE(read_file_bounded(KORVANE_TEST_DOL, 64u << 20, &dol));
  ASSERT_TRUE(ensure_directory(dir.file("extracted/sys").c_str()));
  ASSERT_TRUE(discimage_write_file(dir.file("extracted/sys/main.dol"), dol));
  // The main loop is running once its first statistics block is out.
  const GameRun r = run_game_program({}, dir.path(), "[Runtime Stats]", 500, 90);
  ASSERT_FALSE(r.timed_out) << r.out << r.err;
  EXPECT_EQ(r.exit_code, 0) << r.err;
  std::string missing;
  EXPECT_TRUE(appear_in_order(r.out,
                              {"[Engine] unlock_all=0", "[DOL Loader] Entry point: 0x80003100\n",
                               "[DOL Loader] _ctors table at 0x803591E0:\n", "[Exit] SDL_QUIT received\n"},
                              &missing))
      << missing << "\n" << r.out;
  EXPECT_EQ(r.out.find("ISO montada"), std::string::npos);
}

TEST_F(GameRunTest, UnlockAllOnTheCommandLineMakesTheCardSessionOnly) {
  ScratchDir dir;
  const GameRun r = run_game_program({"--portable", "--disc", KORVANE_TEST_DISC, "--no-unlock-all", "--unlock-all"},
                                     dir.path(), "[DVD VFS] FST carregada");
  ASSERT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("[Engine] unlock_all=1 (config=0; command-line overrides applied)\n"), std::string::npos);
  EXPECT_NE(r.out.find("[Engine] Unlock All: ON; CARD storage: session only\n"), std::string::npos);
}

TEST_F(GameRunTest, HelpAndVersionAnswerWithoutStartingAnything) {
  ScratchDir dir;
  const GameRun help = run_game_program({"--help"}, dir.path(), nullptr);
  ASSERT_FALSE(help.timed_out);
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_EQ(help.out.rfind("Usage: korvane_test ", 0), 0u) << help.out;
  for (const char* option : {"--portable", "--disc", "--unlock-all", "--no-unlock-all", "--window-res",
                             "--internal-scale", "--aspect-ratio", "--help", "--version", "--self-test",
                             "--gx-validate-decode", "--gx-replay", "--lua-probe", "--guest-call"}) {
    EXPECT_NE(help.out.find(std::string(" ") + option + " "), std::string::npos) << option;
  }
  EXPECT_EQ(help.err, "");
  // Also at the end of the launcher's command line, whose disc is missing.
  const GameRun version = run_game_program({"--portable", "--disc", "missing.iso", "--version"}, dir.path(), nullptr);
  ASSERT_FALSE(version.timed_out);
  EXPECT_EQ(version.exit_code, 0);
  EXPECT_EQ(version.out, std::string("korvane_test ") + korvane_version() + "\n");
  EXPECT_EQ(version.err, "");
}

TEST_F(GameRunTest, IgnoredAndCorrectedArgumentsAreSaidOnceOnStandardError) {
  ScratchDir dir;
  ASSERT_TRUE(ensure_directory(dir.file("config").c_str()));
  // Settings with the window size 3 (1600x900), which "--window-res 9" keeps.
  std::string keys;
  for (int i = 0; i < 20; ++i) keys += i ? ", 0" : "0";
  ASSERT_TRUE(test_write_file(dir.file("config/launcher_config.json"),
                              "{ \"window_resolution\": 3, \"image_path\": \"\", \"keyboard_enabled\": true, "
                              "\"keyboard_port\": 0, \"ports\": [\"keyboard\", \"none\", \"none\", \"none\"], "
                              "\"keys\": [" + keys + "] }"));
  const GameRun r = run_game_program({dir.file("missing.dol"), dir.file("missing.iso"), "--window-res", "9",
                                      "--internal-scale", "-1", "--aspect-ratio", "7", "--fast"},
                                     dir.path(), nullptr);
  ASSERT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_code, 1);  // no DOL
  for (const char* sentence : {
           "[Command line] unknown option \"--fast\" ignored (see --help)\n",
           "[Command line] --window-res \"9\" is out of range (0 to 6); the window is 1600x900\n",
           "[Command line] --internal-scale \"-1\" is out of range (1 to 4); the EFB is rendered at 1.00x (640x528)\n",
           "[Command line] --aspect-ratio \"7\" is neither 0 nor 1; the aspect ratio is 4:3 Standard\n",
       }) {
    EXPECT_EQ(count_of(r.err, sentence), 1u) << sentence << r.err;
  }
  // The configuration line keeps the scale as asked for.
  EXPECT_NE(r.out.find("[Video Configuration] Window: 1600x900, Internal EFB scale: -1.00x (-639x-527), Aspect Ratio: "
                       "4:3 Standard\n"),
            std::string::npos)
      << r.out;
}

// The built-in program's disc cut inside the file it reads: the read fails
// as before, the host says why, and the same sentence is raised once as a
// box (only written to standard error under the dummy driver).
TEST_F(GameRunTest, CutDiscImageIsNamedOnce) {
  ProgramCopy game;
  u32 file_offset = 0;
  write_cut_builtin_disc(game.dir.file("cut.iso"), &file_offset);
  const GameRun r = run_game_program({"--portable", "--disc", game.dir.file("cut.iso")}, game.dir.path(), nullptr,
                                     1000, 90, "[Message] Game image: ", game.program.c_str());
  ASSERT_FALSE(r.timed_out) << r.out << r.err;
  EXPECT_TRUE(r.saw_line) << r.err;
  EXPECT_EQ(r.exit_code, 0) << r.err;
  char sentence[160];
  std::snprintf(sentence, sizeof sentence, "Read of 2112 bytes at disc offset 0x%X lies past the end of the disc image",
                file_offset);
  EXPECT_EQ(count_of(r.err, std::string("[DVD] ") + sentence), 1u) << r.err;
  EXPECT_EQ(count_of(r.err, std::string("[Message] Game image: ") + sentence), 1u) << r.err;
  EXPECT_EQ(count_of(r.err, "the image is truncated"), 2u) << r.err;
}

// A regular file where the saves folder belongs (a folder that cannot be
// made, also for root): the game runs on and the log says that saves are not
// being kept, once.
TEST_F(GameRunTest, SavesFolderThatCannotBeMadeIsNamedOnce) {
  ProgramCopy game;
  ASSERT_TRUE(test_write_file(game.dir.file("saves"), std::string("not a folder")));
  const GameRun r = run_game_program({"--portable", "--disc", KORVANE_TEST_DISC}, game.dir.path(), nullptr, 1000, 90,
                                     "[Memory Card]", game.program.c_str());
  ASSERT_FALSE(r.timed_out) << r.out << r.err;
  EXPECT_EQ(r.exit_code, 0) << r.err;
  const std::string sentence = std::string("Cannot create the folder saves: ") + std::strerror(ENOTDIR) +
                               ". The memory card is unavailable and saves are not being kept this run.";
  EXPECT_EQ(count_of(r.err, "[Memory Card] " + sentence), 1u) << r.err;
  EXPECT_EQ(count_of(r.err, "[Memory Card]"), 1u) << r.err;
  // Shown once on screen too.
  EXPECT_EQ(count_of(r.err, "[Message] Memory card: " + sentence), 1u) << r.err;
  EXPECT_EQ(count_of(r.err, "[Message] Memory card: "), 1u) << r.err;
}

// A card file made read-only before the run (an empty valid card, chmod
// 444): the built-in program's save fails, the log names the file and the
// reason once, the game runs on, and the file keeps its bytes and its mode.
// The store goes by the mode bits, so this holds when the test runs as root.
TEST_F(GameRunTest, ReadOnlyCardIsNotWrittenAndIsNamedOnce) {
  ProgramCopy game;
  ASSERT_TRUE(ensure_directory(game.dir.file("saves").c_str()));
  CardFileRecord records[kCardFileCount];
  for (CardFileRecord& rec : records) std::memset(rec.entry, 0, sizeof rec.entry);
  std::vector<u8> card;
  card_store_serialize(records, &card);
  const std::string card_path = game.dir.file("saves/MemoryCardA.card");
  ASSERT_TRUE(test_write_file(card_path, card.data(), card.size()));
  ASSERT_EQ(chmod(card_path.c_str(), 0444), 0);
  const GameRun r = run_game_program({"--portable", "--disc", KORVANE_TEST_DISC}, game.dir.path(), nullptr, 1000, 90,
                                     "[Memory Card]", game.program.c_str());
  ASSERT_FALSE(r.timed_out) << r.out << r.err;
  EXPECT_TRUE(r.saw_line) << r.err;
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(count_of(r.err, std::string("[Memory Card] Cannot write saves/MemoryCardA.card: ") + std::strerror(EACCES) +
                                " (the file is read-only, mode 0444). The change was not saved and the file is left "
                                "as it is"),
            1u)
      << r.err;
  EXPECT_EQ(count_of(r.err, "[Memory Card]"), 1u) << r.err;
  std::vector<u8> after;
  ASSERT_TRUE(read_file_bounded(card_path.c_str(), 64u << 20, &after));
  EXPECT_EQ(after, card);
  struct stat st {};
  ASSERT_EQ(stat(card_path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0444u);
}

}  // namespace
