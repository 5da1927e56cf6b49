// Controller input without devices: the value conversions, port assignment,
// the keyboard port and the guest pad status records.
#include "devices/input.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "shared/bytes.h"

namespace {

// Hand-made samples, device probes and key arrays go straight to the mapping, assignment and
// polling functions, so no device has to be open. The mapping tests fill a local HostPadState, and
// the assignment tests build a device list before matching port strings to it. The keyboard tests
// pass through input_configure and the global host_pads, which is why that state is reset around
// each test. PadStatusTest covers the step after these, packing four pads into guest RAM.
class InputTest : public ::testing::Test {
 protected:
  void SetUp() override { input_reset_for_test(); }
  void TearDown() override { input_reset_for_test(); }
};

TEST_F(InputTest, StickAxisDeadZoneAndScale) {
  // Outside the dead zone the expected values fit axis * 127 / 32767 cut toward zero: 8001 gives
  // 31.01, so 31. The dead zone is not subtracted, so the output jumps from 0 to 31 at its edge.
  struct Case {
    int axis;
    s8 expect;
  } cases[] = {{0, 0}, {8000, 0}, {-8000, 0}, {8001, 31}, {-8001, -31}, {32767, 127}, {-32768, -127}};
  for (const Case& c : cases) EXPECT_EQ(input_stick_value(c.axis), c.expect) << c.axis;

  // The y axes are negated (up is positive): -32768 gives 127.
  GameControllerSample s{};
  // -32768 scales to -127 rather than -128, so its negation still fits in a signed byte.
  s.axes[SDL_CONTROLLER_AXIS_LEFTY] = -32768;
  s.axes[SDL_CONTROLLER_AXIS_RIGHTY] = 8001;
  s.axes[SDL_CONTROLLER_AXIS_LEFTX] = 8000;
  s.axes[SDL_CONTROLLER_AXIS_RIGHTX] = -32768;
  HostPadState pad{};
  input_map_game_controller(s, &pad);
  EXPECT_EQ(pad.stick_y, 127);
  EXPECT_EQ(pad.substick_y, -31);
  EXPECT_EQ(pad.stick_x, 0);
  EXPECT_EQ(pad.substick_x, -127);
  EXPECT_EQ(pad.connected, 1);
}

TEST_F(InputTest, TriggersAnalogueThenDigital) {
  // The analogue values fit a division by 129: 4001 gives 31 and 30000 gives 232. Above 30000 the
  // trigger jumps to 255 and the digital bit comes on at the same point.
  struct Case {
    s16 value;
    u8 trigger;
    bool digital;
  } cases[] = {{0, 0, false}, {4000, 0, false}, {4001, 31, false}, {30000, 232, false}, {30001, 255, true},
               {32767, 255, true}};
  for (const Case& c : cases) {
    GameControllerSample s{};
    s.axes[SDL_CONTROLLER_AXIS_TRIGGERLEFT] = c.value;
    s.axes[SDL_CONTROLLER_AXIS_TRIGGERRIGHT] = c.value;
    HostPadState pad{};
    input_map_game_controller(s, &pad);
    EXPECT_EQ(pad.trigger_l, c.trigger) << c.value;
    EXPECT_EQ(pad.trigger_r, c.trigger) << c.value;
    EXPECT_EQ((pad.buttons & kPadL) != 0, c.digital) << c.value;
    EXPECT_EQ((pad.buttons & kPadR) != 0, c.digital) << c.value;
  }
}

TEST_F(InputTest, GameControllerButtonTable) {
  // Back and the right shoulder share Z, so none of the listed buttons gives a digital R; that
  // comes from the trigger axis. A bit of 0 marks a button that must set nothing.
  struct Case {
    int button;
    u16 bit;
  } cases[] = {
      {SDL_CONTROLLER_BUTTON_A, kPadA},          {SDL_CONTROLLER_BUTTON_B, kPadB},
      {SDL_CONTROLLER_BUTTON_X, kPadX},          {SDL_CONTROLLER_BUTTON_Y, kPadY},
      {SDL_CONTROLLER_BUTTON_BACK, kPadZ},       {SDL_CONTROLLER_BUTTON_START, kPadStart},
      {SDL_CONTROLLER_BUTTON_LEFTSHOULDER, kPadL}, {SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, kPadZ},
      {SDL_CONTROLLER_BUTTON_DPAD_UP, kPadUp},   {SDL_CONTROLLER_BUTTON_DPAD_DOWN, kPadDown},
      {SDL_CONTROLLER_BUTTON_DPAD_LEFT, kPadLeft}, {SDL_CONTROLLER_BUTTON_DPAD_RIGHT, kPadRight},
      {SDL_CONTROLLER_BUTTON_GUIDE, 0},          {SDL_CONTROLLER_BUTTON_LEFTSTICK, 0},
  };
  for (const Case& c : cases) {
    GameControllerSample s{};
    s.buttons[c.button] = 1;
    HostPadState pad{};
    input_map_game_controller(s, &pad);
    EXPECT_EQ(pad.buttons, c.bit) << c.button;
    // The left shoulder is a digital L: its trigger is fully pressed.
    EXPECT_EQ(pad.trigger_l, c.bit == kPadL ? 255 : 0) << c.button;
    EXPECT_EQ(pad.trigger_r, 0) << c.button;
  }
}

TEST_F(InputTest, JoystickButtonsAxesAndHat) {
  const u16 expect[8] = {kPadA, kPadB, kPadX, kPadY, kPadL, kPadZ, kPadStart, kPadR};
  for (int b = 0; b < 8; ++b) {
    JoystickSample s{};
    s.button_count = 8;
    s.buttons[b] = 1;
    HostPadState pad{};
    input_map_joystick(s, &pad);
    EXPECT_EQ(pad.buttons, expect[b]) << b;
  }
  // Buttons the joystick does not have are not read.
  JoystickSample few{};
  // Button 4 would give L, but a count of 2 hides it.
  few.button_count = 2;
  few.buttons[4] = 1;
  HostPadState pad{};
  input_map_joystick(few, &pad);
  EXPECT_EQ(pad.buttons, 0);

  // Digital R sets its trigger; odd axes are negated; axes past the count stay 0.
  JoystickSample s{};
  s.button_count = 8;
  s.buttons[7] = 1;
  s.axis_count = 3;
  s.axes[0] = 8001;
  s.axes[1] = -32768;
  // -20000 * 127 / 32767 is about -77.5, cut toward zero to -77. Axis 2 is even, so it is not
  // negated.
  s.axes[2] = -20000;
  s.axes[3] = 32767;
  s.has_hat = true;
  s.hat = SDL_HAT_LEFTUP;
  input_map_joystick(s, &pad);
  EXPECT_EQ(pad.buttons, kPadR | kPadUp | kPadLeft);
  EXPECT_EQ(pad.trigger_r, 255);
  EXPECT_EQ(pad.trigger_l, 0);
  EXPECT_EQ(pad.stick_x, 31);
  EXPECT_EQ(pad.stick_y, 127);
  EXPECT_EQ(pad.substick_x, -77);
  EXPECT_EQ(pad.substick_y, 0);
  EXPECT_EQ(pad.connected, 1);
}

// The vector is first sized to the largest list to give the builder room, then cut to the number
// of entries it returned.
std::vector<ControllerDevice> listing(const std::vector<ControllerProbe>& probes) {
  std::vector<ControllerDevice> out(kControllerMaxDevices);
  out.resize(controller_list_build(probes.data(), static_cast<int>(probes.size()), out.data(), kControllerMaxDevices));
  return out;
}

// Only the first GUID byte varies, so two probes with the same argument describe identical
// devices.
ControllerProbe probe(u8 first) {
  ControllerProbe p{};
  std::memset(p.guid, 0x22, 16);
  p.guid[0] = first;
  p.name = "Pad";
  p.game_controller = true;
  return p;
}

void set_ports(char ports[4][kLauncherPortIdSize], const std::vector<std::string>& v) {
  for (int p = 0; p < 4; ++p) std::snprintf(ports[p], kLauncherPortIdSize, "%s", v[p].c_str());
}

TEST_F(InputTest, AssignmentExactPassBeforeAuto) {
  const auto devices = listing({probe(1), probe(2), probe(3)});
  char ports[4][kLauncherPortIdSize];
  // Port 1 names device 1, so the auto ports share the rest: port 0 takes device 0 and port 2
  // skips to device 2. A result is an index into the list, or -1 for no device.
  set_ports(ports, {"auto", devices[1].identifier, "auto", "none"});
  int result[4];
  assign_controller_ports(devices.data(), 3, ports, result);
  EXPECT_EQ(result[0], 0);
  EXPECT_EQ(result[1], 1);
  EXPECT_EQ(result[2], 2);
  EXPECT_EQ(result[3], -1);
}

TEST_F(InputTest, AssignmentIdenticalControllers) {
  const auto devices = listing({probe(7), probe(7)});
  ASSERT_EQ(devices.size(), 2u);
  const std::string id0 = devices[0].identifier, id1 = devices[1].identifier;
  EXPECT_EQ(id0.substr(id0.size() - 2), ":0");
  EXPECT_EQ(id1.substr(id1.size() - 2), ":1");
  EXPECT_EQ(id0.substr(0, id0.size() - 2), id1.substr(0, id1.size() - 2));
  EXPECT_EQ(std::string(devices[0].display_name), "Pad #1");
  EXPECT_EQ(std::string(devices[1].display_name), "Pad #2");

  char ports[4][kLauncherPortIdSize];
  int result[4];
  // The second identical pad is asked for by its own identifier; "auto" takes the first.
  set_ports(ports, {"auto", "keyboard", id1, "auto"});
  assign_controller_ports(devices.data(), 2, ports, result);
  EXPECT_EQ(result[0], 0);
  EXPECT_EQ(result[1], -1);
  EXPECT_EQ(result[2], 1);
  EXPECT_EQ(result[3], -1);  // no device left

  // One identifier named twice is given once; absent identifiers stay free.
  set_ports(ports, {id0, id0, "0000:0", "auto"});
  assign_controller_ports(devices.data(), 2, ports, result);
  // Device 0 goes to the first port naming it. Port 1 gets nothing rather than the twin, which
  // stays free for the auto port.
  EXPECT_EQ(result[0], 0);
  EXPECT_EQ(result[1], -1);
  EXPECT_EQ(result[2], -1);
  EXPECT_EQ(result[3], 1);

  // No devices at all.
  set_ports(ports, {"auto", "auto", "auto", "auto"});
  assign_controller_ports(nullptr, 0, ports, result);
  for (int r : result) EXPECT_EQ(r, -1);
}

// Consecutive scancodes give each key its own entry in the state array, so one binding can be
// pressed without touching another.
LauncherConfig keyboard_config(int port) {
  LauncherConfig cfg;
  launcher_config_set_defaults(&cfg);
  cfg.keyboard_enabled = 1;
  cfg.keyboard_port = port;
  for (int p = 0; p < 4; ++p) std::snprintf(cfg.ports[p], sizeof cfg.ports[p], "%s", p == port ? "keyboard" : "none");
  for (int k = 0; k < kLauncherKeys; ++k) cfg.keys[k] = 4 + k;  // SDL_SCANCODE_A onward
  return cfg;
}

TEST_F(InputTest, KeyboardWithoutFocusIsConnectedAndNeutral) {
  LauncherConfig cfg = keyboard_config(2);
  input_configure(&cfg);
  u8 state[512] = {};
  std::memset(state, 1, sizeof state);  // every key held
  // Losing focus must not look like unplugging the pad: the port stays connected while the held
  // keys are ignored.
  input_poll_keyboard(state, false);
  EXPECT_EQ(host_pads[2].connected, 1);
  EXPECT_EQ(host_pads[2].buttons, 0);
  EXPECT_EQ(host_pads[2].stick_x, 0);
  EXPECT_EQ(host_pads[2].trigger_l, 0);
  for (int p : {0, 1, 3}) EXPECT_EQ(host_pads[p].connected, 0);
}

TEST_F(InputTest, KeyboardBindings) {
  LauncherConfig cfg = keyboard_config(1);
  input_configure(&cfg);
  u8 state[512] = {};
  auto press = [&](int key) { state[cfg.keys[key]] = 1; };
  press(kKeyA);
  press(kKeyL);
  press(kKeyStickRight);
  press(kKeyStickUp);
  press(kKeyStickDown);  // up and down cancel
  press(kKeyCStickLeft);
  press(kKeyDpadDown);
  input_poll_keyboard(state, true);
  const HostPadState& p = host_pads[1];
  EXPECT_EQ(p.buttons, kPadA | kPadL | kPadDown);
  EXPECT_EQ(p.trigger_l, 255);
  EXPECT_EQ(p.trigger_r, 0);
  // A key deflects the stick by 100, short of the 127 an axis can reach.
  EXPECT_EQ(p.stick_x, 100);
  EXPECT_EQ(p.stick_y, 0);
  EXPECT_EQ(p.substick_x, -100);
  EXPECT_EQ(p.substick_y, 0);
  EXPECT_EQ(p.connected, 1);
}

TEST_F(InputTest, KeyboardRefusals) {
  u8 state[512];
  std::memset(state, 1, sizeof state);
  struct Case {
    const char* what;
    void (*edit)(LauncherConfig*);
  } cases[] = {
      {"disabled", [](LauncherConfig* c) { c->keyboard_enabled = 0; }},
      {"port out of range", [](LauncherConfig* c) { c->keyboard_port = 4; }},
      {"port string is not keyboard", [](LauncherConfig* c) { std::snprintf(c->ports[0], 80, "auto"); }},
  };
  for (const Case& c : cases) {
    // Configuration and pads are global, so without a reset a case could be decided by the state
    // the previous one left.
    input_reset_for_test();
    LauncherConfig cfg = keyboard_config(0);
    c.edit(&cfg);
    input_configure(&cfg);
    input_poll_keyboard(state, true);
    for (int p = 0; p < 4; ++p) EXPECT_EQ(host_pads[p].connected, 0) << c.what;
  }
  // Bindings outside 1..511 never count as pressed.
  input_reset_for_test();
  LauncherConfig cfg = keyboard_config(0);
  cfg.keys[kKeyA] = 0;
  cfg.keys[kKeyB] = 512;
  cfg.keys[kKeyX] = -5;
  cfg.keys[kKeyY] = 511;
  input_configure(&cfg);
  // Entry 0 is held so that a binding of 0 would show up as A if it were read. Bindings of 512 and
  // -5 would index outside the array, while 511 is its last entry and must still give Y.
  u8 only[512] = {};
  only[0] = only[511] = 1;
  input_poll_keyboard(only, true);
  EXPECT_EQ(host_pads[0].buttons, kPadY);
}

class PadStatusTest : public ::testing::Test {
 protected:
  static constexpr u32 kRam = 0x1000;
  // The 0xAA fill tells an untouched byte from a written 0. cpu_ keeps a raw pointer into ram_, so
  // the vector must not be resized afterwards.
  void SetUp() override {
    ram_.assign(kRam, 0xAA);
    std::memset(&cpu_, 0, sizeof cpu_);
    cpu_.ram = ram_.data();
    cpu_.ram_size = kRam;
  }
  std::vector<u8> ram_;
  CpuState cpu_;
};

TEST_F(PadStatusTest, RecordsAndMask) {
  HostPadState pads[4] = {};
  pads[0] = {static_cast<u16>(kPadA | kPadStart), -5, 100, 31, -127, 12, 255, 1, 0};
  pads[1] = {kPadB, 0, 0, 0, 0, 0, 0, 1, 0};
  pads[2] = {0xFFFF, 1, 2, 3, 4, 5, 6, 0, 0};  // not connected: its data is not shown
  pads[3] = {0, 0, 0, 0, 0, 0, 0, 1, 0};
  // The mask has bit 0x80000000 >> port for each connected pad: ports 0, 1 and 3 give 8 + 4 + 1 =
  // 0xD in the top digit.
  EXPECT_EQ(input_store_pad_status(&cpu_, 0x80000100, pads), 0xD0000000u);
  const u8* r = ram_.data() + 0x100;
  // A record holds the buttons high byte first, four stick bytes and two triggers; bytes 8, 9 and
  // 10 are then 0xFF for A held, B held and no controller. Signed values are two's complement, so
  // -5 is 0xFB and -127 is 0x81.
  const u8 expect0[12] = {0x11, 0x00, 0xFB, 100, 31, 0x81, 12, 255, 0xFF, 0, 0, 0};
  const u8 expect1[12] = {0x02, 0x00, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0, 0};
  const u8 expect2[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0};
  const u8 expect3[12] = {0};
  EXPECT_EQ(std::memcmp(r, expect0, 12), 0);
  EXPECT_EQ(std::memcmp(r + 12, expect1, 12), 0);
  EXPECT_EQ(std::memcmp(r + 24, expect2, 12), 0);
  EXPECT_EQ(std::memcmp(r + 36, expect3, 12), 0);
  EXPECT_EQ(r[48], 0xAA);
  EXPECT_EQ(r[-1], 0xAA);
}

TEST_F(PadStatusTest, NothingWrittenWhenTheSpanLeavesRam) {
  HostPadState pads[4] = {};
  pads[1].connected = 1;
  const std::vector<u8> before = ram_;
  // Four records need 48 bytes. Starting at kRam - 47 puts the last byte one past the end, and
  // 0xFFFFFFF0 + 48 wraps to 0x20 in 32 bits, so comparing the sum alone would not catch it. The
  // mask is returned even when nothing is stored.
  for (u32 address : {0x80000000u + kRam - 47, 0x7FFFFFF0u, 0xC0000000u, 0x80000000u + kRam, 0xFFFFFFF0u}) {
    EXPECT_EQ(input_store_pad_status(&cpu_, address, pads), 0x40000000u) << std::hex << address;
    EXPECT_EQ(ram_, before) << std::hex << address;
  }
  // The last 48 bytes of RAM are still fine.
  EXPECT_EQ(input_store_pad_status(&cpu_, 0x80000000u + kRam - 48, pads), 0x40000000u);
  EXPECT_EQ(ram_[kRam - 48 + 12 + 10], 0);
  EXPECT_EQ(ram_[kRam - 1], 0);
  // No RAM at all: only the mask.
  cpu_.ram = nullptr;
  EXPECT_EQ(input_store_pad_status(&cpu_, 0x80000000u, pads), 0x40000000u);
}

TEST_F(PadStatusTest, StoreBreaksAReservationOnTheRecords) {
  HostPadState pads[4] = {};
  cpu_.reserve_valid = 1;
  // The records span 0x100 to 0x12F, so comparing the start address alone would miss this
  // reservation, while the one at 0x200 below must survive.
  cpu_.reserve_address = 0x80000120;  // inside the 48 bytes at 0x100, not in their first granule
  input_store_pad_status(&cpu_, 0x80000100, pads);
  EXPECT_EQ(cpu_.reserve_valid, 0);
  cpu_.reserve_valid = 1;
  cpu_.reserve_address = 0x80000200;
  input_store_pad_status(&cpu_, 0x80000100, pads);
  EXPECT_EQ(cpu_.reserve_valid, 1);
}

}  // namespace
