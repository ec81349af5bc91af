// Arithmetic of the streamed moves: joint targets handed in one at a time and
// sent at once, with no planning beyond a speed per joint.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <variant>

#include "core/motion/motion_point_to_point.hpp"

namespace velmora::core {

struct JointLimit {
    double minimum;
    double maximum;
};
using JointLimits = std::array<JointLimit, kJointCount>;

// The absolute pulse target of joint `joint` (0-based) at `angle` joint
// degrees, or the text of the error when the angle lies outside the joint's
// inclusive range (a value that is not a number lies outside every range) or
// the target is no whole number of pulses (a ratio that is not a number).
std::variant<std::int64_t, std::string> streamed_pulse_target(std::size_t joint, double angle,
                                                              const JointLimit& limit,
                                                              double ratio);

// Speed of a streamed joint target: its share of the largest change times its
// cap, at least the streaming floor. Throws std::domain_error when that share
// is not a finite number (a cap that is not one).
double share_speed(double pulse_change, double max_pulse_change, double cap);

// Speed of a trajectory point's joint from its velocity in rad/s, whatever its
// sign, within the trajectory speed band. Throws std::domain_error for a
// velocity that is not a finite number.
std::int64_t velocity_speed(double joint_velocity, double ratio);

// Joint degrees of a trajectory point's positions in the solver's radians.
JointValues trajectory_joint_degrees(const JointValues& positions);

}  // namespace velmora::core
