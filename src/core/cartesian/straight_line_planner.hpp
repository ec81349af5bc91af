// The straight-line planner: the segment from a start pose to a target pose is
// cut into evenly spaced samples, each sample's pose is solved by an IK solver,
// and sample by sample the solution nearest the one chosen before is kept, unless
// following the line from the sample before arrives at another of its solutions:
// then that one (line_follow.hpp). A plan that would jump between neighbouring
// samples, the start and the first sample among them, is refused (line_jump.hpp),
// and so is one where the line cannot be followed between them.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/cartesian/ik_solver.hpp"
#include "core/cartesian/nearest_solution.hpp"
#include "core/cartesian/pose_math.hpp"
#include "core/messages/messages.hpp"

namespace velmora::core {

struct LineSamples {
    enum class Verdict {
        kCounted,
        kUncountable,  // the count is no finite number (a step size of zero, say)
        kTooMany,      // more than kMaxLinearSamples
    };
    Verdict verdict = Verdict::kCounted;
    double distance_m = 0;
    std::int64_t count = 0;  // also when too many, for the refusal's text
};

// How many samples a line from `from` to `to` (metres) takes at `step_size_mm`.
LineSamples sample_line(const Vector3& from, const Vector3& to, double step_size_mm);

struct LineRequest {
    Pose start;
    Pose target;
    LineSamples samples;       // counted by sample_line
    JointValues start_joints;  // what the first sample's solution is nearest to
    JointRatios ratios;        // between samples the reference is held in motor degrees
    std::chrono::system_clock::time_point
        started;  // when the caller began: the time line counts from it
};

// Plans the line: says the count line, solves sample after sample, says where it
// failed, the time taken and whether the plan is complete. The plan, one joint
// target per sample in path order, or nothing when a sample has no solution or
// the line cannot be followed, or the plan would jump, on the way to it; nothing
// is solved after that sample, but for a line that left a straight wrist, which is
// planned again leaving it to another side.
// What `solver` throws passes through.
std::optional<std::vector<JointValues>> plan_straight_line(const LineRequest& line,
                                                           IkSolver& solver, MessageSink& messages);

}  // namespace velmora::core
