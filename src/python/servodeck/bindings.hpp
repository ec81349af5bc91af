#pragma once

#include <pybind11/pybind11.h>

namespace velmora::servodeck {

// Creates the class MotorControl in the controller module.
void bind_motor_control(pybind11::module_& m);

}  // namespace velmora::servodeck
