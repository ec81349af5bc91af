// Where a straight-line move is sampled: how many poses, and at which fractions
// of the way from the start pose to the target pose.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace velmora::core {

inline constexpr double kMillimetresPerMetre = 1000.0;

// The most samples one straight line may be cut into. A metre at a hundredth of
// a millimetre, far finer than a drive can resolve, still fits; a step size
// mistyped by a few orders of magnitude is refused before anything is solved
// or allocated, instead of solving for minutes and filling the memory.
inline constexpr std::int64_t kMaxLinearSamples = 100'000;

// The distance in millimetres over `step_size_mm`, truncated toward zero, and at
// least one. Empty when that quotient is not a finite number or too large to
// count (a step size of zero, say).
std::optional<std::int64_t> linear_sample_count(double distance_m, double step_size_mm);

// Fraction of sample `index` of `count`: evenly spaced from 0 (the start pose) to
// exactly 1 (the target pose). A lone sample is the target pose, so that a short
// move or a turn on the spot still reaches its target.
double sample_fraction(std::int64_t index, std::int64_t count);

// The planner's fixed line: "Linear IK move: distance=<mm, two decimals> mm, steps=<count>".
std::string linear_move_line(double distance_m, std::int64_t count);

}  // namespace velmora::core
