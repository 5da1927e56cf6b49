/*
 * Turns game controllers, plain joysticks and the keyboard into four host pad records, then packs
 * pad records into guest RAM as big-endian status blocks. Settings come first: input_configure
 * copies the port strings and key bindings, and input_open_devices matches the strings to attached
 * devices and opens SDL handles. Polling then maps the current device state to a fresh record and
 * overwrites host_pads for that port. Controller and joystick mapping works on plain samples
 * instead of SDL handles, so it needs no hardware.
 */
#include "devices/input.h"

#include <cstring>

#include "devices/guest_ram.h"
#include "shared/bytes.h"

HostPadState host_pads[4];
InputState input_state;

namespace {

// Raw axis values from -8000 to 8000 read as centred. The output is not rescaled past that edge,
// so it jumps from 0 to 31 at 8001 (8001 / 258).
constexpr int kStickDeadZone = 8000;
// Brings a 16-bit axis into s8: 32767 / 258 = 127 and -32768 / 258 = -127. With 256 instead, a
// negated -32768 would give 128, which does not fit.
constexpr int kStickDivisor = 258;
constexpr int kTriggerThreshold = 4000;
constexpr int kTriggerDigital = 30000;
constexpr int kTriggerDivisor = 129;
constexpr int kKeyStickReach = 100;

// The source is an SDL button, an SDL hat bit or a key binding index, depending on the table.
struct ButtonMap {
  int source;
  u16 bit;
};

// Back and the right shoulder both give Z; the left shoulder gives L (the
// right trigger gives R).
constexpr ButtonMap kControllerButtons[] = {
    {SDL_CONTROLLER_BUTTON_A, kPadA},
    {SDL_CONTROLLER_BUTTON_B, kPadB},
    {SDL_CONTROLLER_BUTTON_X, kPadX},
    {SDL_CONTROLLER_BUTTON_Y, kPadY},
    {SDL_CONTROLLER_BUTTON_BACK, kPadZ},
    {SDL_CONTROLLER_BUTTON_START, kPadStart},
    {SDL_CONTROLLER_BUTTON_LEFTSHOULDER, kPadL},
    {SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, kPadZ},
    {SDL_CONTROLLER_BUTTON_DPAD_UP, kPadUp},
    {SDL_CONTROLLER_BUTTON_DPAD_DOWN, kPadDown},
    {SDL_CONTROLLER_BUTTON_DPAD_LEFT, kPadLeft},
    {SDL_CONTROLLER_BUTTON_DPAD_RIGHT, kPadRight},
};

// Plain joystick buttons 0-7.
constexpr u16 kJoystickButtons[8] = {kPadA, kPadB, kPadX, kPadY, kPadL, kPadZ, kPadStart, kPadR};

// Hat directions are bit flags, so a diagonal sets two pad bits.
constexpr ButtonMap kHatBits[] = {
    {SDL_HAT_UP, kPadUp}, {SDL_HAT_DOWN, kPadDown}, {SDL_HAT_LEFT, kPadLeft}, {SDL_HAT_RIGHT, kPadRight}};

// Keyboard bindings that set one bit each.
constexpr ButtonMap kKeyButtons[] = {
    {kKeyA, kPadA},         {kKeyB, kPadB},           {kKeyX, kPadX},           {kKeyY, kPadY},
    {kKeyZ, kPadZ},         {kKeyStart, kPadStart},   {kKeyL, kPadL},           {kKeyR, kPadR},
    {kKeyDpadUp, kPadUp},   {kKeyDpadDown, kPadDown}, {kKeyDpadLeft, kPadLeft}, {kKeyDpadRight, kPadRight},
};

// Up to 4000 gives 0, 4001 gives 31, 30000 gives 232 and 32767 gives 254. Above 30000 the digital
// bit is set as well, which finish_triggers later turns into a full 255.
u8 trigger_value(int value, u16 bit, u16* buttons) {
  if (value <= kTriggerThreshold) return 0;
  if (value > kTriggerDigital) *buttons |= bit;
  return static_cast<u8>(value / kTriggerDivisor);
}

// Digital L and R are full presses.
void finish_triggers(HostPadState* pad) {
  if (pad->buttons & kPadL) pad->trigger_l = 255;
  if (pad->buttons & kPadR) pad->trigger_r = 255;
}

// Port strings hold at most 79 characters and their terminator.
bool port_is(int port, const char* what) {
  return std::strncmp(input_state.settings.ports[port], what, kLauncherPortIdSize) == 0;
}

// A joystick obtained from a game controller belongs to that controller, so it is closed on its
// own only when there is no controller. Nulling both handles makes a second call do nothing.
void close_port(InputPortHandles* h) {
  if (h->controller) {
    SDL_GameControllerClose(h->controller);
  } else if (h->joystick) {
    SDL_JoystickClose(h->joystick);
  }
  h->controller = nullptr;
  h->joystick = nullptr;
}

GameControllerSample read_game_controller(SDL_GameController* c) {
  GameControllerSample s{};
  for (int b = 0; b < SDL_CONTROLLER_BUTTON_MAX; ++b)
    s.buttons[b] = SDL_GameControllerGetButton(c, static_cast<SDL_GameControllerButton>(b));
  for (int a = 0; a < SDL_CONTROLLER_AXIS_MAX; ++a)
    s.axes[a] = SDL_GameControllerGetAxis(c, static_cast<SDL_GameControllerAxis>(a));
  return s;
}

JoystickSample read_joystick(SDL_Joystick* j) {
  JoystickSample s{};
  const int buttons = SDL_JoystickNumButtons(j);
  // SDL reports a failed count as a negative number, which becomes 0 here; the upper clamp keeps
  // the loop inside the eight sampled buttons.
  s.button_count = buttons < 0 ? 0 : buttons > 8 ? 8 : buttons;
  for (int b = 0; b < s.button_count; ++b) s.buttons[b] = SDL_JoystickGetButton(j, b);
  const int axes = SDL_JoystickNumAxes(j);
  s.axis_count = axes < 0 ? 0 : axes > 4 ? 4 : axes;
  for (int a = 0; a < s.axis_count; ++a) s.axes[a] = SDL_JoystickGetAxis(j, a);
  s.has_hat = SDL_JoystickNumHats(j) > 0;
  if (s.has_hat) s.hat = SDL_JoystickGetHat(j, 0);
  return s;
}

}  // namespace

