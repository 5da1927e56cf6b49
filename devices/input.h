// Controller input: the four console ports fed by SDL game controllers,
// plain joysticks or the keyboard. Devices are listed with the identifiers
// both programs share (shared/controller_list.h), assigned to the ports by
// the settings, read once per host frame into host_pads, and turned into the
// guest's pad status records when the game reads its pads.
//
// The SDL side (open, close, poll) runs on the main thread, which owns SDL.
// Everything between SDL's values and the records is a pure function below,
// so it can be checked without devices.
#pragma once

#include <SDL.h>

#include "cpu/cpu_state.h"
#include "cpu/device_links.h"
#include "shared/controller_list.h"
#include "shared/launcher_config.h"

constexpr int kInputPorts = 4;
constexpr int kInputKeys = kLauncherKeys;
constexpr u32 kGuestPadStatusSize = 12;

// Pad bits (the console's pad layout).
enum PadButton : u16 {
  kPadLeft = 0x0001,
  kPadRight = 0x0002,
  kPadDown = 0x0004,
  kPadUp = 0x0008,
  kPadZ = 0x0010,
  kPadR = 0x0020,
  kPadL = 0x0040,
  kPadA = 0x0100,
  kPadB = 0x0200,
  kPadX = 0x0400,
  kPadY = 0x0800,
  kPadStart = 0x1000,
};

// Port settings copied from LauncherConfig at start.
struct InputSettings {
  char ports[kInputPorts][kLauncherPortIdSize];  // identifier, "auto", "keyboard" or "none"
  bool keyboard_enabled;
  s32 keyboard_port;     // 0..3
  s32 keys[kInputKeys];  // SDL scancodes (valid 1..511), order of LauncherKey
};

struct InputPortHandles {
  SDL_GameController* controller;  // may be null
  SDL_Joystick* joystick;          // for a game controller, its joystick
};

struct InputState {
  InputSettings settings;
  InputPortHandles handles[kInputPorts];
};

extern InputState input_state;

// One reading of a game controller, indexed by SDL's button and axis enums.
struct GameControllerSample {
  u8 buttons[SDL_CONTROLLER_BUTTON_MAX];
  s16 axes[SDL_CONTROLLER_AXIS_MAX];
};

// One reading of a plain joystick: its first 8 buttons, first 4 axes, hat 0.
struct JoystickSample {
  int button_count;
  u8 buttons[8];
  int axis_count;
  s16 axes[4];
  bool has_hat;
  u8 hat;  // SDL_HAT_* bits
};

// Copies the port settings from the settings record.
void input_configure(const LauncherConfig* cfg);

// Assigns listed devices to the ports: result[port] is the device's index in
// the listing, or -1. Exact identifiers first, then "auto" ports take the
// first unused devices; "keyboard", "none" and absent identifiers stay -1.
void assign_controller_ports(const ControllerDevice* devices, int count, const char ports[4][kLauncherPortIdSize],
                             int result[4]);

// Stick byte of one axis (y axes are negated before): 0 inside the dead zone
// of 8000, else value / 258 truncated.
s8 input_stick_value(int value);
// Converts readings into a pad record (connected set, the rest replaced).
void input_map_game_controller(const GameControllerSample& sample, HostPadState* pad);
void input_map_joystick(const JoystickSample& sample, HostPadState* pad);

void input_open_devices();
void input_close_devices();
// Reads the port's device into host_pads[port]; nothing when the port has no
// device or SDL reports it detached.
void input_poll_controller(int port);
// Fills the keyboard port's record from SDL's keyboard state (512 entries,
// indexed by scancode). Connected even without focus; keys count only with it.
void input_poll_keyboard(const u8* state, bool has_focus);

// Writes the four 12-byte guest pad status records at address when 48 bytes
// fit in RAM there; returns bit (31 - i) for each connected port either way.
u32 input_store_pad_status(CpuState* cpu, u32 address, const HostPadState* pads);

// Test-only: forgets handles (without closing them) and settings, zeroes
// host_pads.
void input_reset_for_test();
