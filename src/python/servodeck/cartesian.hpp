// The straight-line move for a ROS2 caller (cartesian_ros2.cpp), bound with the
// other Cartesian methods, and the line that it and ik_linear_move plan.
#pragma once

#include <pybind11/pybind11.h>

#include <memory>
#include <optional>

#include "core/cartesian/straight_line_planner.hpp"
#include "python/servodeck/controller.hpp"
#include "python/servodeck/solver_link.hpp"

namespace velmora::servodeck {

namespace py = pybind11;

// A straight line as ik_linear_move reads it from the object and its arguments, with the
// object's solver and last_degrees as read; nothing while a stop refuses it (saying so).
struct LineOfObject {
    core::LineRequest line;
    py::object last_degrees;
    std::unique_ptr<ObjectSolver> solver;
};
std::optional<LineOfObject> line_of_object(Controller& c, const py::object& xyz,
                                           const py::object& rotation_degrees,
                                           const py::object& rotation_mode,
                                           const py::object& step_size);

py::tuple ros2_linear_move_execute(Controller& c, const py::object& position,
                                   const py::object& rotation, const py::object& rotation_mode,
                                   const py::object& step_size);

}  // namespace velmora::servodeck
