/*
 * Step data flows from the host through the refusal and setting checks into plan_linear_step. That
 * function gives each moving joint a speed so that all of them finish with the slowest one.
 * planned_path turns such plans into bus rows, rejects speeds and delays that cannot be sent, and
 * wraps pulse targets to 32 bits.
 */
#include "core/motion/step_plan.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>

#include "core/arm/motion_units.hpp"
#include "core/drive/safety_commands.hpp"
#include "core/messages/system_texts.hpp"

namespace velmora::core {
namespace {

constexpr double kMinSpeed = 1;  // rpm

void check_finite(const JointValues& values, const char* name) {
    for (std::size_t i = 0; i < kJointCount; ++i) {
        const double value = values[i];
        if (!std::isfinite(value)) {
            throw std::invalid_argument(std::string(name) + "[" + std::to_string(i) +
                                        "] must be a finite number, got " + real_text(value));
        }
    }
}

}  // namespace

std::vector<PlannedStep> planned_path(std::span<const StepPlan> steps) {
    constexpr double kMaxSpeed = std::numeric_limits<std::uint16_t>::max();
    constexpr double kPulseWrap = 4294967296.0;  // 2^32: a target goes out as 32 bits
    std::vector<PlannedStep> path;
    for (const StepPlan& step : steps) {
        PlannedStep planned{step.t_total, {}};
        for (const StepRow& row : step.rows) {
            // The test is written negated so that a NaN speed is refused as well.
            if (!(row.desired_speed <= kMaxSpeed)) {
                throw std::invalid_argument("speed must lie in 0 to 65535, got " +
                                            number_text(row.desired_speed));
            }
            // fmod keeps the sign of its input, so a negative count is lifted into range: -1
            // becomes 4294967295.
            double pulses = std::fmod(row.pulse_count, kPulseWrap);
            if (pulses < 0) pulses += kPulseWrap;
            planned.rows.push_back({static_cast<std::int64_t>(row.motor_id),
                                    static_cast<std::uint16_t>(row.desired_speed), 0,
                                    static_cast<std::int64_t>(pulses), Seconds{row.t_error}});
            // Each row's delay, and then the step's total time, must pass delay_fault. The first
            // fault throws, and no partial path is returned.
            if (auto fault = delay_fault(planned.rows.back().delay)) {
                throw std::invalid_argument(*fault);
            }
        }
        if (auto fault = delay_fault(Seconds{step.t_total})) throw std::invalid_argument(*fault);
        path.push_back(std::move(planned));
    }
    return path;
}

bool refused_step_targets(MessageSink& sink, std::span<const double> joint_degrees) {
    for (double angle : joint_degrees) {
        // A negative angle is reported through the sink and refused before the count and
        // finiteness checks, which throw instead.
        if (angle < 0) {
            sink.say(MessageKey::kDegreeNegative, {});
            return true;
        }
    }
    // Fewer than kJointCount angles throws. Extra angles are allowed and only take part in the
    // negative test.
    if (joint_degrees.size() < kJointCount) {
        throw std::invalid_argument("degree_list holds " + std::to_string(joint_degrees.size()) +
                                    " joint angles; a step needs six");
    }
    for (std::size_t i = 0; i < kJointCount; ++i) {
        if (!std::isfinite(joint_degrees[i])) {
            throw std::invalid_argument("joint " + std::to_string(i + 1) +
                                        " of degree_list is not a finite angle");
        }
    }
    return false;
}

void check_step_settings(const JointValues& motor_ratios, const JointValues& linear_caps) {
    check_finite(motor_ratios, "motor_ratios");
    check_finite(linear_caps, "motors_max_linear_speed");
}

StepPlan plan_linear_step(const JointValues& target, const JointValues& last,
                          const JointValues& caps) {
    JointValues distance{};
    StepPlan plan;
    for (std::size_t i = 0; i < kJointCount; ++i) {
        distance[i] = std::abs(target[i] - last[i]);
        // t_total becomes the slowest joint's time at its own cap. A joint whose cap is 0 or less
        // adds no time.
        const double time = caps[i] > 0 ? distance[i] / (caps[i] * kDegreesPerSecondPerRpm) : 0;
        plan.t_total = std::max(plan.t_total, time);
    }
    // When nothing moves, or t_total is not positive, the plan is returned with no rows.
    if (!(plan.t_total > 0)) return plan;
    for (std::size_t i = 0; i < kJointCount; ++i) {
        if (distance[i] == 0) continue;
        // exact is the rpm that finishes in t_total. For example, 180 degrees over 2 s is 90
        // degrees per second, which is 15 rpm.
        const double exact =
            distance[i] / plan.t_total * kSecondsPerMinute / kDegreesPerRevolutionD;
        // Clamped before rounding, so the rounding of a half never gives 0 rpm.
        const double speed = std::nearbyint(std::max(std::min(exact, caps[i]), kMinSpeed));
        // This is the time at the rounded speed, and its gap to t_total becomes the row's error
        // term. For example, 100 degrees in 1 s needs 16.67 rpm, which is sent as 17 and ends
        // about 0.02 s early.
        const double time = distance[i] / (speed * kDegreesPerSecondPerRpm);
        plan.rows.push_back(StepRow{i, speed, std::trunc(pulse_target(target[i])),
                                    std::abs(round_hundredths_scaled(time - plan.t_total))});
    }
    return plan;
}

// The host's target is made and remembered only after the refusals and setting checks pass. last
// is read before remember_target overwrites it.
LinearStep time_linear_step(DriveLink& link, LinearStepHost& host) {
    if (refused_during_stop(link)) return {StepRefusal::kStopped, {}};
    if (refused_step_targets(link.sink(), host.joint_degrees())) {
        return {StepRefusal::kNegative, {}};
    }
    const LinearStepSettings settings = host.settings();
    check_step_settings(settings.ratios, settings.caps);
    host.make_target(settings.ratios);
    const JointValues last = host.last_degrees();
    const JointValues target = host.remember_target();
    return {StepRefusal::kNone, plan_linear_step(target, last, settings.caps)};
}

}  // namespace velmora::core
