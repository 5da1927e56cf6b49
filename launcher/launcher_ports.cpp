/*
 * Keeps the port lists, the keyboard port list and the settings consistent with one another.
 * st->choices holds identifiers and view->port_items the labels at the same indexes, so a
 * selection number in the view means an identifier only through the current choices. The handlers
 * therefore first read the controls into the settings, then resolve conflicts, changing the view
 * and the settings together.
 */
#include "launcher/launcher_ports.h"

#include <cstdio>
#include <cstring>

#include "launcher/launcher_settings.h"
#include "launcher/launcher_text.h"

namespace {

void set_port(LauncherConfig* c, int port, const char* id) {
  std::snprintf(c->ports[port], sizeof c->ports[port], "%s", id);
}

bool is(const char* port_id, const char* id) { return std::strcmp(port_id, id) == 0; }

}  // namespace

// The controls must be read while st->choices still matches the selections on screen; after the
// rebuild the same index may stand for another controller.
void refresh_port_lists(LauncherState* st, LauncherView* view, LauncherHost* host, bool controls_copied) {
  if (!controls_copied) read_controls_into_config(st, *view);
  st->device_count = host ? host->list_controllers(st->devices, kControllerMaxDevices) : 0;
  if (st->device_count < 0) st->device_count = 0;
  if (st->device_count > kControllerMaxDevices) st->device_count = kControllerMaxDevices;

  st->choices = {kPortNone, kPortKeyboard, kPortAuto};
  for (int i = 0; i < st->device_count; ++i) st->choices.emplace_back(st->devices[i].identifier);
  // Saved identifiers without a connected controller are appended so that they stay selectable.
  // Two ports with the same absent identifier add one item, because the second finds it already
  // known.
  for (int k = 0; k < kLauncherPorts; ++k) {
    const char* id = st->settings.ports[k];
    if (is(id, kPortNone) || is(id, kPortKeyboard)) continue;
    bool known = false;
    for (const std::string& c : st->choices) known = known || c == id;
    if (!known) st->choices.emplace_back(id);
  }

  const char* lang = st->settings.language;
  // Labels follow the order of st->choices. With one connected controller and one absent saved
  // one, choices has 5 entries: indexes 0 to 2 are fixed, 3 is the connected controller, and the
  // loop at the end labels 4 as absent.
  view->port_items.clear();
  view->port_items.emplace_back(ui_string(lang, kUiPortNone));
  view->port_items.emplace_back(ui_string(lang, kUiPortKeyboard));
  view->port_items.emplace_back(ui_string(lang, kUiPortAuto));
  for (int i = 0; i < st->device_count; ++i) view->port_items.emplace_back(st->devices[i].display_name);
  while (view->port_items.size() < st->choices.size()) view->port_items.emplace_back(ui_string(lang, kUiPortAbsent));

  for (int k = 0; k < kLauncherPorts; ++k) {
    view->port_sel[k] = kPortItemNone;
    for (size_t i = 0; i < st->choices.size(); ++i) {
      if (st->choices[i] == st->settings.ports[k]) {
        view->port_sel[k] = static_cast<int>(i);
        break;
      }
    }
  }
}

void launcher_port_selected(LauncherState* st, LauncherView* view, int port) {
  if (port < 0 || port >= kLauncherPorts) return;
  read_controls_into_config(st, *view);
  LauncherConfig& c = st->settings;
  const int s = view->port_sel[port];
  const bool no_more = s < 0 || s == kPortItemNone || s == kPortItemAuto ||
                       static_cast<size_t>(s) >= st->choices.size();
  // Done before the early return, so that choosing none or auto on the keyboard's port also
  // switches the keyboard off.
  if (port == c.keyboard_port && s != kPortItemKeyboard) {
    c.keyboard_enabled = 0;
    view->keyboard_checked = false;
  }
  if (no_more) return;

  // The keyboard and each controller serve at most one port.
  for (int j = 0; j < kLauncherPorts; ++j) {
    // c.ports[port] already holds the new identifier, copied by read_controls_into_config. None
    // and auto returned above because several ports may share them.
    if (j != port && is(c.ports[j], c.ports[port])) {
      view->port_sel[j] = kPortItemNone;
      set_port(&c, j, kPortNone);
    }
  }
  if (s == kPortItemKeyboard) {
    c.keyboard_port = port;
    c.keyboard_enabled = 1;
    view->keyboard_port_sel = port;
    view->keyboard_checked = true;
  }
}

void launcher_keyboard_port_selected(LauncherState* st, LauncherView* view) {
  read_controls_into_config(st, *view);
  LauncherConfig& c = st->settings;
  // Clearing comes before assigning, since the new port may be the one that already holds the
  // keyboard.
  for (int j = 0; j < kLauncherPorts; ++j) {
    if (is(c.ports[j], kPortKeyboard)) {
      view->port_sel[j] = kPortItemNone;
      set_port(&c, j, kPortNone);
    }
  }
  view->port_sel[c.keyboard_port] = kPortItemKeyboard;
  set_port(&c, c.keyboard_port, kPortKeyboard);
}
