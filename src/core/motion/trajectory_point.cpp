/*
 * Plays one point of a streamed trajectory and answers that call for trajectories built in C++.
 * play_trajectory_point fixes the time base on the first point, waits until the point is due,
 * streams its targets and then records motor degrees for the joints that hold them.
 * NativeTrajectoryPoint serves those calls from a NativeTrajectory that the points of one
 * trajectory share.
 */
#include "core/motion/trajectory_point.hpp"

#include <stdexcept>

#include "core/arm/kinematics_convention.hpp"
#include "core/arm/motion_units.hpp"
#include "core/motion/motion_drive_start.hpp"
#include "core/motion/motion_wait.hpp"

namespace velmora::core {

std::optional<double> play_trajectory_point(DriveLink& link, TrajectoryPoint& point) {
    // Planned from here on: a stop raised during the point's wait cancels it for good.
    const FrameGate::CallScope call(link.gate());
    const std::optional<double> base = point.start_time();
    const double due = point_due_seconds(point.seconds(), point.nanoseconds());
    const auto entered = Clock::now();
    const double start = base ? *base : seconds_of(entered);
    // For example, a base of 10.0 s, an entry at 11.2 s and a due time of 2.5 s leave 1.3 s ahead,
    // so the wait ends at 12.5 s. On a first point the base is the entry itself, so ahead equals
    // due.
    const double ahead = due - (seconds_of(entered) - start);
    // A point too far ahead would keep its caller waiting without end.
    if (const auto fault = delay_fault(Seconds{ahead})) throw std::invalid_argument(*fault);
    // The base is set only after the delay check, so a point refused for being too far ahead
    // leaves it unset.
    if (!base) point.set_start_time(start);
    std::optional<double> waited;
    if (ahead > 0) {
        waited = ahead;
        if (!point.wait_until(time_point_of(start + due), call.ticket())) {
            // A stop ended the wait, so the result is the time actually spent since entry rather
            // than the planned lead.
            waited = std::chrono::duration_cast<Seconds>(Clock::now() - entered).count();
        }
    }
    const JointValues joint_degrees = kinematics::solver_radians_to_joint_angles(point.positions());
    const JointValues ratios = point.ratios();
    const auto held = stream_point(point, joint_degrees, ratios, link.sink());
    point.remember_degrees(held, joint_to_motor_degrees(joint_degrees, ratios));
    return waited;
}

JointLimit NativeTrajectoryPoint::limit(std::size_t joint) {
    const JointRange& range = kDegreeLimits[joint];
    return {static_cast<double>(range.minimum), static_cast<double>(range.maximum)};
}

SendOutcome NativeTrajectoryPoint::send(std::size_t joint, double speed, std::int64_t pulse) {
    // The point's own call: its ticket is the one the stop goes by.
    const FrameGate::CallScope call(t_.link.gate());
    // The speed fits in 16 bits because velocity_speed keeps it at 200 or below. The pulse keeps
    // its low 32 bits.
    const PositionCommand command{direction_of(joint),
                                  static_cast<std::uint16_t>(speed),
                                  kNoRamp,
                                  static_cast<std::uint32_t>(pulse),
                                  kPositionAbsolute,
                                  kSyncImmediate};
    return t_.link.position_mode(t_.addresses[joint], command, call.ticket());
}

bool NativeTrajectoryPoint::wait_until(Clock::time_point deadline, StopTicket ticket) {
    return core::wait_until(t_.link.pause(), t_.link.gate(), deadline, ticket);
}

void NativeTrajectoryPoint::remember_degrees(const std::array<bool, kJointCount>& held,
                                             const JointValues& motor_degrees) {
    // Joints that are not held keep the motor degrees they had before.
    for (std::size_t j = 0; j < kJointCount; ++j) {
        if (held[j]) t_.last_degrees[j] = motor_degrees[j];
    }
}

}  // namespace velmora::core
