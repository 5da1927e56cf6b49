/*
 * Drives the launcher's commands from quoting and path joining up to starting the game, with a
 * FakeHost in place of the desktop and a scratch folder in place of the install folder. A fixture
 * test sets fields in the view or the host, calls launcher_command or launcher_timer_tick, and
 * reads the outcome from the view, the state, the host's records and the files written. PLAY only
 * starts the process; its end, like the end of a folder opener, is noticed on a later timer tick,
 * so the tests change the fake's status between ticks. The desktop opener test instead calls
 * LauncherHost's own functions and runs a small script.
 */
#include "launcher/launcher_game.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "launcher/launcher_ports.h"
#include "launcher/launcher_settings.h"
#include "launcher/launcher_text.h"
#include "shared/card_file.h"
#include "shared/launcher_config.h"
#include "tests/launcher/fake_host.h"
#include "tests/shared/disc_fixtures.h"
#include "tests/shared/test_util.h"

namespace {

// The argument splitting of the Windows C runtime (the parser that
// quote_argument writes for): 2n backslashes before a quotation mark give n
// backslashes and toggle quoting, 2n + 1 give n and a literal mark; other
// backslashes are literal; blanks outside quotes separate arguments.
std::vector<std::string> windows_split(const std::string& line) {
  std::vector<std::string> args;
  std::string cur;
  // have records that an argument has begun, even one with no characters: the line "" yields one
  // empty argument, while a run of blanks yields none.
  bool in_quotes = false, have = false;
  for (size_t i = 0; i < line.size();) {
    const char c = line[i];
    if (c == '\\') {
      // The whole run of backslashes is counted first, because its meaning depends on whether a
      // quotation mark follows it.
      size_t n = 0;
      while (i < line.size() && line[i] == '\\') ++n, ++i;
      if (i < line.size() && line[i] == '"') {
        cur.append(n / 2, '\\');
        // With an odd run the mark is literal and is consumed here. With an even run it stays
        // unread, so the next pass of the loop takes it as a quote toggle. For example, three
        // backslashes and a mark give one backslash and a literal mark.
        if (n % 2) {
          cur.push_back('"');
          ++i;
        }
      } else {
        // No mark follows, so a path such as C:\Games keeps its backslashes one for one.
        cur.append(n, '\\');
      }
      have = true;
    } else if (c == '"') {
      // The mark itself adds no character. It may also come in the middle of an argument, since
      // cur is not ended here.
      in_quotes = !in_quotes;
      have = true;
      ++i;
    } else if ((c == ' ' || c == '\t') && !in_quotes) {
      // The second of two blanks in a row finds have false and adds nothing, so repeated blanks
      // count as one separator.
      if (have) args.push_back(cur);
      cur.clear();
      have = false;
      ++i;
    } else {
      cur.push_back(c);
      have = true;
      ++i;
    }
  }
  // The last argument has no blank after it to push it, so it is added here.
  if (have) args.push_back(cur);
  return args;
}

TEST(QuoteArgument, Table) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"C:\\Games\\disc.iso", "\"C:\\Games\\disc.iso\""},
      {"C:\\Games\\", "\"C:\\Games\\\\\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"a\\\"b", "\"a\\\\\\\"b\""},
      {"", "\"\""},
      {"plain", "\"plain\""},
      {"/home/user/My Games/\u00E9.rvz", "\"/home/user/My Games/\u00E9.rvz\""},
      {"\\\\server\\share\\\\", "\"\\\\server\\share\\\\\\\\\""},
  };
  for (const Case& c : cases) EXPECT_EQ(quote_argument(c.in), c.out) << c.in;
}

// Checks the quoting by its effect: whatever the image name holds, splitting the line again must
// give back the same five arguments.
TEST(QuoteArgument, RoundTripThroughTheWindowsSplitter) {
  // The names cover a blank, a tab, trailing backslashes, literal marks and shell characters. The
  // last must come through unchanged, as they mean nothing to this splitter.
  const std::vector<std::string> images = {
      "C:\\Games\\disc.iso", "C:\\odd dir\\", "he said \"x\"", "tail\\\\", "\\\"", "a\tb", "$(touch x); `id` 'q'",
  };
  for (const std::string& image : images) {
    // The program path has a blank as well, so the first argument also depends on its quotes.
    const std::string line = launcher_game_command_line("C:\\K Q\\korvane_test.exe", image, true);
    const std::vector<std::string> expected = {"C:\\K Q\\korvane_test.exe", "--portable", "--disc", image,
                                               "--unlock-all"};
    EXPECT_EQ(windows_split(line), expected) << line;
  }
  // The unlock choice is passed in both cases, as --unlock-all or --no-unlock-all, so neither
  // value is expressed by leaving the option out.
  EXPECT_EQ(launcher_game_command_line("p", "i", false), "\"p\" --portable --disc \"i\" --no-unlock-all");
}

