/*
 * Exposes the KORVANE_VERSION macro as a function that callers can link against.
 */
#include "shared/version.h"

const char* korvane_version() { return KORVANE_VERSION; }
