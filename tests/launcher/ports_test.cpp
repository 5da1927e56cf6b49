/*
 * Drives the launcher's port lists through its command, timer and language calls, with a fake host
 * whose probe list plays the plugged-in devices. The fixture sets up state and view, then fills
 * the lists once. Each test changes a selection or the probes, makes the matching call, and reads
 * the outcome from the view as item indexes, and often from the settings as identifier strings.
 * The view is set before the command goes out, because a command carries only the list's id and
 * not the picked item.
 */
#include "launcher/launcher_ports.h"

#include <gtest/gtest.h>

#include <string>

#include "launcher/launcher_text.h"
#include "tests/launcher/fake_host.h"
#include "tests/shared/test_util.h"

namespace {

// GUID strings of the probes: first byte, then fifteen 0x22 bytes.
const std::string kPadGuid = "03" + std::string(30, '2');
const std::string kStickGuid = "05" + std::string(30, '2');

class PortLists : public ::testing::Test {
 protected:
  void SetUp() override {
    launcher_state_init(&st, dir.path());
    // The language is fixed before the lists are built, since the tests compare English item texts
    // and the default language follows the locale.
    std::snprintf(st.settings.language, sizeof st.settings.language, "en");
    launcher_view_from_settings(st, &view);
    // Two identical pads and a joystick-only device of another model.
    host.probes = {pad_probe(0x03, "Pad", true), pad_probe(0x05, nullptr, false), pad_probe(0x03, "Pad", true)};
    refresh_port_lists(&st, &view, &host, false);
  }
  // Acts as a user's pick does: the selection changes first, then the list reports a change. The
  // list ids are consecutive, so port index 2 is kIdPortList0 + 2.
  void choose(int port, int item) {
    view.port_sel[port] = item;
    launcher_command(&st, &view, &host, kIdPortList0 + port, true);
  }
  int item_of(const std::string& id) const {
    for (size_t i = 0; i < st.choices.size(); ++i) {
      if (st.choices[i] == id) return static_cast<int>(i);
    }
    return -1;
  }