// The join works on text alone: "sub/../disc.rvz" keeps its "..", an absolute path is returned as
// given, and the folder "/" gets no second slash.
TEST(GamePaths, AbsoluteImagePath) {
  EXPECT_EQ(launcher_absolute_image_path("/opt/k", "disc.rvz"), "/opt/k/disc.rvz");
  EXPECT_EQ(launcher_absolute_image_path("/opt/k", "sub/../disc.rvz"), "/opt/k/sub/../disc.rvz");
  EXPECT_EQ(launcher_absolute_image_path("/opt/k", "/media/disc.iso"), "/media/disc.iso");
  EXPECT_EQ(launcher_absolute_image_path("/", "disc.iso"), "/disc.iso");
}

// Gives each test a fresh state, view, host and folder, ready for a PLAY that succeeds. A test
// then breaks just the condition it is about.
class GameStart : public ::testing::Test {
 protected:
  void SetUp() override {
    launcher_state_init(&st, dir.path());
    // The language is fixed after the state is initialised, so the English sentences expected
    // below do not depend on what the initialisation chose.
    std::snprintf(st.settings.language, sizeof st.settings.language, "en");
    // The view is filled from the settings first; the port lists and the texts in the chosen
    // language are then built on top of it. The path is set last, as a name relative to the
    // launcher's folder.
    launcher_view_from_settings(st, &view);
    refresh_port_lists(&st, &view, &host, true);
    launcher_apply_language(&st, &view, &host);
    view.path_text = "disc.rvz";
    // PLAY refuses when this file is missing. Its content does not matter, since FakeHost never
    // runs it.
    ASSERT_TRUE(test_write_file(dir.file("korvane_test"), std::string("stand-in")));
  }
  void play() { launcher_command(&st, &view, &host, kIdPlay, false); }
  // A missing file gives the text "<missing>", which keeps it apart from an empty file and lets
  // both be compared as plain strings.
  std::string file(const char* name) {
    std::vector<u8> bytes;
    if (!test_read_file(dir.file(name), &bytes)) return "<missing>";
    return std::string(bytes.begin(), bytes.end());
  }

  ScratchDir dir;
  LauncherState st;
  LauncherView view;
  FakeHost host;
};

// Follows one whole run: the start with its arguments, log and saved settings, the running state,
// and the return to PLAY when the process ends.
TEST_F(GameStart, StartsWithTheArgumentVector) {
  view.unlock_checked = true;
  // FakeHost writes this text to the descriptor it is given for output, so finding it in
  // runtime.log shows that the descriptor belongs to the log.
  host.child_output = "hello\n";
  play();
  // The text after << is evaluated only when the check fails, so messages[0] is not read from an
  // empty list.
  ASSERT_TRUE(host.messages.empty()) << host.messages[0];
  ASSERT_EQ(host.checked.size(), 1u);
  // The relative name in the path field has been joined to the launcher's folder before the check,
  // and the game gets the same absolute path. The saved settings keep the short name.
  EXPECT_EQ(host.checked[0], dir.path() + "/disc.rvz");
  ASSERT_EQ(host.starts.size(), 1u);
  const std::vector<std::string> argv = {dir.path() + "/korvane_test", "--portable", "--disc",
                                         dir.path() + "/disc.rvz", "--unlock-all"};
  EXPECT_EQ(host.starts[0], argv);
  EXPECT_EQ(host.start_folder, dir.path());
  EXPECT_EQ(file("config/runtime.log"), "hello\n");
  // There was no earlier log, so the rotation had nothing to move.
  EXPECT_EQ(file("config/runtime.previous.log"), "<missing>");
  // The settings were saved before the start.
  EXPECT_NE(file("config/launcher_config.json").find("\"image_path\": \"disc.rvz\""), std::string::npos);
  // Running: PLAY disabled, the window minimised; a second PLAY does nothing.
  EXPECT_FALSE(view.play_enabled);
  EXPECT_EQ(view.play_text, "RUNNING");
  EXPECT_EQ(host.minimised, 1);
  // The count of disc checks below also stays at 1: a PLAY during a run stops before the image is
  // looked at.
  play();
  EXPECT_EQ(host.starts.size(), 1u);
  EXPECT_EQ(host.checked.size(), 1u);

  // The timer sees the end: PLAY again, the window restored, no message for 0.
  launcher_timer_tick(&st, &view, &host, false);
  // child_ended was still false at this tick, so the process counts as running and the button
  // stays disabled.
  EXPECT_FALSE(view.play_enabled);
  host.child_ended = true;
  host.child_code = 0;
  launcher_timer_tick(&st, &view, &host, false);
  EXPECT_TRUE(view.play_enabled);
  EXPECT_EQ(view.play_text, "PLAY");
  EXPECT_EQ(host.restored, 1);
  EXPECT_TRUE(host.messages.empty());
  // A pid of 0 stands for no running game; FakeHost clears it when it reports the end.
  EXPECT_EQ(st.game.pid, 0);
}

