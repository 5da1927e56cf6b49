// Connected controllers as both programs list them. The identifier stays the
// same across runs: the SDL joystick GUID string and the number of devices
// before this one (in SDL's device order) that share the GUID. The game
// program matches the settings' port strings against these identifiers, the
// launcher writes them, so both build them here.
#pragma once

#include "shared/types.h"

constexpr int kControllerMaxDevices = 32;

struct ControllerDevice {
  char identifier[80];     // "%s:%d": GUID string, duplicate number
  char display_name[256];  // "%s #%d%s": name, duplicate number + 1, suffix
  s32 device_index;        // SDL device index at listing time
};

// What the listing needs to know of one joystick; filled from SDL by
// controller_enumerate, or by a test directly.
struct ControllerProbe {
  u8 guid[16];
  const char* name;      // null: SDL has none
  bool game_controller;  // SDL recognises it as a game controller
};

// Builds the records for `count` probed devices (at most `max`, itself at
// most kControllerMaxDevices); returns how many were written.
int controller_list_build(const ControllerProbe* probes, int count, ControllerDevice* out, int max);

// Updates SDL's joystick state and lists the connected joysticks (at most
// `max`, itself at most kControllerMaxDevices). SDL's joystick subsystem must
// be initialised. Returns the count.
int controller_enumerate(ControllerDevice* out, int max);