  ScratchDir dir;
  LauncherState st;
  LauncherView view;
  FakeHost host;
};

TEST_F(PortLists, ItemsAndIdentifiers) {
  // Three fixed items come first, so devices start at index 3, in probe order. The number after
  // the colon counts devices with the same GUID from 0, so the second pad is ":1" although the
  // joystick stands between the two.
  const std::vector<std::string> ids = {"none", "keyboard", "auto", kPadGuid + ":0", kStickGuid + ":0",
                                        kPadGuid + ":1"};
  EXPECT_EQ(st.choices, ids);
  const std::vector<std::string> items = {"None (Disconnected)", "Keyboard", "Controller (Auto)", "Pad #1",
                                          "Controller #1 (DirectInput/Joystick)", "Pad #2"};
  EXPECT_EQ(view.port_items, items);
  // Defaults: the keyboard on port 1, nothing elsewhere.
  EXPECT_EQ(view.port_sel[0], kPortItemKeyboard);
  for (int k = 1; k < kLauncherPorts; ++k) EXPECT_EQ(view.port_sel[k], kPortItemNone);
}

TEST_F(PortLists, APadChosenTwiceLeavesItsFirstPort) {
  choose(1, 3);
  EXPECT_STREQ(st.settings.ports[1], (kPadGuid + ":0").c_str());
  // Item 3 is the pad that port index 1 already holds, so the older choice has to fall back to
  // none in both view and settings.
  choose(2, 3);
  EXPECT_EQ(view.port_sel[1], kPortItemNone);
  EXPECT_STREQ(st.settings.ports[1], "none");
  EXPECT_STREQ(st.settings.ports[2], (kPadGuid + ":0").c_str());
  // The second pad of the same model is another device.
  choose(3, 5);
  EXPECT_EQ(view.port_sel[2], 3);
  EXPECT_EQ(view.port_sel[3], 5);
}

TEST_F(PortLists, TheKeyboardMovesToTheChosenPort) {
  choose(2, kPortItemKeyboard);
  EXPECT_EQ(view.port_sel[0], kPortItemNone);
  EXPECT_STREQ(st.settings.ports[0], "none");
  EXPECT_EQ(st.settings.keyboard_port, 2);
  EXPECT_EQ(view.keyboard_port_sel, 2);
  EXPECT_TRUE(view.keyboard_checked);
  EXPECT_EQ(st.settings.keyboard_enabled, 1);

  // Nothing on the keyboard's port unchecks the keyboard; its port stays.
  choose(2, kPortItemNone);
  EXPECT_FALSE(view.keyboard_checked);
  EXPECT_EQ(st.settings.keyboard_enabled, 0);
  EXPECT_EQ(st.settings.keyboard_port, 2);
}

TEST_F(PortLists, KeyboardPortListMovesTheKeyboard) {
  choose(3, 4);  // the joystick on port 4
  view.keyboard_port_sel = 3;
  launcher_command(&st, &view, &host, kIdKeyboardPortList, true);
  EXPECT_EQ(view.port_sel[0], kPortItemNone);
  EXPECT_EQ(view.port_sel[3], kPortItemKeyboard);  // the joystick was dropped
  EXPECT_EQ(st.settings.keyboard_port, 3);
  EXPECT_STREQ(st.settings.ports[3], "keyboard");
  // Without a change notification the lists do nothing.
  view.keyboard_port_sel = 1;
  launcher_command(&st, &view, &host, kIdKeyboardPortList, false);
  EXPECT_EQ(view.port_sel[3], kPortItemKeyboard);
}

TEST_F(PortLists, AutoOnAllFourPorts) {
  // Unlike a device or the keyboard, the automatic item is not exclusive, so a later choice must
  // not clear an earlier one.
  for (int k = 0; k < kLauncherPorts; ++k) choose(k, kPortItemAuto);
  for (int k = 0; k < kLauncherPorts; ++k) {
    EXPECT_EQ(view.port_sel[k], kPortItemAuto) << k;
    EXPECT_STREQ(st.settings.ports[k], "auto");
  }
}

TEST_F(PortLists, AnUnpluggedPadStaysAsSaved) {
  choose(1, 5);  // Pad #2
  const std::string id = kPadGuid + ":1";
  host.probes.pop_back();
  launcher_timer_tick(&st, &view, &host, true);
  // Three fixed items and the two remaining devices fill 0 to 4, so the saved identifier lands at
  // 5 again.
  ASSERT_EQ(item_of(id), 5);
  EXPECT_EQ(view.port_sel[1], 5);
  EXPECT_EQ(view.port_items[5], "Disconnected controller (saved)");
  EXPECT_STREQ(st.settings.ports[1], id.c_str());
  // Without a device event the lists are left alone.
  host.probes.clear();
  launcher_timer_tick(&st, &view, &host, false);
  EXPECT_EQ(view.port_items.size(), 6u);
  // Plugged in again, it is a device item once more.
  host.probes = {pad_probe(0x03, "Pad", true), pad_probe(0x03, "Pad", true)};
  launcher_command(&st, &view, &host, kIdRefreshDevices, false);
  EXPECT_EQ(host.restarts, 1);
  EXPECT_EQ(view.port_items[4], "Pad #2");
  // Without the joystick the pads are items 3 and 4. The selection follows the identifier, so it
  // moves from 5 to 4.
  EXPECT_EQ(view.port_sel[1], 4);
}

TEST_F(PortLists, ListsFollowTheLanguage) {
  choose(1, 3);
  // These go into the view without commands, and the first four differ from the default settings,
  // so refilling the lists must keep the view's own selections.
  view.window_res_sel = 5;
  view.internal_res_sel = 2;
  view.aspect_sel = 1;
  view.window_mode_sel = 2;
  view.keyboard_port_sel = 0;
  std::snprintf(st.settings.language, sizeof st.settings.language, "pt-BR");
  launcher_apply_language(&st, &view, &host);
  EXPECT_EQ(view.window_res_sel, 5);
  EXPECT_EQ(view.internal_res_sel, 2);
  EXPECT_EQ(view.aspect_sel, 1);
  EXPECT_EQ(view.window_mode_sel, 2);
  EXPECT_EQ(view.keyboard_port_sel, 0);
  EXPECT_EQ(view.window_res_items[5], "2560x1440 (Quad HD 1440p)");
  EXPECT_EQ(view.aspect_items[1], "16:9 (Widescreen Real)");
  EXPECT_EQ(view.port_items[0], "Nenhum (desconectado)");
  EXPECT_EQ(view.port_items[3], "Pad #1");
  EXPECT_EQ(view.port_sel[1], 3);
  EXPECT_EQ(view.port_labels[1], "PORTA 2 (JOGADOR 2)");
  EXPECT_EQ(view.keyboard_port_items[0], "Jogador 1");
}

}  // namespace
