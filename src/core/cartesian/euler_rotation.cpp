/*
 * Builds rotation matrices from angles in degrees. axis_rotation gives each elementary rotation,
 * and the two composing functions multiply three of them left to right through product, in orders
 * that differ in which angle goes with which axis.
 */
#include "core/cartesian/euler_rotation.hpp"

#include <cmath>
#include <numbers>

namespace velmora::core {
namespace {

// The factor numpy's deg2rad applies, so angles match the pose library bit for bit.
constexpr double kRadiansPerDegree = std::numbers::pi / 180.0;

Matrix3 product(const Matrix3& first, const Matrix3& second, const Matrix3& third) {
    return multiply(multiply(first, second), third);
}

}  // namespace

Matrix3 axis_rotation(Axis axis, double degrees) {
    const double radians = degrees * kRadiansPerDegree;
    const double c = std::cos(radians);
    const double s = std::sin(radians);
    switch (axis) {
        // The Y matrix puts +s above the diagonal, unlike X and Z, which keeps it right-handed.
        case Axis::X:
            return {1, 0, 0, 0, c, -s, 0, s, c};
        case Axis::Y:
            return {c, 0, s, 0, 1, 0, -s, 0, c};
        // Axis::Z, and any value outside the enum, falls through to the z rotation below.
        case Axis::Z:
            break;
    }
    return {c, -s, 0, s, c, 0, 0, 0, 1};
}

Matrix3 euler_target_rotation(EulerMode mode, const Vector3& degrees) {
    // For example, {90, 0, 0} gives Rz(90) in both modes, since the other two factors are
    // identities.
    if (mode == EulerMode::Zyx) {
        return product(axis_rotation(Axis::X, degrees[2]), axis_rotation(Axis::Y, degrees[1]),
                       axis_rotation(Axis::Z, degrees[0]));
    }
    return product(axis_rotation(Axis::Z, degrees[2]), axis_rotation(Axis::Y, degrees[1]),
                   axis_rotation(Axis::X, degrees[0]));
}

Matrix3 rotation_about_z_y_x(const Vector3& degrees) {
    return product(axis_rotation(Axis::Z, degrees[0]), axis_rotation(Axis::Y, degrees[1]),
                   axis_rotation(Axis::X, degrees[2]));
}

}  // namespace velmora::core
