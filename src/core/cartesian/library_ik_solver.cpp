#include "core/cartesian/library_ik_solver.hpp"

#include <stdexcept>
#include <string>

#include "core/arm/kinematics_convention.hpp"

namespace velmora::core {

LibraryIkSolver::LibraryIkSolver(std::shared_ptr<const KinematicsLibrary> library)
    : library_(std::move(library)) {
    if (const auto joints = library_->get_num_joints(); joints != std::int32_t{kJointCount}) {
        throw std::invalid_argument("kinematics library " + library_->path() + " speaks " +
                                    std::to_string(joints) + " joints, the arm has " +
                                    std::to_string(kJointCount));
    }
}

std::span<const JointValues> LibraryIkSolver::solve(const Pose& pose, const JointValues&) {
    return solve(pose.translation, pose.rotation);
}

std::span<const JointValues> LibraryIkSolver::solve(const Vector3& position,
                                                    const Matrix3& rotation) {
    return solve_into(position, rotation, solutions_);
}

std::span<const JointValues> LibraryIkSolver::solve_between(const Pose& pose) {
    return solve_into(pose.translation, pose.rotation, between_);
}

std::span<const JointValues> LibraryIkSolver::solve_into(
    const Vector3& position, const Matrix3& rotation,
    std::array<JointValues, kMaxSolutions>& into) const {
    static_assert(std::tuple_size_v<Vector3> == kPositionSize, "x, y, z");
    static_assert(std::tuple_size_v<Matrix3> == kRotationSize, "row-major 3 x 3");
    std::array<double, kSolutionBufferRows * kJointCount> rows;
    const std::size_t count =
        library_->solve_ik_into(position.data(), rotation.data(), rows, kJointCount);
    const std::size_t kept = kinematics::keep_joint_degrees(rows, count, into);
    return {into.data(), kept};
}

}  // namespace velmora::core
