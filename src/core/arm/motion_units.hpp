// Units of the motion planners: joint and motor degrees, rpm, pulses and seconds.
#pragma once

#include <cstdint>

#include "core/arm/arm_constants.hpp"

namespace velmora::core {

inline constexpr double kDegreesPerRevolutionD = kDegreesPerRevolution;
inline constexpr double kSecondsPerMinute = 60;
// 1 rpm turns the shaft 6 degrees per second.
inline constexpr double kDegreesPerSecondPerRpm = kDegreesPerRevolutionD / kSecondsPerMinute;

// Absolute pulse target of a motor-degree target, truncated toward zero, with
// the arithmetic in the order the planners have always used.
inline double pulse_target(double motor_degrees) {
    return motor_degrees * kPulsesPerRevolution / kDegreesPerRevolutionD;
}

// Joint degrees and motor degrees: a motor turns `ratio` times as far as its joint.
JointValues motor_to_joint_degrees(const JointValues& motor_degrees, const JointRatios& ratios);
JointValues joint_to_motor_degrees(const JointValues& joint_degrees, const JointRatios& ratios);

// x rounded to two decimals as Python's round(x, 2) does: the nearest multiple
// of 0.01 to the double's exact value, ties to even.
double round_to_hundredths(double x);
// x rounded to two decimals as numpy does: x * 100 to the nearest integer
// (ties to even), divided by 100.
double round_hundredths_scaled(double x);

}  // namespace velmora::core
