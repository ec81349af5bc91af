// Whether the arm can go from one sample of a straight line to the next while its tool
// stays on the line. Between two samples the drives move joint by joint, so the tool stays
// near the line only while neighbouring samples are neighbours in joint space too: both on
// the same solution branch, each joint the short way and no further than the tool's move
// needs. Each sample takes the solution nearest the one before, but where the line cannot
// be followed on its branch (a joint's range ends, the wrist straightens) the nearest
// solution may lie on another one, and the tool sweeps far off the line in between.
#pragma once

#include <cstddef>
#include <optional>

#include "core/arm/arm_constants.hpp"

namespace velmora::core {

// The three choices that tell this arm's up to eight solutions of one pose apart, each as
// the sign of the quantity that passes through zero where the choice changes: +1, -1, or 0
// right on that singular value, where both sides meet.
struct SolutionBranch {
    int shoulder;  // the wrist centre in front of joint 1's axis, or reached over the back
    int elbow;     // the forearm bent to one side of the straight elbow or the other
    int wrist;     // joint 5 to one side of the straight wrist or the other
};

// The three quantities whose signs make the branch, each zero on its singular value: how far the
// wrist centre lies in front of joint 1's axis along the arm, how far it lies off the line of the
// upper arm (the elbow straight or folded back), and the sine of the wrist's angle from straight.
struct BranchMeasures {
    double reach_m;
    double elbow_bend_m;
    double wrist_sine;
};

// A configuration in joint degrees with its measures and branch, worked out once: the planner
// compares each sample's with the next one's.
struct Configuration {
    JointValues joints;
    BranchMeasures measures;
    SolutionBranch branch;
};

Configuration configuration_of(const JointValues& joint_degrees);

// The branch of a configuration in joint degrees, from the joints' geometry alone.
SolutionBranch solution_branch(const JointValues& joint_degrees);

// Whether the two lie on opposite sides of one of the choices (on a singular value, where both
// sides meet, a configuration lies on neither).
bool other_branch(const Configuration& a, const Configuration& b);

// Whether a configuration keeps well away from every singular value: the wrist centre 50 mm or
// more from joint 1's axis, elbow and wrist 10 degrees or more from straight. There the joint
// rates that the step bound below rests on hold.
bool clear_of_singularities(const Configuration& configuration);

// How far inside the arm's reach a configuration lies, as a number that runs smoothly along a
// line: the squared sine of the elbow's angle from straight, zero with the wrist centre at the rim
// of its reach (the elbow straight or folded back), where the angle itself turns sharply.
double reach_margin(const Configuration& configuration);

// How far each joint turns from `from` to `to`, as far as the tool is concerned: with the wrist
// straight at either end the pose fixes only the sum of joints 4 and 6, so both count by it.
JointValues tool_turns(const Configuration& from, const Configuration& to);

// The largest of the six, in degrees.
double largest_turn(const JointValues& turns);

// How far the tool moves from one sample to the next.
struct ToolMove {
    double travel_mm;  // along the line
    double turn_deg;   // the tool's rotation
};

// The most any joint turns for `move` while the arm keeps clear of singularities.
double largest_joint_motion(const ToolMove& move);

// The joint (0-based) at which going from `from` to `to` (joint degrees) is no motion of
// one branch but a jump, the one of those that turns most; nothing when the step is one.
std::optional<std::size_t> jumping_joint(const Configuration& from, const Configuration& to,
                                         const ToolMove& move);
std::optional<std::size_t> jumping_joint(const JointValues& from, const JointValues& to,
                                         const ToolMove& move);

}  // namespace velmora::core
