// Rigid poses as plain arrays: rotations are row-major 3 x 3 matrices, translations
// are in metres.
#pragma once

#include <array>

namespace velmora::core {

using Matrix3 = std::array<double, 9>;
using Vector3 = std::array<double, 3>;

struct Pose {
    Matrix3 rotation;
    Vector3 translation;
};

Matrix3 multiply(const Matrix3& left, const Matrix3& right);

// Euclidean length of `to` - `from`.
double distance_between(const Vector3& from, const Vector3& to);

}  // namespace velmora::core
