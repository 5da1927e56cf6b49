// Key capture and the controller listing through SDL itself (dummy video
// driver: SDL's keyboard layout tables and virtual joysticks, no device).
#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "launcher/launcher_keys.h"
#include "launcher/launcher_ports.h"
#include "launcher/launcher_text.h"
#include "shared/controller_list.h"

namespace {

// Starts SDL once for all tests in the program and shuts it down after the last one.
class SdlEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    // SDL reads these variables when it starts, so they must be set before SDL_Init.
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO | SDL_INIT_JOYSTICK | SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
  }
  void TearDown() override { SDL_Quit(); }
};
// Registration happens while globals are initialised, before the tests run. GoogleTest then owns
// the object and deletes it, so the pointer must not be deleted here.
const auto* const kSdl = ::testing::AddGlobalTestEnvironment(new SdlEnvironment);

// Pins the numbers that end up in the settings: a stored key is its SDL scancode. Delete is also a
// store, but of 0, which clears the binding; Escape stores nothing.
TEST(KeyCapture, KeyTable) {
  struct Case {
    SDL_Keycode sym;
    SDL_Scancode scancode;
    KeyCaptureKind kind;
    s32 stored;
  };
  // The order follows the scancodes and not the digits: the 0 key comes after 9 (39), and keypad 0
  // is 98, after keypad 9 at 97. Left and right modifiers have separate numbers.
  const Case cases[] = {
      {SDLK_ESCAPE, SDL_SCANCODE_ESCAPE, kKeyCancel, 0},
      {SDLK_DELETE, SDL_SCANCODE_DELETE, kKeyStore, 0},
      {SDLK_z, SDL_SCANCODE_Z, kKeyStore, 29},
      {SDLK_a, SDL_SCANCODE_A, kKeyStore, 4},
      {SDLK_1, SDL_SCANCODE_1, kKeyStore, 30},
      {SDLK_0, SDL_SCANCODE_0, kKeyStore, 39},
      {SDLK_F1, SDL_SCANCODE_F1, kKeyStore, 58},
      {SDLK_F12, SDL_SCANCODE_F12, kKeyStore, 69},
      {SDLK_KP_0, SDL_SCANCODE_KP_0, kKeyStore, 98},
      {SDLK_KP_1, SDL_SCANCODE_KP_1, kKeyStore, 89},
      {SDLK_KP_9, SDL_SCANCODE_KP_9, kKeyStore, 97},
      {SDLK_RETURN, SDL_SCANCODE_RETURN, kKeyStore, 40},
      {SDLK_KP_ENTER, SDL_SCANCODE_KP_ENTER, kKeyStore, 88},
      {SDLK_LSHIFT, SDL_SCANCODE_LSHIFT, kKeyStore, 225},
      {SDLK_RSHIFT, SDL_SCANCODE_RSHIFT, kKeyStore, 229},
      {SDLK_LCTRL, SDL_SCANCODE_LCTRL, kKeyStore, 224},
      {SDLK_RCTRL, SDL_SCANCODE_RCTRL, kKeyStore, 228},
      {SDLK_LALT, SDL_SCANCODE_LALT, kKeyStore, 226},
      {SDLK_RALT, SDL_SCANCODE_RALT, kKeyStore, 230},
      {SDLK_TAB, SDL_SCANCODE_TAB, kKeyStore, 43},
      {SDLK_BACKSPACE, SDL_SCANCODE_BACKSPACE, kKeyStore, 42},
      {SDLK_CAPSLOCK, SDL_SCANCODE_CAPSLOCK, kKeyStore, 57},
      {SDLK_SPACE, SDL_SCANCODE_SPACE, kKeyStore, 44},
      {SDLK_PAGEUP, SDL_SCANCODE_PAGEUP, kKeyStore, 75},
      {SDLK_PAGEDOWN, SDL_SCANCODE_PAGEDOWN, kKeyStore, 78},
      {SDLK_END, SDL_SCANCODE_END, kKeyStore, 77},
      {SDLK_HOME, SDL_SCANCODE_HOME, kKeyStore, 74},
      {SDLK_LEFT, SDL_SCANCODE_LEFT, kKeyStore, 80},
      {SDLK_UP, SDL_SCANCODE_UP, kKeyStore, 82},
      {SDLK_RIGHT, SDL_SCANCODE_RIGHT, kKeyStore, 79},
      {SDLK_DOWN, SDL_SCANCODE_DOWN, kKeyStore, 81},
      {SDLK_INSERT, SDL_SCANCODE_INSERT, kKeyStore, 73},
      {SDLK_KP_MULTIPLY, SDL_SCANCODE_KP_MULTIPLY, kKeyStore, 85},
      {SDLK_KP_PLUS, SDL_SCANCODE_KP_PLUS, kKeyStore, 87},
      {SDLK_KP_MINUS, SDL_SCANCODE_KP_MINUS, kKeyStore, 86},
      {SDLK_KP_PERIOD, SDL_SCANCODE_KP_PERIOD, kKeyStore, 99},
      {SDLK_KP_DIVIDE, SDL_SCANCODE_KP_DIVIDE, kKeyStore, 84},
      {SDLK_SEMICOLON, SDL_SCANCODE_SEMICOLON, kKeyStore, 51},
      {SDLK_EQUALS, SDL_SCANCODE_EQUALS, kKeyStore, 46},
      {SDLK_COMMA, SDL_SCANCODE_COMMA, kKeyStore, 54},
      {SDLK_MINUS, SDL_SCANCODE_MINUS, kKeyStore, 45},
      {SDLK_PERIOD, SDL_SCANCODE_PERIOD, kKeyStore, 55},
      {SDLK_SLASH, SDL_SCANCODE_SLASH, kKeyStore, 56},
      {SDLK_BACKQUOTE, SDL_SCANCODE_GRAVE, kKeyStore, 53},
      {SDLK_LEFTBRACKET, SDL_SCANCODE_LEFTBRACKET, kKeyStore, 47},
      {SDLK_BACKSLASH, SDL_SCANCODE_BACKSLASH, kKeyStore, 49},
      {SDLK_RIGHTBRACKET, SDL_SCANCODE_RIGHTBRACKET, kKeyStore, 48},
      {SDLK_QUOTE, SDL_SCANCODE_APOSTROPHE, kKeyStore, 52},
      // Not bindable: the capture keeps waiting.
      {SDLK_PRINTSCREEN, SDL_SCANCODE_PRINTSCREEN, kKeyIgnored, 0},
      {SDLK_AUDIOPLAY, SDL_SCANCODE_AUDIOPLAY, kKeyIgnored, 0},
      {SDLK_AUDIONEXT, SDL_SCANCODE_AUDIONEXT, kKeyIgnored, 0},
      {SDLK_LGUI, SDL_SCANCODE_LGUI, kKeyIgnored, 0},
      {SDLK_F13, SDL_SCANCODE_F13, kKeyIgnored, 0},
      {SDLK_NUMLOCKCLEAR, SDL_SCANCODE_NUMLOCKCLEAR, kKeyIgnored, 0},
      {SDLK_KP_EQUALS, SDL_SCANCODE_KP_EQUALS, kKeyIgnored, 0},
  };
  for (const Case& c : cases) {
    const KeyCaptureResult r = launcher_map_key(c.sym, c.scancode);
    EXPECT_EQ(r.kind, c.kind) << SDL_GetScancodeName(c.scancode);
    // For cancelled and ignored keys the scancode must be 0 as well, not the number of the key
    // that was pressed.
    EXPECT_EQ(r.scancode, c.stored) << SDL_GetScancodeName(c.scancode);
  }
}

