// Methods of MotorControl that its own methods call on the object: a host's
// subclass or instance attribute in their place is called instead. Our own,
// unreplaced method is told by identity, and its native code is run directly.
#pragma once

#include <pybind11/pybind11.h>

#include <optional>

namespace velmora::servodeck {

namespace py = pybind11;

enum class Own {
    WriteMessages,
    ReadMessages,
    position_mode,
    motor_start,
    delayed_motor_start,
    execute_motors_for_all_steps,
    reCalculateTime,
    enable_motors,
    emergency_stop,
    read_motor_angles,
    trigger_home,
    check_home_status,
    select_nearest_ik_solution,
    calculate_T_based_on_degrees,
    ik_linear_move,
    calcualte_motors_time_for_one_step_linear,
    translate,  // _t; the last
};

// Notes the class's own function of every name above; once, after they are defined.
void remember_own_methods(py::handle cls);

// What `self.<name>` gives when it is not our own method bound to `self`, else
// an empty object. Raises what the lookup raises.
py::object override_of(py::handle self, Own method);

// `self.<name>(*args, **kwargs)`, looked up now; for threads of our own, which
// take the GIL for the call.
py::object call_on(py::handle self, Own method, const py::tuple& args,
                   const py::dict& kwargs = py::dict());

}  // namespace velmora::servodeck
