// One step of a straight-line move as a step plan: the step's time, set by the
// drive that needs longest at its linear cap, and for every drive that turns a
// constant whole-rpm speed, its absolute target and a start delay that makes
// it end with the step.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "core/bus/drive_link.hpp"
#include "core/messages/messages.hpp"
#include "core/motion/motion_point_to_point.hpp"
#include "core/motion/step_plan_executor.hpp"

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

// Step plans as the step executor plays them: each row's speed a word and its target the low 32
// bits of its pulses, as a drive takes them. Checked in order, row by row and then each step's
// time, as the executor's unpacking of a host's path checks it: a speed beyond a word or a time
// that cannot be waited throws std::invalid_argument.
std::vector<PlannedStep> planned_path(std::span<const StepPlan> steps);

// What the steps of a straight line are timed by.
struct LinearStepSettings {
    JointValues ratios;  // gear ratios: motor turns per joint turn
    JointValues caps;    // linear speed caps, rpm
};

// The step and the controller it is timed for. Asked in this order, and only as far as the step
// gets: the step's joint degrees, the settings, the step's target, where the last planned move
// ends, and then the memory of the arm takes the target in.
class LinearStepHost {
public:
    virtual ~LinearStepHost() = default;
    // Every angle given (six are timed); valid until the host is asked again.
    virtual std::span<const double> joint_degrees() = 0;
    virtual LinearStepSettings settings() = 0;
    // Makes the step's target: its joint degrees times `ratios`, as the memory will hold it.
    virtual void make_target(const JointValues& ratios) = 0;
    // Motor degrees; throws when the memory holds no known position.
    virtual JointValues last_degrees() = 0;
    // The memory of the arm takes the target in; its motor degrees.
    virtual JointValues remember_target() = 0;
};

// Why a step was not timed; both were said already.
enum class StepRefusal {
    kNone,
    kStopped,   // the emergency stop is in force (emergency_block)
    kNegative,  // a joint angle below zero (degree_negative)
};

struct LinearStep {
    StepRefusal refusal = StepRefusal::kNone;
    StepPlan plan;  // when not refused
};

// Times one step of a straight line: refused during a stop or for a negative angle, with the
// memory of the arm untouched; else the settings are checked (check_step_settings), the memory
// takes the target in, before any timing, and the step is planned from where it was. What the
// host throws passes through, the memory untouched unless it took the target in.
LinearStep time_linear_step(DriveLink& link, LinearStepHost& host);

}  // namespace velmora::core
