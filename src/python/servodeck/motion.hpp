// The joint motion methods of MotorControl: move times, point-to-point moves,
// drive starts, step plans and streamed targets. The arithmetic is the core's;
// this glue reads and writes the object's attributes and waits without the GIL.
#pragma once

#include <pybind11/pybind11.h>

#include <span>

#include "core/motion/motion_drive_start.hpp"
#include "core/motion/motion_point_to_point.hpp"
#include "core/motion/step_plan.hpp"
#include "core/motion/step_plan_executor.hpp"
#include "python/servodeck/controller.hpp"
#include "python/servodeck/convert.hpp"

namespace velmora::servodeck {

namespace py = pybind11;

py::object execute_motors_for_all_steps(Controller& c, const py::object& time_list_group);
void delayed_motor_start(Controller& c, const py::object& motor_id, const py::object& speed,
                         const py::object& acc, const py::object& pulse_count,
                         const py::object& delay, const py::object& start_time);
void motor_start(Controller& c, const py::object& motor_id, const py::object& speed,
                 const py::object& acc, const py::object& pulse_count, const py::object& delay);
py::object dynamic_move(Controller& c, const py::object& goal_pos,
                        const py::object& current_joint_pulses, const py::object& motors_max_speed);
py::object dynamic_move_with_velocity(Controller& c, const py::object& trajectory_point);

// Shared by the motion glue files.
// Items 0 to 5 of a sequence (IndexError when it is shorter).
inline core::JointValues joint_reals(const py::object& sequence) {
    return glue::first_reals<core::kJointCount>(sequence);
}
// A new list of degree_list[i] x motor_ratios[i], computed by Python's own
// arithmetic so that integers stay integers.
py::list motor_degrees(py::handle degree_list, py::handle ratios);
// last_degrees, where a move starts from. A memory of the arm that holds None
// (or is None: the arm was not read back) is refused with an UnknownPositionError
// (both a TypeError and a ValueError); the error alone tells it.
py::object known_last_degrees(py::handle self);
// The same for a last_degrees the caller has already read.
const py::object& known_position(py::handle self, const py::object& last);
// The same for the point-to-point move, which also says last_none, with the memory,
// before it raises.
py::object start_of_point_to_point(py::handle self);
// The UnknownPositionError of a memory of the arm that holds None, in the object's language.
[[noreturn]] void raise_unknown_position(py::handle self);
// A drive start's motor_id as the joint it names; IndexError, as a list of
// the six joints would raise, for any other integer.
std::size_t joint_index(py::handle motor_id);
// Sends one drive start now, as motor_start does after its wait; a start that
// a stop raised since `ticket` cancelled says so and sends nothing.
void send_start(Controller& c, const py::object& motor_id, const py::object& speed,
                const py::object& acc, const py::object& pulse_count, core::StopTicket ticket);
// How a start that is due reaches its drive where the host has replaced a step
// of it: its position_mode (called with the drive's address, as motor_start
// calls it) or its motor_start (called without a further delay), on the
// start's thread, inside the call that planned the start. They take the GIL for
// the call; the controller must outlive them.
core::StartSend host_position_mode(Controller& c);
core::StartSend host_motor_start(Controller& c);
// emergency_motor_ignore for the joint, when a stop (not the host giving up)
// cancelled its start.
void say_start_cancelled(Controller& c, const py::object& motor_id, core::StopTicket ticket);
// Hooks the interpreter's exit, after every exit handler and just before the
// channels close: the drive starts still pending are waited for, and those that
// fall due after that (daemon threads' starts) are left behind, unsent and
// unreported.
void hook_exit();
// What each drive start of a point-to-point move planned under `ticket` will
// do, decided now from the object: the host's motor_start where it has
// replaced it, else our own start towards the drive's motor_address of this
// moment, sent through the host's position_mode where it has replaced that.
core::StartRunner drive_start_runner(Controller& c, core::StopTicket ticket);
// Plays a point-to-point plan on the controller's detached starts (or says why
// nothing moves); they run on after the call returns, and the interpreter's
// exit waits for them.
core::MoveOutcome play_drive_starts(Controller& c, const core::PointToPointPlan& plan,
                                    core::StopTicket ticket, const core::StartRunner& run);
// Plays a path as execute_motors_for_all_steps does (under the ticket of the call
// it runs in): false when it refused the path. `outcomes` tells what became of
// every row, also when the path ends in an exception (none where it was refused
// before its first start).
bool play_path(Controller& c, const py::object& time_list_group, core::PathOutcomes& outcomes);
// The same for steps planned in C++, checked as a host's path is (planned_path).
bool play_planned(Controller& c, std::span<const core::StepPlan> steps,
                  core::PathOutcomes& outcomes);
// What the object's linear steps are timed by, as the step timing reads it: motor_ratios (the
// object read into `ratios`) and motors_max_linear_speed.
core::LinearStepSettings linear_step_settings(py::handle self, py::object& ratios);
// Blocks until `deadline` with the GIL released, looking for signals (Ctrl-C)
// between short slices; false as soon as a stop cancels the work planned under `ticket`.
bool wait_interruptibly(Controller& c, core::Clock::time_point deadline, core::StopTicket ticket);

}  // namespace velmora::servodeck
