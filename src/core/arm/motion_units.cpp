#include "core/arm/motion_units.hpp"

#include <charconv>
#include <cmath>

namespace velmora::core {
namespace {

constexpr double kHundred = 100;

}  // namespace

JointValues motor_to_joint_degrees(const JointValues& motor_degrees, const JointRatios& ratios) {
    JointValues joint{};
    for (std::size_t j = 0; j < kJointCount; ++j) joint[j] = motor_degrees[j] / ratios[j];
    return joint;
}

JointValues joint_to_motor_degrees(const JointValues& joint_degrees, const JointRatios& ratios) {
    JointValues motor{};
    for (std::size_t j = 0; j < kJointCount; ++j) motor[j] = joint_degrees[j] * ratios[j];
    return motor;
}

double round_to_hundredths(double x) {
    // to_chars rounds from the exact binary value, ties to even, as the host
    // language's round(x, 2) does; parsing back gives the nearest double.
    // Multiplying by 100 first would not.
    char text[400];
    const auto printed = std::to_chars(text, text + sizeof text, x, std::chars_format::fixed, 2);
    if (printed.ec != std::errc{}) return x;
    double rounded = x;
    std::from_chars(text, printed.ptr, rounded);
    return rounded;
}

double round_hundredths_scaled(double x) { return std::nearbyint(x * kHundred) / kHundred; }

}  // namespace velmora::core
