// What the other areas of MotorControl use of its drive and bus methods.
#pragma once

#include <pybind11/pybind11.h>

#include <optional>

#include "core/drive/readback.hpp"
#include "python/common/gil_release.hpp"
#include "python/servodeck/controller.hpp"

namespace velmora::servodeck {

namespace py = pybind11;

// The core waits and talks to the bus with the GIL released.
using glue::without_gil;

// A position command from the host's values, each checked for its field.
core::PositionCommand position_command(const py::object& direction, const py::object& speed,
                                       const py::object& acceleration,
                                       const py::object& pulse_count,
                                       const py::object& position_mode_flag,
                                       const py::object& sync_flag);

// What the object's own methods call: self.enable_motors(enable) and
// self.read_motor_angles() (a list of six joint degrees, or None), the host's
// where it has replaced them.
void enable_motors_of(Controller& c, bool enable);
py::object read_motor_angles_of(Controller& c);
// Angles that say where the arm is: neither None nor a list with an entry
// missing (None). The one rule for a reading (a host's read_motor_angles may give
// either) and for the memory of the arm that a move starts from.
bool every_angle_known(const py::object& degrees);
// Where the arm was left to itself (free mode, a stop, the mirror): the memory of
// the arm takes in a fresh reading of it; false when there was none, and
// last_degrees keeps what it held (the read-back has said what went missing).
bool remember_reading(Controller& c);
// The memory of the arm no longer trusted: last_degrees holds six None.
void forget_position(Controller& c);
// The two together, as the end of free mode and of a stop have them: a reading,
// or a forgotten memory (and that said). True when the arm was read back.
bool read_back_or_forget(Controller& c);

// Module global holding the time limit, in seconds, of one joint in sequential homing.
inline constexpr const char* kHomingLimitGlobal = "_homing_time_limit";

}  // namespace velmora::servodeck
