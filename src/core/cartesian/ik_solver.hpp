// What a straight line asks of the kinematics: the solutions of a sample's pose, the one kept,
// and the solutions of poses between samples. The planner and the following of a line between
// samples both ask through it; solvers implement it.
#pragma once

#include <cstddef>
#include <span>

#include "core/arm/arm_constants.hpp"
#include "core/cartesian/pose_math.hpp"

namespace velmora::core {

class IkSolver {
public:
    virtual ~IkSolver() = default;
    // The joint solutions of `pose` in joint degrees, as they are compared;
    // empty when the pose has none. The span stays valid until the next call.
    // `reference` is what the nearest is chosen by: a solver that can hand
    // over no more than one solution cheaply may choose by it already
    // (nearest_solution), since a lone solution is kept without comparing.
    virtual std::span<const JointValues> solve(const Pose& pose, const JointValues& reference) = 0;
    // Solution `index` of the last solve is the sample's; its joint degrees as
    // the plan holds them.
    virtual JointValues keep(std::size_t index) = 0;
    // The plan holds `joints` for the already kept sample `sample` (0-based) in place of what
    // keep gave: the same pose, joints 4 and 6 split otherwise at a straight wrist. A solver
    // that hands the plan its own entries makes one for it; the rest have nothing to do.
    virtual void kept_as(std::size_t sample, const JointValues& joints) {
        static_cast<void>(sample);
        static_cast<void>(joints);
    }
    // Whether the plan may hold a straight-wrist solution split otherwise than keep gave it
    // (kept_as). A solver whose caller chooses among a pose's solutions itself says no once it
    // has solved: that choice stands, and the line is judged as chosen.
    virtual bool may_split_anew() const { return true; }
    // The plan is made again from its first sample: what keep and kept_as gave so far is
    // dropped. Only a plan whose samples may be split anew is made again.
    virtual void plan_anew() {}
    // Every solution of a pose between two samples, in joint degrees, for following the line
    // there (line_follow.hpp). What the last solve handed over, and what keep gives, stay as
    // they were. The span stays valid until the next call of this one.
    virtual std::span<const JointValues> solve_between(const Pose& pose) = 0;
};

}  // namespace velmora::core
