// The library's quaternion exports over caller-owned arrays; the conversions themselves are the
// controller's (see core/cartesian/quaternion.hpp).

#include <algorithm>

#include "core/cartesian/quaternion.hpp"
#include "kinsolve.hpp"

namespace core = velmora::core;

void ikfast_rot_to_quat(const double* rot, double* quat) {
    core::Matrix3 rotation;
    std::copy_n(rot, rotation.size(), rotation.begin());
    const core::Quaternion q = core::rotation_to_quaternion(rotation);
    std::copy(q.begin(), q.end(), quat);
}

void ikfast_quat_to_rot(const double* quat, double* rot) {
    core::Quaternion q;
    std::copy_n(quat, q.size(), q.begin());
    const core::Matrix3 rotation = core::quaternion_to_rotation(q);
    std::copy(rotation.begin(), rotation.end(), rot);
}
