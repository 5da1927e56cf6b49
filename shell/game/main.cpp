// korvane_test: the game program. SDL's main wrapper hands over the
// arguments as UTF-8; everything else is game_main.
#include <SDL.h>

#include "shell/game_main.h"

int main(int argc, char** argv) { return game_main(argc, argv); }
