#include "core/cartesian/wrist_split.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/cartesian/nearest_solution.hpp"

namespace velmora::core {
namespace {

constexpr double kTurnDegrees = 360.0;
// Sums a whole turn or two either way: inside the ranges at most one turn either way is
// possible, host solutions outside them get the same search.
constexpr int kMostTurns = 2;
// No whole turn either way: the plain sum, which the arm keeps turning joints 4 and 6 where it
// stands.
constexpr int kPlainSum = 0;
// Below this two splits keep joint 4 alike; joint 6 decides between them.
constexpr double kAlikeDegrees = 1e-9;

// `straight` split like `neighbour`, its sum kept up to `most_turns` whole turns either way;
// `straight` itself where no split fits.
JointValues split_joints_like(const JointValues& straight, const JointValues& neighbour,
                              int most_turns = kMostTurns) {
    const JointRange roll = kDegreeLimits[kWristRoll];
    const JointRange tool = kDegreeLimits[kToolRoll];
    const double sum = straight[kWristRoll] + straight[kToolRoll];
    JointValues best = straight;
    double best_roll = std::numeric_limits<double>::infinity();
    double best_tool = best_roll;
    for (int turns = -most_turns; turns <= most_turns; ++turns) {
        const double whole = sum + turns * kTurnDegrees;
        const double lowest = std::max<double>(roll.minimum, whole - tool.maximum);
        const double highest = std::min<double>(roll.maximum, whole - tool.minimum);
        if (!(lowest <= highest)) continue;
        const double j4 = std::clamp(neighbour[kWristRoll], lowest, highest);
        const double j6 = whole - j4;
        const double off_roll = std::abs(j4 - neighbour[kWristRoll]);
        const double off_tool = std::abs(j6 - neighbour[kToolRoll]);
        const bool alike = std::abs(off_roll - best_roll) <= kAlikeDegrees;
        if ((!alike && off_roll < best_roll) || (alike && off_tool < best_tool)) {
            best[kWristRoll] = j4;
            best[kToolRoll] = j6;
            best_roll = off_roll;
            best_tool = off_tool;
        }
    }
    return best;
}

}  // namespace

bool straight_wrist(const Configuration& configuration) { return configuration.branch.wrist == 0; }

Configuration split_like(const Configuration& straight, const JointValues& neighbour) {
    // The branch measures come from joints 2, 3 and 5 alone.
    return {split_joints_like(straight.joints, neighbour), straight.measures, straight.branch};
}

Configuration split_keeping_sum(const Configuration& straight, const JointValues& neighbour) {
    return {split_joints_like(straight.joints, neighbour, kPlainSum), straight.measures,
            straight.branch};
}

std::optional<Configuration> split_to_leave(const Configuration& straight,
                                            const JointValues& solution) {
    Configuration leaving = split_keeping_sum(straight, solution);
    if (!(std::abs(leaving.joints[kWristRoll] - solution[kWristRoll]) <= kAlikeDegrees)) {
        return std::nullopt;
    }
    return leaving;
}

std::optional<JointValues> split_into_ranges(const JointValues& joint_degrees) {
    if (!straight_wrist(configuration_of(joint_degrees))) return std::nullopt;
    // The split nearest the library's own.
    const JointValues split = split_joints_like(joint_degrees, joint_degrees);
    for (std::size_t j = 0; j < kJointCount; ++j) {
        if (!(split[j] >= kDegreeLimits[j].minimum && split[j] <= kDegreeLimits[j].maximum)) {
            return std::nullopt;
        }
    }
    return split;
}

std::optional<std::size_t> nearest_departing(std::span<const JointValues> candidates,
                                             const JointValues& reference,
                                             std::span<const std::size_t> avoided) {
    const auto is_avoided = [&](std::size_t k) {
        return std::find(avoided.begin(), avoided.end(), k) != avoided.end();
    };
    if (candidates.size() == 1) return is_avoided(0) ? std::nullopt : std::optional<std::size_t>(0);
    // One that the arm cannot leave towards with joint 4 where the candidate has it (joint 6
    // would lie beyond its range) bends the wrist aside as it leaves: chosen only when no other is.
    std::optional<std::size_t> best;
    bool best_held = false;
    double best_distance = std::numeric_limits<double>::infinity();
    for (std::size_t k = 0; k < candidates.size(); ++k) {
        if (is_avoided(k)) continue;
        const JointValues from = split_joints_like(reference, candidates[k], kPlainSum);
        const bool held = std::abs(from[kWristRoll] - candidates[k][kWristRoll]) <= kAlikeDegrees;
        const double distance = joint_distance(candidates[k], from);
        const bool first_held = held && !best_held;
        if (held < best_held || !(first_held ? !std::isnan(distance) : distance < best_distance))
            continue;
        best_distance = distance;
        best_held = held;
        best = k;
    }
    return best;
}

}  // namespace velmora::core
