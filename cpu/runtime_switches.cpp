/*
 * Defines the switch record; the reset rebuilds it in place, since atomics cannot be copied.
 */
#include "cpu/runtime_switches.h"

#include <new>

RuntimeSwitches runtime_switches;

void runtime_switches_test_reset() {
  runtime_switches.~RuntimeSwitches();
  new (&runtime_switches) RuntimeSwitches();
}
