// MotorControl(usb_id=1, use_robodk=False): configuration, channel, solver.
#pragma once

#include <pybind11/pybind11.h>

#include "python/servodeck/controller.hpp"

namespace velmora::servodeck {

namespace py = pybind11;

// Runs as the class's __init__; the C++ state is handed over only when every
// step succeeded, and a channel opened by a failing construction is released.
void construct_motor_control(py::detail::value_and_holder& v_h, py::object usb_id,
                             py::object use_robodk);

}  // namespace velmora::servodeck
