#pragma once

// A built simulator run as a child process with a scenario of the test's own, in a directory of
// its own: for the tests of its signal controls.

#include <string>
#include <string_view>
#include <utility>

#include "e2e/harness.hpp"

namespace quorvex::simtest {

// The directory comes first among the bases, so that it is made before the simulator and
// removed after it.
struct OwnDirectory {
  e2e::TempDir directory;
};

class SimulatorChild : private OwnDirectory, public e2e::SimulatorProcess {
 public:
  SimulatorChild(std::string program, std::string_view scenario)
      : OwnDirectory(),
        SimulatorProcess(std::move(program), directory.path(), e2e::Json::parse(scenario)) {}
};

}  // namespace quorvex::simtest