// Clears the old settings first, so a null configuration leaves the keyboard disabled. Open
// handles are not touched: new port strings take effect at the next input_open_devices.
void input_configure(const LauncherConfig* cfg) {
  InputSettings& s = input_state.settings;
  std::memset(&s, 0, sizeof s);
  if (!cfg) return;
  for (int p = 0; p < kInputPorts; ++p) {
    std::memcpy(s.ports[p], cfg->ports[p], kLauncherPortIdSize);
    s.ports[p][kLauncherPortIdSize - 1] = '\0';
  }
  s.keyboard_enabled = cfg->keyboard_enabled != 0;
  s.keyboard_port = cfg->keyboard_port;
  std::memcpy(s.keys, cfg->keys, sizeof s.keys);
}

// Gives each port an index into devices, or -1, and never hands one device to two ports. Ports
// naming the same identifier take matching devices in list order. A null list counts as empty, and
// entries past kControllerMaxDevices are ignored.
void assign_controller_ports(const ControllerDevice* devices, int count, const char ports[4][kLauncherPortIdSize],
                             int result[4]) {
  bool used[kControllerMaxDevices] = {};
  if (!devices || count < 0) count = 0;
  if (count > kControllerMaxDevices) count = kControllerMaxDevices;
  for (int p = 0; p < kInputPorts; ++p) result[p] = -1;
  for (int p = 0; p < kInputPorts; ++p) {
    for (int d = 0; d < count; ++d) {
      if (!used[d] && std::strncmp(devices[d].identifier, ports[p], kLauncherPortIdSize) == 0) {
        result[p] = d;
        used[d] = true;
        break;
      }
    }
  }
  // Automatic ports wait until named ones are served. With devices X and Y, port 0 on "auto" and
  // port 1 naming X, port 1 gets X and port 0 gets Y; a single pass would have given X to port 0.
  for (int p = 0; p < kInputPorts; ++p) {
    if (result[p] >= 0 || std::strncmp(ports[p], "auto", kLauncherPortIdSize) != 0) continue;
    for (int d = 0; d < count; ++d) {
      if (!used[d]) {
        result[p] = d;
        used[d] = true;
        break;
      }
    }
  }
}

