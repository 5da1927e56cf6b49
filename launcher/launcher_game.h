// Starting the game program from the PLAY button, its log files, the exit
// watch on the timer, and the memory card status line.
//
// The game is started with an argument vector: its path, "--portable",
// "--disc", the absolute image path and "--unlock-all" or "--no-unlock-all".
// No shell is involved, so the image path (user input) reaches the game as
// one argument whatever characters it holds. The quoted command-line form is
// built only for the log line.
#pragma once

#include <string>
#include <vector>

#include "launcher/launcher_core.h"

// One argument quoted for the Windows argument parser (always quoted):
// a run of n backslashes before a quotation mark becomes 2n + 1 backslashes
// and the mark, a run before the end 2n backslashes; everything else is
// copied.
std::string quote_argument(const std::string& arg);

// The image path as the game gets it: an absolute path stays, a relative one
// is joined to the launcher folder.
std::string launcher_absolute_image_path(const std::string& folder, const std::string& image_path);

// The game's argument vector (argv[0] is the program path).
std::vector<std::string> launcher_game_arguments(const std::string& program, const std::string& image,
                                                 bool unlock_all);
// The same arguments as one command line: quoted program, " --portable
// --disc ", quoted image, " --unlock-all" or " --no-unlock-all".
std::string launcher_game_command_line(const std::string& program, const std::string& image, bool unlock_all);

// Opens the image, checks its boot DOL and closes it; false with the reader's
// sentence, followed for an image whose DOL cannot be used by a line that
// names the file and says why (configure's words, shared/boot_dol.h).
bool launcher_check_disc_image(const std::string& path, std::string* sentence);

// The PLAY command.
void launch_game(LauncherState* st, LauncherView* view, LauncherHost* host);

// The exit watch of the timer tick: when the game has ended, PLAY comes back,
// the window is restored and a non-zero exit code is reported.
void launcher_watch_game(LauncherState* st, LauncherView* view, LauncherHost* host);

// The memory card status line: absent (text 23) when saves/MemoryCardA.card
// under the launcher folder is no regular file; ready (text 22) when the card
// store's own check (card_file_load) accepts it; damaged (text 90) otherwise.
// The check is redone only when the file has changed.
void update_memory_card_status(LauncherState* st, LauncherView* view);
