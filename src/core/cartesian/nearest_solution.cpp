/*
 * Picks, among the joint solutions of one pose, the one nearest a reference by Euclidean distance
 * in joint degrees. choose_nearest first brings a reference held in motor degrees to joint degrees
 * through the gear ratios, and asks for the reference and candidates only when there is a choice
 * to make.
 */
#include "core/cartesian/nearest_solution.hpp"

#include <cmath>
#include <limits>

#include "core/arm/motion_units.hpp"

namespace velmora::core {

double joint_distance(const JointValues& a, const JointValues& b) {
    double sum = 0.0;
    for (std::size_t j = 0; j < kJointCount; ++j) {
        const double d = a[j] - b[j];
        sum += d * d;
    }
    return std::sqrt(sum);
}

std::optional<std::size_t> nearest_solution(std::span<const JointValues> candidates,
                                            const JointValues& reference) {
    // A single candidate returns at once, even if its joints are not numbers.
    if (candidates.size() == 1) return 0;
    std::optional<std::size_t> best;
    double best_distance = std::numeric_limits<double>::infinity();
    for (std::size_t k = 0; k < candidates.size(); ++k) {
        const double distance = joint_distance(candidates[k], reference);
        // Because the comparison is strict, the first of equal distances wins. A NaN distance
        // compares false and is never chosen, and an empty span gives nothing.
        if (distance < best_distance) {
            best_distance = distance;
            best = k;
        }
    }
    return best;
}

std::optional<std::size_t> choose_nearest(
    std::size_t count, const std::function<MotorReference()>& reference,
    const std::function<std::span<const JointValues>()>& candidates) {
    if (count == 0) return std::nullopt;
    // With exactly one solution, neither callback is called.
    if (count == 1) return 0;
    const MotorReference r = reference();
    return nearest_solution(candidates(), motor_to_joint_degrees(r.motor_degrees, r.ratios));
}

}  // namespace velmora::core
