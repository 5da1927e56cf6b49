// The version both programs print for "--version" (the project version of
// the build).
#pragma once

const char* korvane_version();
