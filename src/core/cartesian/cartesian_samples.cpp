#include "core/cartesian/cartesian_samples.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <numeric>
#include <vector>

namespace velmora::core {
namespace {

// Beyond this the count no longer fits the integer type.
constexpr double kLargestCount = 0x1p62;

}  // namespace

std::optional<std::int64_t> linear_sample_count(double distance_m, double step_size_mm) {
    const double quotient = distance_m * kMillimetresPerMetre / step_size_mm;
    if (!std::isfinite(quotient) || quotient >= kLargestCount) return std::nullopt;
    return std::max<std::int64_t>(1, static_cast<std::int64_t>(std::trunc(quotient)));
}

double sample_fraction(std::int64_t index, std::int64_t count) {
    if (count <= 1 || index >= count - 1) return 1.0;
    // numpy's linspace: index times the step, not index / (count - 1).
    const double step = 1.0 / static_cast<double>(count - 1);
    return static_cast<double>(index) * step;
}

std::optional<std::size_t> first_joint_jump(std::span<const JointValues> samples) {
    if (samples.size() < 2) return std::nullopt;
    std::vector<double> steps;
    steps.reserve(samples.size() - 1);
    for (std::size_t k = 1; k < samples.size(); ++k) {
        double sum = 0.0;
        for (std::size_t j = 0; j < kJointCount; ++j) {
            const double turn = samples[k][j] - samples[k - 1][j];
            if (!(std::abs(turn) <= kMaxJointJumpDegrees)) return k;
            sum += turn * turn;
        }
        steps.push_back(std::sqrt(sum));
    }
    const double mean =
        std::accumulate(steps.begin(), steps.end(), 0.0) / static_cast<double>(steps.size());
    for (std::size_t k = 0; k < steps.size(); ++k) {
        if (steps[k] > kMaxJointStepOverMean * mean) return k + 1;
    }
    return std::nullopt;
}

std::string linear_move_line(double distance_m, std::int64_t count) {
    // to_chars rounds from the exact binary value, as the host's fixed-point format does.
    char millimetres[64];
    const auto printed =
        std::to_chars(millimetres, millimetres + sizeof millimetres,
                      distance_m * kMillimetresPerMetre, std::chars_format::fixed, 2);
    return "Linear IK move: distance=" + std::string(millimetres, printed.ptr) +
           " mm, steps=" + std::to_string(count);
}

}  // namespace velmora::core
