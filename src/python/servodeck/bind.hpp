// MotorControl's method table, one binding file per area: each defines its
// area's methods on the class with their names, arguments, defaults and docs.
#pragma once

#include <pybind11/pybind11.h>

#include "python/servodeck/controller.hpp"

namespace velmora::servodeck {

namespace py = pybind11;

using ControllerClass = py::class_<Controller>;

// The class itself, its construction and its state (bind_controller.cpp); it binds the rest.
void bind_motor_control(py::module_& m);
// Frames and single commands to a drive or the gripper.
void bind_bus(ControllerClass& cls);
// Enable, stop, read-back, free mode, homing, zero parameters.
void bind_drive(ControllerClass& cls);
// Move times, point-to-point moves, drive starts, step paths, streamed targets.
void bind_motion(ControllerClass& cls);
// Poses, joint solutions, Cartesian targets and the straight-line move.
void bind_cartesian(ControllerClass& cls);
// The mirror of the arm into the simulator.
void bind_robodk(ControllerClass& cls);

}  // namespace velmora::servodeck
