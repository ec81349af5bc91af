// The Cartesian methods of MotorControl: poses from joint angles and from Euler
// angles, the nearest joint solution, and joint targets for one pose and for a
// straight line. The arithmetic is the core's; the glue asks the kinematics
// binding for solutions, builds the SE3 poses the host sees, and prints.
#pragma once

#include <pybind11/pybind11.h>

#include "python/servodeck/controller.hpp"

namespace velmora::servodeck {

namespace py = pybind11;

py::object calculate_T_based_on_degrees(Controller& c, const py::object& q_list);
py::object calculate_T_based_on_position(Controller& c, const py::object& xyz,
                                         const py::object& rotation_zyx);
py::object select_nearest_ik_solution(Controller& c, const py::object& solutions,
                                      const py::object& current_degrees);
py::object ik_normal_move(Controller& c, const py::object& xyz, const py::object& rotation_degrees,
                          const py::object& rotation_mode);
py::object ik_linear_move(Controller& c, const py::object& xyz, const py::object& rotation_degrees,
                          const py::object& rotation_mode, const py::object& step_size);
py::tuple ros2_linear_move_execute(Controller& c, const py::object& position,
                                   const py::object& rotation, const py::object& rotation_mode,
                                   const py::object& step_size);

// ik_normal_move and ik_linear_move, whose list defaults are single objects shared
// by every call and shown in __defaults__.
void def_cartesian_targets(py::module_& m, py::class_<Controller>& cls);

}  // namespace velmora::servodeck