s8 input_stick_value(int value) {
  if (value > kStickDeadZone || value < -kStickDeadZone) return static_cast<s8>(value / kStickDivisor);
  return 0;
}

void input_map_game_controller(const GameControllerSample& s, HostPadState* pad) {
  HostPadState p{};
  p.connected = 1;
  for (const ButtonMap& m : kControllerButtons)
    if (s.buttons[m.source]) p.buttons |= m.bit;
  p.stick_x = input_stick_value(s.axes[SDL_CONTROLLER_AXIS_LEFTX]);
  // SDL's vertical axes grow downward while the pad's grow upward. Negating as int keeps -32768
  // representable.
  p.stick_y = input_stick_value(-int{s.axes[SDL_CONTROLLER_AXIS_LEFTY]});
  p.substick_x = input_stick_value(s.axes[SDL_CONTROLLER_AXIS_RIGHTX]);
  p.substick_y = input_stick_value(-int{s.axes[SDL_CONTROLLER_AXIS_RIGHTY]});
  p.trigger_l = trigger_value(s.axes[SDL_CONTROLLER_AXIS_TRIGGERLEFT], kPadL, &p.buttons);
  p.trigger_r = trigger_value(s.axes[SDL_CONTROLLER_AXIS_TRIGGERRIGHT], kPadR, &p.buttons);
  // Runs after both analog values are stored, since it overrides them when a shoulder button or a
  // deep pull has set the digital bit.
  finish_triggers(&p);
  *pad = p;
}

// No axis feeds the triggers here, so they are either 0 or 255, from buttons 4 and 7.
void input_map_joystick(const JoystickSample& s, HostPadState* pad) {
  HostPadState p{};
  p.connected = 1;
  for (int b = 0; b < s.button_count && b < 8; ++b)
    if (s.buttons[b]) p.buttons |= kJoystickButtons[b];
  s8* const axes[4] = {&p.stick_x, &p.stick_y, &p.substick_x, &p.substick_y};
  for (int a = 0; a < s.axis_count && a < 4; ++a) {
    const int v = (a & 1) ? -int{s.axes[a]} : int{s.axes[a]};  // odd axes: up is positive
    *axes[a] = input_stick_value(v);
  }
  if (s.has_hat)
    for (const ButtonMap& m : kHatBits)
      if (s.hat & m.source) p.buttons |= m.bit;
  finish_triggers(&p);
  *pad = p;
}

// Closes earlier handles first, so it can be called again after a settings or device change. A
// device that fails to open leaves its port without a handle.
void input_open_devices() {
  input_close_devices();
  ControllerDevice devices[kControllerMaxDevices];
  const int count = controller_enumerate(devices, kControllerMaxDevices);
  int assigned[kInputPorts];
  assign_controller_ports(devices, count, input_state.settings.ports, assigned);
  for (int p = 0; p < kInputPorts; ++p) {
    if (assigned[p] < 0) continue;
    const int index = devices[assigned[p]].device_index;
    InputPortHandles& h = input_state.handles[p];
    if (SDL_IsGameController(index)) {
      h.controller = SDL_GameControllerOpen(index);
      h.joystick = h.controller ? SDL_GameControllerGetJoystick(h.controller) : nullptr;
      if (!h.joystick) close_port(&h);
    } else {
      h.joystick = SDL_JoystickOpen(index);
    }
  }
}

void input_close_devices() {
  for (InputPortHandles& h : input_state.handles) close_port(&h);
}

