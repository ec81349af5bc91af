// Following a straight line between two of its samples. The drives take the arm from one
// sample's joints straight to the next sample's, so a plan holds only where the arm could go the
// whole way between them along the line: on one solution branch, every joint inside its range.
// Otherwise the tool leaves the line in between, a joint runs past a range end or through its
// stop and back, or the line leaves the arm's reach, however well the samples themselves sit on
// the line. Following solves the line between the samples, piece by piece, until the joints
// move little from one piece to the next.
#pragma once

#include <cstddef>
#include <optional>
#include <span>

#include "core/arm/arm_constants.hpp"
#include "core/cartesian/ik_solver.hpp"
#include "core/cartesian/line_jump.hpp"
#include "core/cartesian/pose_interpolation.hpp"

namespace velmora::core {

// Whether the arm plainly follows the line from `from` to `to`, neighbouring samples' joints, as
// the tool makes `move`, with nothing solved between them: no joint turns more than a few
// degrees, both ends lie on one branch, clear of the singular values and of the joints' range
// ends, so that in between the joints have nowhere else to go.
bool plainly_followed(const Configuration& from, const Configuration& to, const ToolMove& move);

struct FollowedLine {
    // The joints the line was followed to, at its end; nothing where it cannot be followed.
    std::optional<JointValues> reached;
    // Where it cannot: the joint (0-based) that would jump there, the one that turns most.
    std::size_t joint = 0;
};

// Follows the line of `path`, the tool's whole move `line`, from fraction `from_t`, where the arm
// stands at `from`, to `to_t`, asking `solver` for the poses in between (solve_between: what the
// last solve handed over stays). `towards`, the joints the plan would take at `to_t`, sizes the
// first pieces and names the joint when the line leaves the arm's reach. Where the wrist is
// straight at `from`, the line may also be followed from a split of joints 4 and 6 with their
// plain sum kept, which the arm turns to without moving the tool.
FollowedLine follow_line(IkSolver& solver, const PoseInterpolation& path, const ToolMove& line,
                         double from_t, const Configuration& from, double to_t,
                         const Configuration& towards);

// Of the sample's `solutions`, the one that following arrived at: `preferred` when it is that
// one, else the first that is; nothing when none is. At a straight wrist any split of joints 4
// and 6 of the pose arrives: the sample takes the one following arrived with (split_like).
std::optional<std::size_t> arriving_solution(std::span<const JointValues> solutions,
                                             const JointValues& reached, std::size_t preferred);

}  // namespace velmora::core
