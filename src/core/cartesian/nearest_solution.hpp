// Choice among the joint solutions of one pose: the one closest to a reference
// configuration, all six joints weighed alike in joint degrees.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <span>

#include "core/arm/arm_constants.hpp"

namespace velmora::core {

// The Euclidean distance between two configurations in joint degrees, all six joints alike.
double joint_distance(const JointValues& a, const JointValues& b);

// Index of the candidate at the smallest Euclidean distance from `reference`.
// Angles are plain numbers (359 and 1 lie 358 apart); the first of equal
// distances wins; a candidate whose distance is not a number never wins, so
// the result is empty when no distance is a number. A single candidate is
// chosen without comparing.
std::optional<std::size_t> nearest_solution(std::span<const JointValues> candidates,
                                            const JointValues& reference);

// The reference of a choice as the memory of the arm holds it, in motor degrees,
// with the gear ratios that bring it to joint degrees.
struct MotorReference {
    JointValues motor_degrees{};
    JointRatios ratios{};
};

// The choice among `count` solutions of one pose: none of none, the one of one,
// else the nearest (nearest_solution) to the reference. The reference, then the
// candidates' joint degrees, are asked for only when there are two or more to
// compare: a lone solution is taken as it is, whatever it or the reference holds.
std::optional<std::size_t> choose_nearest(
    std::size_t count, const std::function<MotorReference()>& reference,
    const std::function<std::span<const JointValues>()>& candidates);

}  // namespace velmora::core
