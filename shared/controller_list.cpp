/*
 * Turns SDL's joystick list into device records. Enumeration refreshes SDL and copies what is
 * needed of each joystick into a local probe array; the builder then works from the probes alone
 * and asks SDL only to format GUIDs. Since equal GUIDs are numbered by their position in the
 * array, the order of the probes decides the identifiers.
 */
#include "shared/controller_list.h"

#include <SDL.h>

#include <cstdio>
#include <cstring>

namespace {

// snprintf that never leaves half a UTF-8 sequence at the end when it cuts.
void format_utf8(char* out, size_t size, const char* fmt, const char* a, int n, const char* b) {
  const int len = std::snprintf(out, size, fmt, a, n, b);
  if (len < 0 || size < 2 || static_cast<size_t>(len) < size) return;
  // The last byte kept is out[size - 2]; find where its character starts.
  size_t lead = size - 2;
  while (lead > 0 && (static_cast<unsigned char>(out[lead]) & 0xC0u) == 0x80u) --lead;
  const unsigned char c = static_cast<unsigned char>(out[lead]);
  const size_t need = c < 0x80u ? 1 : c >= 0xF0u ? 4 : c >= 0xE0u ? 3 : 2;
  // Example with size 8: the last byte kept is out[6]. A three-byte character starting at out[5]
  // ends at index 7, where the terminator sits; 5 + 3 > 7, so the string is cut at 5.
  if (lead + need > size - 1) out[lead] = 0;  // that character did not fit whole
}

}  // namespace


int controller_list_build(const ControllerProbe* probes, int count, ControllerDevice* out, int max) {
  if (!probes || !out || count <= 0 || max <= 0) return 0;
  if (max > kControllerMaxDevices) max = kControllerMaxDevices;
  const int n = count < max ? count : max;
  for (int i = 0; i < n; ++i) {
    int dup = 0;
    for (int j = 0; j < i; ++j) {
      // Looks at earlier probes only, so three equal GUIDs get 0, 1 and 2.
      if (std::memcmp(probes[j].guid, probes[i].guid, 16) == 0) ++dup;
    }
    SDL_JoystickGUID g;
    std::memcpy(g.data, probes[i].guid, 16);
    char guid[33];
    SDL_JoystickGetGUIDString(g, guid, sizeof guid);
    ControllerDevice& d = out[i];
    std::memset(&d, 0, sizeof d);
    std::snprintf(d.identifier, sizeof d.identifier, "%s:%d", guid, dup);
    const char* name = probes[i].name ? probes[i].name : "Controller";
    format_utf8(d.display_name, sizeof d.display_name, "%s #%d%s", name, dup + 1,
                probes[i].game_controller ? "" : " (DirectInput/Joystick)");
    d.device_index = i;
  }
  return n;
}

int controller_enumerate(ControllerDevice* out, int max) {
  if (!out || max <= 0) return 0;
  if (max > kControllerMaxDevices) max = kControllerMaxDevices;
  SDL_JoystickUpdate();
  int count = SDL_NumJoysticks();
  if (count <= 0) return 0;
  if (count > max) count = max;
  ControllerProbe probes[kControllerMaxDevices];
  for (int i = 0; i < count; ++i) {
    const SDL_JoystickGUID g = SDL_JoystickGetDeviceGUID(i);
    static_assert(sizeof g.data == 16);
    std::memcpy(probes[i].guid, g.data, 16);
    // The name stays SDL's memory. The builder formats it into the record before this function
    // returns, so no pointer to it is kept.
    probes[i].name = SDL_JoystickNameForIndex(i);
    probes[i].game_controller = SDL_IsGameController(i) == SDL_TRUE;
  }
  return controller_list_build(probes, count, out, max);
}
