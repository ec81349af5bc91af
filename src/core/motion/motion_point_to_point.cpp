/*
 * Plans and plays the synchronised joint move. Targets are first checked for sign and joint range.
 * plan_point_to_point then times every moving drive at its capped speed, takes the longest as the
 * common duration, and solves for each moving drive the whole-rpm speed that covers its distance
 * in that time under the move's acceleration, plus a start delay that absorbs the time gained by
 * rounding up. plan_delay_fault vets those times, and play_point_to_point either says why nothing
 * moves or launches one thread per start from a common base moment.
 */
#include "core/motion/motion_point_to_point.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "core/arm/motion_units.hpp"
#include "core/motion/move_time.hpp"

namespace velmora::core {
namespace {

// The lowest speed a start is given, even where the solution rounds to less.
constexpr double kMinSpeed = 1;      // rpm
// Slack when comparing a distance with the triangular reach, against floating-point error.
constexpr double kTolerance = 1e-6;  // motor degrees
constexpr double kQuarter = 0.25;    // triangular reach: a t^2 / 4

// Pulls the ratio into [kMinSpeedRatio, kMaxSpeedRatio]: 1.5 becomes 1, 0.05 becomes 0.1.
double clamp_ratio(double ratio) {
    if (ratio < kMinSpeedRatio) ratio = kMinSpeedRatio;
    if (ratio > kMaxSpeedRatio) ratio = kMaxSpeedRatio;
    return ratio;
}

// The whole-rpm speed that lets a drive cover `distance` in `t_total`, or none.
std::optional<double> speed_for(double distance, double t_total, double acceleration) {
    // The acceleration in motor degrees per second squared.
    const double a_degree = acceleration * kDegreesPerSecondPerRpm;
    // Accelerating for half of t and braking for the other half covers a (t/2)^2 = a t^2 / 4; no
    // farther distance fits in t.
    const double reach = kQuarter * acceleration * kDegreesPerSecondPerRpm * (t_total * t_total);
    if (distance > reach + kTolerance) return std::nullopt;
    if (std::abs(distance - reach) <= kTolerance) {
        // The triangle's peak speed a t / 2, back in rpm and rounded up.
        return std::ceil(a_degree * t_total / 2 / kDegreesPerSecondPerRpm);  // the triangle's peak
    }
    // Cruise speed v of the trapezoid: v^2 - a t v + a s = 0, the smaller root.
    const double at = a_degree * t_total;
    // For a = 1 deg/s^2, t = 4 s, s = 3 deg: at = 4, discriminant 16 - 12 = 4, v = (4 - 2) / 2 = 1
    // deg/s, and cruising at 1 for 4 - 1 s covers 3.
    const double discriminant = at * at - 4 * a_degree * distance;
    if (discriminant < 0) return std::nullopt;
    // The smaller root is taken because the larger one exceeds the peak a t / 2; rounding up makes
    // the drive arrive early, which its start delay absorbs.
    return std::ceil((at - std::sqrt(discriminant)) / 2 / kDegreesPerSecondPerRpm);
}

}  // namespace

TargetCheck check_point_to_point_targets(std::span<const double> joint_degrees) {
    // The signs of all entries are checked, also any beyond the sixth, so a negative seventh value
    // still refuses as Negative.
    for (double degree : joint_degrees) {
        if (degree < 0) return {TargetFault::Negative, 0};
    }
    for (std::size_t joint = 0; joint < kJointCount; ++joint) {
        if (joint >= joint_degrees.size()) return {TargetFault::Missing, joint};
        const double degree = joint_degrees[joint];
        const JointRange range = kDegreeLimits[joint];
        // Written negated so that a NaN target fails the range test.
        if (!(degree >= range.minimum && degree <= range.maximum)) {
            return {TargetFault::OutOfRange, joint};
        }
    }
    return {};
}

std::optional<std::string> pulse_count_error(double pulses, std::size_t joint) {
    // Doubles from -2^63 up to, not including, 2^63 convert exactly.
    constexpr double kLimit = 0x1p63;
    // NaN fails both comparisons and falls through to the text.
    if (pulses >= -kLimit && pulses < kLimit) return std::nullopt;
    const char* why = std::isnan(pulses)   ? "not a number"
                      : std::isinf(pulses) ? "infinite"
                                           : "beyond 64 bits";
    return "the pulse target of joint " + std::to_string(joint + 1) + " is " + why;
}

MessageKey range_message(std::size_t joint) {
    // Relies on kDegree1Range to kDegree6Range lying consecutively in MessageKey: joint 0 gives
    // kDegree1Range, joint 5 gives kDegree6Range.
    return static_cast<MessageKey>(static_cast<std::size_t>(MessageKey::kDegree1Range) + joint);
}

bool refused_point_to_point_targets(MessageSink& sink, std::span<const double> joint_degrees) {
    const TargetCheck check = check_point_to_point_targets(joint_degrees);
    switch (check.fault) {
        case TargetFault::None:
            return false;
        case TargetFault::Negative:
            sink.say(MessageKey::kDegreeNegative, {});
            return true;
        case TargetFault::OutOfRange:
            sink.say(range_message(check.joint), {});
            return true;
        case TargetFault::Missing:
            // Too few targets raise an exception instead of saying a message.
            throw std::out_of_range("list index out of range");
    }
    return false;
}

PointToPointPlan plan_point_to_point(const JointValues& target, const JointValues& last,
                                     const JointValues& caps, double speed_ratio,
                                     std::uint8_t acc_code, const MoveTimeOf& time_of) {
    const double ratio = clamp_ratio(speed_ratio);
    const double acceleration = acceleration_of_code(acc_code);
    const auto time_at = [&](double degree, double v_rpm) {
        // A host's model, when given, replaces move_time for every timing, including the
        // rounded-speed timing below.
        return time_of ? time_of(degree, v_rpm) : move_time(degree, acc_code, v_rpm);
    };
    JointValues distance{};
    PointToPointPlan plan;
    for (std::size_t i = 0; i < kJointCount; ++i) {
        distance[i] = std::abs(target[i] - last[i]);
        // The host's model is asked for every drive, as it may time a standstill too.
        if (distance[i] != 0 || time_of) {
            // Each drive is timed at its cap scaled by the ratio; the longest time becomes the
            // move's.
            plan.t_total = std::max(plan.t_total, time_at(distance[i], caps[i] * ratio));
        }
    }
    // Nothing moves: a plan with no starts and no unsolvable joint.
    if (plan.t_total == 0) return plan;
    if (!std::isfinite(plan.t_total)) {
        // Checked before any speed is solved, so no start is built from an endless time.
        throw std::domain_error("the time of this move is not a finite number");
    }
    for (std::size_t i = 0; i < kJointCount; ++i) {
        if (distance[i] == 0) continue;
        const auto speed = speed_for(distance[i], plan.t_total, acceleration);
        if (!speed) {
            // The first joint without a root ends the plan, and any starts already built are
            // dropped.
            plan.unsolvable = i;
            plan.starts.clear();
            return plan;
        }
        const double desired = std::max(*speed, kMinSpeed);
        // Written negated so that a NaN speed is caught as well.
        if (!(desired <= std::numeric_limits<std::uint16_t>::max())) {
            throw std::domain_error(std::isnan(desired)
                                        ? "a drive speed of this move is not a number"
                                        : "a drive speed of this move exceeds 65535 rpm");
        }
        // The pulse target is truncated toward zero before its range is checked.
        const double pulses = std::trunc(pulse_target(target[i]));
        if (const auto error = pulse_count_error(pulses, i)) throw std::domain_error(*error);
        // A drive that would arrive early at its rounded-up speed starts later.
        const double t = time_at(distance[i], desired);
        plan.starts.push_back(DriveStart{static_cast<std::int64_t>(i),
                                         static_cast<std::uint16_t>(desired), acc_code,
                                         static_cast<std::int64_t>(pulses),
                                         Seconds{round_to_hundredths(std::abs(t - plan.t_total))}});
    }
    return plan;
}

bool plan_moves(const PointToPointPlan& plan) { return plan.t_total != 0 && !plan.unsolvable; }

std::optional<std::string> plan_delay_fault(const PointToPointPlan& plan) {
    // The move's time is checked first, then each start in joint order; the first fault found is
    // returned.
    if (auto fault = delay_fault(Seconds{plan.t_total})) return fault;
    for (const DriveStart& start : plan.starts) {
        if (auto fault = delay_fault(start.delay)) return fault;
    }
    return std::nullopt;
}

Clock::time_point launch_point_to_point(DetachedStarts& threads, const PointToPointPlan& plan,
                                        const StartRunner& run,
                                        const std::function<void(std::exception_ptr)>& on_error) {
    // One time base for every drive, so that their delays line up exactly.
    const auto base = Clock::now();
    for (const DriveStart& start : plan.starts) {
        const auto due = after(base, start.delay);
        // The thread captures the start, its due moment and the callbacks by value, as it may run
        // after this call has returned.
        threads.launch([run, start, due, on_error] {
            try {
                run(start, due);
            } catch (...) {
                // A start's exception reaches on_error on that start's own thread.
                on_error(std::current_exception());
            }
        });
    }
    // The planned end lies the common time after the same base.
    return after(base, Seconds{plan.t_total});
}

StartRunner start_drives(DriveLink& link, StopTicket ticket, const JointAddresses& addresses,
                         StartSend send) {
    // The link is captured by reference and must outlive every launched start; start_drive_at's
    // outcome is dropped.
    return [&link, ticket, addresses, send = std::move(send)](const DriveStart& start,
                                                              Clock::time_point due) {
        start_drive_at(link, start, due, ticket, addresses, send);
    };
}

PlayedMove play_point_to_point(MessageSink& sink, DetachedStarts& threads,
                               const PointToPointPlan& plan, const StartRunner& run,
                               const std::function<void(std::exception_ptr)>& on_error) {
    // A move that moves nothing is said before any unsolvable joint is looked at.
    if (plan.t_total == 0) {
        sink.say(MessageKey::kMotorsNoMove, {});
        return {MoveOutcome::NoMove};
    }
    if (plan.unsolvable) {
        sink.say(MessageKey::kMotorNoSolution,
                 {{"idx", static_cast<std::int64_t>(*plan.unsolvable) + 1}});
        return {MoveOutcome::Unsolvable};
    }
    return {MoveOutcome::Launched, launch_point_to_point(threads, plan, run, on_error)};
}

}  // namespace velmora::core
