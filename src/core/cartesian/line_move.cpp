/*
 * Runs a straight-line move from start to finish. play_line_move works through LineMoveSteps in a
 * fixed order: it plans, times every sample before anything is sent, plays, and then writes back
 * to the arm's memory only the joints whose drives were sent. Between these stages it checks the
 * frame gate for a stop. NativeLineMove takes those steps in C++ and hands the collected step
 * plans and motor targets to a LineArm. ProgramArm is such an arm: it holds its memory by
 * reference and keeps a copy of the value from before the move for forget and keep.
 */
#include "core/cartesian/line_move.hpp"

#include <utility>

#include "core/arm/motion_units.hpp"
#include "core/drive/safety_commands.hpp"

namespace velmora::core {
namespace {

// Every failure carries zero time and zero steps; only the text and its arguments tell failures
// apart.
LineMoveResult failure(Text text, MessageArgs args = {}) {
    return {false, 0.0, 0, text, std::move(args)};
}

// Runs a step of the move; an error of it that ends the move becomes a StepFailure.
template <class F>
auto step_of(LineMoveSteps& steps, F&& f) -> decltype(f()) {
    try {
        return f();
    } catch (const StepFailure&) {
        // A StepFailure already carries its own text, so it goes on unchanged.
        throw;
    } catch (...) {
        // Any other error is asked about while it is still being handled. It becomes a StepFailure
        // only when the steps give a text for it; otherwise the original exception passes through.
        if (auto text = steps.failure_text()) throw StepFailure(*text);
        throw;
    }
}

// The first step (from 1) with a row that the adapter did not accept, or 0.
std::size_t first_unaccepted_step(const PathOutcomes& outcomes) {
    // Steps are scanned in order, so the earliest refused step is reported. The result counts from
    // 1 so that 0 can mean none: a NotAccepted row in outcomes[2] gives 3.
    for (std::size_t k = 0; k < outcomes.size(); ++k) {
        for (StartOutcome outcome : outcomes[k]) {
            if (outcome == StartOutcome::NotAccepted) return k + 1;
        }
    }
    return 0;
}

}  // namespace

SentSteps sent_steps(const std::vector<TimedStep>& steps, const PathOutcomes& outcomes) {
    SentSteps sent;
    // Both bounds keep a shorter outcomes or motors list from indexing past the other. A later
    // step overwrites an earlier one, so joint 2 sent at steps 0 and 4 ends with sent[2] = 4.
    // Motor ids of kJointCount or more are skipped.
    for (std::size_t k = 0; k < outcomes.size() && k < steps.size(); ++k) {
        for (std::size_t r = 0; r < outcomes[k].size() && r < steps[k].motors.size(); ++r) {
            const std::size_t motor = steps[k].motors[r];
            if (outcomes[k][r] == StartOutcome::Sent && motor < kJointCount) sent[motor] = k;
        }
    }
    return sent;
}

LineMoveResult play_line_move(FrameGate& gate, MessageSink& sink, LineMoveSteps& steps,
                              const MessageArgs& no_plan) {
    // Asked for now: a stop raised from here on ends the move, however long it
    // plans, and nothing of it goes out after the stop's release.
    const FrameGate::CallScope call(gate);
    // The ticket is taken once, before planning. Any stop raised after this point makes stopped()
    // true for the rest of the move.
    const StopTicket asked = call.ticket();
    const auto stopped = [&] {
        return gate.emergency_stop_active() || gate.stopped_since(asked);
    };
    // Refused before anything of it is sent, as the step timing or the executor
    // would have refused it.
    const auto refused_by_stop = [&] {
        sink.say(MessageKey::kEmergencyBlock, {});
        return failure(Text::kRos2Stopped);
    };
    try {
        const std::optional<std::size_t> samples = step_of(steps, [&] { return steps.plan(); });
        if (!samples) return failure(Text::kRos2NoPath, no_plan);
        if (stopped()) return refused_by_stop();
        // The step count is fixed from the plan here, since a failed timing throws rather than
        // shortening the list.
        const auto total_steps = static_cast<std::int64_t>(*samples);

        // Every step is timed, and the memory of the arm moved on, before the
        // first command goes out.
        std::vector<TimedStep> timed;
        timed.reserve(*samples);
        double total = 0;
        for (std::size_t k = 0; k < *samples; ++k) {
            timed.push_back(step_of(steps, [&] { return steps.time_step(k); }));
            total += timed.back().time;
        }
        // The per-step times are summed unrounded and rounded once, so rounding errors do not
        // build up step by step.
        total = round_hundredths_scaled(total);
        if (stopped()) {
            // Timing has already moved the memory of the arm forward to each target, so it must be
            // put back before refusing.
            steps.forget_steps();  // nothing of the path is sent
            return refused_by_stop();
        }

        // The memory of the arm keeps only what its drives were sent, however playing ends.
        std::optional<PathOutcomes> outcomes;
        const auto keep_sent = [&] {
            if (outcomes) steps.keep_sent(sent_steps(timed, *outcomes));
        };
        std::optional<std::string> refused;
        try {
            // Playing runs under the same ticket, so the executor refuses frames after the same
            // stop that this function checks.
            refused = step_of(steps, [&] { return steps.play(asked, outcomes); });
        } catch (...) {
            // Drives may already have been sent rows when playing throws, so the memory of the arm
            // still takes them in before the error goes on.
            keep_sent();
            throw;
        }
        keep_sent();
        // A stop is checked before a refusal or an unaccepted row, and is not said to the sink
        // again because the drive starts already said what they dropped.
        if (stopped()) return failure(Text::kRos2Stopped);
        if (refused) return failure(Text::kRos2Refused, {{"reason", std::move(*refused)}});
        if (const std::size_t step = outcomes ? first_unaccepted_step(*outcomes) : 0) {
            return failure(Text::kRos2NotAccepted, {{"step", static_cast<std::int64_t>(step)}});
        }
        return {true,
                total,
                total_steps,
                Text::kRos2Success,
                {{"time", total}, {"steps", total_steps}}};
    } catch (const StepFailure& e) {
        // Only StepFailure is caught here; any other exception leaves the function after the
        // memory of the arm was updated.
        return failure(Text::kRos2Error, {{"error", std::string(e.what())}});
    }
}

ProgramArm::ProgramArm(DriveLink& link, IkSolver& solver, const LineRequest& line,
                       const LinearStepSettings& settings, const JointAddresses& addresses,
                       JointValues& last_degrees)
    : link_(link),
      solver_(solver),
      line_(line),
      settings_(settings),
      addresses_(addresses),
      memory_(last_degrees),
      before_(last_degrees) {}

// Each joint takes the motor target of the step that sent it, else the value it held when the arm
// was built.
void ProgramArm::keep(const SentSteps& sent, std::span<const JointValues> targets) {
    memory_ = kept_targets(
        sent, [&](std::size_t k, std::size_t j) { return targets[k][j]; },
        [&](std::size_t j) { return before_[j]; });
}

std::optional<std::string> ProgramArm::play(std::span<const StepPlan> steps, StopTicket ticket,
                                            PathOutcomes& outcomes) {
    // Outcomes are cleared first, so a return before any row starts leaves them empty.
    outcomes.clear();
    // Refused by a stop, which the move tells by itself.
    if (refused_during_stop(link_)) return std::nullopt;
    play_step_path(planned_path(steps), start_rows(link_, ticket, addresses_), link_.pause(),
                   outcomes);
    return std::nullopt;
}

std::optional<std::size_t> NativeLineMove::plan() {
    const std::optional<LineRequest> line = arm_.line();
    if (!line) return std::nullopt;
    auto samples = plan_straight_line(*line, arm_.solver(), link_.sink());
    if (!samples) return std::nullopt;
    samples_ = std::move(*samples);
    return samples_.size();
}

TimedStep NativeLineMove::time_step(std::size_t k) {
    for (std::size_t j = 0; j < kJointCount; ++j)
        joints_[j] = round_to_hundredths(samples_.at(k)[j]);
    LinearStep step;
    try {
        step = time_linear_step(link_, *this);
    } catch (...) {
        // If timing throws, the targets timed so far are kept in the arm's memory before the error
        // goes on.
        remember_timed();
        throw;
    }
    if (step.refusal != StepRefusal::kNone) {
        remember_timed();
        // The arm's own text for a refusal takes precedence; otherwise the step is named counting
        // from 1.
        if (auto text = arm_.refusal_text(step.refusal)) throw StepFailure(*text);
        const Text text =
            step.refusal == StepRefusal::kStopped ? Text::kRos2Stopped : Text::kLineStepRefused;
        throw StepFailure(render_text(text, link_.sink().language(),
                                      {{"step", static_cast<std::int64_t>(k + 1)}}));
    }

    TimedStep timed{step.plan.t_total, {}};
    // The motor ids follow the row order, so sent_steps can pair each id with that row's outcome.
    for (const StepRow& row : step.plan.rows) timed.motors.push_back(row.motor_id);
    plans_.push_back(std::move(step.plan));
    return timed;
}

std::optional<std::string> NativeLineMove::play(StopTicket ticket,
                                                std::optional<PathOutcomes>& outcomes) {
    // Before playing, the arm remembers the last timed target; emplace gives the caller a fresh,
    // empty outcomes value.
    remember_timed();
    return arm_.play(plans_, ticket, outcomes.emplace());
}

LinearStepSettings NativeLineMove::settings() {
    // Settings are asked for lazily on the first timing and then reused.
    if (!settings_) settings_ = arm_.step_settings();
    return *settings_;
}

void NativeLineMove::make_target(const JointValues& ratios) {
    target_ = joint_to_motor_degrees(joints_, ratios);
}

JointValues NativeLineMove::last_degrees() {
    // The first step is timed from the arm's memory, and each later step from the previous step's
    // target, so timing itself never writes the arm's memory.
    return targets_.empty() ? arm_.last_degrees() : targets_.back();
}

JointValues NativeLineMove::remember_target() {
    targets_.push_back(target_);
    return target_;
}

void NativeLineMove::remember_timed() {
    if (!targets_.empty()) arm_.remember(targets_.back());
}

}  // namespace velmora::core
