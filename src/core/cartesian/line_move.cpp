#include "core/cartesian/line_move.hpp"

#include <utility>

#include "core/arm/motion_units.hpp"
#include "core/drive/safety_commands.hpp"
#include "core/motion/step_plan.hpp"

namespace velmora::core {
namespace {

LineMoveResult failure(Text text, MessageArgs args = {}) {
    return {false, 0.0, 0, text, std::move(args)};
}

// The first step (from 1) with a row that the adapter did not accept, or 0.
std::size_t first_unaccepted_step(const PathOutcomes& outcomes) {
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
    for (std::size_t k = 0; k < outcomes.size() && k < steps.size(); ++k) {
        for (std::size_t r = 0; r < outcomes[k].size() && r < steps[k].motors.size(); ++r) {
            const std::size_t motor = steps[k].motors[r];
            if (outcomes[k][r] == StartOutcome::Sent && motor < kJointCount) sent[motor] = k;
        }
    }
    return sent;
}

LineMoveResult play_line_move(FrameGate& gate, LineMoveSteps& steps, const MessageArgs& no_plan) {
    // Asked for now: a stop raised from here on ends the move, however long it
    // plans, and nothing of it goes out after the stop's release.
    const FrameGate::CallScope call(gate);
    const StopTicket asked = call.ticket();
    const auto stopped = [&] {
        return gate.emergency_stop_active() || gate.stopped_since(asked);
    };
    try {
        const std::optional<std::size_t> samples = steps.plan();
        if (!samples) return failure(Text::kRos2NoPath, no_plan);
        if (stopped()) return failure(Text::kRos2Stopped);
        const auto total_steps = static_cast<std::int64_t>(*samples);

        // Every step is timed, and the memory of the arm moved on, before the
        // first command goes out.
        std::vector<TimedStep> timed;
        timed.reserve(*samples);
        double total = 0;
        for (std::size_t k = 0; k < *samples; ++k) {
            timed.push_back(steps.time_step(k));
            total += timed.back().time;
        }
        total = round_hundredths_scaled(total);
        if (stopped()) {
            steps.forget_steps();  // nothing of the path is sent
            return failure(Text::kRos2Stopped);
        }

        const std::optional<PathOutcomes> outcomes = steps.play(asked);
        // The memory of the arm keeps only what its drives were sent.
        if (outcomes) steps.keep_sent(sent_steps(timed, *outcomes));
        if (stopped()) return failure(Text::kRos2Stopped);
        if (const std::size_t step = outcomes ? first_unaccepted_step(*outcomes) : 0) {
            return failure(Text::kRos2NotAccepted, {{"step", static_cast<std::int64_t>(step)}});
        }
        return {true,
                total,
                total_steps,
                Text::kRos2Success,
                {{"time", total}, {"steps", total_steps}}};
    } catch (const StepFailure& e) {
        return failure(Text::kRos2Error, {{"error", std::string(e.what())}});
    }
}

NativeLineMove::NativeLineMove(DriveLink& link, IkSolver& solver, const LineRequest& line,
                               const Arm& arm, JointValues& last_degrees)
    : link_(link),
      solver_(solver),
      line_(line),
      arm_(arm),
      last_degrees_(last_degrees),
      before_(last_degrees) {}

std::optional<std::size_t> NativeLineMove::plan() {
    auto samples = plan_straight_line(line_, solver_, link_.sink());
    if (!samples) return std::nullopt;
    samples_ = std::move(*samples);
    return samples_.size();
}

TimedStep NativeLineMove::time_step(std::size_t k) {
    JointValues joints{};
    for (std::size_t j = 0; j < kJointCount; ++j)
        joints[j] = round_to_hundredths(samples_.at(k)[j]);
    if (refused_step_targets(link_.sink(), joints)) {
        throw StepFailure(render_text(Text::kLineStepRefused, link_.sink().language(),
                                      {{"step", static_cast<std::int64_t>(k + 1)}}));
    }
    check_step_settings(arm_.ratios, arm_.linear_caps);
    const JointValues target = joint_to_motor_degrees(joints, arm_.ratios);
    const StepPlan step = plan_linear_step(target, last_degrees_, arm_.linear_caps);
    last_degrees_ = target;
    targets_.push_back(target);

    TimedStep timed{step.t_total, {}};
    PlannedStep planned{step.t_total, {}};
    for (const StepRow& row : step.rows) {
        timed.motors.push_back(row.motor_id);
        planned.rows.push_back({static_cast<std::int64_t>(row.motor_id),
                                static_cast<std::uint16_t>(row.desired_speed), 0,
                                static_cast<std::int64_t>(row.pulse_count), Seconds{row.t_error}});
    }
    planned_.push_back(std::move(planned));
    return timed;
}

std::optional<PathOutcomes> NativeLineMove::play(StopTicket ticket) {
    if (refused_during_stop(link_)) return PathOutcomes{};
    return play_step_path(planned_, start_rows(link_, ticket, arm_.addresses), link_.pause());
}

void NativeLineMove::keep_sent(const SentSteps& sent) {
    for (std::size_t j = 0; j < kJointCount; ++j) {
        last_degrees_[j] = sent[j] ? targets_[*sent[j]][j] : before_[j];
    }
}

}  // namespace velmora::core
