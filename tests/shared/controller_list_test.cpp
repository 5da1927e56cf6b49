/*
 * Checks how probed devices become a numbered controller list: identifiers, display names, the
 * upper limit on entries and the shortening of long names. One helper makes the probes, so devices
 * differ only in first GUID byte, name and game-controller flag.
 */
#include "shared/controller_list.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Keeps the name pointer as given, so the caller's string must outlive the probe.
ControllerProbe probe(u8 first, const char* name, bool gc) {
  ControllerProbe p{};
  std::memset(p.guid, 0x11, 16);
  p.guid[0] = first;
  p.name = name;
  p.game_controller = gc;
  return p;
}

TEST(ControllerList, DuplicatesAreNumberedPerGuidInDeviceOrder) {
  const ControllerProbe probes[] = {probe(0x03, "Pad", true), probe(0x05, nullptr, false),
                                    probe(0x03, "Pad", true)};
  ControllerDevice out[kControllerMaxDevices];
  ASSERT_EQ(controller_list_build(probes, 3, out, kControllerMaxDevices), 3);
  // Identifiers count equal GUIDs from 0 while display names count from 1, so the third probe gets
  // :1 and Pad #2.
  EXPECT_EQ(std::string(out[0].identifier), "03111111111111111111111111111111:0");
  EXPECT_EQ(std::string(out[2].identifier), "03111111111111111111111111111111:1");
  EXPECT_EQ(std::string(out[1].identifier), "05111111111111111111111111111111:0");
  EXPECT_EQ(std::string(out[0].display_name), "Pad #1");
  EXPECT_EQ(std::string(out[2].display_name), "Pad #2");
  EXPECT_EQ(std::string(out[1].display_name), "Controller #1 (DirectInput/Joystick)");
  EXPECT_EQ(out[2].device_index, 2);
}

TEST(ControllerList, ListsAtMostThirtyTwo) {
  ControllerProbe probes[40];
  for (auto& p : probes) p = probe(0x01, "Pad", true);
  ControllerDevice out[kControllerMaxDevices];
  // The capacity of 64 exceeds the real array, so the function's own limit is what keeps its
  // writes inside out.
  ASSERT_EQ(controller_list_build(probes, 40, out, 64), kControllerMaxDevices);
  EXPECT_EQ(std::string(out[31].identifier), "01111111111111111111111111111111:31");
  EXPECT_EQ(controller_list_build(probes, 40, out, 0), 0);
}

}  // namespace

namespace {

TEST(ControllerList, LongNamesAreCutBetweenCharacters) {
  // 254 ASCII bytes, then a two-byte character that would straddle the cut.
  std::string name(254, 'a');
  name += "\xC3\xA9 and more";
  ControllerProbe p = probe(0x02, name.c_str(), true);
  ControllerDevice out[1];
  ASSERT_EQ(controller_list_build(&p, 1, out, 1), 1);
  EXPECT_EQ(std::string(out[0].display_name), std::string(254, 'a'));
  // A three-byte character that fits whole is kept.
  name = std::string(252, 'b') + "\xE2\x82\xAC tail";
  // Assigning to name may move its characters, so the probe has to be rebuilt. Here 252 + 3 makes
  // 255 bytes, which fit; 254 + 2 above was one too many.
  p = probe(0x02, name.c_str(), true);
  ASSERT_EQ(controller_list_build(&p, 1, out, 1), 1);
  EXPECT_EQ(std::string(out[0].display_name), std::string(252, 'b') + "\xE2\x82\xAC");
}

}  // namespace
