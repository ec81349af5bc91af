// Streamed joint targets and trajectory points: each call sends at once (after
// the point's own wait) to every joint whose target changed.
#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <variant>

#include "core/arm/arm_constants.hpp"
#include "core/arm/motion_units.hpp"
#include "python/servodeck/arm_config.hpp"
#include "python/servodeck/drive_methods.hpp"
#include "python/servodeck/motion.hpp"
#include "python/servodeck/overrides.hpp"
#include "core/motion/streamed_targets.hpp"

namespace velmora::servodeck {
namespace {

using motion::joint_reals;
using motion::to_real;

constexpr std::uint8_t kNoRamp = 0;  // streamed targets change speed at once
constexpr std::uint8_t kAbsolutePosition = 1;
constexpr std::uint8_t kNotSynchronised = 0;
constexpr double kStreamedResult = 0.001;
constexpr double kNanosecond = 1e-9;

core::JointLimit joint_limit(const py::object& self, std::size_t joint) {
    const py::object range = self.attr("degree_limit_list")[py::int_(joint)];
    return {to_real(range[py::int_(0)]), to_real(range[py::int_(1)])};
}

std::int64_t pulse_target_or_raise(const py::object& self, std::size_t joint, double angle,
                                   double ratio) {
    const auto target =
        core::streamed_pulse_target(joint, angle, joint_limit(self, joint), ratio);
    if (const auto* error = std::get_if<std::string>(&target)) throw py::value_error(*error);
    return std::get<std::int64_t>(target);
}

// A streamed target equal to the last one sent to that joint is not sent again.
bool already_streamed(const py::object& last_pulses, std::size_t joint, const py::int_& pulse) {
    const py::object difference = py::object(last_pulses[py::int_(joint)]) - pulse;
    PyObject* magnitude = PyNumber_Absolute(difference.ptr());
    if (magnitude == nullptr) throw py::error_already_set();
    return !(py::reinterpret_steal<py::object>(magnitude) > py::int_(0));
}

// A copy of last_degrees to update joint by joint (six unknowns when it holds
// no six values).
py::list remembered_degrees(const py::object& self) {
    const py::object last = self.attr("last_degrees");
    if (py::isinstance<py::sequence>(last) && py::len(last) == core::kJointCount) {
        return py::list(last);
    }
    py::list unknown;
    for (std::size_t i = 0; i < core::kJointCount; ++i) unknown.append(py::none());
    return unknown;
}

// Where one call's streamed targets go, read from the object before the first
// is sent: the drives' addresses, and the host's position_mode if it has
// replaced ours.
struct StreamRoute {
    core::JointAddresses addresses;
    py::object host_position_mode;
};

StreamRoute stream_route(Controller& c) {
    route_frames(c);
    return {joint_addresses(c.self()), override_of(c.self(), Own::position_mode)};
}

// True when the drive's adapter took the command (or the host's position_mode
// returned); only then is it remembered.
bool send_streamed(Controller& c, const StreamRoute& route, std::size_t joint,
                   const py::object& speed, const py::int_& pulse, core::StopTicket ticket) {
    const std::uint32_t address = route.addresses[joint];
    // A point that a stop cancelled is refused as ours refuses it, whoever would send it.
    if (route.host_position_mode && !c.link().gate().cancelled(ticket)) {
        route.host_position_mode(py::int_(address), py::int_(core::direction_of(joint)), speed,
                                 py::int_(kNoRamp), pulse, py::int_(kAbsolutePosition),
                                 py::int_(kNotSynchronised));
        c.self().attr("last_pulse_count")[py::int_(joint)] = pulse;
        return true;
    }
    const core::PositionCommand command = position_command(
        py::int_(core::direction_of(joint)), speed, py::int_(kNoRamp), pulse,
        py::int_(kAbsolutePosition), py::int_(kNotSynchronised));
    const bool accepted =
        without_gil([&] { return c.link().position_mode(address, command, ticket); });
    if (accepted) c.self().attr("last_pulse_count")[py::int_(joint)] = pulse;
    return accepted;
}

}  // namespace

py::object dynamic_move(Controller& c, const py::object& goal_pos,
                        const py::object& current_joint_pulses,
                        const py::object& motors_max_speed) {
    const core::StopTicket ticket = c.link().gate().ticket();
    const py::object self = py::reinterpret_borrow<py::object>(c.self());
    const core::JointValues ratios = joint_reals(self.attr("motor_ratios"));
    if (c.refuse_without_channel()) return py::none();
    std::array<std::int64_t, core::kJointCount> pulses{};
    core::JointValues changes{};
    double max_change = 0;
    for (std::size_t i = 0; i < core::kJointCount; ++i) {
        const double angle = to_real(goal_pos[py::str(std::to_string(i + 1))]);
        pulses[i] = pulse_target_or_raise(self, i, angle, ratios[i]);
        const double current = to_real(current_joint_pulses[py::int_(i)]);
        // Without a real position there is no share of the largest move to give.
        if (!std::isfinite(current)) {
            throw py::value_error("current_joint_pulses[" + std::to_string(i) +
                                  "] is not a finite number");
        }
        changes[i] = std::abs(static_cast<double>(pulses[i]) - current);
        max_change = i == 0 ? changes[i] : std::max(max_change, changes[i]);
    }
    if (!(max_change > 0)) return goal_pos;
    // Every speed is worked out before the first joint is sent: a cap that gives
    // no speed stops the call with nothing sent.
    std::array<py::object, core::kJointCount> speeds;
    for (std::size_t i = 0; i < core::kJointCount; ++i) {
        if (already_streamed(self.attr("last_pulse_count"), i, py::int_(pulses[i]))) continue;
        const py::object cap = motors_max_speed[py::int_(i)];
        const double speed = core::share_speed(changes[i], max_change, to_real(cap));
        // Only a cap can be a fraction here; it goes on as the caller gave it.
        speeds[i] = speed == std::trunc(speed) ? whole_number(speed) : cap;
    }
    const StreamRoute route = stream_route(c);
    for (std::size_t i = 0; i < core::kJointCount; ++i) {
        if (speeds[i]) send_streamed(c, route, i, speeds[i], py::int_(pulses[i]), ticket);
    }
    return py::float_(kStreamedResult);
}

py::object dynamic_move_with_velocity(Controller& c, const py::object& trajectory_point) {
    if (c.refuse_without_channel()) return py::none();
    if (trajectory_point.is_none()) throw py::value_error("trajectory_point is required");
    // Planned from here on: a stop raised during the point's wait cancels it for good.
    const core::StopTicket ticket = c.link().gate().ticket();
    const py::object self = py::reinterpret_borrow<py::object>(c.self());
    py::object base = py::getattr(self, "_trajectory_start_time", py::none());
    if (base.is_none()) {
        base = py::float_(motion::seconds_of(core::Clock::now()));
        self.attr("_trajectory_start_time") = base;
    }
    const py::object time_from_start = trajectory_point.attr("time_from_start");
    const double due = to_real(time_from_start.attr("sec")) +
                       to_real(time_from_start.attr("nanosec")) * kNanosecond;
    const double start = to_real(base);
    const double ahead = due - (motion::seconds_of(core::Clock::now()) - start);
    py::object sleep_time = py::int_(0);
    if (ahead > 0) {
        sleep_time = py::float_(ahead);
        // A cancelled point goes on to be refused frame by frame, as the stop's filter says.
        motion::wait_interruptibly(c, motion::time_point_of(start + due), ticket);
    }

    const py::object positions = trajectory_point.attr("positions");
    if (py::len(positions) != core::kJointCount) {
        throw py::value_error("trajectory_point.positions must hold six joint angles, got " +
                              std::to_string(py::len(positions)));
    }
    const core::JointValues joint_degrees = core::trajectory_joint_degrees(joint_reals(positions));
    const py::object ratio_objects = self.attr("motor_ratios");
    py::object velocities = trajectory_point.attr("velocities");
    if (!truthy(velocities)) velocities = py::list(py::make_tuple(0.0, 0.0, 0.0, 0.0, 0.0, 0.0));
    const core::JointValues ratios = joint_reals(ratio_objects);
    // Every joint's target and speed is checked before anything is sent or remembered.
    std::array<std::int64_t, core::kJointCount> pulses{};
    std::array<std::int64_t, core::kJointCount> speeds{};
    for (std::size_t i = 0; i < core::kJointCount; ++i) {
        pulses[i] = pulse_target_or_raise(self, i, joint_degrees[i], ratios[i]);
        speeds[i] = core::velocity_speed(to_real(velocities[py::int_(i)]), ratios[i]);
    }
    const StreamRoute route = stream_route(c);
    // The memory of the arm takes in a joint's target once its drive has it.
    py::list last_degrees = remembered_degrees(self);
    for (std::size_t i = 0; i < core::kJointCount; ++i) {
        const py::int_ pulse(pulses[i]);
        const bool there = already_streamed(self.attr("last_pulse_count"), i, pulse);
        if (there || send_streamed(c, route, i, py::int_(speeds[i]), pulse, ticket)) {
            last_degrees[i] = py::float_(joint_degrees[i]) * py::object(ratio_objects[py::int_(i)]);
        }
    }
    self.attr("last_degrees") = last_degrees;
    return sleep_time;
}

}  // namespace velmora::servodeck
