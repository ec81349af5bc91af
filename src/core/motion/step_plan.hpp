// One step of a straight-line move as a step plan: the step's time, set by the
// drive that needs longest at its linear cap, and for every drive that turns a
// constant whole-rpm speed, its absolute target and a start delay that makes
// it end with the step.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/messages/messages.hpp"
#include "core/motion/motion_point_to_point.hpp"

namespace velmora::core {

// Speed and target are whole numbers, kept as doubles so that no value the
// host's attributes can produce overflows an integer type on the way out.
struct StepRow {
    std::size_t motor_id = 0;
    double desired_speed = 0;  // rpm, 1 to the drive's cap
    double pulse_count = 0;    // absolute target
    double t_error = 0;        // seconds, two decimals, never negative
};

struct StepPlan {
    double t_total = 0;         // seconds; 0 when no drive moves
    std::vector<StepRow> rows;  // moving drives in joint order
};

// Refuses joint targets of a step with a negative angle, saying so
// (degree_negative): true when refused. Throws std::invalid_argument for fewer
// than six angles or one that is not finite, before the memory of the arm
// could take it in.
bool refused_step_targets(MessageSink& sink, std::span<const double> joint_degrees);

// Throws std::invalid_argument, naming the entry and its value, for a gear ratio
// or a linear speed cap that is not a finite number: no step can be timed from
// it, and the memory of the arm must not take in a target made with it.
void check_step_settings(const JointValues& motor_ratios, const JointValues& linear_caps);

// `target` and `last` in motor degrees, `caps` in rpm.
StepPlan plan_linear_step(const JointValues& target, const JointValues& last,
                          const JointValues& caps);

}  // namespace velmora::core