// Two runs, each writing a different text, show which log ends up under which name.
TEST_F(GameStart, LogRotation) {
  host.child_output = "first run\n";
  play();
  // The first game has to end and a tick has to see it, or the second PLAY would be ignored.
  // FakeHost sets child_ended back to false at the next start.
  host.child_ended = true;
  launcher_timer_tick(&st, &view, &host, false);
  host.child_output = "second run\n";
  play();
  ASSERT_EQ(host.starts.size(), 2u);
  EXPECT_EQ(file("config/runtime.previous.log"), "first run\n");
  EXPECT_EQ(file("config/runtime.log"), "second run\n");
}

TEST_F(GameStart, NonZeroExitIsReported) {
  play();
  host.child_ended = true;
  // 128 + 9 = 137, the number expected in the message.
  host.child_code = 128 + 9;  // ended by SIGKILL
  launcher_timer_tick(&st, &view, &host, false);
  ASSERT_EQ(host.messages.size(), 1u);
  EXPECT_EQ(host.messages[0], "The game exited with code 137. See config/runtime.log.");
  EXPECT_TRUE(view.play_enabled);
}

TEST_F(GameStart, KeyboardOffAndNoControllerRefuses) {
  view.keyboard_checked = false;  // ports "keyboard", "none", "none", "none"
  play();
  ASSERT_EQ(host.messages.size(), 1u);
  EXPECT_EQ(host.messages[0], "Select at least one physical controller or enable the virtual keyboard.");
  EXPECT_TRUE(host.starts.empty());
  // The refused PLAY has still written the settings file.
  EXPECT_NE(file("config/launcher_config.json").find("\"keyboard\""), std::string::npos);

  // In Portuguese the same refusal reads in Portuguese.
  std::snprintf(st.settings.language, sizeof st.settings.language, "pt-BR");
  play();
  ASSERT_EQ(host.messages.size(), 2u);
  EXPECT_EQ(host.messages[1], "Selecione ao menos um controle físico ou habilite o teclado virtual.");
}

// FakeHost has no probes here, so no controller is listed at all: choosing "auto" on one port is
// enough to pass the check that refuses in the test before.
TEST_F(GameStart, AutoCountsAsAController) {
  view.keyboard_checked = false;
  view.port_sel[2] = kPortItemAuto;
  play();
  ASSERT_TRUE(host.messages.empty()) << host.messages[0];
  EXPECT_EQ(host.starts.size(), 1u);
  // The keyboard port became "none" in the working settings.
  EXPECT_STREQ(st.settings.ports[0], "none");
  EXPECT_STREQ(st.settings.ports[2], "auto");
}

// Three PLAYs fail for three different causes: the image, the missing program file and the process
// start. Each cause is removed before the next is set up, so each message belongs to one cause.
TEST_F(GameStart, Refusals) {
  host.disc_ok = false;
  play();
  host.disc_ok = true;
  ASSERT_TRUE(std::filesystem::remove(dir.file("korvane_test")));
  play();
  ASSERT_TRUE(test_write_file(dir.file("korvane_test"), std::string("x")));
  host.start_ok = false;
  // The fake's error number is expected unchanged at the end of the third message.
  host.start_error = 13;
  play();
  const std::vector<std::string> expected = {
      "Invalid GameCube image / DOL.",
      "korvane_test was not found next to the launcher.",
      "Could not start the game. System error: 13",
  };
  // Comparing the whole list also shows that each failed PLAY gives exactly one message.
  EXPECT_EQ(host.messages, expected);
  // After a failed start the launcher must be as before: PLAY can be pressed, no process is
  // recorded and the window was not minimised.
  EXPECT_TRUE(view.play_enabled);
  EXPECT_EQ(st.game.pid, 0);
  EXPECT_EQ(host.minimised, 0);
}

