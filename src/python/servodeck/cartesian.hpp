// The straight-line move for a ROS2 caller (cartesian_ros2.cpp), bound with the
// other Cartesian methods.
#pragma once

#include <pybind11/pybind11.h>

#include "python/servodeck/controller.hpp"

namespace velmora::servodeck {

namespace py = pybind11;

py::tuple ros2_linear_move_execute(Controller& c, const py::object& position,
                                   const py::object& rotation, const py::object& rotation_mode,
                                   const py::object& step_size);

}  // namespace velmora::servodeck