// The key's meaning decides and not its position: the call passes the scancode of Q, yet the
// result must be the one SDL gives for 'a'.
TEST(KeyCapture, LettersFollowTheLayout) {
  // On a layout where the key at the Q position types 'a', the binding is the
  // key that types 'a'.
  EXPECT_EQ(launcher_map_key(SDLK_a, SDL_SCANCODE_Q).scancode, SDL_GetScancodeFromKey(SDLK_a));
}

// Walks one state through starting, moving, cancelling, clearing and storing a capture.
// capture_index holds the waiting slot, or -1 when no capture is running.
TEST(KeyCapture, CaptureFlow) {
  LauncherState st;
  launcher_state_init(&st, "/nowhere");
  std::snprintf(st.settings.language, sizeof st.settings.language, "en");
  LauncherView view;
  // Without a capture a key press is the window's own.
  EXPECT_FALSE(launcher_key_pressed(&st, &view, SDLK_TAB, SDL_SCANCODE_TAB));

  // The host is null here, so starting a capture must work without one.
  launcher_command(&st, &view, nullptr, kIdBinding0 + 0, false);
  EXPECT_EQ(st.capture_index, 0);
  EXPECT_EQ(view.binding_text[0], "Press any key...");
  // A second click moves the capture.
  launcher_start_capture(&st, &view, nullptr, 4);
  // The slot that lost the capture shows its own key again, so only one slot at a time asks for a
  // key.
  EXPECT_EQ(view.binding_text[0], "A   \u00B7   Z");
  EXPECT_EQ(view.binding_text[4], "Press any key...");

  // Print Screen is consumed and changes nothing.
  EXPECT_TRUE(launcher_key_pressed(&st, &view, SDLK_PRINTSCREEN, SDL_SCANCODE_PRINTSCREEN));
  // The key was reported as handled, yet slot 4 is still waiting and keeps its default of 43.
  EXPECT_EQ(st.capture_index, 4);
  EXPECT_EQ(st.settings.keys[4], 43);
  // Tab is the key, not focus navigation.
  st.settings.keys[4] = 6;
  EXPECT_TRUE(launcher_key_pressed(&st, &view, SDLK_TAB, SDL_SCANCODE_TAB));
  // 43 is Tab and also this slot's default, which is why the slot was set to 6 first; otherwise a
  // capture that stored nothing would pass.
  EXPECT_EQ(st.settings.keys[4], 43);
  EXPECT_EQ(st.capture_index, -1);
  EXPECT_EQ(view.binding_text[4], "Z   \u00B7   Tab");

  // Escape cancels; Delete clears.
  launcher_start_capture(&st, &view, nullptr, 1);
  EXPECT_TRUE(launcher_key_pressed(&st, &view, SDLK_ESCAPE, SDL_SCANCODE_ESCAPE));
  // 27 is the slot's default, so Escape has ended the capture without touching the key.
  EXPECT_EQ(st.settings.keys[1], 27);
  EXPECT_EQ(st.capture_index, -1);
  launcher_start_capture(&st, &view, nullptr, 1);
  EXPECT_TRUE(launcher_key_pressed(&st, &view, SDLK_DELETE, SDL_SCANCODE_DELETE));
  // An unbound slot holds 0 and is shown with a dash in place of a key name.
  EXPECT_EQ(st.settings.keys[1], 0);
  EXPECT_EQ(view.binding_text[1], "B   \u00B7   \u2014");
  launcher_start_capture(&st, &view, nullptr, 1);
  // A modifier pressed alone is stored at once, and its side is kept: right Shift is 229, left
  // Shift would be 225.
  EXPECT_TRUE(launcher_key_pressed(&st, &view, SDLK_RSHIFT, SDL_SCANCODE_RSHIFT));
  EXPECT_EQ(st.settings.keys[1], 229);
  // An index outside the slots must not start a capture, or the next key would be stored out of
  // range.
  launcher_start_capture(&st, &view, nullptr, 20);  // no such slot
  EXPECT_EQ(st.capture_index, -1);
}

