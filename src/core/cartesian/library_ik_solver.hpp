// The planner's IK solver over the kinematics library itself: every solution of a pose in joint
// degrees, in the library's order, wrapped and inside the joint ranges, as the binding's
// velmora_ikfast_ik_from_R lists them.
#pragma once

#include <array>
#include <memory>
#include <span>

#include "core/cartesian/ik_solver.hpp"
#include "core/cartesian/kinematics_library.hpp"

namespace velmora::core {

class LibraryIkSolver final : public IkSolver {
public:
    // The library must speak six joints; a library that does not is refused here, since its
    // rows could not be read as the arm's joints.
    explicit LibraryIkSolver(std::shared_ptr<const KinematicsLibrary> library);

    // Every solution; `reference` is not needed, the planner chooses among them. Throws
    // SolutionCountError when the library reports more than one call may return.
    std::span<const JointValues> solve(const Pose& pose, const JointValues& reference) override;
    // The same for a position and rotation as the library takes them (metres, row-major).
    std::span<const JointValues> solve(const Vector3& position, const Matrix3& rotation);
    JointValues keep(std::size_t index) override { return solutions_[index]; }
    // Into a list of its own, so that the sample's stays.
    std::span<const JointValues> solve_between(const Pose& pose) override;
    // Both solves of a line's poses (a sample's and solve_between) also keep a straight-wrist
    // solution whose joints 4 and 6 the library split outside their ranges, split inside them
    // (split_into_ranges): a line may reach and leave that pose with any split of the same sum.
    // The solve of a position and rotation lists what the binding lists.

    const KinematicsLibrary& library() const { return *library_; }

private:
    std::span<const JointValues> solve_into(const Vector3& position, const Matrix3& rotation,
                                            std::array<JointValues, kMaxSolutions>& into,
                                            bool any_split) const;

    std::shared_ptr<const KinematicsLibrary> library_;
    std::array<JointValues, kMaxSolutions> solutions_{};
    std::array<JointValues, kMaxSolutions> between_{};
};

}  // namespace velmora::core
