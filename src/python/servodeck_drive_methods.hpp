// The drive-bus methods of MotorControl with more than a line of glue: argument
// conversion, the core call without the GIL, and the Python-visible result.
#pragma once

#include <pybind11/pybind11.h>

#include <optional>

#include "gil_release.hpp"
#include "readback.hpp"
#include "servodeck_controller.hpp"

namespace velmora::servodeck {

namespace py = pybind11;

// The core waits and talks to the bus with the GIL released.
using glue::without_gil;

py::object angles_or_none(const std::optional<core::JointAngles>& angles);
void set_free_mode(Controller& c, const py::object& enable);
py::object convert_motor_angles(const py::object& q_list);
bool write_messages(Controller& c, const py::object& address, const py::object& data,
                    const py::object& low_priority);
py::object read_messages(Controller& c);
py::object read_zero_parameters(Controller& c, const py::object& address, const py::object& output);
py::object sequential_home_all(Controller& c);
// A position command from the host's values, each checked for its field.
core::PositionCommand position_command(const py::object& direction, const py::object& speed,
                                       const py::object& acceleration,
                                       const py::object& pulse_count,
                                       const py::object& position_mode_flag,
                                       const py::object& sync_flag);
// Joint degrees as motor degrees, through the object's motor_ratios.
py::list motor_degrees_of(py::handle self, const core::JointAngles& joint_degrees);
void position_mode(Controller& c, const py::object& address, const py::object& direction,
                   const py::object& speed, const py::object& acceleration,
                   const py::object& pulse_count, const py::object& position_mode_flag,
                   const py::object& sync_flag);
void set_emergency_stop(Controller& c, const py::object& active);

// Module global holding the time limit, in seconds, of one joint in sequential homing.
inline constexpr const char* kHomingLimitGlobal = "_homing_time_limit";

}  // namespace velmora::servodeck
