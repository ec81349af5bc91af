#include "core/cartesian/wrist_split.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/cartesian/nearest_solution.hpp"

namespace velmora::core {
namespace {

constexpr std::size_t kWristRoll = 3;
constexpr std::size_t kToolRoll = 5;
constexpr double kTurnDegrees = 360.0;
// Sums a whole turn or two either way: inside the ranges at most one turn either way is
// possible, host solutions outside them get the same search.
constexpr int kMostTurns = 2;
// Below this two splits keep joint 4 alike; joint 6 decides between them.
constexpr double kAlikeDegrees = 1e-9;

JointValues split_joints_like(const JointValues& straight, const JointValues& neighbour) {
    const JointRange roll = kDegreeLimits[kWristRoll];
    const JointRange tool = kDegreeLimits[kToolRoll];
    const double sum = straight[kWristRoll] + straight[kToolRoll];
    JointValues best = straight;
    double best_roll = std::numeric_limits<double>::infinity();
    double best_tool = best_roll;
    for (int turns = -kMostTurns; turns <= kMostTurns; ++turns) {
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

std::optional<std::size_t> nearest_departing(std::span<const JointValues> candidates,
                                             const JointValues& reference) {
    if (candidates.size() == 1) return 0;
    std::optional<std::size_t> best;
    double best_distance = std::numeric_limits<double>::infinity();
    for (std::size_t k = 0; k < candidates.size(); ++k) {
        const double distance =
            joint_distance(candidates[k], split_joints_like(reference, candidates[k]));
        if (distance < best_distance) {
            best_distance = distance;
            best = k;
        }
    }
    return best;
}

}  // namespace velmora::core