TEST_F(GameStart, LogThatCannotBeOpened) {
  // Folders (not empty, so the rotation cannot move them) where the logs
  // should be.
  ASSERT_TRUE(std::filesystem::create_directories(dir.file("config/runtime.previous.log/x")));
  // Both folders are needed. With the previous name free, this one could be moved away and a new
  // log created; as it is, it stays, and a folder cannot be opened for writing.
  ASSERT_TRUE(std::filesystem::create_directories(dir.file("config/runtime.log/inner")));
  play();
  ASSERT_EQ(host.messages.size(), 1u);
  EXPECT_EQ(host.messages[0], "Could not open log in config/runtime.log.");
  // Without a log the game is not started at all.
  EXPECT_TRUE(host.starts.empty());
}

// Covers how Browse treats the path field: a refused image and a cancelled dialog leave it alone,
// and an accepted image replaces it.
TEST_F(GameStart, BrowsingToAnotherRevisionsImage) {
  // The fake now passes the check on to LauncherHost's own reader, so the sentence below comes
  // from reading the file.
  host.real_disc_check = true;
  const std::vector<u8> iso = make_iso(make_simple_dol(7));
  ASSERT_TRUE(test_write_file(dir.file("other.iso"), iso.data(), iso.size()));
  view.path_text = "old.iso";
  host.dialog_choice = dir.file("other.iso");
  launcher_command(&st, &view, &host, kIdBrowse, false);
  ASSERT_EQ(host.messages.size(), 1u);
  EXPECT_EQ(host.messages[0],
            "Unsupported game revision. This build requires the original USA DOL (see README).");
  EXPECT_EQ(view.path_text, "old.iso");
  // The dialog opens with the text of the path field, even though no file of that name exists
  // here.
  EXPECT_EQ(host.dialog_initial, "old.iso");
  EXPECT_EQ(host.dialog_title, "Select Korvane Quintel Vireo 2 (USA) disc image");
  EXPECT_EQ(host.dialog_filter, "GameCube Disc Images (*.iso;*.ciso;*.nkit.iso;*.rvz)");
  EXPECT_EQ(host.dialog_patterns, "*.iso;*.ciso;*.nkit.iso;*.rvz");

  // The same sentence in Portuguese, and on PLAY.
  std::snprintf(st.settings.language, sizeof st.settings.language, "pt-BR");
  launcher_command(&st, &view, &host, kIdBrowse, false);
  // A relative name this time: PLAY joins it to the launcher's folder, where the same image lies,
  // and gets the same refusal.
  view.path_text = "other.iso";
  play();
  ASSERT_EQ(host.messages.size(), 3u);
  EXPECT_EQ(host.messages[1], host.messages[0]);
  EXPECT_EQ(host.messages[2], host.messages[0]);

  // An accepted image goes into the path field and is saved; cancel changes nothing.
  host.real_disc_check = false;
  // With the real check off, the fake accepts any path, so this file need not exist.
  host.dialog_choice = "/media/good.iso";
  launcher_command(&st, &view, &host, kIdBrowse, false);
  EXPECT_EQ(view.path_text, "/media/good.iso");
  // The JSON writer escapes each slash as \/, so the text searched for has to contain the
  // backslashes too.
  EXPECT_NE(file("config/launcher_config.json").find("\\/media\\/good.iso"), std::string::npos);
  // On cancel the fake does not write the chosen path, and the field must keep the image accepted
  // before.
  host.dialog_accepts = false;
  host.dialog_choice = "/elsewhere.iso";
  launcher_command(&st, &view, &host, kIdBrowse, false);
  EXPECT_EQ(view.path_text, "/media/good.iso");
}

