#include "core/cartesian/cartesian_samples.hpp"

#include <algorithm>
#include <cmath>

#include "core/messages/system_texts.hpp"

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

std::string linear_move_line(double distance_m, std::int64_t count) {
    return "Linear IK move: distance=" + fixed_text(distance_m * kMillimetresPerMetre, 2) +
           " mm, steps=" + std::to_string(count);
}

}  // namespace velmora::core
