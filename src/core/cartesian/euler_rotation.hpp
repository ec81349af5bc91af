// Rotations from Euler angles in degrees. Elementary rotations are right-handed
// about the base frame's axes; products are taken left to right.
#pragma once

#include "core/cartesian/pose_math.hpp"

namespace velmora::core {

enum class Axis { X, Y, Z };

Matrix3 axis_rotation(Axis axis, double degrees);

// How the three angles [a0, a1, a2] of a Cartesian target are read.
enum class EulerMode {
    Zyx,  // a0 about z, a1 about y, a2 about x: Rx(a2) * Ry(a1) * Rz(a0)
    Xyz,  // a0 about x, a1 about y, a2 about z: Rz(a2) * Ry(a1) * Rx(a0)
};

Matrix3 euler_target_rotation(EulerMode mode, const Vector3& degrees);

// Rz(a0) * Ry(a1) * Rx(a2): the same three axes as EulerMode::Zyx composed the other way
// round, which is how a pose is described from a position and Z, Y, X angles.
Matrix3 rotation_about_z_y_x(const Vector3& degrees);

}  // namespace velmora::core
