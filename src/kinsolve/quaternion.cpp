// Rotation matrix <-> quaternion (w, x, y, z). Neither direction normalises: a matrix that is no
// rotation, or a quaternion that is not of unit length, passes through as it is.

#include <cmath>

#include "kinsolve.hpp"

// Reads rot row-major (rot[3] is r10) and writes (w, x, y, z). The branch is picked by the trace
// or by the largest diagonal entry, so s comes from a large square root. For the identity: trace
// 3, s = 0.5 / 2 = 0.25, w = 1, x = y = z = 0.
void ikfast_rot_to_quat(const double* rot, double* quat) {
  const double r00 = rot[0], r01 = rot[1], r02 = rot[2];
  const double r10 = rot[3], r11 = rot[4], r12 = rot[5];
  const double r20 = rot[6], r21 = rot[7], r22 = rot[8];
  const double trace = (r00 + r11) + r22;
  if (trace > 0.0) {
    const double s = 0.5 / std::sqrt(trace + 1.0);
    quat[0] = 0.25 / s;
    quat[1] = (r21 - r12) * s;
    quat[2] = (r02 - r20) * s;
    quat[3] = (r10 - r01) * s;
  } else if (r00 > r11 && r00 > r22) {
    const double s = 2.0 * std::sqrt(((r00 + 1.0) - r11) - r22);
    quat[0] = (r21 - r12) / s;
    quat[1] = 0.25 * s;
    quat[2] = (r01 + r10) / s;
    quat[3] = (r02 + r20) / s;
  } else if (r11 > r22) {
    const double s = 2.0 * std::sqrt(((r11 + 1.0) - r00) - r22);
    quat[0] = (r02 - r20) / s;
    quat[1] = (r01 + r10) / s;
    quat[2] = 0.25 * s;
    quat[3] = (r12 + r21) / s;
  } else {
    const double s = 2.0 * std::sqrt(((r22 + 1.0) - r00) - r11);
    quat[0] = (r10 - r01) / s;
    quat[1] = (r02 + r20) / s;
    quat[2] = (r12 + r21) / s;
    quat[3] = 0.25 * s;
  }
}

// Writes the matrix row-major; (0, 0, 0, 1) gives diagonal (-1, -1, 1), a half turn about z.
void ikfast_quat_to_rot(const double* quat, double* rot) {
  const double w = quat[0], x = quat[1], y = quat[2], z = quat[3];
  const double xx = x * x, yy = y * y, zz = z * z;
  const double xy = x * y, xz = x * z, yz = y * z;
  const double wx = w * x, wy = w * y, wz = w * z;
  rot[0] = 1.0 - 2.0 * (yy + zz);
  rot[1] = 2.0 * (xy - wz);
  rot[2] = 2.0 * (xz + wy);
  rot[3] = 2.0 * (xy + wz);
  rot[4] = 1.0 - 2.0 * (xx + zz);
  rot[5] = 2.0 * (yz - wx);
  rot[6] = 2.0 * (xz - wy);
  rot[7] = 2.0 * (yz + wx);
  rot[8] = 1.0 - 2.0 * (xx + yy);
}
