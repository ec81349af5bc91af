// The straight-line move as one call: plan the line, time every step of it
// before the first goes out, play the steps, and answer with a result that
// says what happened, whatever happened. The steps themselves (planning,
// timing, playing, the memory of where the arm was sent) are the caller's,
// through LineMoveSteps; a C++ program has them all in NativeLineMove.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <vector>

#include "core/bus/drive_link.hpp"
#include "core/cartesian/straight_line_planner.hpp"
#include "core/messages/system_texts.hpp"
#include "core/motion/step_plan_executor.hpp"

namespace velmora::core {

// A step that the caller's code could not take: its text becomes the result's.
class StepFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One timed step: its time (seconds) and, in row order, the joint each row starts.
struct TimedStep {
    double time = 0;
    std::vector<std::size_t> motors;
};

// Per joint, the step whose target its drive was last sent; none: no step's.
using SentSteps = std::array<std::optional<std::size_t>, kJointCount>;

class LineMoveSteps {
public:
    virtual ~LineMoveSteps() = default;
    // Plans the line: the number of samples, or nothing when it has no plan.
    virtual std::optional<std::size_t> plan() = 0;
    // Times sample `k` (from 0, in order) from the one before; the memory of
    // the arm moves on to its targets.
    virtual TimedStep time_step(std::size_t k) = 0;
    // The memory of the arm as it was before the first step was timed.
    virtual void forget_steps() = 0;
    // Plays the timed steps under `ticket`: what became of every row, or
    // nothing when the steps were handed to code that does not say.
    virtual std::optional<PathOutcomes> play(StopTicket ticket) = 0;
    // The memory of the arm keeps, per joint, the target of the step given
    // (as before the move where none is).
    virtual void keep_sent(const SentSteps& sent) = 0;
};

struct LineMoveResult {
    bool success = false;
    double total_time = 0;  // seconds, to hundredths
    std::int64_t total_steps = 0;
    Text text = Text::kRos2Error;
    MessageArgs args;  // for `text`
};

// Per joint, the last step that sent it: the rows of `steps` whose start was
// sent, as `outcomes` tells.
SentSteps sent_steps(const std::vector<TimedStep>& steps, const PathOutcomes& outcomes);

// The move. A stop raised since the call began (on this thread, its outermost
// call) ends it: after planning, nothing is timed; after timing, nothing is
// played and the memory of the arm is put back; after playing, the result says
// so. Every failure carries no time and no steps. A StepFailure of any step ends it with that text;
// what else the steps throw passes through. `no_plan` fills the no-plan text ({position},
// {rotation}).
LineMoveResult play_line_move(FrameGate& gate, LineMoveSteps& steps, const MessageArgs& no_plan);

// Every step of a line in C++: planned by the straight-line planner with
// `solver`, each sample's joints to hundredths timed as a step at the linear
// caps, played by the step executor towards `addresses`; `last_degrees` (motor
// degrees) is the memory of the arm, read and kept as the move goes.
class NativeLineMove final : public LineMoveSteps {
public:
    struct Arm {
        JointRatios ratios;
        JointValues linear_caps;  // rpm
        JointAddresses addresses;
    };
    NativeLineMove(DriveLink& link, IkSolver& solver, const LineRequest& line, const Arm& arm,
                   JointValues& last_degrees);

    std::optional<std::size_t> plan() override;
    TimedStep time_step(std::size_t k) override;
    void forget_steps() override { last_degrees_ = before_; }
    std::optional<PathOutcomes> play(StopTicket ticket) override;
    void keep_sent(const SentSteps& sent) override;

private:
    DriveLink& link_;
    IkSolver& solver_;
    LineRequest line_;
    Arm arm_;
    JointValues& last_degrees_;
    JointValues before_;
    std::vector<JointValues> samples_;
    std::vector<JointValues> targets_;  // motor degrees, per timed step
    std::vector<PlannedStep> planned_;
};

}  // namespace velmora::core
