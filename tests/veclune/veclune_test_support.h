// A fresh array state per test, freed at its end.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>

#include "veclune.h"

namespace pralix::test {

namespace vl = pralix::veclune;

class StateTest : public ::testing::Test {
protected:
    StateTest() : state(vl::newArrState(std::malloc, std::realloc, std::free)) {}
    ~StateTest() override { vl::delArrState(state, 0); }
    vl::ArrState* state;
};

}  // namespace pralix::test
