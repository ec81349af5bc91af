/*
 * Adapts KinematicsLibrary to IkSolver. The constructor refuses a library whose joint count
 * differs from the arm's. Each solve funnels into solve_into, which converts the library's rows
 * into one of two member arrays and returns a span over it. Sample solves and solve_between fill
 * separate arrays, so a span from one survives a call to the other. keep reads the sample array,
 * and a span stays valid only until the next call that fills the same array.
 */
#include "core/cartesian/library_ik_solver.hpp"

#include <cmath>
#include <stdexcept>
#include <string>

#include "core/arm/kinematics_convention.hpp"
#include "core/cartesian/wrist_split.hpp"

namespace velmora::core {
namespace {

// How close to its zero joint 5 lies in the library's radians at a straight wrist (as the
// planner tells one apart: the sine of joint 5 below a millionth).
constexpr double kStraightRadians = 1e-6;

}  // namespace

LibraryIkSolver::LibraryIkSolver(std::shared_ptr<const KinematicsLibrary> library)
    : library_(std::move(library)) {
    if (const auto joints = library_->get_num_joints(); joints != std::int32_t{kJointCount}) {
        throw std::invalid_argument("kinematics library " + library_->path() + " speaks " +
                                    std::to_string(joints) + " joints, the arm has " +
                                    std::to_string(kJointCount));
    }
}

std::span<const JointValues> LibraryIkSolver::solve(const Pose& pose, const JointValues&) {
    // The reference is ignored, and any_split is true, so straight-wrist rows with out-of-range
    // joints 4 and 6 may still be kept after splitting.
    return solve_into(pose.translation, pose.rotation, solutions_, true);
}

std::span<const JointValues> LibraryIkSolver::solve(const Vector3& position,
                                                    const Matrix3& rotation) {
    // any_split false leaves conversion and filtering wholly to keep_joint_degrees.
    return solve_into(position, rotation, solutions_, false);
}

std::span<const JointValues> LibraryIkSolver::solve_between(const Pose& pose) {
    return solve_into(pose.translation, pose.rotation, between_, true);
}

std::span<const JointValues> LibraryIkSolver::solve_into(
    const Vector3& position, const Matrix3& rotation, std::array<JointValues, kMaxSolutions>& into,
    bool any_split) const {
    static_assert(std::tuple_size_v<Vector3> == kPositionSize, "x, y, z");
    static_assert(std::tuple_size_v<Matrix3> == kRotationSize, "row-major 3 x 3");
    // Sized as kSolutionBufferRows * kJointCount, exactly what solve_ik_into demands, so its
    // length check passes.
    std::array<double, kSolutionBufferRows * kJointCount> rows;
    const std::size_t count =
        library_->solve_ik_into(position.data(), rotation.data(), rows, kJointCount);
    if (!any_split) return {into.data(), kinematics::keep_joint_degrees(rows, count, into)};
    std::size_t kept = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const std::span<const double, kJointCount> radians(rows.data() + i * kJointCount,
                                                           kJointCount);
        // A row that converts directly is kept as it is.
        if (const auto degrees = kinematics::solver_radians_to_joint_degrees(radians)) {
            // kept never exceeds count, and solve_ik_into throws above kMaxSolutions, so writes
            // stay inside into.
            into[kept++] = *degrees;
        } else if (std::abs(radians[kWristBend]) <= kStraightRadians) {
            JointValues wrapped = kinematics::solver_radians_to_joint_angles(radians);
            for (double& angle : wrapped) angle = kinematics::wrap_joint_degrees(angle);
            if (const auto split = split_into_ranges(wrapped)) into[kept++] = *split;
        }
    }
    return {into.data(), kept};
}

}  // namespace velmora::core
