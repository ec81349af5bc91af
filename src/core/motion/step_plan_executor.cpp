#include "core/motion/step_plan_executor.hpp"

#include <algorithm>
#include <exception>
#include <optional>
#include <stdexcept>

#include "core/motion/motion_point_to_point.hpp"
#include "core/motion/motion_threads.hpp"
#include "core/motion/motion_wait.hpp"

namespace velmora::core {
namespace {

// How often the wait for a step's starts lets the host interrupt it.
constexpr auto kIdleSlice = std::chrono::milliseconds(20);

void wait_for_step(StepPlanPool& pool, Pause& pause) {
    while (!pool.wait_idle_until(Clock::now() + kIdleSlice)) pause.interruption_point();
}

// Plays one step from `start_time`; gives when the next step may start, or
// nothing when this one ran past its time (the next then starts afresh).
std::optional<Clock::time_point> play_step(StepPlanPool& pool, const RowAction& action,
                                           const PlannedStep& step, Clock::time_point start_time,
                                           std::vector<std::exception_ptr>& errors,
                                           std::vector<StartOutcome>& outcomes, Pause& pause) {
    errors.assign(step.rows.size(), nullptr);
    outcomes.assign(step.rows.size(), StartOutcome::Cancelled);
    for (std::size_t k = 0; k < step.rows.size(); ++k) {
        pool.submit([&action, start = step.rows[k], start_time, &error = errors[k],
                     &outcome = outcomes[k]] {
            try {
                outcome = action(start, start_time);
            } catch (...) {
                error = std::current_exception();
            }
        });
    }
    wait_for_step(pool, pause);
    for (const std::exception_ptr& error : errors) {
        if (error) std::rethrow_exception(error);
    }
    const auto end = after(start_time, Seconds{step.total_time});
    if (Clock::now() >= end) return std::nullopt;
    wait_until(pause, end);
    return end;
}

}  // namespace

std::optional<std::string> step_room_fault(const PlannedStep& step) {
    if (step.rows.size() < kMaxStepRows) return std::nullopt;
    return "a step holds more than " + std::to_string(kMaxStepRows) + " rows";
}

std::optional<std::string> step_fault(const PlannedStep& step) {
    if (step.rows.size() > kMaxStepRows) return step_room_fault(step);
    for (const DriveStart& row : step.rows) {
        if (row.motor_id < 0 || row.motor_id >= static_cast<std::int64_t>(kJointCount)) {
            return "a row names drive " + std::to_string(row.motor_id) + ", not one of the joints";
        }
        if (auto fault = delay_fault(row.delay)) return fault;
    }
    return delay_fault(Seconds{step.total_time});
}

RowAction start_rows(DriveLink& link, StopTicket ticket, const JointAddresses& addresses,
                     StartSend send) {
    return [&link, ticket, addresses, send = std::move(send)](const DriveStart& start,
                                                              Clock::time_point step_start) {
        return start_drive_at(link, start, after(step_start, start.delay), ticket, addresses, send);
    };
}

void play_step_path(std::span<const PlannedStep> steps, const RowAction& action, Pause& pause,
                    PathOutcomes& outcomes) {
    outcomes.clear();
    for (const PlannedStep& step : steps) {
        if (auto fault = step_fault(step)) throw std::invalid_argument(*fault);
    }
    // Every start of a step waits for its own moment at the same time as the
    // others, so the largest step sets the pool's size.
    std::size_t workers = 1;
    for (const PlannedStep& step : steps) workers = std::max(workers, step.rows.size());
    // The rows' tasks write here until the pool is gone, so these outlive it.
    std::vector<std::exception_ptr> errors;
    outcomes.resize(steps.size());
    // Destroyed first, also on the way out of an exception: it runs what was submitted.
    StepPlanPool pool(workers);
    std::optional<Clock::time_point> next_start;
    for (std::size_t k = 0; k < steps.size(); ++k) {
        // A step that kept to its time hands its end on as the next step's
        // start, so the microseconds of waking up do not add up along a path.
        const auto start = next_start.value_or(Clock::now());
        next_start = play_step(pool, action, steps[k], start, errors, outcomes[k], pause);
    }
}

PathOutcomes play_step_path(std::span<const PlannedStep> steps, const RowAction& action,
                            Pause& pause) {
    PathOutcomes outcomes;
    play_step_path(steps, action, pause, outcomes);
    return outcomes;
}

}  // namespace velmora::core
