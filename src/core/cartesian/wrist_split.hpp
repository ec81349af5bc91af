// At a straight wrist (joint 5 at its zero) joints 4 and 6 turn about one axis: the pose fixes
// only their sum, up to whole turns, and the kinematics library hands back one split of it, the
// same whatever the arm did before. As the wrist bends away from straight, joint 4 alone sets the
// side it bends to; a step of a straight line that reaches or leaves a straight wrist while
// joint 4 swings to the library's split sweeps the tool off the line, and one whose sum lies a
// whole turn from it is taken for a jump. A straight-wrist solution of a line therefore takes
// the split its neighbour along the line has: the same pose, joint 4 where the neighbour holds it.
// Where the arm stands at a straight wrist, it may turn joints 4 and 6 against each other before
// it leaves, but only with their plain sum kept: the same pose with the sum a whole turn away is
// reached by spinning the tool a full turn in place.
#pragma once

#include <cstddef>
#include <optional>
#include <span>

#include "core/arm/arm_constants.hpp"
#include "core/cartesian/line_jump.hpp"

namespace velmora::core {

// Whether the wrist is straight, so that any split of joints 4 and 6 with the same sum gives the
// same pose.
bool straight_wrist(const Configuration& configuration);

// `straight`'s joints 4 and 6 split anew, their sum kept up to whole turns and both inside their
// ranges: joint 4 as near to `neighbour`'s as the ranges let it, then joint 6 as near to its own.
// The other joints, and with them the branch measures, stay.
Configuration split_like(const Configuration& straight, const JointValues& neighbour);

// `straight`'s joints 4 and 6 split anew with their plain sum kept, both inside their ranges, as
// the arm turns them against each other where it stands: joint 4 as near to `neighbour`'s as the
// ranges let it. `straight` itself where no split of that sum fits the ranges.
Configuration split_keeping_sum(const Configuration& straight, const JointValues& neighbour);

// `straight` split to leave towards `solution` with joint 4 held where `solution` has it and the
// plain sum kept (split_keeping_sum), so that the wrist bends straight away to its side; nothing
// where joint 6 would lie outside its range.
std::optional<Configuration> split_to_leave(const Configuration& straight,
                                            const JointValues& solution);

// A solution in joint degrees, each wrapped into [0, 360), at a straight wrist with joints 4 and 6
// split outside their ranges, split anew inside them: the library's split of a straight wrist may
// lie outside where others of the same pose do not. Nothing when no split fits, or another joint
// lies outside its range.
std::optional<JointValues> split_into_ranges(const JointValues& joint_degrees);

// Of `candidates`, the one nearest to `reference` (as nearest_solution weighs them) where the
// reference stands at a straight wrist and may be split anew for each candidate with its plain
// sum kept (split_keeping_sum): the arm turns joints 4 and 6 against each other there without
// moving the tool. Those it can leave towards with joint 4 where they hold it come first; those in
// `avoided` (by index) are not taken. A lone candidate is taken without comparing, as
// nearest_solution takes it, unless avoided.
std::optional<std::size_t> nearest_departing(std::span<const JointValues> candidates,
                                             const JointValues& reference,
                                             std::span<const std::size_t> avoided = {});

}  // namespace velmora::core
