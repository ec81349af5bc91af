// Rotation matrix <-> unit quaternion [w, x, y, z]. Header-only, so that the kinematics
// library, which links nothing of the controller, converts with the very same code.
// Neither direction normalises: a matrix that is no rotation, or a quaternion that is not
// of unit length, passes through as it is.
#pragma once

#include <array>
#include <cmath>

#include "core/cartesian/pose_math.hpp"

namespace velmora::core {

using Quaternion = std::array<double, 4>;  // [w, x, y, z]

// By the trace when it is positive, else by the largest diagonal element (strict
// comparisons: ties fall through to the later branch); the component the branch is
// named after comes out positive.
inline Quaternion rotation_to_quaternion(const Matrix3& r) {
    const double r00 = r[0], r01 = r[1], r02 = r[2];
    const double r10 = r[3], r11 = r[4], r12 = r[5];
    const double r20 = r[6], r21 = r[7], r22 = r[8];
    const double trace = (r00 + r11) + r22;
    if (trace > 0.0) {
        const double s = 0.5 / std::sqrt(trace + 1.0);
        return {0.25 / s, (r21 - r12) * s, (r02 - r20) * s, (r10 - r01) * s};
    }
    if (r00 > r11 && r00 > r22) {
        const double s = 2.0 * std::sqrt(((r00 + 1.0) - r11) - r22);
        return {(r21 - r12) / s, 0.25 * s, (r01 + r10) / s, (r02 + r20) / s};
    }
    if (r11 > r22) {
        const double s = 2.0 * std::sqrt(((r11 + 1.0) - r00) - r22);
        return {(r02 - r20) / s, (r01 + r10) / s, 0.25 * s, (r12 + r21) / s};
    }
    const double s = 2.0 * std::sqrt(((r22 + 1.0) - r00) - r11);
    return {(r10 - r01) / s, (r02 + r20) / s, (r12 + r21) / s, 0.25 * s};
}

inline Matrix3 quaternion_to_rotation(const Quaternion& q) {
    const double w = q[0], x = q[1], y = q[2], z = q[3];
    const double xx = x * x, yy = y * y, zz = z * z;
    const double xy = x * y, xz = x * z, yz = y * z;
    const double wx = w * x, wy = w * y, wz = w * z;
    return {1.0 - 2.0 * (yy + zz), 2.0 * (xy - wz),       2.0 * (xz + wy),
            2.0 * (xy + wz),       1.0 - 2.0 * (xx + zz), 2.0 * (yz - wx),
            2.0 * (xz - wy),       2.0 * (yz + wx),       1.0 - 2.0 * (xx + yy)};
}

}  // namespace velmora::core
