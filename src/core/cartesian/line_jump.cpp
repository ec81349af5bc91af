#include "core/cartesian/line_jump.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace velmora::core {
namespace {

// The links that place the wrist centre are the arm's (arm_constants.hpp): joint 2's axis is
// offset from joint 1's along the arm, the forearm rises from the elbow before it reaches forward.
// The elbow's bend is the wrist centre's offset from the upper arm's line: the sine of the elbow's
// angle from straight times the distance from the elbow's axis to the wrist centre.
const double kElbowToWrist = std::hypot(kForearm, kElbowRise);

// Closer to its singular value than this, a choice is not made: the solver itself merges
// the two sides there (its tolerances are of this size), and the same pose may come back
// on either.
constexpr double kOnSingularValue = 1e-6;

// Away from singularities (wrist centre 50 mm or more from joint 1's axis, elbow and wrist
// 10 degrees or more from straight) no joint of this arm turns more than 8 degrees per
// millimetre the tool travels, nor 10 degrees per degree the tool turns: the largest rows of
// the arm's inverse Jacobian over its joint ranges (bench/line_branch_rates.py --rates). A
// joint step more than twice what the tool's move needs there is no motion along one branch.
// This judges a step by its two ends alone; a stretch of line that is not plainly followed is
// judged by following it instead (line_follow.hpp), beside a singularity too.
constexpr double kClearReach = 0.05;
constexpr double kClearAngleDegrees = 10.0;
constexpr double kTravelDegreesPerMm = 8.0;
constexpr double kTurnDegreesPerDegree = 10.0;
constexpr double kMoveMargin = 2.0;
// What a joint may differ by when the tool does not move at all: the start is remembered
// from motor degrees, and a pose solved back may differ from it by rounding.
constexpr double kStillDegrees = 0.01;

constexpr double kHalfTurnDegrees = 180.0;
constexpr double kTurnDegrees = 360.0;

double radians_of(double degrees) { return degrees * std::numbers::pi / 180.0; }

int side_of(double value) {
    if (std::abs(value) <= kOnSingularValue) return 0;
    return value > 0 ? 1 : -1;
}

bool opposite(int a, int b) { return a * b < 0; }

// A joint's angles repeat every turn and its range stops short of a full one, so of the two
// ways between neighbouring angles the shorter runs through the joint's stop exactly when
// the step is more than a half turn. On one branch a joint takes the short way between
// neighbouring samples; a plan that takes it the long way has a branch that ran into the
// stop in between, and the joint would sweep back through its whole range.
bool passes_stop(double step_degrees, std::size_t joint) {
    const JointRange range = kDegreeLimits[joint];
    return std::abs(step_degrees) > kHalfTurnDegrees &&
           range.maximum - range.minimum < kTurnDegrees;
}

}  // namespace

Configuration configuration_of(const JointValues& joint_degrees) {
    const auto solver_radians = [&](std::size_t joint) {
        return radians_of(joint_degrees[joint] - kJointOffsetsDeg[joint]);
    };
    const double shoulder = solver_radians(kShoulderJoint);
    const double elbow = solver_radians(kElbowJoint);
    const double wrist = solver_radians(kWristBend);
    const double forearm = shoulder + elbow;
    // How far the wrist centre lies in front of joint 1's axis, along the arm's direction:
    // behind it the arm reaches over its back.
    const double reach = kShoulderOffset + kUpperArm * std::sin(shoulder) +
                         kForearm * std::cos(forearm) + kElbowRise * std::sin(forearm);
    // The upper arm crossed with the forearm, over the upper arm's length: zero where the
    // elbow is straight (at full reach) or folded back, its sign the side it is bent to.
    const double bend = kForearm * std::cos(elbow) + kElbowRise * std::sin(elbow);
    const BranchMeasures measures{reach, bend, std::sin(wrist)};
    return {
        joint_degrees,
        measures,
        {side_of(measures.reach_m), side_of(measures.elbow_bend_m), side_of(measures.wrist_sine)}};
}

SolutionBranch solution_branch(const JointValues& joint_degrees) {
    return configuration_of(joint_degrees).branch;
}

bool other_branch(const Configuration& a, const Configuration& b) {
    return opposite(a.branch.shoulder, b.branch.shoulder) ||
           opposite(a.branch.elbow, b.branch.elbow) || opposite(a.branch.wrist, b.branch.wrist);
}

bool clear_of_singularities(const Configuration& configuration) {
    static const double clear_sine = std::sin(radians_of(kClearAngleDegrees));
    static const double clear_bend = clear_sine * kElbowToWrist;
    const BranchMeasures& m = configuration.measures;
    return std::abs(m.reach_m) >= kClearReach && std::abs(m.elbow_bend_m) >= clear_bend &&
           std::abs(m.wrist_sine) >= clear_sine;
}

double reach_margin(const Configuration& configuration) {
    const double sine = configuration.measures.elbow_bend_m / kElbowToWrist;
    return sine * sine;
}

JointValues tool_turns(const Configuration& from, const Configuration& to) {
    JointValues turns{};
    for (std::size_t j = 0; j < kJointCount; ++j) turns[j] = to.joints[j] - from.joints[j];
    // Right on the straight wrist the solver even hands a pose back with joint 6 at its zero.
    if (from.branch.wrist == 0 || to.branch.wrist == 0) {
        turns[kWristRoll] = turns[kToolRoll] = turns[kWristRoll] + turns[kToolRoll];
    }
    return turns;
}

double largest_turn(const JointValues& turns) {
    double largest = 0.0;
    for (double turn : turns) largest = std::max(largest, std::abs(turn));
    return largest;
}

double largest_joint_motion(const ToolMove& move) {
    return kTravelDegreesPerMm * std::abs(move.travel_mm) +
           kTurnDegreesPerDegree * std::abs(move.turn_deg);
}

std::optional<std::size_t> jumping_joint(const Configuration& from, const Configuration& to,
                                         const ToolMove& move) {
    const bool branch_changes = other_branch(from, to);
    const JointValues turns = tool_turns(from, to);
    const double needed = kMoveMargin * largest_joint_motion(move) + kStillDegrees;
    std::optional<std::size_t> jumping;
    double largest = 0.0;
    for (std::size_t j = 0; j < kJointCount; ++j) {
        const double step = to.joints[j] - from.joints[j];
        const bool jumps =
            branch_changes || passes_stop(step, j) || !(std::abs(turns[j]) <= needed);
        if (jumps && (!jumping || std::abs(step) > largest)) {
            jumping = j;
            largest = std::abs(step);
        }
    }
    return jumping;
}

std::optional<std::size_t> jumping_joint(const JointValues& from, const JointValues& to,
                                         const ToolMove& move) {
    return jumping_joint(configuration_of(from), configuration_of(to), move);
}

}  // namespace velmora::core
