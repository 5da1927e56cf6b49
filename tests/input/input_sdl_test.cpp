// Controller input through SDL with virtual joysticks standing in for pads:
// listing, assignment, opening as a game controller or a plain joystick,
// polling, and a detached device.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "devices/input.h"

namespace {

// The tests attach virtual devices, store a port configuration, open the devices and then poll,
// and each step feeds the next: opening fills the handles in input_state from the configured port
// strings, and polling turns the state behind those handles into host_pads. Both are shared
// globals, so the fixture resets the input code around each test and starts and stops SDL with it.
class InputSdlTest : public ::testing::Test {
 protected:
  // The driver names are set before SDL starts, because SDL looks them up when a subsystem
  // initialises.
  void SetUp() override {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    ASSERT_EQ(SDL_Init(SDL_INIT_JOYSTICK | SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
    input_reset_for_test();
  }
  // Handles are closed while SDL still runs; after SDL_Quit they would be invalid.
  void TearDown() override {
    input_close_devices();
    input_reset_for_test();
    SDL_Quit();
  }
  int attach(SDL_JoystickType type, int axes, int buttons, int hats) {
    const int index = SDL_JoystickAttachVirtual(type, axes, buttons, hats);
    EXPECT_GE(index, 0) << SDL_GetError();
    return index;
  }
  void configure(const char* p0, const char* p1) {
    LauncherConfig cfg;
    launcher_config_set_defaults(&cfg);
    std::snprintf(cfg.ports[0], sizeof cfg.ports[0], "%s", p0);
    std::snprintf(cfg.ports[1], sizeof cfg.ports[1], "%s", p1);
    // Ports 2 and 3 are fixed to none, so auto can hand devices only to the first two ports.
    std::snprintf(cfg.ports[2], sizeof cfg.ports[2], "none");
    std::snprintf(cfg.ports[3], sizeof cfg.ports[3], "none");
    input_configure(&cfg);
  }
};

TEST_F(InputSdlTest, GameControllerAndJoystickArePolled) {
  const int pad = attach(SDL_JOYSTICK_TYPE_GAMECONTROLLER, SDL_CONTROLLER_AXIS_MAX, SDL_CONTROLLER_BUTTON_MAX, 0);
  const int stick = attach(SDL_JOYSTICK_TYPE_UNKNOWN, 4, 8, 1);
  ASSERT_TRUE(SDL_IsGameController(pad));
  ASSERT_FALSE(SDL_IsGameController(stick));
  configure("auto", "auto");
  input_open_devices();
  ASSERT_NE(input_state.handles[0].controller, nullptr);
  ASSERT_NE(input_state.handles[1].joystick, nullptr);
  // A device SDL does not know as a game controller is opened through its joystick handle alone.
  EXPECT_EQ(input_state.handles[1].controller, nullptr);
  EXPECT_EQ(input_state.handles[2].joystick, nullptr);

  SDL_Joystick* vpad = input_state.handles[0].joystick;
  SDL_Joystick* vstick = input_state.handles[1].joystick;
  SDL_JoystickSetVirtualButton(vpad, SDL_CONTROLLER_BUTTON_A, 1);
  SDL_JoystickSetVirtualAxis(vpad, SDL_CONTROLLER_AXIS_LEFTY, -32768);
  SDL_JoystickSetVirtualAxis(vpad, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 32767);
  SDL_JoystickSetVirtualButton(vstick, 6, 1);
  SDL_JoystickSetVirtualAxis(vstick, 0, 8001);
  SDL_JoystickSetVirtualHat(vstick, 0, SDL_HAT_DOWN);
  // Values set on a virtual joystick become readable only after an update, so this comes before
  // polling.
  SDL_JoystickUpdate();

  for (int p = 0; p < 4; ++p) input_poll_controller(p);
  EXPECT_EQ(host_pads[0].connected, 1);
  // R comes from the fully pressed trigger axis, not from a button.
  EXPECT_EQ(host_pads[0].buttons, kPadA | kPadR);
  EXPECT_EQ(host_pads[0].stick_y, 127);
  EXPECT_EQ(host_pads[0].trigger_r, 255);
  EXPECT_EQ(host_pads[1].connected, 1);
  EXPECT_EQ(host_pads[1].buttons, kPadStart | kPadDown);
  EXPECT_EQ(host_pads[1].stick_x, 31);
  EXPECT_EQ(host_pads[2].connected, 0);
}

TEST_F(InputSdlTest, ExactIdentifierAndDetachedDevice) {
  attach(SDL_JOYSTICK_TYPE_GAMECONTROLLER, SDL_CONTROLLER_AXIS_MAX, SDL_CONTROLLER_BUTTON_MAX, 0);
  attach(SDL_JOYSTICK_TYPE_GAMECONTROLLER, SDL_CONTROLLER_AXIS_MAX, SDL_CONTROLLER_BUTTON_MAX, 0);
  ControllerDevice devices[kControllerMaxDevices];
  ASSERT_EQ(controller_enumerate(devices, kControllerMaxDevices), 2);
  EXPECT_NE(std::strcmp(devices[0].identifier, devices[1].identifier), 0);
  // Two identical devices: the second one asked for by its identifier.
  configure("none", devices[1].identifier);
  input_open_devices();
  EXPECT_EQ(input_state.handles[0].joystick, nullptr);
  ASSERT_NE(input_state.handles[1].joystick, nullptr);
  // The instance ID is unique to each attached device, so it proves that the second of the two was
  // opened.
  EXPECT_EQ(SDL_JoystickInstanceID(input_state.handles[1].joystick), SDL_JoystickGetDeviceInstanceID(1));

  SDL_JoystickDetachVirtual(1);
  SDL_JoystickUpdate();
  // With the pads cleared first, a connected value of 1 could come only from this poll.
  std::memset(host_pads, 0, sizeof host_pads);
  input_poll_controller(1);
  EXPECT_EQ(host_pads[1].connected, 0);
  input_open_devices();  // re-listing after the removal
  EXPECT_EQ(input_state.handles[1].joystick, nullptr);
}

}  // namespace