// The readers' sentences stay first; the launcher adds a line of its own:
// that no image was chosen when the path field is empty (in the launcher's
// language), and for an image whose DOL cannot be read the file and the
// reason, in the words configure uses for the same image. An image of
// another revision gets no such line (BrowsingToAnotherRevisionsImage).
TEST_F(GameStart, EmptyFieldAndUnreadableImagesAreNamed) {
  host.real_disc_check = true;
  view.path_text = "";
  play();
  // Only the added second line changes with the language; the first sentence is expected in
  // English both times.
  std::snprintf(st.settings.language, sizeof st.settings.language, "pt-BR");
  play();
  std::snprintf(st.settings.language, sizeof st.settings.language, "en");

  const std::vector<u8> iso = make_iso(make_simple_dol(), 0x10000);
  // The file keeps 0x10000 + 0x200 = 66048 bytes of the image. Its start is intact, so it is still
  // recognised as a disc and fails later than the garbage file does.
  ASSERT_TRUE(test_write_file(dir.file("cut.iso"), iso.data(), 0x10000 + 0x200));  // ends inside the DOL
  // 0x1000 bytes reach well past offset 0x1C, so this image is refused for the wrong value there
  // and not for being too short.
  std::vector<u8> garbage(0x1000, 0x5A);
  ASSERT_TRUE(test_write_file(dir.file("garbage.iso"), garbage.data(), garbage.size()));
  view.path_text = "cut.iso";
  play();
  // One bad image goes through PLAY and the other through Browse; both messages must name the file
  // by its full path.
  host.dialog_choice = dir.file("garbage.iso");
  launcher_command(&st, &view, &host, kIdBrowse, false);

  const std::vector<std::string> expected = {
      "Cannot open disc image.\nNo disc image was chosen: choose one with Browse... on the Play page.",
      "Cannot open disc image.\nNenhuma imagem de disco foi escolhida: escolha uma com Procurar... na p\u00E1gina "
      "Jogar.",
      "Invalid GameCube image / DOL.\n" + dir.file("cut.iso") +
          ": the boot DOL cannot be read (its offset or sections lie outside the image); the image is truncated or "
          "damaged, so make a new copy of the disc.",
      "Invalid GameCube image / DOL.\n" + dir.file("garbage.iso") +
          ": not a GameCube disc image (no disc magic at 0x1C); give an ISO, CISO or RVZ image of the game disc.",
  };
  EXPECT_EQ(host.messages, expected);
  EXPECT_TRUE(host.starts.empty());
  // The refused Browse left the name from the PLAY before it in the field.
  EXPECT_EQ(view.path_text, "cut.iso");
}

TEST_F(GameStart, MemoryCardStatus) {
  // Each state of the card file, the status line in both languages. Every
  // step changes the file's size, so the check is redone for each.
  std::vector<u8> valid;
  // All-zero records serialise to a card without files, which must count as usable.
  CardFileRecord records[kCardFileCount] = {};
  card_store_serialize(records, &valid);
  // One record gets 8192 bytes of data, which makes this card differ in size from the empty one as
  // well as in content.
  records[4].entry[8] = 'f';
  records[4].data.assign(8192, 0x5A);
  std::vector<u8> bad_crc;
  card_store_serialize(records, &bad_crc);
  // Flipping one bit of the last byte keeps the length, so the damage shows only when the content
  // is checked.
  bad_crc[bad_crc.size() - 1] ^= 0x01;
  ASSERT_TRUE(std::filesystem::create_directories(dir.file("saves")));

  struct Step {
    const char* what;
    const std::vector<u8>* bytes;  // null: no card file
    bool ready;
    const char* english;
    const char* portuguese;
  };
  const std::vector<u8> foreign = {'c', 'a', 'r', 'd'};
  const char* kAbsentEn = "\u25CB  [NEW] saves/MemoryCardA.card will be initialized on game launch";
  const char* kAbsentPt = "\u25CB  [NOVO] saves/MemoryCardA.card ser\u00E1 inicializado ao iniciar o jogo";
  const char* kReadyEn = "\u25CF  [ACTIVE] saves/MemoryCardA.card detected (read and write ready)";
  const char* kReadyPt = "\u25CF  [ATIVO] saves/MemoryCardA.card detectado (leitura e grava\u00E7\u00E3o prontas)";
  const char* kDamagedEn = "\u25CB  [DAMAGED] saves/MemoryCardA.card cannot be used (damaged or unreadable)";
  const char* kDamagedPt =
      "\u25CB  [DANIFICADO] saves/MemoryCardA.card inutiliz\u00E1vel (danificado ou ileg\u00EDvel)";
  const Step steps[] = {
      {"absent", nullptr, false, kAbsentEn, kAbsentPt},
      {"foreign file", &foreign, false, kDamagedEn, kDamagedPt},
      {"empty card", &valid, true, kReadyEn, kReadyPt},
      {"checksum mismatch", &bad_crc, false, kDamagedEn, kDamagedPt},
      {"removed", nullptr, false, kAbsentEn, kAbsentPt},
  };
  const std::string card = dir.file("saves/MemoryCardA.card");
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    if (step.bytes) {
      ASSERT_TRUE(test_write_file(card, step.bytes->data(), step.bytes->size()));
    } else {
      // The first step removes a file that is not there; std::filesystem::remove then returns
      // false and does not throw.
      std::filesystem::remove(card);
    }
    std::snprintf(st.settings.language, sizeof st.settings.language, "en");
    // The tick looks at the card file again and writes the status line in English.
    launcher_timer_tick(&st, &view, &host, false);
    EXPECT_EQ(view.card_present, step.ready);
    EXPECT_EQ(view.card_status, step.english);
    std::snprintf(st.settings.language, sizeof st.settings.language, "pt-BR");
    // Changing the language rewrites the status line by itself, without another tick, and must not
    // change whether the card counts as present.
    launcher_apply_language(&st, &view, &host);
    EXPECT_EQ(view.card_present, step.ready);
    EXPECT_EQ(view.card_status, step.portuguese);
  }
}