// Without an attached device the port's record stays as it was.
void input_poll_controller(int port) {
  if (port < 0 || port >= kInputPorts) return;
  const InputPortHandles& h = input_state.handles[port];
  if (!h.joystick || !SDL_JoystickGetAttached(h.joystick)) return;
  if (h.controller) {
    input_map_game_controller(read_game_controller(h.controller), &host_pads[port]);
  } else {
    input_map_joystick(read_joystick(h.joystick), &host_pads[port]);
  }
}

// Acts only when the keyboard's port is also set to "keyboard". Without focus the pad stays
// connected but neutral, so held keys do not stick.
void input_poll_keyboard(const u8* state, bool has_focus) {
  const InputSettings& s = input_state.settings;
  const int port = s.keyboard_port;
  if (!s.keyboard_enabled || port < 0 || port >= kInputPorts || !port_is(port, "keyboard")) return;
  HostPadState p{};
  p.connected = 1;
  if (has_focus && state) {
    auto down = [&](int key) -> int {
      const s32 code = s.keys[key];
      // Codes outside 1 to 511 count as released, so state must cover 512 entries.
      return code >= 1 && code <= 511 && state[code] ? 1 : 0;
    };
    for (const ButtonMap& m : kKeyButtons)
      if (down(m.source)) p.buttons |= m.bit;
    // Opposite keys cancel: 100 * (1 - 1) = 0.
    p.stick_x = static_cast<s8>(kKeyStickReach * (down(kKeyStickRight) - down(kKeyStickLeft)));
    p.stick_y = static_cast<s8>(kKeyStickReach * (down(kKeyStickUp) - down(kKeyStickDown)));
    p.substick_x = static_cast<s8>(kKeyStickReach * (down(kKeyCStickRight) - down(kKeyCStickLeft)));
    p.substick_y = static_cast<s8>(kKeyStickReach * (down(kKeyCStickUp) - down(kKeyCStickDown)));
    finish_triggers(&p);
  }
  host_pads[port] = p;
}

// Returns the connection mask even when the blocks cannot be stored. Port 0 is the top bit, so
// ports 0 and 2 give 0xA0000000.
u32 input_store_pad_status(CpuState* cpu, u32 address, const HostPadState* pads) {
  u32 mask = 0;
  for (int i = 0; i < kInputPorts; ++i)
    if (pads[i].connected) mask |= 0x80000000u >> i;
  constexpr u32 kSpan = kInputPorts * kGuestPadStatusSize;
  // The size test comes first because ram_size - kSpan would wrap on a smaller RAM.
  if (!cpu->ram || address < GC_RAM_BASE || cpu->ram_size < kSpan ||
      u64{address} - GC_RAM_BASE > u64{cpu->ram_size} - kSpan)
    return mask;
  const u32 offset = address - GC_RAM_BASE;
  // Must precede the writes: the write watch expects to hear of a store before the bytes change.
  guest_ram_note_store(cpu, offset, kSpan);
  u8* out = cpu->ram + offset;
  for (int i = 0; i < kInputPorts; ++i, out += kGuestPadStatusSize) {
    const HostPadState& p = pads[i];
    std::memset(out, 0, kGuestPadStatusSize);
    if (p.connected) {
      store_be16(out, p.buttons);
      out[2] = static_cast<u8>(p.stick_x);
      out[3] = static_cast<u8>(p.stick_y);
      out[4] = static_cast<u8>(p.substick_x);
      out[5] = static_cast<u8>(p.substick_y);
      out[6] = p.trigger_l;
      out[7] = p.trigger_r;
      out[8] = (p.buttons & kPadA) ? 0xFF : 0;
      out[9] = (p.buttons & kPadB) ? 0xFF : 0;
      out[10] = 0;
    } else {
      out[10] = 0xFF;  // -1: no controller
    }
  }
  return mask;
}

// Handles are zeroed without being closed, so open devices need input_close_devices beforehand.
void input_reset_for_test() {
  std::memset(&input_state, 0, sizeof input_state);
  std::memset(host_pads, 0, sizeof host_pads);
}
