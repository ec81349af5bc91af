// The straight-line move as one call: plan the line, time every step of it
// before the first goes out, play the steps, and answer with a result that
// says what happened, whatever happened. The steps themselves (planning,
// timing, playing, the memory of where the arm was sent) are the caller's,
// through LineMoveSteps; NativeLineMove takes them all in C++, asking a LineArm
// only for the controller's side: the line and its solver, the settings, the
// memory of the arm and the drives.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/bus/drive_link.hpp"
#include "core/cartesian/straight_line_planner.hpp"
#include "core/messages/system_texts.hpp"
#include "core/motion/step_plan.hpp"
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

// The memory of the arm after a move keeps only what its drives were sent: per joint, the
// target of the step `sent` names (`target(step, joint)`), else what it held before the move
// (`before(joint)`).
template <class Target, class Before>
auto kept_targets(const SentSteps& sent, Target&& target, Before&& before) {
    std::array<decltype(before(std::size_t{})), kJointCount> kept{};
    for (std::size_t j = 0; j < kJointCount; ++j) {
        kept[j] = sent[j] ? target(*sent[j], j) : before(j);
    }
    return kept;
}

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
    // Plays the timed steps under `ticket`. `outcomes` is given what became of
    // every row, also when playing ends in an exception (none of a path refused
    // before its first start); it stays empty where the steps were handed to
    // code that does not say. Gives the text of a refusal of the whole path,
    // already said, that the move ends with (a controller without a channel
    // refuses there, where the first frame would go); nothing else.
    virtual std::optional<std::string> play(StopTicket ticket,
                                            std::optional<PathOutcomes>& outcomes) = 0;
    // The memory of the arm keeps, per joint, the target of the step given
    // (as before the move where none is): kept_targets.
    virtual void keep_sent(const SentSteps& sent) = 0;
    // Asked while an error that planning, timing or playing threw is handled: the
    // text that ends the move with it, or nothing to let it pass through. A
    // StepFailure always ends the move with its own text.
    virtual std::optional<std::string> failure_text() { return std::nullopt; }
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
// played and the memory of the arm is put back; either refusal is said to
// `sink` as the stop's refusal of a motion command. After playing, the result
// says so (the drive starts have said what they dropped). A path refused
// before its first start ends it with the refusal's text. Every failure carries
// no time and no steps. A step's error that ends the move (failure_text) ends
// it with that text; what else the steps throw passes through. However playing
// ends, the memory of the arm keeps only what the drives were sent, where the
// steps tell it. `no_plan` fills the no-plan text ({position}, {rotation}).
LineMoveResult play_line_move(FrameGate& gate, MessageSink& sink, LineMoveSteps& steps,
                              const MessageArgs& no_plan);

// The controller a line is played for, as NativeLineMove asks it.
class LineArm {
public:
    virtual ~LineArm() = default;
    // The line to plan; nothing when the controller refuses to plan it (it said why). Then the
    // solver to plan it with.
    virtual std::optional<LineRequest> line() = 0;
    virtual IkSolver& solver() = 0;
    // Asked as the first step is timed, once it was not refused: what the steps are timed by,
    // then where the arm was last sent (motor degrees; throws when that is not known).
    virtual LinearStepSettings step_settings() = 0;
    virtual JointValues last_degrees() = 0;
    // The memory of the arm holds `target`, the last timed step's, from now on: told before the
    // steps are played, and when timing a later step failed.
    virtual void remember(const JointValues& target) = 0;
    // The memory of the arm as it was before the move.
    virtual void forget() = 0;
    // The memory of the arm keeps, per joint, the target (of `targets`, motor degrees) of the
    // step given in `sent`, as before the move where none is: kept_targets.
    virtual void keep(const SentSteps& sent, std::span<const JointValues> targets) = 0;
    // Plays the steps (planned_path) as the step executor does, under `ticket`; `outcomes` is
    // given what became of every row, also when playing ends in an exception (none of a path
    // refused before its first start). As LineMoveSteps::play, the text of such a refusal.
    virtual std::optional<std::string> play(std::span<const StepPlan> steps, StopTicket ticket,
                                            PathOutcomes& outcomes) = 0;
    // The text that a step whose timing was refused ends the move with; nothing for the line's
    // own (kRos2Stopped, kLineStepRefused).
    virtual std::optional<std::string> refusal_text(StepRefusal) { return std::nullopt; }
    // As LineMoveSteps::failure_text.
    virtual std::optional<std::string> failure_text() { return std::nullopt; }
};

// The arm of a C++ program: the line it asks for, solved by `solver`, fixed settings, its memory
// of the arm in `last_degrees` (motor degrees), and its drives at `addresses`, started by the
// step executor.
class ProgramArm final : public LineArm {
public:
    ProgramArm(DriveLink& link, IkSolver& solver, const LineRequest& line,
               const LinearStepSettings& settings, const JointAddresses& addresses,
               JointValues& last_degrees);

    std::optional<LineRequest> line() override { return line_; }
    IkSolver& solver() override { return solver_; }
    LinearStepSettings step_settings() override { return settings_; }
    JointValues last_degrees() override { return memory_; }
    void remember(const JointValues& target) override { memory_ = target; }
    void forget() override { memory_ = before_; }
    void keep(const SentSteps& sent, std::span<const JointValues> targets) override;
    std::optional<std::string> play(std::span<const StepPlan> steps, StopTicket ticket,
                                    PathOutcomes& outcomes) override;

private:
    DriveLink& link_;
    IkSolver& solver_;
    LineRequest line_;
    LinearStepSettings settings_;
    JointAddresses addresses_;
    JointValues& memory_;
    JointValues before_;
};

// Every step of a line in C++, for the controller `arm`: planned by the straight-line planner,
// each sample's joints rounded to hundredths as the host language's round(x, 2) does, timed as
// a step (time_linear_step), and played on the arm.
class NativeLineMove final : public LineMoveSteps, private LinearStepHost {
public:
    NativeLineMove(DriveLink& link, LineArm& arm) : link_(link), arm_(arm) {}

    std::optional<std::size_t> plan() override;
    TimedStep time_step(std::size_t k) override;
    void forget_steps() override { arm_.forget(); }
    std::optional<std::string> play(StopTicket ticket,
                                    std::optional<PathOutcomes>& outcomes) override;
    void keep_sent(const SentSteps& sent) override { arm_.keep(sent, targets_); }
    std::optional<std::string> failure_text() override { return arm_.failure_text(); }

private:
    // The step being timed, and the line's memory of the arm while it is timed.
    std::span<const double> joint_degrees() override { return joints_; }
    LinearStepSettings settings() override;
    void make_target(const JointValues& ratios) override;
    JointValues last_degrees() override;
    JointValues remember_target() override;
    // The memory of the arm takes in the last step timed, if any.
    void remember_timed();

    DriveLink& link_;
    LineArm& arm_;
    std::optional<LinearStepSettings> settings_;  // asked once
    std::vector<JointValues> samples_;
    JointValues joints_{};
    JointValues target_{};
    std::vector<JointValues> targets_;  // motor degrees, per timed step
    std::vector<StepPlan> plans_;
};

}  // namespace velmora::core