// Follows two identical pads from the listing through the port settings to the unplugging of one.
TEST(ControllerListing, VirtualJoysticksStandInForPads) {
  // Each pad has 6 axes, 15 buttons and no hats. Using the same values for both makes them
  // indistinguishable except by their order.
  const int a = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, 6, 15, 0);
  const int b = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, 6, 15, 0);
  ASSERT_GE(a, 0) << SDL_GetError();
  ASSERT_GE(b, 0) << SDL_GetError();

  // Supplies only the message and the dialog; listing controllers is left to LauncherHost's own
  // code, so the devices below come from SDL.
  class Host : public LauncherHost {
   public:
    void show_message(const std::string&) override {}
    bool choose_disc_image(const std::string&, const std::string&, const std::string&, const char*,
                           std::string*) override {
      return false;
    }
  } host;
  LauncherState st;
  launcher_state_init(&st, "/nowhere");
  std::snprintf(st.settings.language, sizeof st.settings.language, "en");
  LauncherView view;
  launcher_view_from_settings(st, &view);
  refresh_port_lists(&st, &view, &host, true);
  ASSERT_EQ(st.device_count, 2);
  const std::string id0 = st.devices[0].identifier, id1 = st.devices[1].identifier;
  // The identifiers agree up to the last two characters. The ending, :0 or :1, counts identical
  // pads and is what tells them apart.
  EXPECT_EQ(id0.substr(0, id0.size() - 2), id1.substr(0, id1.size() - 2));
  EXPECT_EQ(id0.substr(id0.size() - 2), ":0");
  EXPECT_EQ(id1.substr(id1.size() - 2), ":1");
  // The devices start at item 3 of the port list, after the fixed choices. Their names count from
  // 1 where the identifiers count from 0.
  const std::string n0 = view.port_items[3], n1 = view.port_items[4];
  EXPECT_NE(n0.find(" #1"), std::string::npos) << n0;
  EXPECT_NE(n1.find(" #2"), std::string::npos) << n1;

  // "auto" on every port; each pad on at most one.
  for (int k = 0; k < kLauncherPorts; ++k) {
    view.port_sel[k] = kPortItemAuto;
    // Setting port_sel changes only the view; this command carries the choice into the settings.
    launcher_command(&st, &view, &host, kIdPortList0 + k, true);
  }
  // Unlike a given pad, "auto" may be chosen on several ports at once.
  for (int k = 0; k < kLauncherPorts; ++k) EXPECT_STREQ(st.settings.ports[k], "auto");
  // Item 4 is the second pad, so the port must store id1. This is also the pad that is unplugged
  // below.
  view.port_sel[0] = 4;
  launcher_command(&st, &view, &host, kIdPortList0, true);
  EXPECT_STREQ(st.settings.ports[0], id1.c_str());

  // Unplugged: after a tick with the device event the port shows text 33.
  ASSERT_EQ(SDL_JoystickDetachVirtual(1), 0) << SDL_GetError();
  // SDL's queued events are drained first; their result tells the tick whether a device came or
  // went, so that it lists the controllers again.
  launcher_timer_tick(&st, &view, &host, launcher_drain_sdl_events());
  EXPECT_EQ(st.device_count, 1);
  EXPECT_EQ(view.port_items[view.port_sel[0]], "Disconnected controller (saved)");
  // The setting keeps the identifier of the missing pad; only the text shown for it changes.
  EXPECT_STREQ(st.settings.ports[0], id1.c_str());
  // Removes the remaining pad, so that no virtual joystick is left behind in SDL after this test.
  SDL_JoystickDetachVirtual(0);
}

}  // namespace
