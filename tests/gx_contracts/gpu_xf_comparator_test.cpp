// The comparator of the GPU transform validation: a pure function of the
// component's class, the CPU expectation and the GPU value.
#include <gtest/gtest.h>

#include "diagnostics/gx_contracts.h"

namespace {

}  // namespace
