// The budget at or below which a slice stops. The dispatch loop, the chunk
// runner and the translated code test against it; the translator prints the
// generated code's tests from this constant.
#pragma once

#include "shared/types.h"

constexpr s64 kBudgetStop = -256;
