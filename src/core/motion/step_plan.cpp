#include "core/motion/step_plan.hpp"

#include <algorithm>
#include <cmath>

#include "core/arm/motion_units.hpp"

namespace velmora::core {
namespace {

constexpr double kMinSpeed = 1;  // rpm

}  // namespace

StepPlan plan_linear_step(const JointValues& target, const JointValues& last,
                          const JointValues& caps) {
    JointValues distance{};
    StepPlan plan;
    for (std::size_t i = 0; i < kJointCount; ++i) {
        distance[i] = std::abs(target[i] - last[i]);
        const double time = caps[i] > 0 ? distance[i] / (caps[i] * kDegreesPerSecondPerRpm) : 0;
        plan.t_total = std::max(plan.t_total, time);
    }
    if (!(plan.t_total > 0)) return plan;
    for (std::size_t i = 0; i < kJointCount; ++i) {
        if (distance[i] == 0) continue;
        const double exact =
            distance[i] / plan.t_total * kSecondsPerMinute / kDegreesPerRevolutionD;
        // Clamped before rounding, so the rounding of a half never gives 0 rpm.
        const double speed = std::nearbyint(std::max(std::min(exact, caps[i]), kMinSpeed));
        const double time = distance[i] / (speed * kDegreesPerSecondPerRpm);
        plan.rows.push_back(StepRow{i, speed, std::trunc(pulse_target(target[i])),
                                    std::abs(round_hundredths_scaled(time - plan.t_total))});
    }
    return plan;
}

}  // namespace velmora::core
