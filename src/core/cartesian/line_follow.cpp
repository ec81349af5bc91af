#include "core/cartesian/line_follow.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

#include "core/cartesian/line_jump.hpp"
#include "core/cartesian/wrist_split.hpp"

namespace velmora::core {
namespace {

// No joint turns more than this from one piece of the line to the next. Away from the edges
// below, the joints' way over such a piece bends far less than its length, so its ends alone
// tell where the joints went; and it is far below the gap between two branches' solutions of one
// pose anywhere but right beside a singular value.
constexpr double kPieceDegrees = 5.0;
// Closer to a range end than this, or than twice what the joints can turn for the piece's move
// if that is less, a joint may run past it and back within one piece; near a singular value the
// line may leave the arm's reach or its branch and come back. Pieces with an end there are
// solved at their middle too.
constexpr double kNearRangeEnd = 5.0;
constexpr double kRangeEndMargin = 2.0;
// A stretch starts with at most this many pieces; finer ones come by halving.
constexpr int kMostFirstPieces = 64;
// A piece this small, as a fraction of the stretch, that still cannot be followed marks a place
// where the line cannot be followed at all; and never one below this fraction of the whole line,
// where the fractions themselves stop telling poses apart.
constexpr double kFinestPiece = 1e-7;
constexpr double kFinestFraction = 1e-13;
// At most this many poses are solved for one stretch; a line that needs more cannot be followed
// in any time a plan may take.
constexpr int kMostSolvesPerStretch = 20'000;
// Following arrives at one of the sample's own solutions: the same pose solved by the same
// solver, alike to rounding.
constexpr double kSameSolutionDegrees = 1e-6;
// Following ends where it cannot go on, so a line that leaves the arm's reach ends with the
// elbow all but straight (its squared sine below that of a degree), and one that runs a joint
// past its range end ends with that joint all but at it (closer than this, in degrees).
const double kAtRimReach = std::pow(std::sin(std::numbers::pi / 180.0), 2);
constexpr double kAtRangeEnd = 0.1;

double range_margin(const JointValues& q, std::size_t joint) {
    const JointRange range = kDegreeLimits[joint];
    return std::min(q[joint] - range.minimum, range.maximum - q[joint]);
}

double near_range_end(const ToolMove& move) {
    return std::min(kNearRangeEnd, kRangeEndMargin * largest_joint_motion(move));
}

bool near_an_edge(const Configuration& q, double near) {
    for (std::size_t j = 0; j < kJointCount; ++j) {
        if (range_margin(q.joints, j) < near) return true;
    }
    return !clear_of_singularities(q);
}

// Whether joints 1, 2, 3 and 5 turn no more than `most` from `from` to `to`: the joints whose
// turn counts alone, whatever the wrist.
bool arm_joints_within(const JointValues& from, const JointValues& to, double most) {
    for (std::size_t j : {std::size_t{0}, kShoulderJoint, kElbowJoint, kWristBend}) {
        if (!(std::abs(to[j] - from[j]) <= most)) return false;
    }
    return true;
}

// The solution that continues the line from `q`: of those on its branch (or on a singular value,
// where both meet) that turn no joint more than a piece may, the one that turns least. One at a
// straight wrist takes joints 4 and 6 split as `q` has them. From a straight wrist joints 4 and
// 6 count by their sum, and the wrist may bend to either side; of those, the one that keeps
// joint 4 where it is, which sets the side, leaves along the line.
std::optional<Configuration> continuing(std::span<const JointValues> solutions,
                                        const Configuration& q) {
    const bool from_straight = straight_wrist(q);
    std::optional<Configuration> best;
    double least = std::numeric_limits<double>::infinity();
    for (const JointValues& solution : solutions) {
        // Most solutions are told apart by a joint that is never counted with another.
        if (!arm_joints_within(q.joints, solution, std::min(least, kPieceDegrees))) continue;
        Configuration candidate = configuration_of(solution);
        if (straight_wrist(candidate)) candidate = split_like(candidate, q.joints);
        const double turn = largest_turn(tool_turns(q, candidate));
        const double rank =
            from_straight
                ? std::max(turn, std::abs(candidate.joints[kWristRoll] - q.joints[kWristRoll]))
                : turn;
        if (turn <= kPieceDegrees && rank <= least && !other_branch(q, candidate)) {
            best = candidate;
            least = rank;
        }
    }
    return best;
}

// The joint that lies at its range end, the closest of them: where the line cannot be followed
// on from there, the line runs it past the end.
std::optional<std::size_t> joint_at_range_end(const Configuration& q) {
    std::optional<std::size_t> closest;
    double least = kAtRangeEnd;
    for (std::size_t j = 0; j < kJointCount; ++j) {
        if (range_margin(q.joints, j) < least) {
            closest = j;
            least = range_margin(q.joints, j);
        }
    }
    return closest;
}

// The joint that turns most from `from` to `to`.
std::size_t most_turning_joint(const Configuration& from, const Configuration& to) {
    const JointValues turns = tool_turns(from, to);
    std::size_t most = 0;
    for (std::size_t j = 1; j < kJointCount; ++j) {
        if (std::abs(turns[j]) > std::abs(turns[most])) most = j;
    }
    return most;
}

// Where a piece from `q` to `next` has an end near an edge, the line is solved at its middle
// too: that must continue from both ends, and a joint near its range end, or the reach near its
// rim, may bend off the straight way between the ends by no more than its distance from that end
// (over the piece, a smooth curve through the three runs past them by about a quarter of its
// bend).
bool middle_follows(IkSolver& solver, const PoseInterpolation& path, double t, double end,
                    const Configuration& q, const Configuration& next, double near) {
    const auto middle = continuing(solver.solve_between(path.at(0.5 * (t + end))), q);
    if (!middle) return false;
    if (largest_turn(tool_turns(*middle, next)) > kPieceDegrees || other_branch(*middle, next))
        return false;
    for (std::size_t j = 0; j < kJointCount; ++j) {
        const double margin = std::min({range_margin(q.joints, j), range_margin(middle->joints, j),
                                        range_margin(next.joints, j)});
        if (margin >= near) continue;
        const double bend = middle->joints[j] - 0.5 * (q.joints[j] + next.joints[j]);
        if (std::abs(bend) > margin) return false;
    }
    // The rim of the arm's reach is an end alike: the line may cross it and come back between
    // the piece's ends.
    const double reach = std::min({reach_margin(q), reach_margin(*middle), reach_margin(next)});
    const double reach_bend = reach_margin(*middle) - 0.5 * (reach_margin(q) + reach_margin(next));
    return std::abs(reach_bend) <= reach;
}

// The joint named where following the line from `q` ends: the elbow, straight at the rim of the
// arm's reach, which the line leaves; else one at its range end, which the line runs past; else
// where no solution continues, the one that turns most to the nearest solution there; else,
// where there is none or the piece fails at its middle, the one that turns most to what the plan
// would take.
std::size_t joint_where_following_ends(const Configuration& q, const Configuration& towards,
                                       std::span<const JointValues> solutions,
                                       const std::optional<Configuration>& next) {
    if (reach_margin(q) < kAtRimReach) return kElbowJoint;
    if (const auto stopped = joint_at_range_end(q)) return *stopped;
    if (next || solutions.empty()) return most_turning_joint(q, towards);
    std::optional<Configuration> nearest;
    double least = 0.0;
    for (const JointValues& solution : solutions) {
        const Configuration candidate = configuration_of(solution);
        const double turn = largest_turn(tool_turns(q, candidate));
        if (!nearest || turn < least) {
            nearest = candidate;
            least = turn;
        }
    }
    return most_turning_joint(q, *nearest);
}

// Follows the line from `from` as follow_line does, the wrist at `from` split as it is.
FollowedLine follow_from(IkSolver& solver, const PoseInterpolation& path, const ToolMove& line,
                         double from_t, const Configuration& from, double to_t,
                         const Configuration& towards, double first_piece) {
    const double stretch = to_t - from_t;
    const double finest = std::max(kFinestPiece * stretch, kFinestFraction);
    double piece = first_piece;
    Configuration q = from;
    double t = from_t;
    for (int solved = 0; solved < kMostSolvesPerStretch; ++solved) {
        // The last piece ends exactly on the sample, whatever the rounding of the sum.
        const bool last = to_t - t <= piece * (1 + 1e-9);
        const double end = last ? to_t : t + piece;
        const auto solutions = solver.solve_between(path.at(end));
        const std::optional<Configuration> next = continuing(solutions, q);
        // Named where following ends, before solving the middle replaces these solutions.
        const std::size_t jumping =
            piece <= finest ? joint_where_following_ends(q, towards, solutions, next) : 0;
        const double near = near_range_end({line.travel_mm * (end - t), line.turn_deg * (end - t)});
        if (next && ((!near_an_edge(q, near) && !near_an_edge(*next, near)) ||
                     middle_follows(solver, path, t, end, q, *next, near))) {
            q = *next;
            t = end;
            if (last) return {q.joints, 0};
            piece = std::min(2 * piece, first_piece);
            continue;
        }
        if (piece <= finest) return {std::nullopt, jumping};
        piece *= 0.5;
    }
    return {std::nullopt, most_turning_joint(q, towards)};
}

}  // namespace

bool plainly_followed(const Configuration& from, const Configuration& to, const ToolMove& move) {
    const double near = near_range_end(move);
    return largest_turn(tool_turns(from, to)) <= kPieceDegrees && !near_an_edge(from, near) &&
           !near_an_edge(to, near) && !other_branch(from, to);
}

FollowedLine follow_line(IkSolver& solver, const PoseInterpolation& path, const ToolMove& line,
                         double from_t, const Configuration& from, double to_t,
                         const Configuration& towards) {
    const double first_count =
        std::clamp(std::ceil(largest_turn(tool_turns(from, towards)) / kPieceDegrees), 1.0,
                   static_cast<double>(kMostFirstPieces));
    const double first_piece = (to_t - from_t) / first_count;
    FollowedLine followed =
        follow_from(solver, path, line, from_t, from, to_t, towards, first_piece);
    if (followed.reached || !straight_wrist(from)) return followed;
    // From a straight wrist the line may leave to either side of it, joint 4 half a turn apart, and
    // a side may run a joint into its range end where another goes through. The arm may turn
    // joints 4 and 6 against each other first, their plain sum kept: the line is followed from
    // the split that leaves towards each of the first piece's solutions, until one goes through.
    const auto first = solver.solve_between(path.at(from_t + first_piece));
    const std::vector<JointValues> sides(first.begin(), first.end());
    for (const JointValues& side : sides) {
        const auto leaving = split_to_leave(from, side);
        if (!leaving || leaving->joints == from.joints) continue;
        FollowedLine again =
            follow_from(solver, path, line, from_t, *leaving, to_t, towards, first_piece);
        if (again.reached) return again;
    }
    return followed;
}

std::optional<std::size_t> arriving_solution(std::span<const JointValues> solutions,
                                             const JointValues& reached, std::size_t preferred) {
    const Configuration at = configuration_of(reached);
    const auto arrives = [&](std::size_t k) {
        Configuration solution = configuration_of(solutions[k]);
        if (straight_wrist(solution)) solution = split_like(solution, reached);
        return largest_turn(tool_turns(at, solution)) <= kSameSolutionDegrees;
    };
    if (arrives(preferred)) return preferred;
    for (std::size_t k = 0; k < solutions.size(); ++k) {
        if (arrives(k)) return k;
    }
    return std::nullopt;
}

}  // namespace velmora::core
