/*
 * Turns joint-degree targets into absolute pulse targets and drive speeds, then sends them joint
 * by joint through a host object. stream_goal gives each joint a speed from its share of the
 * largest pulse change, while stream_point takes each speed from the joint's velocity, clamped to
 * a band. Both check every joint and work out every speed before before_sending, so a throw leaves
 * every drive unsent. send_streamed then records a target through remember only when its drive has
 * it.
 */
#include "core/motion/streamed_targets.hpp"

#include <cmath>
#include <numbers>
#include <optional>
#include <stdexcept>
#include <utility>

#include "core/arm/motion_units.hpp"
#include "core/messages/system_texts.hpp"

namespace velmora::core {
namespace {

// Floor of a share speed: a joint that barely moves still gets this much.
constexpr double kShareMinSpeed = 5;  // rpm
constexpr double kShareSpeedScale = 1;
constexpr double kTrajectoryMaxSpeed = 200;                  // rpm
constexpr double kTrajectoryMinSpeed = 20;                   // rpm
constexpr double kNanosecond = 1e-9;

// The limits as the host holds them: whole ones as integers.
std::string range_error(std::size_t joint, double angle, const JointLimit& limit) {
    return "关节" + std::to_string(joint + 1) + "超出运动范围: 当前角度 " + fixed_text(angle, 2) +
           "度, 安全范围 [" + number_text(limit.minimum) + ", " + number_text(limit.maximum) +
           "]度";
}

}  // namespace

std::int64_t streamed_pulse_target(std::size_t joint, double angle, const JointLimit& limit,
                                   double ratio) {
    // The negated test also refuses a NaN angle, since every comparison with NaN is false.
    if (!(angle >= limit.minimum && angle <= limit.maximum)) {
        throw std::invalid_argument(range_error(joint, angle, limit));
    }
    // Truncation goes toward zero, so a negative angle's fractional pulse rounds up rather than
    // down.
    const double pulses = std::trunc(kPulsesPerRevolution * ratio * angle / kDegreesPerRevolutionD);
    if (const auto error = pulse_count_error(pulses, joint)) throw std::invalid_argument(*error);
    return static_cast<std::int64_t>(pulses);
}

double share_speed(double pulse_change, double max_pulse_change, double cap) {
    // For example, a change of 500 against a largest of 2000 with a cap of 100 gives 25; the joint
    // with the largest change gets the cap itself.
    double speed = std::trunc(pulse_change / max_pulse_change * cap * kShareSpeedScale);
    if (!std::isfinite(speed)) {
        throw std::domain_error("a joint speed from motors_max_speed is not a finite number");
    }
    // Cap first, floor last: a share of 3 rises to 5, and a cap below 5 still yields 5.
    if (cap < speed) speed = cap;
    return speed > kShareMinSpeed ? speed : kShareMinSpeed;
}

double point_due_seconds(double sec, double nanosec) {
    for (const auto& [field, value] : {std::pair{"sec", sec}, std::pair{"nanosec", nanosec}}) {
        if (!std::isfinite(value)) {
            throw std::invalid_argument(std::string("trajectory_point.time_from_start.") + field +
                                        " must be a finite number, got " + real_text(value));
        }
    }
    // For example, sec 2 and nanosec 500000000 give 2.5 seconds.
    return sec + nanosec * kNanosecond;
}

std::int64_t velocity_speed(double joint_velocity, double ratio) {
    const double motor_velocity = joint_velocity * ratio;
    if (!std::isfinite(motor_velocity)) {
        throw std::domain_error("a joint velocity of the trajectory point is not a finite number");
    }
    // Only the magnitude becomes rpm, and the fraction is dropped.
    double rpm = std::trunc(std::abs(motor_velocity * kSecondsPerMinute / (2 * std::numbers::pi)));
    // A computed 250 gives 200; a computed 12, or a joint at rest, gives 20.
    if (kTrajectoryMaxSpeed < rpm) rpm = kTrajectoryMaxSpeed;
    return static_cast<std::int64_t>(rpm > kTrajectoryMinSpeed ? rpm : kTrajectoryMinSpeed);
}

namespace {

// Sends one joint's streamed target; only a target its drive has is remembered.
bool send_streamed(StreamedJoints& joints, std::size_t joint, double speed, std::int64_t pulse,
                   MessageSink& sink) {
    // Only Sent updates the memory, so a target that was refused or not accepted is not taken as
    // already streamed by a later call.
    switch (joints.send(joint, speed, pulse)) {
        case SendOutcome::Sent:
            joints.remember(joint, pulse);
            return true;
        case SendOutcome::NotAccepted:
            announce_start_not_accepted(sink, static_cast<std::int64_t>(joint));
            return false;
        default:  // refused by the stop, which has said so
            return false;
    }
}

}  // namespace

StreamOutcome stream_goal(StreamedGoal& goal, const JointValues& ratios, MessageSink& sink) {
    std::array<std::int64_t, kJointCount> pulses{};
    JointValues changes{};
    double max_change = 0;
    for (std::size_t i = 0; i < kJointCount; ++i) {
        const double angle = goal.target(i);
        pulses[i] = streamed_pulse_target(i, angle, goal.limit(i), ratios[i]);
        const double current = goal.current_pulses(i);
        // Without a real position there is no share of the largest move to give.
        if (!std::isfinite(current)) {
            throw std::invalid_argument("current_joint_pulses[" + std::to_string(i) +
                                        "] is not a finite number");
        }
        // The change is measured from where the caller says the joint is, not from the last
        // streamed target.
        changes[i] = std::abs(static_cast<double>(pulses[i]) - current);
        max_change = i == 0 ? changes[i] : std::max(max_change, changes[i]);
    }
    // Every change is zero, so there is no largest move to share; nothing is sent or remembered.
    if (!(max_change > 0)) return StreamOutcome::NothingToMove;
    // Every speed is worked out before the first joint is sent: a cap that gives
    // no speed stops the call with nothing sent.
    std::array<std::optional<double>, kJointCount> speeds;
    for (std::size_t i = 0; i < kJointCount; ++i) {
        // A target the drive already has gets no speed and is skipped when sending. A new target
        // with zero change still gets the floor speed.
        if (goal.already_streamed(i, pulses[i])) continue;
        speeds[i] = share_speed(changes[i], max_change, goal.cap(i));
    }
    goal.before_sending();
    for (std::size_t i = 0; i < kJointCount; ++i) {
        if (speeds[i]) send_streamed(goal, i, *speeds[i], pulses[i], sink);
    }
    return StreamOutcome::Sent;
}

std::array<bool, kJointCount> stream_point(StreamedPoint& point, const JointValues& joint_degrees,
                                           const JointValues& ratios, MessageSink& sink) {
    std::array<std::int64_t, kJointCount> pulses{};
    std::array<std::int64_t, kJointCount> speeds{};
    // Each pulse target and speed is worked out first, so a bad angle or velocity on any joint
    // throws before anything is sent.
    for (std::size_t i = 0; i < kJointCount; ++i) {
        pulses[i] = streamed_pulse_target(i, joint_degrees[i], point.limit(i), ratios[i]);
        speeds[i] = velocity_speed(point.velocity(i), ratios[i]);
    }
    point.before_sending();
    std::array<bool, kJointCount> held{};
    for (std::size_t i = 0; i < kJointCount; ++i) {
        // The short-circuit skips sending a target the drive already holds, and that joint still
        // counts as held.
        held[i] = point.already_streamed(i, pulses[i]) ||
                  send_streamed(point, i, static_cast<double>(speeds[i]), pulses[i], sink);
    }
    return held;
}

}  // namespace velmora::core
