// Where a straight-line move is sampled: how many poses, and at which fractions
// of the way from the start pose to the target pose.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "core/cartesian/nearest_solution.hpp"

namespace velmora::core {

inline constexpr double kMillimetresPerMetre = 1000.0;

// The most samples one straight line may be cut into. A metre at a hundredth of
// a millimetre, far finer than a drive can resolve, still fits; a step size
// mistyped by a few orders of magnitude is refused before anything is solved
// or allocated, instead of solving for minutes and filling the memory.
inline constexpr std::int64_t kMaxLinearSamples = 100'000;

// The straight line is held only at the samples: between two of them the drives
// move joint by joint, so the tool stays near the line only while neighbouring
// samples are neighbours in joint space too. Each sample takes the solution
// nearest the one before, but where the arm cannot follow the line on its
// branch (a joint limit, a singularity) the nearest solution may lie on another
// one: joint 1 turned half round, the wrist flipped, and the tool sweeps far off
// the line between the two samples. As Cartesian path planners do, such a plan
// is refused by two bounds:
// - absolute: no joint turns more than a quarter turn between neighbouring
//   samples. A branch change of this arm turns some joint by about half a turn;
//   along a line at the usual few millimetres per sample joints turn a few
//   degrees, and more than a quarter turn only right beside a singularity,
//   where the joint-wise move between samples leaves the line as well;
// - relative: no step in joint space (Euclidean, in joint degrees, as the
//   nearest solution is chosen) is more than ten times the path's mean step. It
//   catches smaller jumps on longer paths; with n steps one jump is at most n
//   times the mean, so it needs paths of more than ten steps to say anything.
inline constexpr double kMaxJointJumpDegrees = 90.0;
inline constexpr double kMaxJointStepOverMean = 10.0;

// Index of the first sample that is no neighbour of the one before it by the
// bounds above, or nothing when the plan keeps to one branch.
std::optional<std::size_t> first_joint_jump(std::span<const JointValues> samples);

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
