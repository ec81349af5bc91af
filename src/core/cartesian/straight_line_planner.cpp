#include "core/cartesian/straight_line_planner.hpp"

#include "core/cartesian/cartesian_samples.hpp"
#include "core/cartesian/pose_interpolation.hpp"

namespace velmora::core {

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
    JointValues reference = line.start_joints;
    // Sized once, at most kMaxLinearSamples; it is handed out only when every sample is kept.
    std::vector<JointValues> plan(static_cast<std::size_t>(count));
    std::size_t kept = 0;
    for (std::int64_t k = 0; k < count; ++k) {
        const double t = sample_fraction(k, count);
        const auto solutions = solver.solve(path.at(t), reference);
        const auto best = nearest_solution(solutions, reference);  // a lone one without comparing
        if (!best) {
            messages.say(MessageKey::kIkNoSolution, {{"step", t}});
            break;
        }
        plan[kept] = solver.keep(*best);
        // The controller remembers targets in motor degrees, so the next sample
        // is compared with the kept one as it comes back from there.
        reference =
            motor_to_joint_degrees(joint_to_motor_degrees(plan[kept], line.ratios), line.ratios);
        ++kept;
    }
    bool complete = kept == plan.size();
    if (const auto jump = complete ? first_joint_jump(plan) : std::nullopt) {
        // That sample has no solution on the path's branch.
        messages.say(MessageKey::kIkNoSolution,
                     {{"step", sample_fraction(static_cast<std::int64_t>(*jump), count)}});
        complete = false;
    }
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