// An opener can fail in two ways, at the start or by ending with an error later. Both give the
// same message to the user but different lines in the log.
TEST_F(GameStart, SavesFolderWithoutAnOpener) {
  const std::string saves = dir.path() + "/saves";
  const std::string english = "No program to open folders was found (xdg-open). Open this folder yourself: " + saves;
  const std::string portuguese =
      "Nenhum programa para abrir pastas foi encontrado (xdg-open). Abra esta pasta manualmente: " + saves;
  // No opener can be started: told at once, in the language of the moment;
  // the log says it once.
  host.open_ok = false;
  // ENOENT is the system's error for a program that does not exist; its text appears in the log
  // line.
  host.open_error = ENOENT;
  testing::internal::CaptureStderr();
  launcher_command(&st, &view, &host, kIdOpenSaves, false);
  std::snprintf(st.settings.language, sizeof st.settings.language, "pt-BR");
  launcher_command(&st, &view, &host, kIdOpenSaves, false);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(host.messages, (std::vector<std::string>{english, portuguese}));
  // Two attempts gave two messages but only one log line, because the cause was the same.
  EXPECT_EQ(err, "[Launcher] Cannot open the saves folder " + saves + ": no program to open folders (xdg-open: " +
                     std::strerror(ENOENT) + ")\n");
  // The folder is created although nothing could open it, so the path in the message leads
  // somewhere.
  EXPECT_TRUE(test_exists(saves));

  // The opener starts but finds nothing to open folders with: told once it
  // has ended, on the timer; another cause, so logged too.
  host.messages.clear();
  host.open_ok = true;
  // While the opener is still running its result is unknown, so the first tick must stay silent.
  host.opener_status_now = kOpenerRunning;
  testing::internal::CaptureStderr();
  launcher_command(&st, &view, &host, kIdOpenSaves, false);
  launcher_timer_tick(&st, &view, &host, false);
  EXPECT_TRUE(host.messages.empty());
  host.opener_status_now = kOpenerFailed;
  host.opener_code = 3;
  launcher_timer_tick(&st, &view, &host, false);
  // The fake would report the failure again on this second tick. The single message shows that a
  // finished opener is dealt with once.
  launcher_timer_tick(&st, &view, &host, false);
  err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(host.messages, std::vector<std::string>{portuguese});
  EXPECT_EQ(err, "[Launcher] Cannot open the saves folder " + saves +
                     ": no program to open folders (xdg-open ended with code 3)\n");

  // An opener that succeeds says nothing.
  host.messages.clear();
  host.opener_status_now = kOpenerSucceeded;
  launcher_command(&st, &view, &host, kIdOpenSaves, false);
  launcher_timer_tick(&st, &view, &host, false);
  EXPECT_TRUE(host.messages.empty());
}

