// Choice among the joint solutions of one pose: the one closest to a reference
// configuration, all six joints weighed alike in joint degrees.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>

#include "core/arm/arm_constants.hpp"

namespace velmora::core {

// Index of the candidate at the smallest Euclidean distance from `reference`.
// Angles are plain numbers (359 and 1 lie 358 apart); the first of equal
// distances wins; a candidate whose distance is not a number never wins, so
// the result is empty when no distance is a number. A single candidate is
// chosen without comparing.
std::optional<std::size_t> nearest_solution(std::span<const JointValues> candidates,
                                            const JointValues& reference);

}  // namespace velmora::core
