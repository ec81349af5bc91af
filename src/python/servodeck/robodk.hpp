// The RoboDK mirror: while the arm is moved by hand, its live joint angles are
// shown on a RoboDK robot item that the host attaches as `robodk_robot`.
#pragma once

#include <pybind11/pybind11.h>

#include "python/servodeck/controller.hpp"

namespace velmora::servodeck {

namespace py = pybind11;

// Starts the mirror (free mode on) for a true `enable`, stops it otherwise.
void robodk_simulation(Controller& c, const py::object& enable);
// The mirror loop in the caller's thread, until free mode is found off.
void run_robodk_mirror(Controller& c);
void robodk_move_j(Controller& c, const py::object& degrees);

}  // namespace velmora::servodeck
