// Streamed joint targets and trajectory points: each call sends at once (after
// the point's own wait) to every joint whose target changed.
#include <array>
#include <cmath>
#include <string>

#include "core/arm/arm_constants.hpp"
#include "core/arm/kinematics_convention.hpp"
#include "core/motion/streamed_targets.hpp"
#include "core/motion/trajectory_point.hpp"
#include "python/servodeck/arm_config.hpp"
#include "python/servodeck/drive_methods.hpp"
#include "python/servodeck/motion.hpp"
#include "python/servodeck/overrides.hpp"

namespace velmora::servodeck {
namespace {

constexpr double kStreamedResult = 0.001;

core::JointLimit joint_limit(const py::object& self, std::size_t joint) {
    const py::object range = self.attr("degree_limit_list")[py::int_(joint)];
    return {to_real(range[py::int_(0)]), to_real(range[py::int_(1)])};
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

// The object's side of a streamed move: its limits, its last_pulse_count, and
// the drives' addresses and the host's position_mode (read once every target
// has passed its checks, before the first is sent).
template <class Interface>
class ObjectStream : public Interface {
public:
    ObjectStream(Controller& c, core::StopTicket ticket)
        : c_(c), self_(py::reinterpret_borrow<py::object>(c.self())), ticket_(ticket) {}

    core::JointLimit limit(std::size_t joint) override { return joint_limit(self_, joint); }

    bool already_streamed(std::size_t joint, std::int64_t pulse) override {
        const py::object difference =
            py::object(self_.attr("last_pulse_count")[py::int_(joint)]) - py::int_(pulse);
        PyObject* magnitude = PyNumber_Absolute(difference.ptr());
        if (magnitude == nullptr) throw py::error_already_set();
        return !(py::reinterpret_steal<py::object>(magnitude) > py::int_(0));
    }

    void before_sending() override {
        route_frames(c_);
        addresses_ = joint_addresses(self_);
        host_position_mode_ = override_of(self_, Own::position_mode);
    }

    void remember(std::size_t joint, std::int64_t pulse) override {
        self_.attr("last_pulse_count")[py::int_(joint)] = py::int_(pulse);
    }

protected:
    // Sent when the drive's adapter took the command (or the host's
    // position_mode returned). Streamed targets change speed at once.
    core::SendOutcome send_at(std::size_t joint, const py::object& speed, std::int64_t pulse) {
        const std::uint32_t address = addresses_[joint];
        const py::int_ target(pulse);
        // A point that a stop cancelled is refused as ours refuses it, whoever would send it.
        if (host_position_mode_ && !c_.link().gate().cancelled(ticket_)) {
            host_position_mode_(py::int_(address), py::int_(core::direction_of(joint)), speed,
                                py::int_(core::kNoRamp), target, py::int_(core::kPositionAbsolute),
                                py::int_(core::kSyncImmediate));
            return core::SendOutcome::Sent;
        }
        const core::PositionCommand command = position_command(
            py::int_(core::direction_of(joint)), speed, py::int_(core::kNoRamp), target,
            py::int_(core::kPositionAbsolute), py::int_(core::kSyncImmediate));
        return without_gil([&] { return c_.link().position_mode(address, command, ticket_); });
    }

    const py::object& self() const { return self_; }

private:
    Controller& c_;
    py::object self_;
    core::StopTicket ticket_;
    core::JointAddresses addresses_{};
    py::object host_position_mode_;
};

class GoalOfCall final : public ObjectStream<core::StreamedGoal> {
public:
    GoalOfCall(Controller& c, core::StopTicket ticket, const py::object& goal_pos,
               const py::object& current_joint_pulses, const py::object& motors_max_speed)
        : ObjectStream(c, ticket),
          goal_pos_(goal_pos),
          current_(current_joint_pulses),
          caps_(motors_max_speed) {}

    double target(std::size_t joint) override {
        return to_real(goal_pos_[py::str(std::to_string(joint + 1))]);
    }
    double current_pulses(std::size_t joint) override { return to_real(current_[py::int_(joint)]); }
    double cap(std::size_t joint) override {
        cap_objects_[joint] = caps_[py::int_(joint)];
        return to_real(cap_objects_[joint]);
    }
    core::SendOutcome send(std::size_t joint, double speed, std::int64_t pulse) override {
        // Only a cap can be a fraction here; it goes on as the caller gave it.
        const py::object rpm =
            speed == std::trunc(speed) ? whole_number(speed) : cap_objects_[joint];
        return send_at(joint, rpm, pulse);
    }

private:
    const py::object& goal_pos_;
    const py::object& current_;
    const py::object& caps_;
    std::array<py::object, core::kJointCount> cap_objects_;
};

// A trajectory_point message and the object it moves: its time base in
// _trajectory_start_time, its memory of the arm in last_degrees.
class PointOfCall final : public ObjectStream<core::TrajectoryPoint> {
public:
    PointOfCall(Controller& c, core::StopTicket ticket, const py::object& point)
        : ObjectStream(c, ticket), c_(c), point_(point) {}

    std::optional<double> start_time() override {
        const py::object base = py::getattr(self(), "_trajectory_start_time", py::none());
        if (base.is_none()) return std::nullopt;
        return to_real(base);
    }
    void set_start_time(double seconds) override {
        self().attr("_trajectory_start_time") = py::float_(seconds);
    }
    double seconds() override { return to_real(time_from_start().attr("sec")); }
    double nanoseconds() override { return to_real(time_from_start().attr("nanosec")); }
    bool wait_until(core::Clock::time_point deadline, core::StopTicket ticket) override {
        return wait_interruptibly(c_, deadline, ticket);
    }
    core::JointValues positions() override {
        const py::object positions = point_.attr("positions");
        if (py::len(positions) != core::kJointCount) {
            throw py::value_error("trajectory_point.positions must hold six joint angles, got " +
                                  std::to_string(py::len(positions)));
        }
        return joint_reals(positions);
    }
    core::JointValues ratios() override {
        const py::object ratios = self().attr("motor_ratios");
        velocities_ = point_.attr("velocities");
        if (!truthy(velocities_))
            velocities_ = py::list(py::make_tuple(0.0, 0.0, 0.0, 0.0, 0.0, 0.0));
        return joint_reals(ratios);
    }
    double velocity(std::size_t joint) override { return to_real(velocities_[py::int_(joint)]); }
    void before_sending() override {
        ObjectStream::before_sending();
        last_degrees_ = remembered_degrees(self());
    }
    core::SendOutcome send(std::size_t joint, double speed, std::int64_t pulse) override {
        return send_at(joint, whole_number(speed), pulse);
    }
    void remember_degrees(const std::array<bool, core::kJointCount>& held,
                          const core::JointValues& motor_degrees) override {
        // The memory of the arm takes in a joint's target once its drive has it.
        for (std::size_t i = 0; i < core::kJointCount; ++i) {
            if (held[i]) last_degrees_[i] = py::float_(motor_degrees[i]);
        }
        self().attr("last_degrees") = last_degrees_;
    }

private:
    py::object time_from_start() { return point_.attr("time_from_start"); }

    Controller& c_;
    const py::object& point_;
    py::object velocities_;
    py::list last_degrees_;  // as it was before the first send
};

}  // namespace

py::object dynamic_move(Controller& c, const py::object& goal_pos,
                        const py::object& current_joint_pulses,
                        const py::object& motors_max_speed) {
    const core::FrameGate::CallScope call(c.link().gate());
    const core::StopTicket ticket = call.ticket();
    const core::JointValues ratios = joint_reals(c.self().attr("motor_ratios"));
    if (c.refuse_without_channel()) return py::none();
    GoalOfCall goal(c, ticket, goal_pos, current_joint_pulses, motors_max_speed);
    if (core::stream_goal(goal, ratios, c.link().sink()) == core::StreamOutcome::NothingToMove) {
        return goal_pos;
    }
    return py::float_(kStreamedResult);
}

py::object dynamic_move_with_velocity(Controller& c, const py::object& trajectory_point) {
    if (c.refuse_without_channel()) return py::none();
    if (trajectory_point.is_none()) throw py::value_error("trajectory_point is required");
    const core::FrameGate::CallScope call(c.link().gate());
    PointOfCall point(c, call.ticket(), trajectory_point);
    const std::optional<double> waited = core::play_trajectory_point(c.link(), point);
    return waited ? py::object(py::float_(*waited)) : py::object(py::int_(0));
}

}  // namespace velmora::servodeck
