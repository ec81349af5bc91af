#include "core/motion/trajectory_point.hpp"

#include "core/arm/kinematics_convention.hpp"
#include "core/arm/motion_units.hpp"
#include "core/motion/motion_drive_start.hpp"
#include "core/motion/motion_wait.hpp"

namespace velmora::core {

std::optional<double> play_trajectory_point(FrameGate& gate, TrajectoryPoint& point) {
    // Planned from here on: a stop raised during the point's wait cancels it for good.
    const FrameGate::CallScope call(gate);
    std::optional<double> start = point.start_time();
    if (!start) {
        start = seconds_of(Clock::now());
        point.set_start_time(*start);
    }
    const double due = point_due_seconds(point.seconds(), point.nanoseconds());
    const double ahead = due - (seconds_of(Clock::now()) - *start);
    std::optional<double> waited;
    if (ahead > 0) {
        waited = ahead;
        point.wait_until(time_point_of(*start + due), call.ticket());
    }
    const JointValues joint_degrees = kinematics::solver_radians_to_joint_angles(point.positions());
    const JointValues ratios = point.ratios();
    const auto held = stream_point(point, joint_degrees, ratios);
    point.remember_degrees(held, joint_to_motor_degrees(joint_degrees, ratios));
    return waited;
}

JointLimit NativeTrajectoryPoint::limit(std::size_t joint) {
    const JointRange& range = kDegreeLimits[joint];
    return {static_cast<double>(range.minimum), static_cast<double>(range.maximum)};
}

bool NativeTrajectoryPoint::send(std::size_t joint, double speed, std::int64_t pulse) {
    // The point's own call: its ticket is the one the stop goes by.
    const FrameGate::CallScope call(t_.link.gate());
    const PositionCommand command{direction_of(joint),
                                  static_cast<std::uint16_t>(speed),
                                  kNoRamp,
                                  static_cast<std::uint32_t>(pulse),
                                  kPositionAbsolute,
                                  kSyncImmediate};
    return t_.link.position_mode(t_.addresses[joint], command, call.ticket());
}

void NativeTrajectoryPoint::wait_until(Clock::time_point deadline, StopTicket ticket) {
    core::wait_until(t_.link.pause(), t_.link.gate(), deadline, ticket);
}

void NativeTrajectoryPoint::remember_degrees(const std::array<bool, kJointCount>& held,
                                             const JointValues& motor_degrees) {
    for (std::size_t j = 0; j < kJointCount; ++j) {
        if (held[j]) t_.last_degrees[j] = motor_degrees[j];
    }
}

}  // namespace velmora::core
