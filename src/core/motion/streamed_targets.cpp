#include "core/motion/streamed_targets.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <stdexcept>

#include "core/arm/kinematics_convention.hpp"
#include "core/arm/motion_units.hpp"

namespace velmora::core {
namespace {

constexpr double kShareMinSpeed = 5;     // rpm
constexpr double kShareSpeedScale = 1;
constexpr double kTrajectoryMaxSpeed = 200;  // rpm
constexpr double kTrajectoryMinSpeed = 20;   // rpm
constexpr double kLargestExactInteger = 9007199254740992.0;  // 2^53

// A limit as the host wrote it: whole numbers without a decimal point.
std::string limit_text(double value) {
    char text[64];
    if (value == std::trunc(value) && std::abs(value) < kLargestExactInteger) {
        std::snprintf(text, sizeof text, "%.0f", value);
        return text;
    }
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    return std::string(text, end);
}

std::string range_error(std::size_t joint, double angle, const JointLimit& limit) {
    char shown[400];
    std::snprintf(shown, sizeof shown, "%.2f", angle);
    return "关节" + std::to_string(joint + 1) + "超出运动范围: 当前角度 " + shown +
           "度, 安全范围 [" + limit_text(limit.minimum) + ", " + limit_text(limit.maximum) + "]度";
}

}  // namespace

std::variant<std::int64_t, std::string> streamed_pulse_target(std::size_t joint, double angle,
                                                              const JointLimit& limit,
                                                              double ratio) {
    if (!(angle >= limit.minimum && angle <= limit.maximum)) {
        return range_error(joint, angle, limit);
    }
    const double pulses = std::trunc(kPulsesPerRevolution * ratio * angle / kDegreesPerRevolutionD);
    if (const auto error = pulse_count_error(pulses, joint)) return *error;
    return static_cast<std::int64_t>(pulses);
}

double share_speed(double pulse_change, double max_pulse_change, double cap) {
    double speed = std::trunc(pulse_change / max_pulse_change * cap * kShareSpeedScale);
    if (!std::isfinite(speed)) {
        throw std::domain_error("a joint speed from motors_max_speed is not a finite number");
    }
    if (cap < speed) speed = cap;
    return speed > kShareMinSpeed ? speed : kShareMinSpeed;
}

std::int64_t velocity_speed(double joint_velocity, double ratio) {
    const double motor_velocity = joint_velocity * ratio;
    if (!std::isfinite(motor_velocity)) {
        throw std::domain_error("a joint velocity of the trajectory point is not a finite number");
    }
    double rpm = std::trunc(std::abs(motor_velocity * kSecondsPerMinute / (2 * std::numbers::pi)));
    if (kTrajectoryMaxSpeed < rpm) rpm = kTrajectoryMaxSpeed;
    return static_cast<std::int64_t>(rpm > kTrajectoryMinSpeed ? rpm : kTrajectoryMinSpeed);
}

JointValues trajectory_joint_degrees(const JointValues& positions) {
    constexpr double kDegreesPerRadian = 180.0 / std::numbers::pi;
    JointValues degrees{};
    for (std::size_t i = 0; i < kJointCount; ++i) {
        degrees[i] = positions[i] * kDegreesPerRadian + kinematics::kJointOffsetsDeg[i];
    }
    return degrees;
}

}  // namespace velmora::core
