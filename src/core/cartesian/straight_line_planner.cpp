#include "core/cartesian/straight_line_planner.hpp"

#include "core/arm/motion_units.hpp"
#include "core/cartesian/cartesian_samples.hpp"
#include "core/cartesian/line_follow.hpp"
#include "core/cartesian/line_jump.hpp"
#include "core/cartesian/pose_interpolation.hpp"
#include "core/cartesian/wrist_split.hpp"
#include "core/messages/system_texts.hpp"

namespace velmora::core {
namespace {

// Where a try at the plan ended short: the sample of fraction `t`, which has no solution, or where
// the line would jump at `joint` (0-based).
struct Refusal {
    double t;
    std::optional<std::size_t> joint;
};

void say_refusal(MessageSink& messages, const Refusal& refusal) {
    if (!refusal.joint) {
        messages.say(MessageKey::kIkNoSolution, {{"step", refusal.t}});
        return;
    }
    say(messages, Text::kLineWouldJump,
        {{"step", refusal.t}, {"joint", static_cast<std::int64_t>(*refusal.joint + 1)}});
}

// How a try at the plan ended.
struct Try {
    std::optional<Refusal> refusal;  // nothing when every sample was kept
    // The second sample's solution (its index) that the line departed towards from a straight
    // wrist.
    std::optional<std::size_t> departed;
};

// One try at the plan of `line`, into `plan`, sized to its samples. A line that departs from a
// straight wrist does not depart towards the second sample's solutions in `avoided`.
Try plan_once(const LineRequest& line, const PoseInterpolation& path, IkSolver& solver,
              std::vector<JointValues>& plan, std::span<const std::size_t> avoided) {
    const auto count = static_cast<std::int64_t>(plan.size());
    std::optional<std::size_t> departed;
    const double line_mm = line.samples.distance_m * kMillimetresPerMetre;
    const double line_turn = path.turn_degrees();
    JointValues reference = line.start_joints;
    // The arm stands at the start: the first sample is its neighbour, whatever the count.
    Configuration previous = configuration_of(line.start_joints);
    double previous_t = 0.0;
    std::size_t kept = 0;
    for (std::int64_t k = 0; k < count; ++k) {
        const double t = sample_fraction(k, count);
        const auto solutions = solver.solve(path.at(t), reference);
        // The first sample is the start's own pose. Where the wrist is straight there, the arm
        // may turn joints 4 and 6 against each other before it leaves, their plain sum kept and
        // the tool standing still: the first sample takes the split the line leaves with, unless
        // the solver's choice stands.
        const bool may_split = solver.may_split_anew();
        const bool departing = k == 1 && straight_wrist(previous) && may_split;
        const auto best =
            departing ? nearest_departing(solutions, reference, avoided)
                      : nearest_solution(solutions, reference);  // a lone one without comparing
        if (!best) return {Refusal{t, std::nullopt}, std::nullopt};
        if (departing) departed = best;
        const double part = t - previous_t;
        const ToolMove move{part * line_mm, part * line_turn};
        const Configuration nearest = configuration_of(solutions[*best]);
        const Configuration standing = previous;
        if (departing && !straight_wrist(nearest)) {
            previous = split_keeping_sum(previous, nearest.joints);
        }
        std::size_t chosen = *best;
        std::optional<JointValues> arrived;
        const bool plain = plainly_followed(previous, nearest, move);
        if (!plain) {
            // The nearest solution is kept where the line leads to it; where it leads to
            // another of the sample's solutions, that one.
            FollowedLine followed =
                follow_line(solver, path, {line_mm, line_turn}, previous_t, previous, t, nearest);
            // Leaving a straight wrist, a line that cannot be followed from the split the first
            // sample took (no split of the sum holds joint 4 where the line bends the wrist to)
            // may still be followed from where the arm stands: its first piece turns joints 4 and
            // 6 against each other, the sum kept.
            if (departing && !followed.reached && standing.joints != previous.joints) {
                FollowedLine from_standing = follow_line(solver, path, {line_mm, line_turn},
                                                         previous_t, standing, t, nearest);
                if (from_standing.reached) {
                    previous = standing;
                    followed = std::move(from_standing);
                }
            }
            const auto arriving = followed.reached
                                      ? arriving_solution(solutions, *followed.reached, chosen)
                                      : std::nullopt;
            // Leaving a straight wrist, the line may arrive at another solution than the one the
            // first sample was split for (that one's way runs into a range end): split for the
            // one it arrives at instead, where the line followed from there still arrives there.
            if (const auto leaving = departing && arriving
                                         ? split_to_leave(previous, solutions[*arriving])
                                         : std::nullopt;
                leaving && leaving->joints != previous.joints) {
                FollowedLine again =
                    follow_line(solver, path, {line_mm, line_turn}, previous_t, *leaving, t,
                                configuration_of(solutions[*arriving]));
                if (again.reached &&
                    arriving_solution(solutions, *again.reached, *arriving) == arriving) {
                    previous = *leaving;
                    followed = std::move(again);
                }
            }
            if (!arriving) {
                // Where the nearest solution is a jump by itself, its joint is the one named.
                const auto jumping = jumping_joint(previous, nearest, move);
                return {Refusal{t, jumping.value_or(followed.joint)}, departed};
            }
            chosen = *arriving;
            arrived = followed.reached;
        }
        plan[kept] = solver.keep(chosen);
        Configuration sample =
            plan[kept] == nearest.joints ? nearest : configuration_of(plan[kept]);
        // A stretch that was followed is known to be one; a plain one is judged by its ends,
        // which also holds a sample to where the arm stands when the tool does not move.
        if (const auto joint = plain ? jumping_joint(previous, sample, move) : std::nullopt) {
            return {Refusal{t, joint}, departed};
        }
        // Reached at a straight wrist, the sample keeps the split the line arrived with. A choice
        // that stands keeps its own split, but not a sum a whole turn from the one the line
        // arrived with: the tool would spin a full turn on the way to it.
        if (arrived && straight_wrist(sample)) {
            if (!may_split) {
                if (const auto joint = jumping_joint(*arrived, sample.joints, ToolMove{})) {
                    return {Refusal{t, joint}, departed};
                }
            } else if (sample = split_like(sample, *arrived); sample.joints != plan[kept]) {
                plan[kept] = sample.joints;
                solver.kept_as(kept, plan[kept]);
            }
        }
        if (departing && previous.joints != plan[0]) {
            plan[0] = previous.joints;
            solver.kept_as(0, plan[0]);
        }
        previous = sample;
        previous_t = t;
        // The controller remembers targets in motor degrees, so the next sample
        // is compared with the kept one as it comes back from there.
        reference =
            motor_to_joint_degrees(joint_to_motor_degrees(plan[kept], line.ratios), line.ratios);
        ++kept;
    }
    return {std::nullopt, departed};
}

}  // namespace

LineSamples sample_line(const Vector3& from, const Vector3& to, double step_size_mm) {
    LineSamples samples;
    samples.distance_m = distance_between(from, to);
    const auto count = linear_sample_count(samples.distance_m, step_size_mm);
    if (!count) {
        samples.verdict = LineSamples::Verdict::kUncountable;
        return samples;
    }
    samples.count = *count;
    if (*count > kMaxLinearSamples) samples.verdict = LineSamples::Verdict::kTooMany;
    return samples;
}

std::optional<std::vector<JointValues>> plan_straight_line(const LineRequest& line,
                                                           IkSolver& solver,
                                                           MessageSink& messages) {
    // A line that sample_line refused is never solved: it would take minutes and the memory.
    if (line.samples.verdict != LineSamples::Verdict::kCounted) return std::nullopt;
    const std::int64_t count = line.samples.count;
    messages.say_text(linear_move_line(line.samples.distance_m, count));
    const PoseInterpolation path(line.start, line.target);
    // Sized once, at most kMaxLinearSamples; it is handed out only when every sample is kept.
    std::vector<JointValues> plan(static_cast<std::size_t>(count));
    // Leaving a straight wrist the line may depart towards any of the second sample's solutions,
    // each with the wrist bent to its side, and a side may run a joint into its range end further
    // on where another goes through: a plan that ends short after such a departure is tried
    // again towards the others, the nearest first. The first try's refusal is said.
    std::vector<std::size_t> avoided;
    Try tried = plan_once(line, path, solver, plan, avoided);
    const std::optional<Refusal> first = tried.refusal;
    while (tried.refusal && tried.departed) {
        avoided.push_back(*tried.departed);
        solver.plan_anew();
        tried = plan_once(line, path, solver, plan, avoided);
    }
    if (tried.refusal) say_refusal(messages, *first);

    const bool complete = !tried.refusal;
    const std::chrono::duration<double> taken = std::chrono::system_clock::now() - line.started;
    messages.say(MessageKey::kIkTime, {{"time", taken.count()}});
    if (!complete) {
        messages.say(MessageKey::kIkPointsInsufficient, {});
        return std::nullopt;
    }
    messages.say(MessageKey::kIkPointsSufficient, {});
    return plan;
}

}  // namespace velmora::core