// The real opener: nothing on PATH to run, and an xdg-open that finds no
// program to open the folder with (its exit code 3).
TEST(DesktopOpener, MissingAndFailingOpenersAreReported) {
  // An empty folder becomes the whole PATH, so no xdg-open installed on the machine can be found.
  ScratchDir bin;
  const char* old = std::getenv("PATH");
  // The value is copied because setenv may invalidate the pointer that getenv returned.
  const std::string saved = old ? old : "";
  FakeHost host;
  ASSERT_EQ(setenv("PATH", bin.path().c_str(), 1), 0);
  int error = 0;
  // Starting from -1 lets the later check for 0 show that the call itself set the value.
  s32 opener = -1;
  // The qualified name calls LauncherHost's own function and not FakeHost's override. The results
  // are kept in variables and checked after PATH has been put back.
  const bool missing_opened = host.LauncherHost::open_external(bin.path(), &error, &opener);

  const std::string script = bin.file("xdg-open");
  // The script names /bin/sh by its full path and uses only the built-in exit, so it runs with
  // this PATH. The mode set next makes it executable.
  ASSERT_TRUE(test_write_file(script, std::string("#!/bin/sh\nexit 3\n")));
  ASSERT_EQ(chmod(script.c_str(), 0755), 0);
  int start_error = 0;
  s32 failing = 0;
  // This call succeeds although the opener will fail: true means only that a process was started,
  // and its exit code comes later through opener_status.
  const bool failing_opened = host.LauncherHost::open_external(bin.path(), &start_error, &failing);
  if (old) {
    setenv("PATH", saved.c_str(), 1);
  } else {
    unsetenv("PATH");
  }
  EXPECT_FALSE(missing_opened);
  EXPECT_EQ(error, ENOENT);
  EXPECT_EQ(opener, 0);
  ASSERT_TRUE(failing_opened) << std::strerror(start_error);
  ASSERT_GT(failing, 0);
  int code = 0;
  PlatformOpenerStatus status = kOpenerRunning;
  // The script ends in its own time, so the status is polled until it is no longer running, with
  // 10.0 as the limit. The lambda leaves the last status and code in the variables checked below.
  EXPECT_TRUE(wait_for(
      [&] {
        status = host.LauncherHost::opener_status(failing, &code);
        return status != kOpenerRunning;
      },
      10.0));
  EXPECT_EQ(status, kOpenerFailed);
  EXPECT_EQ(code, 3);
}

// Covers the commands that do not start a game: folder, link, language, tabs and key binding.
TEST_F(GameStart, OtherCommands) {
  launcher_command(&st, &view, &host, kIdOpenSaves, false);
  launcher_command(&st, &view, &host, kIdLink, false);
  const std::vector<std::string> opened = {dir.path() + "/saves", kLauncherProjectUrl};
  EXPECT_EQ(host.opened, opened);
  EXPECT_TRUE(test_exists(dir.file("saves")));

  // The language button saves at once and switches every text.
  launcher_command(&st, &view, &host, kIdLanguage, false);
  EXPECT_STREQ(st.settings.language, "pt-BR");
  // The file already holds the new language before any PLAY has saved the settings.
  EXPECT_NE(file("config/launcher_config.json").find("\"language\": \"pt-BR\""), std::string::npos);
  EXPECT_EQ(view.play_text, "JOGAR");
  EXPECT_EQ(view.window_mode_items[0], "Janela (padrão)");
  launcher_command(&st, &view, &host, kIdLanguage, false);
  EXPECT_STREQ(st.settings.language, "en");

  // Tabs switch pages and end a capture; unknown ids do nothing.
  launcher_command(&st, &view, &host, kIdBinding0 + 4, false);
  // The slot is the distance from the first binding id, so kIdBinding0 + 4 starts a capture for
  // slot 4. Tabs are numbered the same way.
  EXPECT_EQ(st.capture_index, 4);
  EXPECT_EQ(host.focused, 1);
  launcher_command(&st, &view, &host, kIdTab0 + 2, false);
  EXPECT_EQ(st.current_page, 2);
  EXPECT_EQ(view.page, 2);
  EXPECT_EQ(st.capture_index, -1);
  // Page 4 does not exist, so the request is ignored and page 2 stays.
  launcher_select_page(&st, &view, 4);
  EXPECT_EQ(st.current_page, 2);
  // No check follows; the call only has to return.
  launcher_command(&st, &view, &host, 999, false);
}

}  // namespace
