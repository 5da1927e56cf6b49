// The game program's main routine: crash log, developer modes, then the
// start-up of a normal run in its fixed order, the main loop and shutdown.
#pragma once

// Returns the process exit code: a developer mode's result, 1 for every
// start-up failure and for a loop ended by a failure, 0 after a quit.
int game_main(int argc, char** argv);

// Process-wide settings of the run (read by other subsystems).
struct LauncherConfig;
extern LauncherConfig launcher_config;
extern bool unlock_all_active;
